#pragma once
// The shapes an export can take: the kept stretches joined into one file (as always), each kept
// stretch as a file of its own ("NAME-01.mp4", "NAME-02.mp4", ...), or joined with a chapter at
// the start of each. Every shape is made by the same runs (the parts, cut to the frame where
// the video allows); only the joins differ: one join per file.

#include <cstdint>
#include <string>
#include <vector>

#include "clip/logic/ClipLogic.h"

namespace velmora {

enum class ExportShape { Joined, Separate, Chapters };

// One file an export joins: its path as typed (for the texts), its pieces in order, the
// stretches of the source it holds (for its subtitle cues) and, for chapters, the name of the
// metadata file that gives them.
struct ExportTarget {
    std::string typed;
    std::vector<ConcatEntry> pieces;
    std::vector<TimeSpan> kept;
    std::string chapters{};  // the ffmetadata text; empty for none
    std::string suffix{};    // of its working files: "" or "_01", "_02", ...
};

// The file of kept stretch `number` (from 1) of `count`: "talkcit.mp4" gives "talkcit-01.mp4",
// with three digits from 100 stretches on.
std::string SeparateOutput(const std::string& output, int number, int count);

// The chapters of a joined file whose kept stretches of the source are `kept` (in order, a tail
// to the end of `durationUs`), as an ffmetadata text: one chapter a stretch, starting where the
// stretch starts in the joined file and titled with its time in the source ("02:10").
std::string ChapterMetadata(const std::vector<TimeSpan>& kept, std::int64_t durationUs);

// The files an export of `shape` makes from `pieces` (each with the number of its kept stretch,
// ConcatEntry::range) and the kept stretches `kept`, to `typed`.
std::vector<ExportTarget> ExportTargets(ExportShape shape, const std::string& typed,
                                        const std::vector<ConcatEntry>& pieces,
                                        const std::vector<TimeSpan>& kept, std::int64_t durationUs);

// The files made, for the status line: the one file's path, or "3 files, X-01.mp4 to X-03.mp4"
// with the first and the last path.
std::string TargetsText(const std::vector<ExportTarget>& targets);

// `join` with the chapters of the ffmetadata file `metadata` as one more input.
Command WithChapters(Command join, const std::string& metadata);

}  // namespace velmora
