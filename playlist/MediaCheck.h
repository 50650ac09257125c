#pragma once
// Whether a fetched body is the media the playlist takes it for, judged piece by piece as it
// arrives, so that a web page, an empty answer or a body cut short never counts as a complete
// segment, initialization section or key. Pure; the mirror shows it what its transfers receive.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace velmora::playlist {

enum class MediaKind {
    Segment,    // told by its first bytes: MPEG-TS (0x47), packed audio (ID3, ADTS, MPEG audio,
                // AC-3) or MP4 boxes
    Boxes,      // ISO BMFF: fMP4 segments and initialization sections (EXT-X-MAP)
    Encrypted,  // encrypted whole with AES-128: only its size, a multiple of 16, can be judged
    Key,        // an AES-128 key: 16 bytes
};

// Whether a body begins with the opening of a web page ("<!doctype", "<html", "<?xml", "<head",
// "<body", after a byte order mark and white space, in any case).
bool IsWebPage(std::string_view head);

class MediaCheck {
public:
    explicit MediaCheck(MediaKind kind) : kind_(kind) {}

    // The next bytes of the body; a failure as soon as they cannot be the media.
    Result<void> Take(std::string_view piece);
    // The body has ended; a failure when it is not the whole media.
    Result<void> End();

private:
    // The units the body is walked in, each announcing its own length.
    enum class Unit { None, Packet, Box, AudioFrame };

    Result<void> Decide();
    Result<void> Walk(std::string_view bytes);
    std::size_t HeaderSize() const;
    Result<std::uint64_t> UnitLength() const;
    Result<std::uint64_t> AudioFrameLength() const;

    MediaKind kind_;
    Unit unit_ = Unit::None;
    bool decided_ = false;
    std::string head_;  // the first bytes, until the kind of body is decided
    std::uint64_t size_ = 0;
    std::uint64_t walked_ = 0;     // bytes the walk has passed
    std::uint64_t unitStart_ = 0;  // where the unit being read begins
    std::uint64_t next_ = 0;       // where the next unit begins; kRest: the rest is not walked
    std::string header_;           // the header of the unit at next_, as far as it has come
};

}  // namespace velmora::playlist
