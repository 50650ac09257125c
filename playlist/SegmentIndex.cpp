/*
 * Parses a sidx box into byte ranges with durations, using a small big-endian cursor that does no
 * checking of its own. ReadSegmentIndex therefore tests the size before each group of reads, and
 * turns the lengths in the box into absolute file offsets by a running sum.
 */
#include "playlist/SegmentIndex.h"

#include <limits>
#include <string>

namespace velmora::playlist {
namespace {

// Big-endian reads over a body, failing once past its end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // The subtraction cannot wrap as long as reads and skips stay within what was checked before
    // them.
    bool Has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::uint64_t Read(std::size_t n) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += n;
        return value;
    }
    void Skip(std::size_t n) { at_ += n; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

}  // namespace

Result<std::vector<IndexedSegment>> ReadSegmentIndex(std::string_view box,
                                                     std::uint64_t boxOffset) {
    Reader in(box);
    if (!in.Has(8)) return Failure{"the segment index is cut short"};
    std::uint64_t size = in.Read(4);
    if (box.substr(4, 4) != "sidx") return Failure{"the index range holds no segment index box"};
    in.Skip(4);
    // 32 bytes is the smallest version 0 box: 20 up to and including the timescale, 8 for time and
    // first offset, 4 for reserved bits and count. The reads up to the timescale rely on this test
    // alone.
    if (size < 32 || size > box.size()) return Failure{"the segment index box is cut short"};
    in = Reader(box.substr(0, size));
    in.Skip(8);
    const std::uint64_t version = in.Read(1);
    in.Skip(3 + 4);  // flags, reference_ID
    const std::uint64_t timescale = in.Read(4);
    const std::size_t width = version == 0 ? 4 : 8;
    if (!in.Has(2 * width + 4)) return Failure{"the segment index box is cut short"};
    in.Skip(width);  // earliest presentation time
    const std::uint64_t firstOffset = in.Read(width);
    in.Skip(2);
    const std::uint64_t count = in.Read(2);
    if (timescale == 0) return Failure{"the segment index has no timescale"};
    if (!in.Has(count * 12)) return Failure{"the segment index box is cut short"};
    // Each subtraction is covered by the test before it, so none of them wraps.
    if (boxOffset > kMost - size || firstOffset > kMost - boxOffset - size)
        return Failure{"the segment index names a range beyond 2^64"};
    // Offsets count from the end of the box: a box of 56 bytes at 1000 with first offset 0 puts
    // the first segment at 1056.
    std::uint64_t offset = boxOffset + size + firstOffset;
    std::vector<IndexedSegment> segments;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t reference = in.Read(4);
        const std::uint64_t duration = in.Read(4);
        in.Skip(4);
        if (reference >> 31) return Failure{"the segment index refers to a further index"};
        const std::uint64_t length = reference & 0x7FFFFFFF;
        if (length == 0 || offset > kMost - length)
            return Failure{"the segment index names an empty range or one beyond 2^64"};
        segments.push_back(
            {{length, offset}, static_cast<double>(duration) / static_cast<double>(timescale)});
        offset += length;
    }
    return segments;
}

}  // namespace velmora::playlist
