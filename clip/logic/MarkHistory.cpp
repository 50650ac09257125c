/*
 * Keeps whole lists on two stacks, newest at the back; Undo and Redo are the same move with the
 * stacks exchanged.
 */
#include "clip/logic/MarkHistory.h"

#include <utility>

namespace velmora {
namespace {

// Moves the last list of `from` out, keeping `current` on `to`.
std::optional<SegmentList> Swap(std::deque<SegmentList>& from, std::deque<SegmentList>& to,
                                SegmentList current) {
    if (from.empty()) return std::nullopt;
    SegmentList back = std::move(from.back());
    from.pop_back();
    to.push_back(std::move(current));
    return back;
}

}  // namespace

void MarkHistory::Record(SegmentList before) {
    undo_.push_back(std::move(before));
    // Checking here is enough: Swap moves a list from one stack to the other, so both together
    // stay within kDepth.
    if (undo_.size() > kDepth) undo_.pop_front();
    redo_.clear();
}

std::optional<SegmentList> MarkHistory::Undo(SegmentList current) {
    return Swap(undo_, redo_, std::move(current));
}

std::optional<SegmentList> MarkHistory::Redo(SegmentList current) {
    return Swap(redo_, undo_, std::move(current));
}

void MarkHistory::Forget() {
    undo_.clear();
    redo_.clear();
}

}  // namespace velmora
