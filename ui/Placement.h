#pragma once
// Where a designed window opens on screens of every size.

#include <QPoint>

class QWidget;

namespace velmora {

// Puts the top-level `window` at `designed` when the whole window fits the available area of the
// screen there (the primary screen when no screen holds that point); otherwise moves it onto
// that area as little as needed, to its top or left edge where the window is larger than the
// area. Called again once the window is shown, when its frame is known.
void PlaceOnScreen(QWidget* window, QPoint designed);

}  // namespace velmora
