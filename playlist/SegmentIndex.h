#pragma once
// The segment index box (ISO/IEC 14496-12 "sidx") of a single-file DASH representation: where
// each of its segments lies in the file and how long it lasts. Pure.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ByteRange.h"
#include "core/Result.h"

namespace velmora::playlist {

struct IndexedSegment {
    ByteRange range;
    double seconds = 0;
};

// The segments that the index box at the start of `box` lists; `boxOffset` is where the box
// lies in its file. Fails on a body that is no whole sidx box, on a reference to a further
// index (hierarchical indexes are not read), and on ranges that overflow.
Result<std::vector<IndexedSegment>> ReadSegmentIndex(std::string_view box, std::uint64_t boxOffset);

}  // namespace velmora::playlist
