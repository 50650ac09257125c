/*
 * Turns a video's delete segments into JSON text on disk and back again. KeepProject sends them
 * through ProjectJson to WriteAtomically, first beside the video and then, if that fails, in the
 * cache. OpenProject goes the other way: NewerProject picks one file, ReadProjectFile loads it,
 * ProjectFromJson checks it, and the length is compared last. A file that fails on the way is
 * renamed by SetAside, and the reason ends up in the note. Nothing is held in memory between
 * calls, so the two file paths must come out the same for writing and reading.
 */
#include "clip/logic/ClipProject.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "ffmpeg/PartFile.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kProjectVersion = 1;
// A project nests three deep: the object, its segment list, a segment.
constexpr int kProjectDepth = 3;

// The bytes are taken as unsigned char because a sign-extended byte above 127 would change the
// upper bits of the hash. The multiplication wraps at 64 bits, as the algorithm expects. The
// result is part of a file name, so a change here would leave existing cached projects unfound.
std::string Hash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminating zero; the padding keeps small hashes at full width.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// The unsigned case is tested first because is_number_integer is also true for unsigned values,
// and one above the int64 range would wrap if read as signed. A fraction such as 3.0, a string or
// a null gives nothing.
std::optional<int> IntOf(const json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
    }
    return std::nullopt;
}

// IntOf has already bounded both numbers, so the comparisons cannot overflow. With a duration of
// 60, [10, 60] is accepted, while [10, 10] and [50, 61] are not.
std::optional<Segment> SegmentOf(const json& pair, int duration) {
    if (!pair.is_array() || pair.size() != 2) return std::nullopt;
    std::optional<int> start = IntOf(pair[0]);
    std::optional<int> end = IntOf(pair[1]);
    if (!start || !end || *start < 0 || *start >= *end || *end > duration) return std::nullopt;
    return Segment{*start, *end};
}

// The text of a project file; nothing when there is no regular file. Refused when too big.
std::optional<Result<std::string>> ReadProjectFile(const std::string& path) {
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) return std::nullopt;
    // The size is checked before any reading, so a huge file is never pulled into memory. A size
    // that cannot be determined is refused in the same way.
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > static_cast<std::uintmax_t>(kProjectMaxBytes))
        return Result<std::string>(Failure{"too large"});
    std::ifstream in(path, std::ios::binary);
    return Result<std::string>(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The newer of the two project files that exist; empty when neither does.
std::string NewerProject(const std::string& beside, const std::string& cached) {
    std::error_code error;
    const bool haveBeside = fs::is_regular_file(beside, error);
    const bool haveCached = !cached.empty() && fs::is_regular_file(cached, error);
    // Write times matter only when both files exist. On equal times the file beside the video
    // wins, as the comparison below is strict.
    if (!haveBeside || !haveCached) return haveBeside ? beside : haveCached ? cached : "";
    return fs::last_write_time(cached, error) > fs::last_write_time(beside, error) ? cached
                                                                                   : beside;
}

// Renames `path` to the first free "<path>.set-aside[-N]"; gives the new name.
Result<std::string> SetAside(const std::string& path) {
    for (int n = 1; n <= 100; ++n) {
        std::string aside = path + ".set-aside" + (n > 1 ? "-" + std::to_string(n) : "");
        std::error_code error;
        // A rename would replace an existing file on POSIX, so taken names are skipped.
        // symlink_status does not follow links, so a dangling link counts as taken too.
        if (fs::exists(fs::symlink_status(aside, error))) continue;
        fs::rename(path, aside, error);
        if (error) return Failure{error.message()};
        return aside;
    }
    return Failure{"too many set aside already"};
}

// When the rename fails, the file stays where it is and the note gives the reason instead of a new
// name.
std::string SetAsideNote(const std::string& path, const std::string& why) {
    Result<std::string> aside = SetAside(path);
    if (!aside) return " - its project file " + why + ", not applied (" + aside.Error() + ")";
    return " - its project file " + why + ", set aside as " + FileNamePart(*aside);
}

Result<void> WriteAtomically(const std::string& path, const std::string& text) {
    const std::string part = FreshPartPath(path);
    std::FILE* file = platform::CreateOwnFile(part);
    if (!file) return Failure{"The marks cannot be kept in " + path};
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write.
    // Buffered data may reach the disk only then, so its result counts as much as that of fwrite.
    if (std::fclose(file) != 0 || !written) {
        DropPart(path);
        return Failure{"The marks cannot be kept in " + path};
    }
    // The finished text takes its place only after the part file has been closed without error.
    Result<void> placed = PlacePart(path);
    if (!placed) DropPart(path);
    return placed;
}

}  // namespace

std::string ProjectBeside(const std::string& video) { return video + kProjectSuffix; }

