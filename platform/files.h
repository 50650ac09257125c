#pragma once
// Looking at files: what a path names, and file names against a shell pattern.

#include <string>

namespace velmora::platform {

// True when `path` names a regular file, links followed; a folder never counts.
bool IsRegularFile(const std::string& path);

// True when `path` names a regular file, links followed, that this user may run.
bool IsExecutableFile(const std::string& path);

// True when the file name `name` matches the shell pattern `pattern` ("*", "?" and "[...]"), as
// the system matches file names: letter case counts.
bool MatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace velmora::platform
