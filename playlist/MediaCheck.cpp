#include "playlist/MediaCheck.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace velmora::playlist {
namespace {

constexpr std::size_t kHead = 64;  // bytes looked at to tell what a body is
constexpr std::uint64_t kRest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kPacket = 188;

unsigned Byte(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::uint64_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | Byte(bytes, at + i);
    return value;
}

std::string At(std::uint64_t offset) { return " at " + std::to_string(offset); }

// The body's text after a byte order mark and white space.
std::string_view Text(std::string_view head) {
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    std::size_t start = head.find_first_not_of(" \t\r\n");
    return start == std::string_view::npos ? std::string_view() : head.substr(start);
}

// Whether the body begins as a web page does. Encrypted data and keys may begin with any byte,
// so only a whole opening tag counts for them; media never begins with "<".
bool IsMarkup(std::string_view head, bool random) {
    std::string text(Text(head).substr(0, 9));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!random) return !text.empty() && text[0] == '<';
    for (const char* tag : {"<!doctype", "<html", "<?xml", "<head", "<body"}) {
        if (text.rfind(tag, 0) == 0) return true;
    }
    return false;
}

bool IsBoxType(std::string_view type) {
    return std::all_of(type.begin(), type.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || byte == 0xA9;
    });
}

// The boxes a segment of fMP4 or MP4 can begin with; a body of text may well look like a box of
// another type.
bool IsBoxStart(std::string_view head) {
    if (head.size() < 8) return false;
    std::uint64_t size = BigEndian(head, 0, 4);
    std::string_view type = head.substr(4, 4);
    for (const char* first : {"ftyp", "styp", "sidx", "moov", "moof", "emsg", "prft", "free"}) {
        if (type == first) return size <= 1 || size >= 8;
    }
    return false;
}

// ADTS: a 12-bit sync and layer 0.
bool IsAdts(std::string_view bytes) {
    return bytes.size() >= 2 && Byte(bytes, 0) == 0xFF && (Byte(bytes, 1) & 0xF6) == 0xF0;
}

// The sync of an ADTS, MPEG audio or (E-)AC-3 frame.
bool IsFrameSync(std::string_view bytes) {
    return bytes.size() >= 2 && ((Byte(bytes, 0) == 0xFF && (Byte(bytes, 1) & 0xE0) == 0xE0) ||
                                 (Byte(bytes, 0) == 0x0B && Byte(bytes, 1) == 0x77));
}

bool IsAudioStart(std::string_view head) { return head.substr(0, 3) == "ID3" || IsFrameSync(head); }

}  // namespace

bool IsWebPage(std::string_view head) { return IsMarkup(head, true); }

Result<void> MediaCheck::Take(std::string_view piece) {
    size_ += piece.size();
    if (!decided_) {
        std::size_t taken = std::min(kHead - head_.size(), piece.size());
        head_.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
        if (head_.size() < kHead) return {};
        if (Result<void> decided = Decide(); !decided) return decided;
        if (Result<void> walked = Walk(head_); !walked) return walked;
    }
    return Walk(piece);
}

Result<void> MediaCheck::End() {
    if (size_ == 0) return Failure{"an empty answer, not media"};
    if (!decided_) {
        if (Result<void> decided = Decide(); !decided) return decided;
        if (Result<void> walked = Walk(head_); !walked) return walked;
    }
    const std::string bytes = std::to_string(size_) + " bytes";
    if (kind_ == MediaKind::Encrypted && size_ % 16 != 0)
        return Failure{"not AES-128 data (" + bytes + ", not a multiple of 16)"};
    if (kind_ == MediaKind::Key && size_ != 16)
        return Failure{"not an AES-128 key (" + bytes + ", not 16)"};
    if (next_ == kRest || (walked_ == next_ && header_.empty())) return {};
    // The last unit is cut: its header, or its body after a whole header.
    const std::string cut = At(header_.empty() ? unitStart_ : next_) + " runs past the end)";
    switch (unit_) {
        case Unit::Packet:
            return Failure{"not MPEG-TS (" + bytes + ", not a whole number of 188-byte packets)"};
        case Unit::Box:
            return Failure{"not an MP4 box structure (the box" + cut};
        default:
            return Failure{"not packed audio (the frame" + cut};
    }
}