std::string ProjectInCache(const std::string& video, const std::string& cacheDir) {
    if (cacheDir.empty()) return "";
    std::error_code error;
    // Normalising makes "a/../talk.mp4" and "talk.mp4" in the same folder share one hash. Symbolic
    // links are not resolved, so a linked path gets its own project.
    fs::path absolute = fs::absolute(video, error).lexically_normal();
    return cacheDir + "/velmora/clip-projects/" + Hash(absolute.string()) + "-" +
           FileNamePart(video) + kProjectSuffix;
}

std::string ProjectJson(const std::string& videoName, const ClipProject& project) {
    // An explicit array makes an empty list come out as [] and not as null, which ProjectFromJson
    // would refuse.
    json segments = json::array();
    for (const Segment& segment : project.segments)
        segments.push_back(json::array({segment.start, segment.end}));
    json document = {{"velmora-cut", kProjectVersion},
                     {"video", videoName},
                     {"duration", project.duration},
                     {"segments", segments}};
    // Names that are not UTF-8 are written with replacement characters.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<ClipProject> ProjectFromJson(const std::string& text) {
    // Values nested deeper than a project's are dropped while parsing, never built.
    json::parser_callback_t shallow = [](int depth, json::parse_event_t, json&) {
        // The root object opens at depth 0, the segment list at 1 and a pair at 2, and the pair's
        // numbers stand at 3.
        return depth <= kProjectDepth;
    };
    // With exceptions turned off by the last argument, broken text gives a discarded value, which
    // the next line tests.
    const json document = json::parse(text, shallow, false);
    if (document.is_discarded() || !document.is_object()) return Failure{"not JSON"};
    // A missing field becomes a null, which fails the number and array checks below just as a
    // wrong type does.
    auto field = [&](const char* name) {
        auto found = document.find(name);
        return found == document.end() ? json() : *found;
    };
    // An empty optional never equals the version, so a missing or non-integer one is refused here
    // as well.
    if (IntOf(field("velmora-cut")) != kProjectVersion) return Failure{"not a project file"};
    ClipProject project;
    std::optional<int> duration = IntOf(field("duration"));
    const json segments = field("segments");
    if (!duration || *duration <= 0 || !segments.is_array()) return Failure{"incomplete"};
    if (segments.size() > static_cast<size_t>(kProjectMaxSegments)) return Failure{"too large"};
    project.duration = *duration;
    // One bad pair refuses the whole project, so a list is never restored in part.
    for (const json& pair : segments) {
        std::optional<Segment> segment = SegmentOf(pair, project.duration);
        if (!segment) return Failure{"a segment outside the video"};
        project.segments.push_back(*segment);
    }
    return project;
}

ProjectFound OpenProject(const std::string& video, int duration, const std::string& cacheDir,
                         bool hadList) {
    const std::string path = NewerProject(ProjectBeside(video), ProjectInCache(video, cacheDir));
    std::optional<Result<std::string>> text = ReadProjectFile(path);
    if (!text) return {};
    // The optional says whether there was a file, the Result inside it whether its text could be
    // taken; a refusal to read is passed on as a failed project.
    Result<ClipProject> project =
        *text ? ProjectFromJson(**text) : Result<ClipProject>(Failure{text->Error()});
    if (!project)
        return {false, {}, SetAsideNote(path, "cannot be read (" + project.Error() + ")")};
    if (project->duration != duration)
        return {false, {}, SetAsideNote(path, "is of a video of another length")};
    // The count and the note are made before the segments are moved out.
    const size_t count = project->segments.size();
    std::string note = " - " + std::to_string(count) + " delete segment" + (count == 1 ? "" : "s") +
                       " restored from " + FileNamePart(path) +
                       (hadList ? ", replacing the list" : "") + " (Clear to start over)";
    return {true, std::move(project->segments), note};
}

Result<void> KeepProject(const std::string& video, const ClipProject& project,
                         const std::string& cacheDir) {
    const std::string beside = ProjectBeside(video);
    const std::string cached = ProjectInCache(video, cacheDir);
    std::error_code error;
    // Both places are cleared, since a copy left in either would bring the segments back at the
    // next opening. A file that is not there is no error.
    if (project.segments.empty()) {
        fs::remove(beside, error);
        if (!cached.empty()) fs::remove(cached, error);
        return {};
    }
    const std::string text = ProjectJson(FileNamePart(video), project);
    Result<void> written = WriteAtomically(beside, text);
    // A cached copy from earlier may remain after a write beside the video; NewerProject then
    // decides by write time.
    if (written || cached.empty()) return written;
    // The video's folder cannot be written: the cache folder, made for this user alone.
    if (!platform::EnsurePrivateDir(fs::path(cached).parent_path().string())) return written;
    return WriteAtomically(cached, text);
}

}  // namespace velmora
