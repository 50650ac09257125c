#pragma once
// Pieces of the mirror that the live recording shares with it (playlist/Mirror.cpp holds
// them, but MayBePlaylist). Internal to the library.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/Result.h"
#include "http/Transfers.h"
#include "playlist/MediaCheck.h"
#include "playlist/Mirror.h"

namespace velmora::playlist {

// The local playlist of a mirror, the one handed to ffmpeg.
inline constexpr const char* kLocalPlaylist = "playlist.m3u8";

std::string Sha256Hex(const std::string& text);

// A mirror's end before or without its transfers: its outcome and why.
inline MirrorResult Ended(MirrorOutcome outcome, const std::string& failure,
                          const std::string& cause = {}) {
    MirrorResult result;
    result.outcome = outcome;
    result.failure = failure;
    result.cause = cause;
    return result;
}

// Whether a playlist's body, as far as it has arrived, can still be one the mirror reads: it
// begins with #EXTM3U (after a byte order mark) or can be a DASH manifest (MayBeManifest), and
// is at most 32 MiB long. In DashSource.cpp.
bool MayBePlaylist(const std::string& body);

// Writes `text` to `path` through a temporary file.
Result<void> WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

// The media check of a fetched file, in the form the transfers take it.
class CheckedBody : public http::BodyCheck {
public:
    explicit CheckedBody(MediaKind kind) : check_(kind) {}
    Result<void> Take(std::string_view piece) override { return check_.Take(piece); }
    Result<void> End() override { return check_.End(); }

private:
    MediaCheck check_;
};

}  // namespace velmora::playlist
