#pragma once
// The marks of a video kept between sessions: a small project file beside the video, named after
// it ("talk.mp4" keeps "talk.mp4.velmora-cut.json"), or in the user's cache folder when the
// video's folder cannot be written. It is written whenever the delete segments change and read
// when the video is opened again; one that does not fit the video is set aside, never applied.

#include <string>
#include <vector>

#include "clip/logic/ClipLogic.h"
#include "core/Result.h"

namespace velmora {

inline constexpr const char* kProjectSuffix = ".velmora-cut.json";
// A project file larger than this, or with more segments, is refused unread.
inline constexpr long kProjectMaxBytes = 1 << 20;
inline constexpr int kProjectMaxSegments = 10000;

struct ClipProject {
    int duration = 0;  // the video's length in whole seconds, which the project must match
    std::vector<Segment> segments;
};

// The project file beside `video`: its path with kProjectSuffix appended.
std::string ProjectBeside(const std::string& video);
// The project file of `video` in the cache folder `cacheDir` ("$XDG_CACHE_HOME"):
// "<cacheDir>/velmora/clip-projects/<hash>-<name>.velmora-cut.json", the hash (16 hex digits,
// FNV-1a) of the video's absolute path telling apart videos of one name. Empty without a cache
// folder.
std::string ProjectInCache(const std::string& video, const std::string& cacheDir);

// The project as JSON: {"velmora-cut": 1, "video": name, "duration": s, "segments": [[a, b], ...]}.
std::string ProjectJson(const std::string& videoName, const ClipProject& project);
// The project a JSON text holds. Refused, with the reason, when it is not JSON, not a project of
// this version, nests deeper than a project does, or holds a segment that is not two whole
// seconds with 0 <= start < end <= duration.
Result<ClipProject> ProjectFromJson(const std::string& text);

// What opening a video found of its project.
struct ProjectFound {
    bool restored = false;          // `segments` are the video's own: they replace the list
    std::vector<Segment> segments;  // when restored
    std::string note;               // what the status line adds (" - ..."); empty when none
};
// Reads the project of `video`, whose length is `duration`: the newer of the file beside it and
// the one in the cache. One of another length, or one that cannot be read, is renamed aside
// ("<file>.set-aside", "<file>.set-aside-2", ...) and not applied. `hadList`: the editor lists
// segments that a restored project replaces (the note says so).
ProjectFound OpenProject(const std::string& video, int duration, const std::string& cacheDir,
                         bool hadList);
// Keeps `segments` as the project of `video`: written atomically beside it, else in the cache;
// an empty list removes the project files instead.
Result<void> KeepProject(const std::string& video, const ClipProject& project,
                         const std::string& cacheDir);

}  // namespace velmora
