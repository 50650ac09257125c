#pragma once
// Text between the logic, which holds UTF-8 in std::string, and the widgets' QString.

#include <QString>
#include <string>

namespace velmora {

inline QString ToQt(const std::string& text) { return QString::fromStdString(text); }
inline std::string ToStd(const QString& text) { return text.toStdString(); }

// A path shown in a widget, as the file system spells it. A file name that is not valid UTF-8
// ("bad\377.ts") is shown with a replacement character, which would name no file; in a text
// holding one, each part of the path that names nothing is matched against the names its folder
// holds, as they are shown. Any other text comes back as ToStd gives it.
std::string ToPath(const QString& shown);

}  // namespace velmora
