#pragma once
// Reading MPEG-DASH manifests (MPD) into tracks of segments: the profiles of on-demand
// streams (SegmentTemplate with $Number$ or a SegmentTimeline, SegmentList, SegmentBase with an
// index range), BaseURL at every level, several Periods joined in order. Pure: a SegmentBase
// representation names the index range it needs, and ApplySegmentIndex fills it in once that
// range is had. The XML is read by libxml2 without network access, document types or entities.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteRange.h"
#include "core/Result.h"

namespace velmora::playlist {

// Limits of a manifest: segments (of all its tracks and periods), tracks, periods.
inline constexpr std::size_t kMostDashSegments = 1000000;
inline constexpr std::size_t kMostDashTracks = 1000;
inline constexpr std::size_t kMostDashPeriods = 1000;

struct DashSegment {
    std::string url;  // absolute, http or https
    std::optional<ByteRange> range;
    double seconds = 0;
    std::uint64_t number = 0;  // its $Number$ in a SegmentTimeline; 0 in other forms
};

// One representation in one period.
struct DashPart {
    std::string initUrl;  // empty: the segments carry their own initialization
    std::optional<ByteRange> initRange;
    std::vector<DashSegment> segments;
    // SegmentBase: the file and the range of its segment index, whose segments are still to be
    // read (ApplySegmentIndex).
    std::optional<ByteRange> indexRange;
    std::string indexUrl;
    bool timeline = false;  // the segments are those of a SegmentTemplate's SegmentTimeline
};

enum class DashKind { Video, Audio, Text };

// A representation followed through the periods (the same place in each).
struct DashTrack {
    DashKind kind = DashKind::Video;
    std::string language;  // the adaptation set's lang; empty when none
    std::string name;      // its Label, else its language, else empty
    bool main = false;     // Role main
    std::uint64_t bandwidth = 0, width = 0, height = 0;
    std::vector<DashPart> parts;  // one a period
};

struct Manifest {
    // type="dynamic": live, its segments those published when it was fetched. A live manifest
    // is read in one form only, one Period of SegmentTemplates with a SegmentTimeline, whose
    // numbers tell the segments apart from one fetch to the next; any other is `unsupported`.
    bool dynamic = false;
    double updateSeconds = 0;  // a live manifest's minimumUpdatePeriod; 0 when absent
    // Video representations (each one a choice), then one track an audio adaptation set (its
    // representation of the highest bandwidth), then the WebVTT text sets.
    std::vector<DashTrack> video, audio, text;
    // Not empty when the manifest is well formed but uses what is not read here (a
    // SegmentBase without index range, a text set in MP4...): why.
    std::string unsupported;
};

// Whether a body, as far as it has arrived, can still be a manifest: it begins with "<" (after a
// byte order mark and white space), is no web page, and shows "<MPD" within its first 64 KiB.
bool MayBeManifest(std::string_view body);
// Whether a whole body is a manifest rather than something else that begins with "<".
bool IsManifest(std::string_view body);

// Reads the manifest `text` fetched from `url` (after redirects). Fails on malformed XML, a
// document type declaration, ContentProtection (DRM), an address that is neither http nor
// https, numbers that overflow and manifests beyond the limits.
Result<Manifest> ReadManifest(std::string_view text, const std::string& url);

// Fills the segments of a SegmentBase part from its segment index box.
Result<void> ApplySegmentIndex(DashPart& part, std::string_view index);

// The ISO 8601 duration "PT1H2M3.5S" ("P1DT2H" too) in seconds; nullopt when it is none.
std::optional<double> ReadIsoDuration(std::string_view text);

}  // namespace velmora::playlist
