#pragma once
// Building the controls of a designed window: each is named as in the design and put in place.

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>

namespace velmora {

template <typename Widget>
Widget* Place(Widget* widget, const char* name, QRect geometry) {
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

// A label that shows its text as it stands, never read as markup: a file name such as
// "a<b>c.ts", or a text from the server, is shown unchanged.
inline QLabel* NewLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label sized to its text, its top-left corner at `at`.
inline QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, QPoint at) {
    QLabel* label = NewLabel(text, parent);
    label->setObjectName(name);
    label->move(at);
    label->adjustSize();
    return label;
}

// The OK and Cancel buttons of a small dialog ("BtnOk", the default, and "BtnCancel"), at the
// right of the row they come in, accepting and rejecting it.
struct DialogButtons {
    QPushButton* ok;
    QPushButton* cancel;
    QHBoxLayout* row;
};
inline DialogButtons AddDialogButtons(QDialog* dialog) {
    DialogButtons buttons{new QPushButton("OK", dialog), new QPushButton("Cancel", dialog),
                          new QHBoxLayout};
    buttons.ok->setObjectName("BtnOk");
    buttons.ok->setDefault(true);
    buttons.cancel->setObjectName("BtnCancel");
    buttons.row->addStretch();
    buttons.row->addWidget(buttons.ok);
    buttons.row->addWidget(buttons.cancel);
    QObject::connect(buttons.ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace velmora
