#pragma once
// Building the controls of a designed window: each is named as in the design and put in place.

#include <QLabel>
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

}  // namespace velmora
