#pragma once

class QApplication;

namespace velmora {

// The Sky style: Fusion with the light-blue style sheet carried as a resource. Applied before
// the first window is made.
void ApplySkyStyle(QApplication& app);

}  // namespace velmora
