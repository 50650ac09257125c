#pragma once
// Text between the logic, which holds UTF-8 in std::string, and the widgets' QString.

#include <QString>
#include <string>

namespace velmora {

inline QString ToQt(const std::string& text) { return QString::fromStdString(text); }
inline std::string ToStd(const QString& text) { return text.toStdString(); }

}  // namespace velmora