Result<void> MediaCheck::Decide() {
    decided_ = true;
    const bool random = kind_ == MediaKind::Encrypted || kind_ == MediaKind::Key;
    if (IsMarkup(head_, random)) return Failure{"the server sent a web page, not media"};
    if (kind_ == MediaKind::Boxes) {
        unit_ = Unit::Box;
    } else if (kind_ == MediaKind::Segment) {
        if (!head_.empty() && Byte(head_, 0) == 0x47) {
            unit_ = Unit::Packet;
        } else if (IsAudioStart(head_)) {
            unit_ = Unit::AudioFrame;
        } else if (IsBoxStart(head_)) {
            unit_ = Unit::Box;
        } else {
            return Failure{"not media (neither MPEG-TS, MP4 boxes nor packed audio)"};
        }
    }
    return {};
}

// Passes over the bytes of each unit and reads the header of the next, until the bytes end.
Result<void> MediaCheck::Walk(std::string_view bytes) {
    while (!bytes.empty() && unit_ != Unit::None && next_ != kRest) {
        if (walked_ < next_) {
            auto skipped = static_cast<std::size_t>(
                std::min<std::uint64_t>(next_ - walked_, static_cast<std::uint64_t>(bytes.size())));
            walked_ += skipped;
            bytes.remove_prefix(skipped);
            continue;
        }
        std::size_t taken = std::min(HeaderSize() - header_.size(), bytes.size());
        header_.append(bytes.substr(0, taken));
        walked_ += taken;
        bytes.remove_prefix(taken);
        if (header_.size() < HeaderSize()) continue;
        Result<std::uint64_t> length = UnitLength();
        if (!length) return length.Fail();
        unitStart_ = next_;
        next_ = *length == kRest ? kRest : next_ + *length;
        header_.clear();
    }
    return {};
}

// The bytes of a unit's header needed to know its length, as far as the header has come.
std::size_t MediaCheck::HeaderSize() const {
    switch (unit_) {
        case Unit::Packet:
            return 1;
        case Unit::Box:  // a size of 1 means a 64-bit size after the type
            return header_.size() >= 4 && BigEndian(header_, 0, 4) == 1 ? 16 : 8;
        default:
            if (header_.size() < 2) return 2;
            if (header_.substr(0, 2) == "ID") return 10;
            return IsAdts(header_) ? 7 : 2;
    }
}

Result<std::uint64_t> MediaCheck::UnitLength() const {
    if (unit_ == Unit::AudioFrame) return AudioFrameLength();
    if (unit_ == Unit::Packet) {
        if (Byte(header_, 0) != 0x47) return Failure{"not MPEG-TS (no sync byte" + At(next_) + ")"};
        return kPacket;
    }
    std::uint64_t size = BigEndian(header_, 0, 4);
    if (size == 1) size = BigEndian(header_, 8, 8);
    bool fits = size == 0 || (size >= header_.size() && size <= kRest - next_);
    if (!IsBoxType(std::string_view(header_).substr(4, 4)) || !fits)
        return Failure{"not an MP4 box structure (no box" + At(next_) + ")"};
    return size == 0 ? kRest : size;  // 0: the box runs to the end of the body
}

// An ID3 tag and ADTS frames are walked; at an MPEG audio or AC-3 frame the walk ends, since
// their lengths take tables to work out.
Result<std::uint64_t> MediaCheck::AudioFrameLength() const {
    std::string_view header = header_;
    if (header.size() == 10 && header.substr(0, 3) == "ID3") {
        std::uint64_t size = 0;
        for (std::size_t i = 6; i < 10; ++i) {
            if (Byte(header, i) & 0x80)
                return Failure{"not packed audio (no ID3 tag" + At(next_) + ")"};
            size = size << 7 | Byte(header, i);
        }
        return 10 + size + ((Byte(header, 5) & 0x10) ? 10 : 0);
    }
    if (IsAdts(header)) {
        std::uint64_t length =
            (Byte(header, 3) & 0x03) << 11 | Byte(header, 4) << 3 | Byte(header, 5) >> 5;
        if (length >= 7) return length;
    } else if (IsFrameSync(header)) {
        return kRest;
    }
    return Failure{"not packed audio (no frame" + At(next_) + ")"};
}

}  // namespace velmora::playlist
