/*
 * Names an output's temporary file after the process writing it, then renames, deletes or sweeps
 * up such files. PartPathOf builds the name and WriterOf reads it back, so a change to its shape
 * must reach both. Nothing is stored between calls: PlacePart and DropPart work the name out
 * again, so they need the same final path that FreshPartPath was given.
 */
#include "ffmpeg/PartFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/process_list.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

// The name's part before the process id, ".NAME.part-".
std::string PartPrefix(const fs::path& final) { return "." + final.stem().string() + ".part-"; }

// The process id in `name` when it is a temporary name of `final`; 0 otherwise.
int WriterOf(const std::string& name, const fs::path& final) {
    const std::string prefix = PartPrefix(final), ext = final.extension().string();
    // The size test comes first: it keeps prefix and extension from overlapping and leaves at
    // least one character for the id.
    if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return 0;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    // Nine digits always fit an int, so std::stoi cannot throw. For "clip.mp4",
    // ".clip.part-4211.mp4" gives 4211 and ".clip.part-4x.mp4" gives 0.
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    return std::stoi(digits);
}

}  // namespace

std::string PartPathOf(const std::string& final, int pid) {
    const fs::path path(final);
    return (path.parent_path() /
            (PartPrefix(path) + std::to_string(pid) + path.extension().string()))
        .string();
}

std::string PartPath(const std::string& final) {
    return PartPathOf(final, platform::OwnProcessId());
}

void RemoveLeftoverParts(const std::string& final) {
    const fs::path path(final);
    // A bare file name has an empty parent path, which cannot be listed.
    const fs::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const int pid = WriterOf(it->path().filename().string(), path);
        if (pid <= 0 || pid == platform::OwnProcessId() || platform::ProcessExists(pid)) continue;
        if (!platform::IsOwnRegularFile(it->path().string())) continue;
        // Kept apart from `ec`, which the loop tests: one failed removal must not end the sweep.
        std::error_code removed;
        fs::remove(it->path(), removed);
    }
}

std::string FreshPartPath(const std::string& final) {
    RemoveLeftoverParts(final);
    return PartPath(final);
}

Result<void> PlacePart(const std::string& final) {
    std::error_code ec;
    fs::rename(PartPath(final), final, ec);
    // The temporary file is still there after a failed rename, until DropPart or a later sweep.
    if (ec) return Failure{"The output cannot be saved as " + final + ": " + ec.message()};
    return {};
}

void DropPart(const std::string& final) {
    std::error_code ec;
    fs::remove(PartPath(final), ec);
}

}  // namespace velmora
