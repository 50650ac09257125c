#pragma once
// Looking at files: what a path names, and file names against a shell pattern.

#include <cstdio>
#include <string>

namespace velmora::platform {

// True when `path` names a regular file, links followed; a folder never counts.
bool IsRegularFile(const std::string& path);

// True when `path` names a folder, links followed.
bool IsDirectory(const std::string& path);

// True when `path` names a regular file, links followed, that this user may run.
bool IsExecutableFile(const std::string& path);

// The full path of the first executable file `name` in the folders of `pathVar` (a $PATH
// value); empty when there is none. An empty entry would mean the current folder, which is
// never searched.
std::string FindOnPath(const std::string& name, const std::string& pathVar);

// True when `path` names a folder, links followed, that this user may write into.
bool IsWritableDir(const std::string& path);

// True when `path` itself, a link not followed, is a regular file that belongs to this user.
bool IsOwnRegularFile(const std::string& path);

// Makes `path` afresh for this user alone (mode 0600) and opens it for writing. Whatever of this
// user's stands at that name (a file, a link) is removed first; anything of another user's is
// refused with EEXIST. No link is ever followed and no existing file is written into. nullptr,
// with errno set, when the file cannot be made.
std::FILE* CreateOwnFile(const std::string& path);

// True when the file name `name` matches the shell pattern `pattern` ("*", "?" and "[...]"), as
// the system matches file names: letter case counts.
bool MatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace velmora::platform
