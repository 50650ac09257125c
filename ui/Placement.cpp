#include "ui/Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace velmora {
namespace {

// The start of a span of `length` placed at `wanted` within [first, first + room).
int Fit(int wanted, int length, int first, int room) {
    return std::max(first, std::min(wanted, first + room - length));
}

}  // namespace

void PlaceOnScreen(QWidget* window, QPoint designed) {
    QScreen* screen = QGuiApplication::screenAt(designed);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Before the first showing the frame is not known yet and counts as the window itself.
    const QSize frame = window->frameGeometry().size();
    window->move(Fit(designed.x(), frame.width(), area.left(), area.width()),
                 Fit(designed.y(), frame.height(), area.top(), area.height()));
}

}  // namespace velmora
