/*
 * Makes a set of DASH presentations for the playlist tests by running ffmpeg in a temporary
 * folder, once per program run. Three six-second sources, one video and two tones, come first; the
 * muxer then turns them into manifests that differ in how they address their segments. The
 * remaining manifests are put together as text from those results: the indexed one copies streams
 * out of list/ and the one with subtitles extends the manifest of timeline/, so both have to come
 * after these. The two-period one is cut from a longer stream of its own.
 */
#include "tests/playlist/DashMedia.h"

#include <cstdint>
#include <regex>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace velmora::test {
namespace {

// ffmpeg's DASH muxer on the sources into folder/m.mpd, with further options.
void Dash(const fs::path& root, const std::string& folder, std::vector<std::string> options,
          bool audio = true) {
    fs::create_directories(root / folder);
    // The video is mapped twice to get two representations of one picture. Output streams are
    // therefore 0 and 1 for video, 2 for English and 3 for German, and the adaptation sets below
    // rely on these numbers.
    std::vector<std::string> args = {"-i",   (root / "video.mp4").string(),
                                     "-i",   (root / "en.m4a").string(),
                                     "-i",   (root / "de.m4a").string(),
                                     "-map", "0:v",
                                     "-map", "0:v"};
    if (audio) args.insert(args.end(), {"-map", "1:a", "-map", "2:a"});
    // A key frame every 25 frames is one a second at the sources' 25 frames a second, so segments
    // of two seconds can begin on one.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-s:v:0",
                             "160x120", "-s:v:1", "320x240", "-b:v:0", "80k", "-b:v:1", "250k"});
    if (audio) {
        // Both video sizes share one set, as alternatives of each other, while each language gets
        // a set of its own.
        args.insert(args.end(), {"-c:a", "aac", "-metadata:s:a:0", "language=eng",
                                 "-metadata:s:a:1", "language=deu", "-adaptation_sets",
                                 "id=0,streams=v id=1,streams=2 id=2,streams=3"});
    }
    args.insert(args.end(), {"-f", "dash", "-seg_duration", "2"});
    // ffmpeg applies options to the output named after them, so these must come before the
    // manifest's path.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((root / folder / "m.mpd").string());
    RunFFmpeg(args);
}

