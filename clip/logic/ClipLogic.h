#pragma once
// The clip editor's rules, free of widgets and of running anything: reading ffmpeg's probe
// text, the time text, the pieces that an export cuts and the concat list that joins them.

#include <cstdint>
#include <string>
#include <vector>

#include "clip/logic/ClipCommands.h"

namespace velmora {

// Minutes and seconds, at least two digits each, no hours field: 3725 gives "62:05".
std::string TimeText(int seconds);

// Whole seconds of the first "Duration: HH:MM:SS.ff" in ffmpeg's console text (fraction
// dropped, as DurationSeconds reads it); 0 when there is none or its time is not digits.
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

// One packet of a file's first video stream, its times in microseconds from the file's start.
struct VideoPacket {
    std::int64_t ptsUs = 0;
    std::int64_t dtsUs = 0;
    bool key = false;
    bool operator==(const VideoPacket& other) const {
        return ptsUs == other.ptsUs && dtsUs == other.dtsUs && key == other.key;
    }
};

// The packets in ffprobe's compact text of CmdVideoPackets, in file order. A packet without a
// presentation time is left out; one without a decoding time takes its presentation time.
// Empty when the text holds none (no video, or no text).
std::vector<VideoPacket> VideoPacketsFromProbe(const std::string& text);

// One piece of an export: the kept seconds, which name its file and its messages, and where a
// stream-copy cut really reads.
struct CutPiece {
    Piece kept;
    CopyCut copy;
};

// A kept stretch whose copy cut starts at a key frame away from its first second: earlier
// (below 0) or, before the video's first key frame, later.
struct MovedCut {
    int second = 0;
    std::int64_t shiftUs = 0;
    bool operator==(const MovedCut& other) const {
        return second == other.second && shiftUs == other.shiftUs;
    }
};

struct CutPlan {
    std::vector<CutPiece> pieces;
    std::vector<MovedCut> moved;
};

// Where each kept piece is cut by stream copy, which can only begin at a key frame. Each piece
// begins at the last key frame at or before its first second, so that it has its picture from
// the start and nothing kept is lost; a piece that starts before the video's first key frame
// begins at that one (before it there is no picture), and one that also ends before it is left
// out. A piece ends where a frame that shows at or after its last second would be decoded next,
// with none of its own frames left out, and its sound ends where that picture stops showing. A
// piece whose key frame lies within the one before it joins that one (the stretch deleted
// between them could not be cut out by copy). Without video packets the cuts fall on the kept
// seconds. Moves of less than 50 ms (about a frame) are not reported.
CutPlan PlanCopyCuts(const std::vector<Piece>& kept, const std::vector<VideoPacket>& video);

// What the status line adds after an export whose cuts moved, with a leading blank:
// " (cuts moved to key frames: 00:07 2.00 s earlier, 00:00 0.52 s later)"; empty when none moved.
std::string MovedCutsText(const std::vector<MovedCut>& moved);

// The ffmpeg run that cuts one piece: stream copy where `piece.copy` says, or the crop filter
// with re-encoding from the kept seconds when `crop` is not empty.
Command PieceCommand(const std::string& ffmpeg, const std::string& input, const CutPiece& piece,
                     const std::string& crop, const std::string& piecePath);

// A concat-demuxer list line: file '<path>', a quote written as '\''.
std::string ConcatLine(const std::string& path);

// The whole list: one line per piece, each ending in CR LF.
std::string ConcatList(const std::vector<std::string>& piecePaths);

// Removes a leading UTF-8 byte-order mark from a file of at least 3 bytes.
void StripUtf8Bom(const std::string& path);

}  // namespace velmora
