#pragma once
// Unpack mode: extracting a component archive (ZIP) into a folder.

#include <string>

namespace velmora::updater {

// Extracts every entry of the archive at zipPath into destDir, creating destDir and missing
// parents first. Returns false, after writing "zip not found: " and the path, when no file
// exists at zipPath. Every other failure throws std::runtime_error (or a
// std::filesystem::filesystem_error) with a description: an unreadable archive or entry, a file
// or folder that cannot be created, an entry name that is absolute or climbs above destDir, or
// an existing symbolic link below destDir on an entry's way. Nothing is written outside destDir;
// entries written before a failure stay.
bool UnpackZip(const std::string& zipPath, const std::string& destDir);

}  // namespace velmora::updater
