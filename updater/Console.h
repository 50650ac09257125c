#pragma once
// The updater's only output: one line per text, ended by CR LF as its callers read them.

#include <cstdio>
#include <string>

namespace velmora::updater {

// Result texts go to standard output, descriptions of unexpected errors to standard error.
inline void WriteLine(std::FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\r\n", text.c_str());
}

}  // namespace velmora::updater
