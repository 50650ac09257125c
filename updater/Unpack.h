#pragma once
// Unpack mode: extracting a component archive (ZIP) into a folder.

#include <string>

#include "core/Result.h"

namespace velmora::updater {

// Extracts every entry of the archive at zipPath into destDir, creating destDir and missing
// parents first. A failure describes what went wrong: an unreadable archive or entry, a file or
// folder that cannot be created, an entry name that is absolute or climbs above destDir, or an
// existing symbolic link below destDir on an entry's way. Nothing is written outside destDir;
// entries written before a failure stay.
Result<void> UnpackZip(const std::string& zipPath, const std::string& destDir);

}  // namespace velmora::updater
