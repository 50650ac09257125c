#pragma once
// The clip editor's rules, free of widgets and of running anything: reading ffmpeg's probe
// text, the time text, the pieces that an export cuts and the concat list that joins them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clip/logic/ClipCommands.h"

namespace velmora {

// Minutes and seconds, at least two digits each, no hours field: 3725 gives "62:05".
std::string TimeText(int seconds);

// Whole seconds of the first "Duration: HH:MM:SS.ff" in ffmpeg's console text (fraction
// dropped, as DurationSeconds reads it, held at the largest int); 0 when there is none or its
// time is not digits.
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
// Part `number` of a piece's picture: "seg_<start>_<end>_v<number>.mp4".
std::string PartFileName(const Piece& piece, int number);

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

// One stream of a file, as CmdStreams lists it.
struct StreamInfo {
    int index = 0;
    std::string type;  // "video", "audio", "subtitle", ...
    std::string codec;
    std::string profile;
    int level = 0;
    std::string pixFmt;
    std::string timeBase;  // "1/12800"
    bool attachedPic = false;
    std::string language{};  // its tag, "eng"; empty when it has none
};
std::vector<StreamInfo> StreamsFromProbe(const std::string& text);

// The picture that copy cuts and bridges work on: the first video stream that is not an attached
// picture; null when there is none.
const StreamInfo* MainVideo(const std::vector<StreamInfo>& streams);

// How bridges into `video` are encoded; nothing when the installed tools cannot make one that
// matches it (H.264 and H.265 with a profile x264 or x265 encodes, a level and a time base 1/N).
std::optional<BridgeFormat> BridgeFormatOf(const StreamInfo& video);

// The streams an export carries besides its picture, by their numbers in the input: every audio
// stream and every text subtitle stream (MP4 holds no picture subtitles).
struct OtherStreams {
    std::vector<int> sound;
    std::vector<int> subtitles;
};
OtherStreams OtherStreamsOf(const std::vector<StreamInfo>& streams);

// One run of a frame-accurate copy export's picture, from the key frame at `seekUs`: a bridge
// re-encoded from the first frame shown `skipUs` after it, or a copy; it ends `endUs` after the
// key frame (0: at the end of the file), showing for `durationUs`. A bridge ends at a time halfway
// between its last frame and the next; a copy before the first packet decoded at or after that
// time, halfway between its last packet's decoding time and the next's. (Not by a count of
// frames: ffmpeg ends a whole output once one of its streams has its count, sound or not.)
struct VideoPart {
    bool bridge = false;
    std::int64_t seekUs = 0;
    std::int64_t skipUs = 0;
    std::int64_t endUs = 0;
    std::int64_t durationUs = 0;
    bool operator==(const VideoPart& other) const {
        return bridge == other.bridge && seekUs == other.seekUs && skipUs == other.skipUs &&
               endUs == other.endUs && durationUs == other.durationUs;
    }
};
// One kept range cut frame by frame: its picture parts in order, and the stretch of the other
// streams, from the time its first frame shows to the time the first frame after it would.
struct ExactCut {
    Piece kept;
    std::vector<VideoPart> video;
    std::int64_t fromUs = 0;
    std::int64_t toUs = 0;  // below 0 for a tail: to the end
    std::int64_t durationUs = 0;
};

// Where each kept range is cut, to the frame. Its frames are those that show from its first
// second to before its last. Where the first is a key frame from which the rest decode, the
// picture is copied from it; otherwise the frames up to the next such key frame are bridged.
// The copy ends at the last point in decoding order before which every frame shows before every
// later one and no frame from the range's end on is decoded; the frames after that point up to
// the range's end are bridged. A range without a key frame inside is bridged whole; one without a
// frame is left out.
std::vector<ExactCut> PlanExactCuts(const std::vector<Piece>& kept,
                                    const std::vector<VideoPacket>& video);

// The stretch of sound each part of `cut` carries, in the order of its parts. The first part
// carries the range's sound from its start; the copy, when it starts at least a second after the
// range, carries it from its own start, and the part before it up to there; a part without sound
// (an end bridge, or a copy just after the range's start) plays the sound of the part before it.
// So every part that carries sound has at least one sound frame, and a part's sound never begins
// before its picture.
std::vector<std::optional<TimeSpan>> PartSounds(const ExactCut& cut);

// One subtitle: shown from `startUs` to before `endUs`, its text in SubRip's form (lines with
// "<i>" and the like).
struct SubtitleCue {
    std::int64_t startUs = 0;
    std::int64_t endUs = 0;
    std::string text;
    bool operator==(const SubtitleCue& other) const {
        return startUs == other.startUs && endUs == other.endUs && text == other.text;
    }
};
// The cues of a SubRip file (as ffmpeg writes a subtitle stream with "-f srt"), in file order;
// a text that holds none gives none.
std::vector<SubtitleCue> CuesFromSrt(const std::string& text);
// The cues as a SubRip file, numbered from 1, times to the millisecond.
std::string SrtFromCues(const std::vector<SubtitleCue>& cues);
// The cues of the joined file, whose kept stretches of the source follow one another (a tail,
// `toUs` below 0, runs to the end): each cue is cut to every stretch it shows in and moved with
// it, as the picture and the sound are; the two halves of a cue that a cut joins become one.
std::vector<SubtitleCue> CutCues(const std::vector<SubtitleCue>& cues,
                                 const std::vector<TimeSpan>& kept);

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

// The moved cuts one after another: "00:07 2.00 s earlier, 00:00 0.52 s later".
std::string MovedCutsList(const std::vector<MovedCut>& moved);

// What the status line adds after an export whose cuts moved, with a leading blank:
// " (cuts moved to key frames: 00:07 2.00 s earlier, 00:00 0.52 s later)"; empty when none moved.
std::string MovedCutsText(const std::vector<MovedCut>& moved);

// The ffmpeg run that cuts one piece: stream copy where `piece.copy` says, or the crop filter
// with re-encoding from the kept seconds when `crop` is not empty.
Command PieceCommand(const std::string& ffmpeg, const std::string& input, const CutPiece& piece,
                     const std::string& crop, const std::string& piecePath);

// A concat-demuxer list line: file '<path>', a quote written as '\''.
std::string ConcatLine(const std::string& path);

// One file of a concat list and, when above 0, how long it lasts in the joined file; `range`
// numbers the kept stretch it belongs to (from 0), for an export of a file per stretch.
struct ConcatEntry {
    std::string path;
    std::int64_t durationUs = 0;
    int range = 0;
};

// The whole list: one line per file and one per duration, each ending in CR LF.
std::string ConcatList(const std::vector<ConcatEntry>& entries);

// Removes a leading UTF-8 byte-order mark from a file of at least 3 bytes.
void StripUtf8Bom(const std::string& path);

}  // namespace velmora