// Reads a big-endian number of `n` bytes at `at`.
std::uint64_t BigEndian(const std::string& bytes, std::size_t at, std::size_t n) {
    // Each byte shifts the earlier ones up, so 00 00 01 2C gives 300. The bytes are read as
    // unsigned, or one from 80 up would spread its sign over the higher bits. At most eight fit.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where the top-level box `type` of an MP4 file lies: "first-last".
std::string BoxRange(const std::string& mp4, const std::string& type, bool fromStart) {
    // Goes from box to box by their sizes, which include the header of four size bytes and four
    // type bytes. With an ftyp of 28 bytes and a moov of 800 after it, moov is "28-827", or
    // "0-827" from the start. The last position is inclusive, as in an HTTP range.
    for (std::size_t at = 0; at + 8 <= mp4.size();) {
        const std::uint64_t size = BigEndian(mp4, at, 4);
        if (mp4.compare(at + 4, 4, type) == 0)
            return std::to_string(fromStart ? 0 : at) + "-" + std::to_string(at + size - 1);
        at += size;
    }
    throw std::runtime_error("no " + type + " box");
}

// A file with one segment index of a stream of the timeline's representation `stream`, and the
// Representation that names it by SegmentBase.
std::string IndexedRepresentation(const fs::path& root, int stream, const std::string& attributes) {
    const std::string name = "stream" + std::to_string(stream) + ".mp4";
    // Repacks the stream without encoding it again, in fragments of 2000000 microseconds, with one
    // index for the whole file.
    RunFFmpeg({"-i", (root / "list" / ("m-stream" + std::to_string(stream) + ".mp4")).string(),
               "-c", "copy", "-f", "mp4", "-movflags", "+dash+global_sidx", "-frag_duration",
               "2000000", (root / "base" / name).string()});
    const std::string mp4 = ReadFile(root / "base" / name);
    // The initialization range runs from the file's first byte to the end of moov, so that it
    // takes in the ftyp box before it; the index range covers the sidx box alone.
    return "<Representation id=\"" + std::to_string(stream) + "\" " + attributes + "><BaseURL>" +
           name + "</BaseURL><SegmentBase indexRange=\"" + BoxRange(mp4, "sidx", false) +
           "\"><Initialization range=\"" + BoxRange(mp4, "moov", true) +
           "\"/></SegmentBase></Representation>\n";
}

// Needs list/ to exist already. Stream 1 is the 320x240 video and stream 2 the English tone, so
// the attributes written here have to match what Dash gave those streams.
void SegmentBase(const fs::path& root) {
    // Made before the text is built, because building it already has ffmpeg write its files into
    // this folder.
    fs::create_directories(root / "base");
    WriteFile(
        root / "base/m.mpd",
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
        "type=\"static\" mediaPresentationDuration=\"PT6S\"><Period>\n"
        "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">" +
            IndexedRepresentation(root, 1, "bandwidth=\"250000\" width=\"320\" height=\"240\"") +
            "</AdaptationSet><AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" "
            "lang=\"en\">" +
            IndexedRepresentation(root, 2, "bandwidth=\"64000\"") +
            "</AdaptationSet></Period></MPD>\n");
}

// A 12-second stream split into two Periods of 6 seconds, as a packager splits one stream: the
// second period's segments continue the numbers and times of the first.
void TwoPeriods(const fs::path& root) {
    fs::create_directories(root / "long");
    RunFFmpeg({"-f",
               "lavfi",
               "-i",
               "testsrc=size=320x240:rate=25",
               "-f",
               "lavfi",
               "-i",
               "sine=frequency=440",
               "-t",
               "12",
               "-map",
               "0:v",
               "-map",
               "1:a",
               "-c:v",
               "libx264",
               "-preset",
               "veryfast",
               "-g",
               "25",
               "-c:a",
               "aac",
               "-f",
               "dash",
               "-seg_duration",
               "2",
               "-use_template",
               "1",
               "-use_timeline",
               "0",
               (root / "long/m.mpd").string()});
    const std::string mpd = ReadFile(root / "long/m.mpd");
    // The 9 is the length of the closing tag, so the piece cut out holds the whole Period with
    // both its tags.
    const std::size_t open = mpd.find("<Period"), close = mpd.find("</Period>") + 9;
    const std::string period = mpd.substr(open, close - open);
    // The new manifest lies one folder above the segments, hence the BaseURL. A pattern that does
    // not match leaves the text as it was, so these depend on ffmpeg's exact spelling.
    const std::string first =
        std::regex_replace(period, std::regex("<Period id=\"0\" start=\"PT0.0S\">"),
                           "<Period duration=\"PT6S\"><BaseURL>long/</BaseURL>");
    // Three segments of two seconds fill the first period, so the second starts with number 4. The
    // offset of 6000000 is those six seconds in microseconds and maps the stream's time back to
    // the period's start.
    const std::string second = std::regex_replace(
        std::regex_replace(first, std::regex("startNumber=\"1\""),
                           "startNumber=\"4\" presentationTimeOffset=\"6000000\""),
        std::regex("<Period duration"), "<Period start=\"PT6S\" duration");
    WriteFile(root / "periods.mpd",
              mpd.substr(0, open) + first + "\n" + second + mpd.substr(close));
}

// timeline/'s manifest with an English WebVTT file beside it.
void Subtitles(DashMedia& m) {
    WriteFile(m.root / "timeline/en.vtt",
              "WEBVTT\n\n00:00.500 --> 00:01.500\nFirst line\n\n"
              "00:03.000 --> 00:04.200\nSecond\n");
    // The same times and texts as in the file above, in seconds; a change to one needs the other
    // changed too.
    m.cues = {{0.5, 1.5, "First line"}, {3.0, 4.2, "Second"}};
    const std::string mpd = ReadFile(m.root / "timeline/m.mpd");
    // Here the position is before the closing tag, so the new set lands inside the Period, where
    // the BaseURL timeline/ also applies to en.vtt.
    const std::size_t close = mpd.find("</Period>");
    WriteFile(
        m.root / "subs.mpd",
        std::regex_replace(mpd.substr(0, close), std::regex("<Period id=\"0\" start=\"PT0.0S\">"),
                           "<Period id=\"0\" start=\"PT0.0S\"><BaseURL>timeline/</BaseURL>") +
            "<AdaptationSet contentType=\"text\" mimeType=\"text/vtt\" lang=\"en\">"
            "<Label>English CC</Label><Representation id=\"9\" bandwidth=\"100\">"
            "<BaseURL>en.vtt</BaseURL></Representation></AdaptationSet>\n" +
            mpd.substr(close));
}

}  // namespace

const DashMedia& SampleDash() {
    // Static like the media, so the files stay in place for as long as tests hold the paths.
    static TempFolder folder("dash");
    static const DashMedia media = [] {
        DashMedia m;
        m.root = folder.Path();
        const fs::path& r = m.root;
        RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "6", "-c:v",
                   "libx264", "-preset", "veryfast", "-g", "25", (r / "video.mp4").string()});
        RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440", "-t", "6", "-c:a", "aac",
                   (r / "en.m4a").string()});
        RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=880", "-t", "6", "-c:a", "aac",
                   (r / "de.m4a").string()});
        Dash(r, "timeline", {"-use_template", "1", "-use_timeline", "1"});
        Dash(r, "number", {"-use_template", "1", "-use_timeline", "0"});
        // Names segments by their start time instead of a number, and carries video only.
        Dash(r, "time",
             {"-use_template", "1", "-use_timeline", "1", "-media_seg_name",
              "chunk-$RepresentationID$-$Time$.$ext$"},
             false);
        // Puts each stream into a single file; SegmentBase takes its m-stream files from here.
        Dash(r, "list", {"-single_file", "1"});
        SegmentBase(r);
        TwoPeriods(r);
        Subtitles(m);
        return m;
    }();
    return media;
}

}  // namespace velmora::test
