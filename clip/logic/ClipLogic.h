#pragma once
// The clip editor's rules, free of widgets and of running anything: reading ffmpeg's probe
// text, the time text, the pieces that an export cuts and the concat list that joins them.

#include <string>
#include <vector>

#include "FFmpegTool.h"

namespace velmora {

// Minutes and seconds, at least two digits each, no hours field: 3725 gives "62:05".
std::string TimeText(int seconds);

// Whole seconds of the first "Duration: HH:MM:SS.ff" in ffmpeg's console text (fraction
// dropped); 0 when there is none. A field that is not a number counts as 0.
int DurationFromProbe(const std::string& text);

// The first "WxH" token within 300 characters after the first "Video:", passing over hex tags
// such as 0x31637661; empty when there is none.
std::string VideoSizeFromProbe(const std::string& text);

// The clip working folder inside the temporary folder, with a trailing "/".
std::string ClipWorkDir(const std::string& tempDir);

// The file name part of a path.
std::string FileNamePart(const std::string& path);

// `path` with its extension (the dot included) replaced by `ext`: "a/talk.ts" with "cit.mp4"
// gives "a/talkcit.mp4". A name without extension gets `ext` appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The output suggested after a load: the input with "cit.mp4" for its extension.
std::string SuggestedOutput(const std::string& input);

// The output offered by "Output dir...": folder + the input's name with "_edited.mp4".
std::string EditedOutput(const std::string& folder, const std::string& input);

// One stretch to delete, in whole seconds.
struct Segment {
    int start = 0;
    int end = 0;
    bool operator==(const Segment& other) const { return start == other.start && end == other.end; }
};

// One stretch to keep. A tail runs from `start` to the real end of the file.
struct Piece {
    int start = 0;
    int end = 0;  // unused for a tail
    bool tail = false;
    bool operator==(const Piece& other) const {
        return start == other.start && tail == other.tail && (tail || end == other.end);
    }
};

// The kept stretches, in ascending order: the delete segments sorted by start, a cursor from 0
// that each segment moves to the larger of itself and the segment's end, a piece from the
// cursor to each start beyond it, and a tail when the cursor ends below `duration`.
std::vector<Piece> PlanPieces(std::vector<Segment> segments, int duration);

// "seg_<start>_<end>.mp4" or "seg_<start>_end.mp4".
std::string PieceFileName(const Piece& piece);

// The ffmpeg run that cuts one piece: stream copy, or the crop filter with re-encoding when
// `crop` is not empty. A copy cut from second 0 has no "-ss 0": after the input that seek
// drops a first key frame whose decode time is below zero, and the piece loses its video up to
// the next key frame.
Command PieceCommand(const std::string& ffmpeg, const std::string& input, const Piece& piece,
                     const std::string& crop, const std::string& piecePath);

// A concat-demuxer list line: file '<path>', a quote written as '\''.
std::string ConcatLine(const std::string& path);

// The whole list: one line per piece, each ending in CR LF.
std::string ConcatList(const std::vector<std::string>& piecePaths);

// Removes a leading UTF-8 byte-order mark from a file of at least 3 bytes.
void StripUtf8Bom(const std::string& path);

}  // namespace velmora
