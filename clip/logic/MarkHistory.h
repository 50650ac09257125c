#pragma once
// The undo and redo history of the clip editor's delete segments. Each change of the list keeps
// the list it replaced, so that undo brings that back and redo the list undone; a new change
// forgets what was undone.

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "clip/logic/ClipLogic.h"

namespace velmora {

using SegmentList = std::vector<Segment>;

class MarkHistory {
public:
    // How many changes are kept; the oldest is forgotten beyond.
    static constexpr std::size_t kDepth = 1000;

    // Keeps `before`, the list a change replaces, and forgets what was undone.
    void Record(SegmentList before);
    // The list to show instead of `current`, which Redo then gives back; nothing when there is
    // nothing to undo (or redo).
    std::optional<SegmentList> Undo(SegmentList current);
    std::optional<SegmentList> Redo(SegmentList current);
    // Forgets everything: the list now shown is the first.
    void Forget();

private:
    std::deque<SegmentList> undo_;
    std::deque<SegmentList> redo_;
};

}  // namespace velmora
