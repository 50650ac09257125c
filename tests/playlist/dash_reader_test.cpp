// The DASH manifest reader, the segment template and the segment index, on texts and bytes.

#include <gtest/gtest.h>

#include <string>

#include "playlist/DashManifest.h"
#include "playlist/DashPlaylists.h"
#include "playlist/DashTemplate.h"
#include "playlist/LiveRecording.h"
#include "playlist/PlaylistReader.h"
#include "playlist/SegmentIndex.h"

namespace velmora::playlist {
namespace {

const std::string kUrl = "https://cdn.example/show/manifest.mpd?token=1";

// A manifest of one period holding `sets`.
std::string Mpd(const std::string& sets, const std::string& period = "",
                const std::string& top = "") {
    // The period has no duration of its own, so it lasts the 7 seconds of the whole presentation,
    // and the segment counts in the tests follow from that. `top` goes before the period and
    // `period` before its sets, where a BaseURL of that level belongs.
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
           "type=\"static\" mediaPresentationDuration=\"PT7S\">" +
           top + "<Period>" + period + sets + "</Period></MPD>";
}

// One representation with the id "v1" and bandwidth 500, the values that templates put into names.
// `rep` comes before `inside`, so a BaseURL or ContentProtection stands ahead of the segment
// description.
std::string VideoSet(const std::string& inside, const std::string& rep = "") {
    return "<AdaptationSet contentType=\"video\"><Representation id=\"v1\" bandwidth=\"500\" "
           "width=\"640\" height=\"360\">" +
           rep + inside + "</Representation></AdaptationSet>";
}

std::vector<std::string> Urls(const DashPart& part) {
    std::vector<std::string> urls;
    for (const DashSegment& segment : part.segments) urls.push_back(segment.url);
    return urls;
}

TEST(DashManifest, BaseUrlsResolveThroughEveryLevelAndTemplatesExpand) {
    // The top BaseURL is absolute and replaces the manifest's address; "period/" and "rep/" are
    // then added to it. In the media template "$Number%03d$" gives 008 and the "$$" after it a
    // single dollar sign, hence "500/008$.m4s".
    Result<Manifest> read = ReadManifest(
        Mpd(VideoSet("<SegmentTemplate timescale=\"10\" duration=\"30\" startNumber=\"8\" "
                     "initialization=\"init-$RepresentationID$.mp4\" "
                     "media=\"$Bandwidth$/$Number%03d$$$.m4s\"/>",
                     "<BaseURL>rep/</BaseURL>"),
            "<BaseURL>period/</BaseURL>", "<BaseURL>https://other.example/root/</BaseURL>"),
        kUrl);
    ASSERT_TRUE(read) << read.Error();
    ASSERT_EQ(read->video.size(), 1u);
    const DashPart& part = read->video[0].parts.at(0);
    EXPECT_EQ(part.initUrl, "https://other.example/root/period/rep/init-v1.mp4");
    // 7 s in 3-second segments: the last one is cut to the period's end.
    EXPECT_EQ(Urls(part),
              (std::vector<std::string>{"https://other.example/root/period/rep/500/008$.m4s",
                                        "https://other.example/root/period/rep/500/009$.m4s",
                                        "https://other.example/root/period/rep/500/010$.m4s"}));
    // 30 units at a timescale of 10 are 3 seconds. Two full segments cover 6 of the 7 seconds,
    // which leaves 1 for the third.
    EXPECT_DOUBLE_EQ(part.segments[0].seconds, 3);
    EXPECT_NEAR(part.segments[2].seconds, 1, 1e-9);
}

TEST(DashManifest, TimelinesRepeatAndRunToThePeriodsEnd) {
    // At a timescale of 1000 the period ends at 7000. The first entry gives 500 and, repeated
    // once, 2500; the second has no time and continues at 4500; the third jumps over a gap to 6000
    // and repeats until the end, which adds 6500. Numbers start at 1 when the manifest gives no
    // startNumber, and the gap does not use one up.
    Result<Manifest> read = ReadManifest(
        Mpd(VideoSet("<SegmentTemplate timescale=\"1000\" media=\"t$Time$-n$Number$.m4s\">"
                     "<SegmentTimeline><S t=\"500\" d=\"2000\" r=\"1\"/><S d=\"1000\"/>"
                     "<S t=\"6000\" d=\"500\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>")),
        kUrl);
    ASSERT_TRUE(read) << read.Error();
    std::vector<std::string> names;
    // Cuts off the folder, which is the same for all of them.
    for (const std::string& url : Urls(read->video[0].parts[0]))
        names.push_back(url.substr(url.rfind('/') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"t500-n1.m4s", "t2500-n2.m4s", "t4500-n3.m4s",
                                               "t6000-n4.m4s", "t6500-n5.m4s"}));
}

TEST(DashManifest, TracksAndTheirPlaylists) {
    // Two representations of one language, the better one last, so that taking the first would be
    // noticed. The better one mixes both forms of a segment list: a range of its BaseURL file and
    // a file of its own.
    const std::string audio =
        "<AdaptationSet contentType=\"audio\" lang=\"de\"><Label>Deutsch</Label>"
        "<Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\"/>"
        "<Representation id=\"lo\" bandwidth=\"64\"><BaseURL>lo.mp4</BaseURL>"
        "<SegmentList duration=\"2\"><SegmentURL mediaRange=\"0-99\"/></SegmentList>"
        "</Representation><Representation id=\"hi\" bandwidth=\"128\"><BaseURL>hi.mp4</BaseURL>"
        "<SegmentList duration=\"2\"><Initialization range=\"0-9\"/>"
        "<SegmentURL mediaRange=\"10-99\"/><SegmentURL media=\"b.m4s\"/></SegmentList>"
        "</Representation></AdaptationSet>";
    // The second set is TTML, which the reader has to leave out without failing.
    const std::string text =
        "<AdaptationSet mimeType=\"text/vtt\" lang=\"en\"><Representation "
        "id=\"t\"><BaseURL>en.vtt</BaseURL></Representation></AdaptationSet>"
        "<AdaptationSet mimeType=\"application/ttml+xml\"/>";
    Result<Manifest> read = ReadManifest(
        Mpd(VideoSet("<SegmentTemplate duration=\"7\" media=\"v.m4s\"/>") + audio + text), kUrl);
    ASSERT_TRUE(read) << read.Error();
    ASSERT_EQ(read->audio.size(), 1u);
    EXPECT_TRUE(read->audio[0].main);
    EXPECT_EQ(read->audio[0].name, "Deutsch");
    EXPECT_EQ(read->audio[0].bandwidth, 128u) << "the best of the set";
    ASSERT_EQ(read->text.size(), 1u) << "WebVTT only";

    // The playlists are written and then read back with the program's own playlist reader, so the
    // checks cover what a reader gets to see and not the exact text.
    DashPlaylists playlists = WriteDashPlaylists(*read, kUrl);
    Result<Playlist> master = ReadPlaylist(playlists.master);
    ASSERT_TRUE(master) << master.Error() << playlists.master;
    ASSERT_EQ(master->variants.size(), 1u);
    EXPECT_EQ(master->variants[0].height, 360u);
    // The audio track and the WebVTT track; the video is the variant.
    ASSERT_EQ(master->renditions.size(), 2u);
    EXPECT_TRUE(master->renditions[0].isDefault);
    EXPECT_EQ(master->renditions[0].language, "de");
    EXPECT_EQ(master->renditions[1].type, "SUBTITLES");
    // The way from the master playlist to a media playlist: resolve the rendition's URI against
    // the manifest's address, then turn it into the key under which the text is stored. at()
    // throws when that key leads nowhere.
    const std::string audioUri = ResolveUri(kUrl, master->renditions[0].uri);
    Result<Playlist> media = ReadPlaylist(playlists.media.at(DashPlaylistKey(audioUri)));
    ASSERT_TRUE(media) << media.Error();
    ASSERT_EQ(media->segments.size(), 2u);
    ASSERT_EQ(media->initSections.size(), 1u);
    // A ByteRange is length, then offset, while the manifest gives first and last byte, both
    // included: 0-9 is 10 bytes at 0, and 10-99 is 90 bytes at 10.
    EXPECT_EQ(media->initSections[0].range, (ByteRange{10, 0}));
    EXPECT_EQ(media->segments[0].range, (ByteRange{90, 10}));
    // Resolved against "hi.mp4", whose file name gives way to "b.m4s".
    EXPECT_EQ(media->segments[1].uri, "https://cdn.example/show/b.m4s");
    EXPECT_TRUE(media->endList);
}

// Hostile or broken manifests fail with what is wrong and never name a local file.
// A live manifest's playlists: no end, the media sequence its first segment's number, the
// initialization section as EXT-X-MAP, reloads no more often than the manifest may change; live
// forms whose segments cannot be told apart from one fetch to the next are not read.
TEST(DashManifest, LiveManifestsAndTheirPlaylists) {
    // Builds a manifest of type "dynamic" that states no total length. `periods` has to end in an
    // open Period tag, because the video set and the closing tag are added after it; a full Period
    // before that makes a manifest of two.
    auto live = [](const std::string& update, const std::string& inside,
                   const std::string& periods = "<Period>") {
        return "<?xml version=\"1.0\"?>\n<MPD type=\"dynamic\"" + update + ">" + periods +
               VideoSet(inside) + "</Period></MPD>";
    };
    // The entry is repeated twice, so there are three segments of 1 second, with the numbers 41,
    // 42 and 43.
    const std::string timeline =
        "<SegmentTemplate timescale=\"10\" startNumber=\"41\" "
        "initialization=\"i-$RepresentationID$.mp4\" "
        "media=\"s-$Number$.m4s\"><SegmentTimeline><S t=\"400\" d=\"10\" "
        "r=\"2\"/></SegmentTimeline>"
        "</SegmentTemplate>";
    Result<Manifest> read = ReadManifest(live(" minimumUpdatePeriod=\"PT3S\"", timeline), kUrl);
    ASSERT_TRUE(read) << read.Error();
    EXPECT_TRUE(read->dynamic);
    EXPECT_EQ(read->unsupported, "");
    EXPECT_EQ(read->updateSeconds, 3);
    DashPlaylists playlists = WriteDashPlaylists(*read, kUrl);
    // Checked first, because the [] below would add an empty playlist under a key that is absent.
    // "v0" is the key of the first video track.
    ASSERT_EQ(playlists.media.count("v0"), 1u);
    Result<Playlist> media = ReadPlaylist(playlists.media["v0"]);
    ASSERT_TRUE(media) << media.Error();
    EXPECT_FALSE(media->endList);
    // Has to follow the manifest's numbers: by it a client recognizes the segments it already has
    // after a reload.
    EXPECT_EQ(MediaSequence(*media), 41u);
    // The segments last 1 second, yet the target duration is 6, twice the update period of 3. An
    // HLS client that finds a playlist unchanged waits half the target duration before it asks
    // again, which makes 3 seconds here.
    EXPECT_EQ(media->targetDuration, 6);
    ASSERT_EQ(media->segments.size(), 3u);
    EXPECT_EQ(media->segments[2].uri, "https://cdn.example/show/s-43.m4s");
    // Looked for in the text itself, which also shows that the address is written out in full.
    EXPECT_NE(playlists.media["v0"].find("#EXT-X-MAP:URI=\"https://cdn.example/show/i-v1.mp4\""),
              std::string::npos);

    // These manifests are well-formed, so reading them succeeds; the reason they cannot be used is
    // in `unsupported`, which is empty for a usable one.
    struct Row {
        const char* name;
        std::string text;
        std::string unsupported;
    } rows[] = {
        {"numbers without a timeline",
         live("", "<SegmentTemplate duration=\"2\" media=\"s-$Number$.m4s\"/>"),
         "a live manifest without a SegmentTimeline"},
        {"a segment list",
         live("", "<SegmentList duration=\"2\"><SegmentURL media=\"a.m4s\"/></SegmentList>"),
         "a live manifest without a SegmentTimeline"},
        {"two periods", live("", timeline, "<Period id=\"1\"></Period><Period>"),
         "a live manifest of several periods"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Result<Manifest> other = ReadManifest(row.text, kUrl);
        ASSERT_TRUE(other) << other.Error();
        EXPECT_TRUE(other->dynamic);
        EXPECT_EQ(other->unsupported, row.unsupported);
    }
}

TEST(DashManifest, HostileManifests) {
    // One-second segments without a fault of their own, for rows whose error lies elsewhere.
    const std::string tmpl = "<SegmentTemplate duration=\"1\" media=\"s$Number$.m4s\"/>";
    // Each row breaks one rule. For the number limits, 18446744073709551616 is 2^64 itself and
    // fails to parse, while a start two below it parses but is passed within the 7 segments of the
    // period. A timeline entry at 2^64 - 1 fails because its end, one unit later, is out of range.
    struct Row {
        const char* name;
        // The limit of 1000000 segments holds for the manifest as a whole: 7 seconds at 100000
        // segments a second make 700000 for a track, which would pass alone, but two such tracks
        // make 1400000. The row with the huge repeat count reaches the limit in a single entry.
        std::string text;
        // A part of the message is enough, so rows may leave out the words around it; where the
        // faulty value is quoted, it belongs to the check.
        std::string error;
    } rows[] = {
        {"not XML", "<MPD><Period>", "the manifest is no well-formed XML"},
        {"another root", "<html/>", "the document is no MPD manifest"},
        {"a document type", "<!DOCTYPE MPD SYSTEM \"file:///etc/passwd\"><MPD/>",
         "the manifest holds a document type declaration"},
        {"entities", "<!DOCTYPE a [<!ENTITY x \"y\">]><MPD/>",
         "the manifest holds a document type declaration"},
        {"DRM on a representation",
         Mpd(VideoSet(tmpl, "<ContentProtection schemeIdUri=\"urn:uuid:edef8ba9\"/>")),
         "it is protected (ContentProtection): DRM-protected streams are not converted"},
        {"a file BaseURL", Mpd(VideoSet(tmpl, "<BaseURL>file:///home/u/</BaseURL>")),
         "the manifest names an address that is neither http nor https: file:///home/u/"},
        {"a Windows path", Mpd(VideoSet("<SegmentTemplate duration=\"1\" media=\"C:\\x.m4s\"/>")),
         "neither http nor https: C:\\x.m4s"},
        {"a data: initialization",
         Mpd(VideoSet("<SegmentTemplate duration=\"1\" media=\"s.m4s\" "
                      "initialization=\"data:,x\"/>")),
         "neither http nor https: data:,x"},
        {"a number beyond 2^64",
         Mpd(VideoSet("<SegmentTemplate duration=\"1\" startNumber=\"18446744073709551616\" "
                      "media=\"s.m4s\"/>")),
         "the manifest's startNumber 18446744073709551616 is too large"},
        {"numbers that run past 2^64",
         Mpd(VideoSet("<SegmentTemplate duration=\"1\" startNumber=\"18446744073709551614\" "
                      "media=\"s$Number$.m4s\"/>")),
         "the manifest's segment numbers go beyond 2^64"},
        {"a timeline past 2^64",
         Mpd(VideoSet(
             "<SegmentTemplate media=\"s.m4s\"><SegmentTimeline>"
             "<S t=\"18446744073709551615\" d=\"1\"/></SegmentTimeline></SegmentTemplate>")),
         "the manifest's timeline goes beyond 2^64"},
        {"a negative number", Mpd(VideoSet("<SegmentTemplate duration=\"-1\" media=\"s.m4s\"/>")),
         "the manifest's duration \"-1\" is no number"},
        {"too many segments",
         Mpd(VideoSet("<SegmentTemplate media=\"s.m4s\"><SegmentTimeline>"
                      "<S d=\"1\" r=\"4000000000\"/></SegmentTimeline></SegmentTemplate>")),
         "the manifest names more than 1000000 segments"},
        {"too many segments over two tracks",
         Mpd(VideoSet("<SegmentTemplate timescale=\"100000\" duration=\"1\" media=\"s.m4s\"/>") +
             VideoSet("<SegmentTemplate timescale=\"100000\" duration=\"1\" media=\"s.m4s\"/>")),
         "the manifest names more than 1000000 segments"},
        {"a period without end", "<MPD><Period>" + VideoSet(tmpl) + "</Period></MPD>",
         "the manifest does not say how long a period lasts"},
        {"an unknown identifier",
         Mpd(VideoSet("<SegmentTemplate duration=\"1\" media=\"$Path$.m4s\"/>")),
         "has an unknown identifier $Path$"},
        {"a malformed range",
         Mpd(VideoSet("<SegmentList><SegmentURL media=\"a\" mediaRange=\"9-1\"/></SegmentList>")),
         "the byte range \"9-1\" is malformed"},
        {"a malformed duration", "<MPD mediaPresentationDuration=\"P1Y\"><Period/></MPD>",
         "the manifest's duration \"P1Y\" is no duration"},
        {"no period", "<MPD/>", "the manifest has no Period"},
        {"periods that differ",
         "<MPD mediaPresentationDuration=\"PT2S\"><Period duration=\"PT1S\">" + VideoSet(tmpl) +
             "</Period><Period duration=\"PT1S\"/></MPD>",
         "the periods of the manifest carry different tracks"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Result<Manifest> read = ReadManifest(row.text, kUrl);
        // Stops the test if the manifest was read, as there is no error to look at then.
        ASSERT_FALSE(read);
        EXPECT_NE(read.Error().find(row.error), std::string::npos) << read.Error();
    }
}

// Days, hours, minutes and seconds add up: 3600 + 120 + 3.5 is 3723.5, and a day and a second are
// 86401. A duration of zero is valid and differs from a refused text.
TEST(DashManifest, IsoDurations) {
    struct Row {
        const char* text;
        // Empty when the text is refused: a year, which has no fixed length in seconds, no
        // component at all, a missing "P", a number without its unit, or a value too large.
        std::optional<double> seconds;
    } rows[] = {{"PT6.0S", 6},         {"PT1H2M3.5S", 3723.5},  {"P1DT1S", 86401},
                {"PT0S", 0},           {"P1Y", std::nullopt},   {"PT", std::nullopt},
                {"T1S", std::nullopt}, {"PT1.5", std::nullopt}, {"PT99999999999S", std::nullopt}};
    for (const auto& row : rows) EXPECT_EQ(ReadIsoDuration(row.text), row.seconds) << row.text;
}

// A sidx box: version 0, timescale 1000, first_offset `firstOffset`, and the references given.
std::string Sidx(std::uint32_t firstOffset, const std::vector<std::uint32_t>& references) {
    std::string box;
    // Appends the lowest `bytes` bytes of the value with the highest first, as MP4 boxes store
    // numbers.
    auto put = [&](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) box += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    // The size counts the whole box: 32 bytes for the size, the type and the fields up to the
    // reference count, then 12 for each reference.
    put(32 + 12 * references.size(), 4);
    box += "sidx";
    put(0, 4);            // version, flags
    put(1, 4);            // reference ID
    put(1000, 4);         // timescale
    put(0, 4);            // earliest presentation time
    put(firstOffset, 4);  // first offset
    put(0, 2);            // reserved
    put(references.size(), 2);
    for (std::uint32_t reference : references) {
        // Written as given. The top bit marks a reference to another index and the other 31 hold
        // the size, so a caller can pass 0x80000010 to get such a reference.
        put(reference, 4);
        // The duration, 2 seconds at the timescale of 1000.
        put(2000, 4);
        put(0x90000000, 4);
    }
    return box;
}

TEST(SegmentIndex, RangesFollowTheBoxAndItsFirstOffset) {
    // 800 is where the box lies in its file. With two references it is 32 + 24 = 56 bytes long,
    // and the first media byte comes 10 after its end, at 866; the second range follows the first
    // without a gap, at 966.
    Result<std::vector<IndexedSegment>> read = ReadSegmentIndex(Sidx(10, {100, 200}), 800);
    ASSERT_TRUE(read) << read.Error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].range, (ByteRange{100, 800 + 56 + 10}));
    EXPECT_EQ((*read)[1].range, (ByteRange{200, 800 + 56 + 10 + 100}));
    EXPECT_DOUBLE_EQ((*read)[1].seconds, 2);

    struct Row {
        const char* name;
        std::string box;
        // Where the box starts in the file. The last row puts it just below 2^64, so that adding
        // the box's size and the first offset leaves the range of 64 bits.
        std::uint64_t offset;
        // Part of the message. The "cut" row keeps 40 of the 44 bytes that a box with one
        // reference has, so its size field promises more than there is.
        std::string error;
    } rows[] = {
        {"cut", Sidx(0, {100}).substr(0, 40), 0, "cut short"},
        {"another box", "\0\0\0\x20moof" + std::string(24, '\0'), 0, "no segment index box"},
        {"a further index", Sidx(0, {0x80000010}), 0, "refers to a further index"},
        {"an empty range", Sidx(0, {0}), 0, "an empty range"},
        {"past 2^64", Sidx(0xFFFFFFFF, {100}), UINT64_MAX - 60, "beyond 2^64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Result<std::vector<IndexedSegment>> bad = ReadSegmentIndex(row.box, row.offset);
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.Error().find(row.error), std::string::npos) << bad.Error();
    }
}

TEST(DashTemplate, IdentifiersAndTheirWidths) {
    // The representation's id and bandwidth; the number 7 and the time 90 are passed in the call
    // below.
    const TemplateValues values{"v1", 800};
    struct Row {
        // A width needs its leading zero, so "%05d" turns 7 into 00007, while "%5d" and "%2d" are
        // refused. A plain "%d" changes nothing. Also refused are a width of 99, any width on the
        // representation's id, an unknown identifier and a "$" that is not closed.
        const char* text;
        std::string out;  // empty: refused
    } rows[] = {
        {"$RepresentationID$-$Number$-$Time$-$Bandwidth$.m4s", "v1-7-90-800.m4s"},
        {"$Number%05d$ $Time%03d$ $$", "00007 090 $"},
        {"$Time%2d$", ""},
        {"$Number%d$", "7"},
        {"$Number", ""},
        {"$Number%5d$", ""},
        {"$Number%099d$", ""},
        {"$RepresentationID%02d$", ""},
        {"$Unknown$", ""},
    };
    for (const auto& row : rows) {
        Result<std::string> out = ExpandTemplate(row.text, values, 7, 90);
        // A refusal is turned into an empty string so that one comparison serves both outcomes;
        // for that reason no row can expect an empty expansion.
        EXPECT_EQ(out ? *out : std::string(), row.out) << row.text;
    }
}

}  // namespace
}  // namespace velmora::playlist
