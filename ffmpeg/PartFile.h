#pragma once
// An output that ffmpeg makes under a temporary name beside its final one, put in place by a
// rename once it has been checked. A run that fails, is stopped or dies with the program (a
// SIGKILL) thus never leaves a half-made file, such as an MP4 without its index, under the final
// name, nor spoils the file that stood there; the rename replaces that file at once, in one step.
//
// The temporary name, in the final one's folder (so that the rename stays within one file
// system), is hidden and says whose it is: ".NAME.part-PID.EXT" for "NAME.EXT", PID being the
// process that writes it. ffmpeg chooses its format from EXT, as it would for the final name.

#include <string>

#include "core/Result.h"

namespace velmora {

// The code of a run whose output was made but could not be put under its final name.
inline constexpr int kNotPlaced = -5;

// The temporary name of `final` for the process `pid`.
std::string PartPathOf(const std::string& final, int pid);
// The temporary name of `final` for this process.
std::string PartPath(const std::string& final);

// Removes the temporary files of `final` that a run that has ended left behind (a Velmora that
// was killed): those named as above whose process no longer exists, and only regular files of
// this user. Anything else in the folder is left alone.
void RemoveLeftoverParts(const std::string& final);
// The temporary name of `final` for a run of this process about to write it, the leftovers of
// ended runs removed first (RemoveLeftoverParts).
std::string FreshPartPath(const std::string& final);

// Renames this process's temporary file of `final` to `final`, replacing what was there.
Result<void> PlacePart(const std::string& final);
// Removes this process's temporary file of `final`; `final` itself stays as it was.
void DropPart(const std::string& final);

}  // namespace velmora
