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

// A label sized to its text, its top-left corner at `at`.
inline QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, QPoint at) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(at);
    label->adjustSize();
    return label;
}

}  // namespace velmora
