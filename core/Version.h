#pragma once

#include <string>

namespace velmora {

// The program's file version, "a.b.c.d"; empty when the build carries no version.
std::string FileVersionText();

}  // namespace velmora
