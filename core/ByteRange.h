#pragma once
// A byte range of a resource, shared by the playlist reader (EXT-X-BYTERANGE) and the HTTP
// transfers (Range requests).

#include <cstdint>

namespace velmora {

// `length` bytes from `offset`.
struct ByteRange {
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    bool operator==(const ByteRange& other) const {
        return length == other.length && offset == other.offset;
    }
};

}  // namespace velmora
