#pragma once
// Folders the program works with.

#include <string>

namespace velmora::platform {

// The folder of the running executable, with a trailing "/"; empty when it cannot be read.
std::string ProgramDir();

// The full path of the running executable; empty when it cannot be read.
std::string ProgramFile();

// The user's temporary folder: $TEMP, else $TMPDIR, else /tmp. No trailing "/".
std::string TempDir();

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache;
// empty when neither is known. No trailing "/".
std::string CacheDir();

// The system's store of trusted certificate authorities, as one PEM file.
std::string SystemCertificates();

// Value of an environment variable, empty when unset.
std::string GetEnv(const char* name);

// Sets an environment variable of this process, which its children inherit.
void SetEnv(const char* name, const std::string& value);

// Creates `dir` (and missing parents) for this user alone: mode 0700 when new, and made 0700
// again when it is this user's but open to others. Refuses, and returns false, when it is a
// symbolic link, not a folder, or belongs to another user, since the temporary folder may be
// shared by all users.
bool EnsurePrivateDir(const std::string& dir);

// A folder of this process's own inside `parent` (which EnsurePrivateDir has made), with a
// trailing "/": "<pid>-XXXXXX", made by mkdtemp (mode 0700, a name no other process holds) the
// first time it is asked for and given again afterwards while it stays this user's private
// folder. Empty when it cannot be made.
std::string ProcessDir(const std::string& parent);

}  // namespace velmora::platform
