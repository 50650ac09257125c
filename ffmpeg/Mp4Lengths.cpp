#include "ffmpeg/Mp4Lengths.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

namespace velmora {
namespace {

// A movie header larger than this is not read (an hour of video holds a few MiB).
constexpr std::uint64_t kMoovLimit = 64u << 20;

std::uint64_t BigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) value = value << 8 | byte;
    return value;
}

// One box inside `data`: its type and its body.
struct Box {
    std::string_view type;
    std::string_view body;
};

// The boxes of `data`, one after the other; stops at the first that does not fit.
template <typename OnBox>
void ForEachBox(std::string_view data, OnBox&& onBox) {
    while (data.size() >= 8) {
        std::uint64_t size = BigEndian(data.substr(0, 4));
        std::size_t header = 8;
        if (size == 1 && data.size() >= 16) {
            size = BigEndian(data.substr(8, 8));
            header = 16;
        } else if (size == 0) {
            size = data.size();
        }
        if (size < header || size > data.size()) return;
        onBox(Box{data.substr(4, 4), data.substr(header, size - header)});
        data.remove_prefix(size);
    }
}

// The length in seconds of a track's media header ('mdhd', version 0 or 1).
double MediaSeconds(std::string_view mdhd) {
    const bool wide = !mdhd.empty() && mdhd[0] == 1;
    const std::size_t scaleAt = wide ? 20 : 12;
    const std::size_t durationSize = wide ? 8 : 4;
    if (mdhd.size() < scaleAt + 4 + durationSize) return -1;
    std::uint64_t scale = BigEndian(mdhd.substr(scaleAt, 4));
    std::uint64_t duration = BigEndian(mdhd.substr(scaleAt + 4, durationSize));
    if (scale == 0 || duration == 0) return -1;
    return static_cast<double>(duration) / static_cast<double>(scale);
}

// A track's kind ('vide', 'soun', ...) and length from its 'mdia' box.
void ReadTrack(std::string_view trak, StreamLengths& lengths) {
    ForEachBox(trak, [&](const Box& box) {
        if (box.type != "mdia") return;
        std::string_view handler;
        double seconds = -1;
        ForEachBox(box.body, [&](const Box& part) {
            if (part.type == "hdlr" && part.body.size() >= 12) handler = part.body.substr(8, 4);
            if (part.type == "mdhd") seconds = MediaSeconds(part.body);
        });
        double* length = handler == "vide"   ? &lengths.video
                         : handler == "soun" ? &lengths.audio
                                             : nullptr;
        if (length && *length < 0) *length = seconds;
    });
}

// The body of the file's top-level 'moov' box, found by skipping the boxes before it.
std::optional<std::string> MovieBox(std::ifstream& in) {
    char header[16];
    while (in.read(header, 8)) {
        std::uint64_t size = BigEndian(std::string_view(header, 4));
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (!in.read(header + 8, 8)) return std::nullopt;
            size = BigEndian(std::string_view(header + 8, 8));
            headerSize = 16;
        }
        if (size < headerSize) return std::nullopt;
        if (std::string_view(header + 4, 4) == "moov") {
            if (size - headerSize > kMoovLimit) return std::nullopt;
            std::string body(size - headerSize, '\0');
            if (!in.read(body.data(), static_cast<std::streamsize>(body.size())))
                return std::nullopt;
            return body;
        }
        in.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
    }
    return std::nullopt;
}

}  // namespace

StreamLengths ReadMp4Lengths(const std::string& path) {
    StreamLengths lengths;
    std::ifstream in(path, std::ios::binary);
    std::optional<std::string> moov = MovieBox(in);
    if (!moov) return lengths;
    ForEachBox(*moov, [&](const Box& box) {
        if (box.type == "trak") ReadTrack(box.body, lengths);
    });
    return lengths;
}

}  // namespace velmora
