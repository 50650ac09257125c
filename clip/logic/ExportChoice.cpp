/*
 * Works out which files an export makes and what goes into each. ExportTargets is the centre: it
 * gives one target for a joined export, with the text of ChapterMetadata if chapters are wanted,
 * or one target for each kept stretch, named by SeparateOutput. WithChapters later adds a metadata
 * file to a finished join command. The functions share no state and depend only on their
 * arguments.
 */
#include "clip/logic/ExportChoice.h"

#include <algorithm>
#include <iterator>

namespace velmora {

namespace {

// `number` with as many leading zeros as `count` has digits, at least two.
std::string NumberText(int number, int count) {
    // The width comes from the count, not the number, so the names of one export sort in order: 7
    // of 9 gives "07", 7 of 120 gives "007".
    const size_t width = std::max<size_t>(2, std::to_string(count).size());
    std::string digits = std::to_string(number);
    // The min keeps the unsigned subtraction from wrapping when the number is wider than the
    // width.
    digits.insert(0, width - std::min(width, digits.size()), '0');
    return digits;
}

}  // namespace

std::string SeparateOutput(const std::string& output, int number, int count) {
    const std::string digits = NumberText(number, count);
    const size_t slash = output.find_last_of('/');
    const size_t dot = output.find_last_of('.');
    // A dot in a folder name is no extension: "/my.clips/talk" becomes "/my.clips/talk-01".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExt ? output.substr(0, dot) + "-" + digits + output.substr(dot)
                  : output + "-" + digits;
}

std::string ChapterMetadata(const std::vector<TimeSpan>& kept, std::int64_t durationUs) {
    std::string text = ";FFMETADATA1\n";
    std::int64_t at = 0;
    for (const TimeSpan& span : kept) {
        // A negative end means the stretch runs to the end of the video; the max keeps its length
        // from going negative.
        const std::int64_t to = span.toUs < 0 ? std::max(durationUs, span.fromUs) : span.toUs;
        const std::int64_t end = at + (to - span.fromUs);
        text += "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=" + std::to_string(at) +
                "\nEND=" + std::to_string(end) +
                "\ntitle=" + TimeText(static_cast<int>(span.fromUs / 1000000)) + "\n";
        // Chapters follow without gaps. Stretches of 0 to 10 s and 130 to 150 s give chapters of 0
        // to 10 s and 10 to 30 s.
        at = end;
    }
    return text;
}

std::vector<ExportTarget> ExportTargets(ExportShape shape, const std::string& typed,
                                        const std::vector<ConcatEntry>& pieces,
                                        const std::vector<TimeSpan>& kept,
                                        std::int64_t durationUs) {
    if (shape != ExportShape::Separate) {
        ExportTarget joined{typed, pieces, kept};
        if (shape == ExportShape::Chapters) joined.chapters = ChapterMetadata(kept, durationUs);
        return {joined};
    }
    std::vector<ExportTarget> targets;
    const int count = static_cast<int>(kept.size());
    for (int range = 0; range < count; ++range) {
        ExportTarget target{SeparateOutput(typed, range + 1, count), {}, {kept[range]}};
        target.suffix = "_" + NumberText(range + 1, count);
        // Piece ranges count from 0 while file names count from 1. The pieces keep their order,
        // which is the order of joining.
        std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(target.pieces),
                     [&](const ConcatEntry& piece) { return piece.range == range; });
        targets.push_back(std::move(target));
    }
    return targets;
}

std::string TargetsText(const std::vector<ExportTarget>& targets) {
    // The list must hold at least one target, since its first and last are read.
    if (targets.size() == 1) return targets.front().typed;
    return std::to_string(targets.size()) + " files, " + targets.front().typed + " to " +
           targets.back().typed;
}

Command WithChapters(Command join, const std::string& metadata) {
    // The inputs come first: the chapters follow the last, and the output (the last argument)
    // takes its chapters from them.
    int inputs = 0;
    size_t afterLast = 0;
    // The loop stops before the last argument, the output. The join needs at least one "-i", or
    // the new input would land before the program name.
    for (size_t i = 0; i + 1 < join.size(); ++i) {
        if (join[i] != "-i") continue;
        ++inputs;
        afterLast = i + 2;
    }
    join.insert(join.begin() + static_cast<std::ptrdiff_t>(afterLast),
                {"-f", "ffmetadata", "-i", metadata});
    // ffmpeg numbers inputs from 0, so the count of earlier inputs is the index of the metadata:
    // after one input it is 1.
    join.insert(join.end() - 1, {"-map_chapters", std::to_string(inputs)});
    return join;
}

}  // namespace velmora
