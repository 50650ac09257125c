// The playlist reader, the address resolution and the local copies, on playlist texts; the
// media checks on small bodies.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "playlist/Completeness.h"
#include "playlist/LocalPlaylist.h"
#include "playlist/MediaCheck.h"
#include "playlist/PlaylistReader.h"
#include "playlist/Tracks.h"
#include "playlist/WebVtt.h"

namespace velmora::playlist {
namespace {

// One segment as "URI[ LENGTH@OFFSET][ key=K][ map=M]".
std::string Describe(const Segment& segment) {
    // The compact form lets a whole playlist be compared as a list of strings: a segment of 200
    // bytes at offset 100 under the first key reads "all.ts 200@100 key=0". A part that does not
    // apply is left out, so an expected "b.ts" also asserts that no range, key or map is attached.
    std::string text = segment.uri;
    if (segment.range)
        text += " " + std::to_string(segment.range->length) + "@" +
                std::to_string(segment.range->offset);
    // The key and the initialization section are indices into the playlist's own lists, and a
    // negative index means none. Index 0 is a real entry, hence >= 0 and not a plain truth test.
    if (segment.key >= 0) text += " key=" + std::to_string(segment.key);
    if (segment.initSection >= 0) text += " map=" + std::to_string(segment.initSection);
    return text;
}

// Keeps the playlist's order, so comparing the result checks the order and the number of segments
// as well as their contents.
std::vector<std::string> Describe(const Playlist& playlist) {
    std::vector<std::string> segments;
    for (const auto& segment : playlist.segments) segments.push_back(Describe(segment));
    return segments;
}

// ReadAttributes keeps the quotes in a value, which lets WriteAttributes give back the same text,
// while FindAttribute takes them off. A malformed pair refuses the whole list: "A=1,\n=x" yields
// nothing, not the good pair A=1.
TEST(AttributeList, ReadsPairsAndRefusesMalformedLists) {
    // In a row, no pairs at all (nullopt) means the list must be refused, whereas an empty vector
    // means a valid list without attributes. The written text counts only for the lists that are
    // read.
    struct Row {
        const char* name;
        const char* text;
        std::optional<std::vector<std::pair<std::string, std::string>>> pairs;
        const char* written;  // the list written back
    } rows[] = {
        {"plain values",
         "METHOD=AES-128,URI=\"k.key\",IV=0x1f",
         {{{"METHOD", "AES-128"}, {"URI", "\"k.key\""}, {"IV", "0x1f"}}},
         "METHOD=AES-128,URI=\"k.key\",IV=0x1f"},
        {"a comma inside quotes",
         "NAME=\"Main, English\",DEFAULT=YES",
         {{{"NAME", "\"Main, English\""}, {"DEFAULT", "YES"}}},
         "NAME=\"Main, English\",DEFAULT=YES"},
        {"blanks between pairs", "A=1, B=\"2\"", {{{"A", "1"}, {"B", "\"2\""}}}, "A=1,B=\"2\""},
        {"an empty value", "A=,B=2", {{{"A", ""}, {"B", "2"}}}, "A=,B=2"},
        {"an empty list", "", {{}}, ""},
        {"an unterminated quote", "URI=\"abc", std::nullopt, ""},
        {"a pair without =", "METHOD", std::nullopt, ""},
        {"an empty name", "=x", std::nullopt, ""},
        {"a name of white space", "A=1,\n=x", std::nullopt, ""},
        {"text after the closing quote", "URI=\"a\"b,C=1", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto list = ReadAttributes(row.text);
        // Compares only whether both sides have a value. It has to be an ASSERT, because the lines
        // below dereference both optionals.
        ASSERT_EQ(list.has_value(), row.pairs.has_value());
        if (!list) continue;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& attribute : *list) pairs.emplace_back(attribute.name, attribute.value);
        EXPECT_EQ(pairs, *row.pairs);
        // Written back, the list is normalized and not copied: the blank in "A=1, B=\"2\"" is
        // gone, while the comma inside "Main, English" survives because the value is still quoted.
        EXPECT_EQ(WriteAttributes(*list), row.written);
    }
    // The same lookup serves quoted and bare values: "a,b" comes back without its quotes and AUDIO
    // as it stands. A name that is not there gives nullopt, which differs from an empty value.
    auto list = ReadAttributes("URI=\"a,b\",TYPE=AUDIO");
    EXPECT_EQ(FindAttribute(*list, "URI"), "a,b");
    EXPECT_EQ(FindAttribute(*list, "TYPE"), "AUDIO");
    EXPECT_EQ(FindAttribute(*list, "IV"), std::nullopt);
}

// In the byte range row a range without an offset goes on where the previous one of that file
// ended: 100@0 is followed by 200@100, and 50@1000 by 25@1050. The segment without a range breaks
// the chain, so the last one, of 10 bytes, begins at 0 again. In the key row METHOD=NONE gives the
// segment no key and takes no index, so the next key is number 1.
TEST(ReadPlaylist, MediaPlaylists) {
    // The checks after the loop pick rows by position (0, 6 and 7), so a new row belongs at the
    // end, or those indices must move with it.
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> segments;
        bool endList = true;
    } rows[] = {
        {"CRLF line ends and a byte order mark",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXTINF:2.0,\r\na.ts\r\n#EXTINF:2.0,"
         "\r\n"
         "b.ts \r\n#EXT-X-ENDLIST\r\n",
         {"a.ts", "b.ts"}},
        {"a lone CR ends a line, as for ffmpeg",
         "#EXTM3U\r#EXTINF:2.000,\r/home/u/private.ts\nseg.ts\r\n#EXT-X-ENDLIST",
         {"/home/u/private.ts"}},
        {"a TAB inside a line is no control character",
         "#EXTM3U\n#EXTINF:1,a\ttitle\na.ts\n#EXT-X-ENDLIST\n",
         {"a.ts"}},
        {"a URI line without EXTINF is no segment, as for ffmpeg",
         "#EXTM3U\nstray.ts\n#EXTINF:1,\n\n# a comment\n a.ts\n#EXT-X-ENDLIST\n",
         {"a.ts"}},
        {"no EXT-X-ENDLIST: live", "#EXTM3U\n#EXTINF:1,\na.ts\n", {"a.ts"}, false},
        {"byte ranges with offsets and continued ones",
         "#EXTM3U\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\nall.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:200\nall.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:50@1000\nall.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:25\nall.ts\n"
         "#EXTINF:1,\nwhole.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:10\nall.ts\n#EXT-X-ENDLIST\n",
         {"all.ts 100@0", "all.ts 200@100", "all.ts 50@1000", "all.ts 25@1050", "whole.ts",
          "all.ts 10@0"}},
        {"keys turned on, off and changed",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\",IV=0x00000000000000000000000000000001\n"
         "#EXTINF:1,\na.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nb.ts\n"
         "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k2?id=2\"\n#EXTINF:1,\nc.ts\n"
         "#EXT-X-ENDLIST\n",
         {"a.ts key=0", "b.ts", "c.ts key=1"}},
        {"initialization sections",
         "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n"
         "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"both.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:1,\n"
         "#EXT-X-BYTERANGE:1000@720\nboth.mp4\n#EXT-X-ENDLIST\n",
         {"a.m4s map=0", "both.mp4 1000@720 map=1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Result<Playlist> read = ReadPlaylist(row.text);
        // An empty error text stands for success. The ASSERT guards the dereferences that follow,
        // and ends the whole test, not just this row.
        ASSERT_EQ(read.Error(), "");
        EXPECT_FALSE(read->master);
        EXPECT_EQ(Describe(*read), row.segments);
        EXPECT_EQ(read->endList, row.endList);
    }
    Result<Playlist> crlf = ReadPlaylist(rows[0].text);
    EXPECT_EQ(crlf->targetDuration, 2);
    EXPECT_EQ(crlf->segments[1].duration, 2.0);
    // Two durations in one text: a blank before the number is accepted, and the unreadable "?" of
    // the second segment does not make the reader refuse the playlist, or there would be no first
    // segment to look at.
    EXPECT_EQ(ReadPlaylist("#EXTM3U\n#EXTINF: 1.501,x\na\n#EXTINF:?\nb\n")->segments[0].duration,
              1.501);
    // Row 6 holds three EXT-X-KEY lines but only two keys, since the METHOD=NONE line between them
    // adds no entry.
    Result<Playlist> keys = ReadPlaylist(rows[6].text);
    ASSERT_EQ(keys->keys.size(), 2u);
    EXPECT_EQ(keys->keys[0].method, "AES-128");
    EXPECT_EQ(keys->keys[1].uri, "https://keys.example/k2?id=2");
    // Row 7: the first section has no BYTERANGE and so no range, the second has one with an
    // explicit offset.
    Result<Playlist> maps = ReadPlaylist(rows[7].text);
    ASSERT_EQ(maps->initSections.size(), 2u);
    EXPECT_FALSE(maps->initSections[0].range);
    // ByteRange takes the length first and then the offset, the order of the text "720@0".
    EXPECT_EQ(maps->initSections[1].range, (ByteRange{720, 0}));
}

TEST(ReadPlaylist, RefusesWhatItCannotRead) {
    // The text is a std::string because one row holds a NUL. That row passes its length, 32 = 8 +
    // 12 + 12 bytes for its three lines; built from the bare literal, the string would stop at the
    // NUL and lose what the row is about. Editing that text means counting again.
    struct Row {
        const char* name;
        std::string text;
        std::string error;
    } rows[] = {
        {"empty", "", "line 1: a playlist begins with #EXTM3U"},
        {"not a playlist", "<html>", "line 1: a playlist begins with #EXTM3U"},
        {"blank line before #EXTM3U", "\n#EXTM3U\n", "line 1: a playlist begins with #EXTM3U"},
        {"key without URI", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n",
         "line 2: EXT-X-KEY without URI"},
        {"key without METHOD", "#EXTM3U\n#EXT-X-KEY:URI=\"k\"\n",
         "line 2: EXT-X-KEY without METHOD"},
        {"a METHOD with a quote inside", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-1\"8,URI=\"k\"\n",
         "line 2: malformed METHOD"},
        {"map without URI", "#EXTM3U\n#EXT-X-MAP:BYTERANGE=\"1@0\"\n",
         "line 2: EXT-X-MAP without URI"},
        {"malformed map range", "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"x\"\n",
         "line 2: malformed BYTERANGE"},
        {"malformed byte range", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:-5@0\na.ts\n",
         "line 3: malformed EXT-X-BYTERANGE"},
        {"offset that is no number", "#EXTM3U\n#EXT-X-BYTERANGE:5@\n",
         "line 2: malformed EXT-X-BYTERANGE"},
        {"unterminated quote", "#EXTM3U\n#EXT-X-STREAM-INF:AUDIO=\"a\nv.m3u8\n",
         "line 2: malformed attribute list"},
        {"variants and segments",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\na.ts\n",
         "line 1: the playlist has both variants and segments"},
        {"a NUL in a segment line", std::string("#EXTM3U\n#EXTINF:1,\r\na.ts\0/etc/x\n", 32),
         "the playlist holds a control character on line 3"},
        {"an escape in a tag", "#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:1,\x1b[2J\n",
         "the playlist holds a control character on line 3"},
        {"a vertical tab after a lone CR", "#EXTM3U\r#EXTINF:1,\r\r\x0b\n",
         "the playlist holds a control character on line 4"},
        {"a DEL at the end of a line", "#EXTM3U\n\n\n\na.ts\x7f\n",
         "the playlist holds a control character on line 5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadPlaylist(row.text).Error(), row.error);
    }
}

// Shared by several tests, which refer to its entries by index: variants 0 (360 lines) and 1 (720
// lines), renditions 0 (group lo), 1 and 2 (French and English of group hi) and 3 (subtitles). In
// group hi the default stands second, so that choosing it cannot be mistaken for choosing the
// first. The last three tags carry addresses that a local master must not keep.
const char* const kMaster =
    "#EXTM3U\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"Low\",DEFAULT=YES,URI=\"audio/lo.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"French\",DEFAULT=NO,URI=\"audio/fr.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"Main, English\",DEFAULT=YES,"
    "URI=\"audio/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",URI=\"subs/en.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"lo\"\n"
    "v360.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"hi\",SUBTITLES=\"subs\"\n"
    "# the best one\n"
    "v720.m3u8?token=1\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
    "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"session.key\"\n"
    "#EXT-X-SESSION-DATA:DATA-ID=\"com.example.title\",URI=\"/etc/passwd\"\n";

TEST(ReadPlaylist, MasterPlaylists) {
    Result<Playlist> read = ReadPlaylist(kMaster);
    ASSERT_EQ(read.Error(), "");
    // A reference into the result, so `read` has to outlive it.
    const Playlist& master = *read;
    EXPECT_TRUE(master.master);
    ASSERT_EQ(master.variants.size(), 2u);
    // The variant's address is found although a comment line stands between it and its
    // EXT-X-STREAM-INF, and it keeps its query.
    EXPECT_EQ(master.variants[1].uri, "v720.m3u8?token=1");
    EXPECT_EQ(master.variants[1].bandwidth, 2500000u);
    EXPECT_EQ(master.variants[1].width, 1280u);
    EXPECT_EQ(master.variants[1].height, 720u);
    EXPECT_EQ(master.variants[1].audioGroup, "hi");
    // Four renditions, audio and subtitles in one list in the order of the text; the type tells
    // them apart.
    ASSERT_EQ(master.renditions.size(), 4u);
    EXPECT_EQ(master.renditions[2].groupId, "hi");
    EXPECT_EQ(master.renditions[2].uri, "audio/en.m3u8");
    EXPECT_TRUE(master.renditions[2].isDefault);
    EXPECT_EQ(master.renditions[3].type, "SUBTITLES");
}

// The rows fix the order of the criteria: bandwidth first, then resolution, then position. 900 at
// 640x360 beats 800 at 1920x1080. What is missing or unreadable counts as the lowest, so
// RESOLUTION=1920x1080 without a bandwidth loses to BANDWIDTH=1.
TEST(ReadPlaylist, ChoosesTheBestVariantAndItsAudio) {
    struct Row {
        const char* name;
        std::string variants;  // EXT-X-STREAM-INF attribute lists, one a line
        int chosen;
    } rows[] = {
        {"highest bandwidth", "BANDWIDTH=100\nBANDWIDTH=300\nBANDWIDTH=200\n", 1},
        {"tie: the larger resolution",
         "BANDWIDTH=300,RESOLUTION=640x360\nBANDWIDTH=300,RESOLUTION=1280x720\n"
         "BANDWIDTH=300,RESOLUTION=960x540\n",
         1},
        {"tie in both: the first", "BANDWIDTH=300,RESOLUTION=2x2\nBANDWIDTH=300,RESOLUTION=2x2\n",
         0},
        {"bandwidth beats resolution",
         "BANDWIDTH=900,RESOLUTION=640x360\nBANDWIDTH=800,RESOLUTION=1920x1080\n", 0},
        {"no bandwidth counts as 0", "RESOLUTION=1920x1080\nBANDWIDTH=1\n", 1},
        {"unreadable resolution counts as none",
         "BANDWIDTH=5,RESOLUTION=big\nBANDWIDTH=5,RESOLUTION=1x1\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "#EXTM3U\n";
        // Cuts the row at its line ends and makes each piece a variant named v0.m3u8, v1.m3u8 and
        // so on, so the chosen index equals the line's position in the row. `end` gets its value
        // in the loop's condition. Every row has to end with a line end: the text after the last
        // one is never added.
        std::size_t start = 0, end;
        for (int i = 0; (end = row.variants.find('\n', start)) != std::string::npos; ++i) {
            text += "#EXT-X-STREAM-INF:" + row.variants.substr(start, end - start) + "\nv" +
                    std::to_string(i) + ".m3u8\n";
            // Steps over the line end: with "BANDWIDTH=100" the end is 13 and the next piece
            // starts at 14.
            start = end + 1;
        }
        EXPECT_EQ(ChooseVariant(*ReadPlaylist(text)), row.chosen);
    }

    const Playlist master = *ReadPlaylist(kMaster);
    EXPECT_EQ(ChooseVariant(master), 1);
    // French, index 1, comes first in this group, so 2 can only come from DEFAULT=YES.
    EXPECT_EQ(ChooseAudio(master, "hi"), 2) << "the default one of the group";
    EXPECT_EQ(ChooseAudio(master, "lo"), 0);
    // The group exists, but its rendition is of type SUBTITLES: the type has to match as well as
    // the group. -1 stands for no rendition.
    EXPECT_EQ(ChooseAudio(master, "subs"), -1) << "not audio";
    EXPECT_EQ(ChooseAudio(master, ""), -1);
    EXPECT_EQ(
        ChooseAudio(*ReadPlaylist("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",URI=\"a\"\n"
                                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",URI=\"b\"\n"),
                    "g"),
        0)
        << "no default: the first";
}

TEST(ResolveUri, FollowsRfc3986) {
    // RFC 3986, section 5.4, and cases of playlists.
    const std::string base = "http://a/b/c/d;p?q";
    struct Row {
        std::string base, reference, resolved;
    } rows[] = {
        {base, "g:h", "g:h"},
        {base, "g", "http://a/b/c/g"},
        {base, "./g", "http://a/b/c/g"},
        {base, "g/", "http://a/b/c/g/"},
        {base, "/g", "http://a/g"},
        {base, "//g", "http://g"},
        {base, "?y", "http://a/b/c/d;p?y"},
        {base, "g?y", "http://a/b/c/g?y"},
        {base, "#s", "http://a/b/c/d;p?q#s"},
        {base, "g#s", "http://a/b/c/g#s"},
        {base, "g?y#s", "http://a/b/c/g?y#s"},
        {base, ";x", "http://a/b/c/;x"},
        {base, "g;x?y#s", "http://a/b/c/g;x?y#s"},
        {base, "", "http://a/b/c/d;p?q"},
        {base, ".", "http://a/b/c/"},
        {base, "./", "http://a/b/c/"},
        {base, "..", "http://a/b/"},
        {base, "../g", "http://a/b/g"},
        {base, "../..", "http://a/"},
        {base, "../../g", "http://a/g"},
        {base, "../../../g", "http://a/g"},
        {base, "/./g", "http://a/g"},
        {base, "/../g", "http://a/g"},
        {base, "g.", "http://a/b/c/g."},
        {base, "..g", "http://a/b/c/..g"},
        {base, "./../g", "http://a/b/g"},
        {base, "./g/.", "http://a/b/c/g/"},
        {base, "g/../h", "http://a/b/c/h"},
        {base, "g;x=1/../y", "http://a/b/c/y"},
        {base, "g?y/./x", "http://a/b/c/g?y/./x"},
        {base, "http:g", "http:g"},
        {"https://cdn.example/live/index.m3u8?sig=1", "seg1.ts?token=abc",
         "https://cdn.example/live/seg1.ts?token=abc"},
        {"https://cdn.example/live/index.m3u8?sig=1", "seg1.ts",
         "https://cdn.example/live/seg1.ts"},
        {"https://cdn.example:8443", "seg.ts", "https://cdn.example:8443/seg.ts"},
        {"https://cdn.example/a/b.m3u8", "HTTPS://Other.example/x.ts",
         "HTTPS://Other.example/x.ts"},
        {"https://cdn.example/a/b.m3u8", "file:///etc/passwd", "file:///etc/passwd"},
        {"https://cdn.example/a/b.m3u8", "C:\\video\\seg.ts", "C:\\video\\seg.ts"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ResolveUri(row.base, row.reference), row.resolved) << row.reference;
    }
    // SchemeOf returns the scheme in lower case and "" when there is none. "1a:b" has none because
    // a scheme begins with a letter, but "seg:1.ts" has one: a colon in a plain file name is
    // enough.
    struct SchemeRow {
        const char* uri;
        const char* scheme;
    } schemes[] = {{"HTTP://a/b", "http"}, {"https://a", "https"}, {"file:///etc/passwd", "file"},
                   {"data:,x", "data"},    {"C:\\video", "c"},     {"seg.ts", ""},
                   {"/abs/seg.ts", ""},    {"1a:b", ""},           {"seg:1.ts", "seg"}};
    for (const auto& row : schemes) EXPECT_EQ(SchemeOf(row.uri), row.scheme) << row.uri;
}

TEST(LocalPlaylist, KeepsTheExtensionsFFmpegAccepts) {
    struct Row {
        const char* uri;
        const char* extension;
    } rows[] = {
        {"seg.ts", ".ts"},          {"https://a/b/seg.TS?x=y.jpg", ".ts"},
        {"a.m4s#t=1", ".m4s"},      {"seg.aac", ".aac"},
        {"seg.jpg", ".fallback"},   {"seg", ".fallback"},
        {"dir.d/seg", ".fallback"}, {"https://a/seg.php?n=1", ".fallback"},
    };
    for (const auto& row : rows) EXPECT_EQ(LocalExtension(row.uri, ".fallback"), row.extension);
}

TEST(LocalPlaylist, NamesTheLocalFilesAndKeepsEveryOtherLine) {
    // One line of every kind the writer treats differently: lines it copies, lines it rewrites
    // (the key, the map, the segments) and one it drops (the byte range). Only the first line ends
    // with CRLF, to show that the copy has LF throughout.
    const std::string remote =
        "#EXTM3U\r\n"
        "#EXT-X-VERSION:7\n"
        "#EXT-X-TARGETDURATION:2\n"
        "#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys/k?id=1\",IV=0x0102,KEYFORMAT=\"identity\"\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\n"
        "#EXTINF:2.0,first\n"
        "#EXT-X-BYTERANGE:1000@720\n"
        "media.mp4\n"
        "# a comment\n"
        "#EXT-X-DISCONTINUITY\n"
        "#EXT-X-KEY:METHOD=NONE\n"
        "#EXTINF:2.0,\n"
        "other.m4s\n"
        "#EXT-X-ENDLIST\n";
    const Playlist media = *ReadPlaylist(remote);
    // Names for the segments, the keys and the initialization sections, each list in the
    // playlist's order. One key name is enough, since METHOD=NONE makes no key entry.
    LocalNames names{{"seg00000.mp4", "seg00001.m4s"}, {"key000.key"}, {"init000.mp4"}};
    // The new URI goes to the front of a rewritten tag and the other attributes follow in their
    // order. Both forms of byte range are gone, EXT-X-BYTERANGE and the BYTERANGE of the map: the
    // offset 720 applied to the remote file, and the local names stand without any range.
    EXPECT_EQ(WriteLocalMedia(media, names),
              "#EXTM3U\n"
              "#EXT-X-VERSION:7\n"
              "#EXT-X-TARGETDURATION:2\n"
              "#EXT-X-MEDIA-SEQUENCE:7\n"
              "#EXT-X-KEY:URI=\"key000.key\",METHOD=AES-128,IV=0x0102,KEYFORMAT=\"identity\"\n"
              "#EXT-X-MAP:URI=\"init000.mp4\"\n"
              "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\n"
              "#EXTINF:2.0,first\n"
              "seg00000.mp4\n"
              "# a comment\n"
              "#EXT-X-DISCONTINUITY\n"
              "#EXT-X-KEY:METHOD=NONE\n"
              "#EXTINF:2.0,\n"
              "seg00001.m4s\n"
              "#EXT-X-ENDLIST\n");
}

TEST(LocalPlaylist, NamesNoFileButTheLocalOnes) {
    // What ffmpeg would read in each remote text if the copy kept it: a file outside the mirror.
    struct Row {
        // What the expected copies have in common: an attribute whose value could be read in two
        // ways is left out whole, so the IV followed by a blank and a second URI disappears, as
        // does X with its backslash. Of the tags that are not rewritten, those with an address go,
        // unknown ones included, while EXT-X-MEDIA of TYPE=CLOSED-CAPTIONS, which has none, stays.
        // The title of an EXTINF is no attribute list, so "URI=" may stand there.
        const char* name;
        std::string remote;
        std::string copy;
    } rows[] = {
        {"a lone CR before a local path; the old segment line is no segment any more",
         "#EXTM3U\n#EXTINF:2.000,\r/home/u/private.ts\nseg.ts\n#EXT-X-ENDLIST\n",
         "#EXTM3U\n#EXTINF:2.000,\nseg0.ts\n#EXT-X-ENDLIST\n"},
        {"a key behind a lone CR",
         "#EXTM3U\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\r"
         "#EXT-X-KEY:METHOD=AES-128,URI=\"/etc/shadow\"\n#EXTINF:1,\na.ts\n",
         "#EXTM3U\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\n"
         "#EXT-X-KEY:URI=\"key0.key\",METHOD=AES-128\n#EXTINF:1,\nseg0.ts\n"},
        {"a second URI behind a blank, which ffmpeg reads as an attribute of its own",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x01 URI=/etc/shadow\n"
         "#EXTINF:1,\na.ts\n",
         "#EXTM3U\n#EXT-X-KEY:URI=\"key0.key\",METHOD=AES-128\n#EXTINF:1,\nseg0.ts\n"},
        {"a backslash, ffmpeg's escape inside quotes",
         "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",X=\"a\\\",URI=/etc/shadow\"\n#EXTINF:1,\na.m4s\n",
         "#EXTM3U\n#EXT-X-MAP:URI=\"init0.mp4\"\n#EXTINF:1,\nseg0.ts\n"},
        {"a key turned off that names a file",
         "#EXTM3U\n#EXT-X-KEY:METHOD=NONE,URI=\"/etc/shadow\"\n#EXTINF:1,\na.ts\n",
         "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nseg0.ts\n"},
        {"tags whose addresses the mirror does not fetch",
         "#EXTM3U\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"/etc/passwd\"\n"
         "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
         "#EXT-X-PART:DURATION=0.5,URI=\"p.ts\"\n"
         "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"h.ts\"\n"
         "#EXT-X-RENDITION-REPORT:URI=\"../other.m3u8\",LAST-MSN=1\n"
         "#EXT-X-DATERANGE:ID=\"ad\",X-ASSET-URI=\"/etc/passwd\"\n"
         "#EXT-X-SOMETHING-NEW:URI=\"/etc/passwd\"\n"
         "#EXTINF:1,URI=kept as a title\na.ts\n",
         "#EXTM3U\n"
         "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
         "#EXTINF:1,URI=kept as a title\nseg0.ts\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The names below are made from what was read here, so reader and writer have to agree on
        // where lines end. In the first row the segment is /home/u/private.ts, the text after the
        // lone CR; it becomes seg0.ts, and the line "seg.ts" is gone.
        Result<Playlist> media = ReadPlaylist(row.remote);
        ASSERT_EQ(media.Error(), "");
        LocalNames names;
        // One name for each entry, at the entry's own index, because segments refer to keys and
        // sections by index.
        for (std::size_t i = 0; i < media->segments.size(); ++i)
            names.segments.push_back("seg" + std::to_string(i) + ".ts");
        for (std::size_t i = 0; i < media->keys.size(); ++i)
            names.keys.push_back("key" + std::to_string(i) + ".key");
        for (std::size_t i = 0; i < media->initSections.size(); ++i)
            names.initSections.push_back("init" + std::to_string(i) + ".mp4");
        EXPECT_EQ(WriteLocalMedia(*media, names), row.copy);
    }
}

// Segments the stream declares absent leave the copy with their EXTINF, so that ffmpeg neither
// opens them nor gives the next segment their time; the length counts them apart. A target
// duration is written as a whole number ffmpeg reads (it refuses one beyond about 9.2 * 10^12).
TEST(LocalPlaylist, GapsLeaveTheCopyAndNumbersStayWithinWhatFFmpegReads) {
    // The seconds are those of the segments that are played and gapSeconds those of the gaps.
    // First row: 2 + 1.5 = 3.5 s played and 2 s in one gap. In the second row EXT-X-GAP stands
    // once after and once before EXTINF and marks the segment that follows either way: 4 s in two
    // gaps, 2 s left.
    struct Row {
        const char* name;
        std::string remote;
        std::string copy;
        double seconds, gapSeconds;
        int gapSegments;
    } rows[] = {
        {"a gap after a discontinuity",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXT-X-GAP\n"
         "#EXTINF:2,\nb.ts\n#EXTINF:1.5,\nc.ts\n#EXT-X-ENDLIST\n",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXT-X-DISCONTINUITY\n"
         "#EXTINF:1.5,\nseg2.ts\n#EXT-X-ENDLIST\n",
         3.5, 2, 1},
        {"two gaps, EXT-X-GAP after EXTINF, the first segment one",
         "#EXTM3U\n#EXTINF:2,\n#EXT-X-GAP\na.ts\n#EXT-X-GAP\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n"
         "#EXT-X-ENDLIST\n",
         "#EXTM3U\n#EXTINF:2,\nseg2.ts\n#EXT-X-ENDLIST\n", 2, 4, 2},
        {"a target duration of 10^23 seconds, and an EXTINF",
         "#EXTM3U\n#EXT-X-TARGETDURATION:100000000000000000000000\n#EXTINF:1e23,\na.ts\n"
         "#EXT-X-ENDLIST\n",
         "#EXTM3U\n#EXT-X-TARGETDURATION:86400\n#EXTINF:1e23,\nseg0.ts\n#EXT-X-ENDLIST\n", 86400, 0,
         0},
        {"a fraction and a negative target duration",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1.5\n#EXTINF:-3,\na.ts\n#EXTINF:nan,\nb.ts\n"
         "#EXTINF:1,\nc.ts\n#EXT-X-ENDLIST\n",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:-3,\nseg0.ts\n#EXTINF:nan,\nseg1.ts\n"
         "#EXTINF:1,\nseg2.ts\n#EXT-X-ENDLIST\n",
         1, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Result<Playlist> media = ReadPlaylist(row.remote);
        ASSERT_EQ(media.Error(), "");
        LocalNames names;
        // Gaps get a name as well, which keeps names and segments at the same index. The copy then
        // skips numbers: after a gap at index 1 the next file is seg2.ts, not seg1.ts.
        for (std::size_t i = 0; i < media->segments.size(); ++i)
            names.segments.push_back("seg" + std::to_string(i) + ".ts");
        EXPECT_EQ(WriteLocalMedia(*media, names), row.copy);
        // Durations that make no sense do not spoil the sum: 1e23 counts as 86400 s, and -3 and
        // nan count as 0, which leaves 1 s for the last row. The EXTINF lines themselves are
        // copied as written; only the target duration is rewritten.
        std::optional<PlaylistLength> length = LengthOf(*media);
        ASSERT_TRUE(length);
        EXPECT_DOUBLE_EQ(length->seconds, row.seconds);
        EXPECT_DOUBLE_EQ(length->gapSeconds, row.gapSeconds);
        EXPECT_EQ(length->gapSegments, row.gapSegments);
    }
    // The limits of the line taken alone: a huge value becomes 86400, one day in seconds, and a
    // fraction below 1 becomes 1 and not 0.
    EXPECT_EQ(TargetDurationLine(1e23), "#EXT-X-TARGETDURATION:86400");
    EXPECT_EQ(TargetDurationLine(0.2), "#EXT-X-TARGETDURATION:1");
}

TEST(LocalPlaylist, MasterNamesOnlyTheChosenVariantAndAudio) {
    // The choice holds the variant's index, its local name, the indices of the renditions and
    // their local names. The last two lists run in parallel: the name at a position belongs to the
    // rendition at the same position.
    const Playlist master = *ReadPlaylist(kMaster);
    // The copied lines come first, then the renditions, then the variant. The variant's address is
    // replaced and its attributes stay, so AUDIO="hi" still matches the GROUP-ID of the rendition
    // above it. The comment that stood between the variant's tag and its address is kept among the
    // copied lines. The I-frame variant, the session key and the session data are not written.
    EXPECT_EQ(WriteLocalMaster(master, {1, "video.m3u8", {2}, {"audio.m3u8"}}),
              "#EXTM3U\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "# the best one\n"
              "#EXT-X-MEDIA:URI=\"audio.m3u8\",TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"Main, English\","
              "DEFAULT=YES\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"hi\","
              "SUBTITLES=\"subs\"\n"
              "video.m3u8\n");
    // Renditions in the order given, before the variant: ffmpeg makes their streams in that order.
    EXPECT_EQ(WriteLocalMaster(master, {1, "video.m3u8", {2, 1}, {"audio.m3u8", "audio2.m3u8"}}),
              "#EXTM3U\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "# the best one\n"
              "#EXT-X-MEDIA:URI=\"audio.m3u8\",TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"Main, English\","
              "DEFAULT=YES\n"
              "#EXT-X-MEDIA:URI=\"audio2.m3u8\",TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"French\","
              "DEFAULT=NO\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"hi\","
              "SUBTITLES=\"subs\"\n"
              "video.m3u8\n");
    // Without renditions no EXT-X-MEDIA line is written at all, not even for the group lo that the
    // variant names.
    EXPECT_EQ(WriteLocalMaster(master, {0, "video.m3u8", {}, {}}),
              "#EXTM3U\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "# the best one\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"lo\"\n"
              "video.m3u8\n");
}

// A master of three variants (two of 360 lines), English (default), German and French audio.
const char* const kTracks =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"de\",NAME=\"Deutsch\",URI=\"de.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,"
    "URI=\"en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",LANGUAGE=\"fr\",NAME=\"Fran\xC3\xA7"
    "ais\",URI=\"fr.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"en\",NAME=\"English\",URI=\"s.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",LANGUAGE=\"fr\",NAME=\"Fran\xC3\xA7"
    "ais\",URI=\"sf.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"a\",SUBTITLES=\"s\"\n"
    "720.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360,AUDIO=\"a\"\n"
    "360lo.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,AUDIO=\"a\"\n"
    "360hi.m3u8\n";

// The indices in the rows: audio 0 German, 1 English (the default), 2 French; subtitles 3 English
// and 4 French; variants 0 (720 lines), 1 and 2 (360 lines, the second with more bandwidth). Only
// variant 0 names a subtitle group.
TEST(Tracks, ChosenByVariantAndLanguageWithTheDefaultAudioFirst) {
    const Playlist master = *ReadPlaylist(kTracks);
    EXPECT_EQ(master.renditions[1].language, "en");
    // The literal is split because a hexadecimal escape takes every hexadecimal digit that
    // follows: the "a" of "ais" would otherwise become part of \\xA7.
    EXPECT_EQ(master.renditions[2].name,
              "Fran\xC3\xA7"
              "ais");
    EXPECT_EQ(master.variants[0].subtitleGroup, "s");
    // Every rendition of the chosen variant's groups lands in one of the two lists, taken or left
    // out. Audio follows the order of the request, except that the default, if it is taken, moves
    // to the front: "fr,de" gives 2, 0, but "de, EN" gives 1, 0. With "360p" the subtitle lists
    // are both empty, since that variant has no subtitle group and nothing is left out.
    struct Row {
        const char* name;
        TrackRequest request;
        int variant;
        std::vector<int> audio, leftOut;
        std::vector<int> subtitles, subtitlesLeftOut;
    } rows[] = {
        {"as before", {}, 0, {1}, {0, 2}, {}, {3, 4}},
        {"a height: the best of it", {"360p", "default"}, 2, {1}, {0, 2}, {}, {}},
        {"all audio, the default first", {"best", "all"}, 0, {1, 0, 2}, {}, {}, {3, 4}},
        {"languages in their order", {"best", "fr,de"}, 0, {2, 0}, {1}, {}, {3, 4}},
        {"the default among them first", {"best", "de, EN"}, 0, {1, 0}, {2}, {}, {3, 4}},
        {"a language twice", {"best", "de,de"}, 0, {0}, {1, 2}, {}, {3, 4}},
        {"all subtitles", {"best", "default", "all"}, 0, {1}, {0, 2}, {3, 4}, {}},
        {"subtitles by language", {"best", "default", "FR"}, 0, {1}, {0, 2}, {4}, {3}},
        {"a variant without subtitles", {"360p", "default", "all"}, 2, {1}, {0, 2}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // CheckTrackRequest judges only the form of a request and needs no playlist; ChooseTracks
        // then tests it against what the playlist has.
        ASSERT_TRUE(CheckTrackRequest(row.request));
        Result<TrackChoice> choice = ChooseTracks(master, row.request);
        ASSERT_TRUE(choice) << choice.Error();
        EXPECT_EQ(choice->variant, row.variant);
        EXPECT_EQ(choice->audio, row.audio);
        EXPECT_EQ(choice->leftOut, row.leftOut);
        EXPECT_EQ(choice->subtitles, row.subtitles);
        EXPECT_EQ(choice->subtitlesLeftOut, row.subtitlesLeftOut);
    }
    // The variant names no audio group, so "all" finds no rendition. That is a success with an
    // empty list and not a failure.
    Result<TrackChoice> plain = ChooseTracks(*ReadPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:"
                                                           "BANDWIDTH=1\nv.m3u8\n"),
                                             {"best", "all"});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->audio.empty()) << "the variant's own audio";
}

TEST(Tracks, WhatCannotBeHadIsNamed) {
    const Playlist master = *ReadPlaylist(kTracks);
    // A failure names what was asked for and what there is. Heights are listed once, so the two
    // variants of 360 lines give one "360p"; languages come in the playlist's order. One missing
    // language fails the whole request: "en,it" is refused although English is there.
    struct Row {
        const char* name;
        TrackRequest request;
        std::string failure;
    } rows[] = {
        {"a height it lacks",
         {"1080p", "default"},
         "the playlist has no 1080p variant (it has 720p, 360p)"},
        {"a language it lacks",
         {"best", "en,it"},
         "the playlist has no audio in it (it has de, en, fr)"},
        {"subtitles in a language it lacks",
         {"best", "default", "de"},
         "the playlist has no subtitles in de (it has en, fr)"},
    };
    for (const auto& row : rows) {
        Result<TrackChoice> choice = ChooseTracks(master, row.request);
        ASSERT_FALSE(choice) << row.name;
        EXPECT_EQ(choice.Error(), row.failure) << row.name;
    }
    // Refused for their form alone: a height needs digits and then "p", so "720", "hd" and "p" all
    // fail, and a list of languages needs at least one language between its commas. The last
    // request is wrong in its subtitles, which the message below does not print.
    for (TrackRequest wrong : {TrackRequest{"720", "default"}, TrackRequest{"hd", "default"},
                               TrackRequest{"p", "default"}, TrackRequest{"best", " , "},
                               TrackRequest{"best", "default", ","}})
        EXPECT_FALSE(CheckTrackRequest(wrong)) << wrong.variant << "/" << wrong.audio;
}

// The forms read once: the tracks dialog checks what the conversion would take.
TEST(Tracks, EachFormTakesItsRenditions) {
    // Each row asks about one rendition, by its language and default flag, for both lists. The
    // form "default" looks at the flag alone and takes a German default; a list of languages looks
    // at the language alone and refuses an English default when only "de" is listed. A request
    // that says nothing of subtitles takes none, even a default one.
    struct Row {
        const char* name;
        TrackRequest request;
        const char* language;
        bool isDefault;
        bool audio, subtitles;
    } rows[] = {
        {"the default audio alone", {}, "de", true, true, false},
        {"not another", {}, "en", false, false, false},
        {"all of both", {"best", "all", "all"}, "fr", false, true, true},
        {"languages whatever their case", {"best", "de, EN", "FR"}, "en", false, true, false},
        {"and whichever is the default", {"best", "de", "fr"}, "en", true, false, false},
        {"a subtitle language", {"best", "de", "fr"}, "Fr", false, false, true},
        {"no subtitles", {"best", "all", "none"}, "none", false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Takes is asked of the request alone, without a playlist. In the last row the rendition's
        // language is literally "none" and is still refused: there the word is a form and not a
        // language to match.
        EXPECT_EQ(AudioList(row.request).Takes(row.language, row.isDefault), row.audio);
        EXPECT_EQ(SubtitleList(row.request).Takes(row.language, row.isDefault), row.subtitles);
    }
}

TEST(Tracks, LanguagesBecomeIso639Part2) {
    // Only the part before the hyphen counts, in any letter case: "EN-us" gives eng. A code of
    // three letters is kept as given, so "ger" stays although "de" gives deu. Whatever gives no
    // language becomes "und", the code for undetermined. The list's type is spelled out because
    // nested braces alone do not give one to a range-for.
    for (auto [given, code] :
         std::initializer_list<std::pair<const char*, const char*>>{{"en", "eng"},
                                                                    {"de", "deu"},
                                                                    {"EN-us", "eng"},
                                                                    {"pt-BR", "por"},
                                                                    {"zh", "zho"},
                                                                    {"fra", "fra"},
                                                                    {"ger", "ger"},
                                                                    {"", "und"},
                                                                    {"x-klingon", "und"},
                                                                    {"e1", "und"}})
        EXPECT_EQ(Iso639Part2(given), code) << given;
}

// WebVTT segments of a subtitle rendition, merged onto the timeline of an MP4 whose first
// timestamp is 1.4 s (126000 ticks), as ffmpeg's HLS muxer begins.
TEST(WebVtt, MergesTheSegmentsOnTheVideosTimeline) {
    // A header whose map puts local time 0 at tick 126000, which is also the rows' usual origin,
    // so cues after it keep their times. It ends with an empty line, so a cue can follow directly.
    const std::string map0 = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n";
    // A cue's new time is its own time - LOCAL + (MPEGTS - origin) / 90000. Second row: 10.5 - 10
    // + (306000 - 126000) / 90000 = 2.5 s. The difference is taken on the 33-bit clock: with the
    // origin 90000 ticks before the wrap and a map at 36000 it is 126000 ticks, or 1.4 s. In the
    // row of repeated cues the second "Cut" starts where the first ends and extends it to 2.4 s,
    // while "Across" at 3 s, after a pause, is a cue of its own.
    struct Row {
        const char* name;
        std::vector<std::string> segments;
        std::string merged;
        std::int64_t origin = 126000;
    } rows[] = {
        {"a map at the origin keeps the times; hours may be left out",
         {map0 + "00:01.000 --> 00:02.500\nHello\n\n01:02:03.004 --> 01:02:04.000\nLate\n"},
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\n\n"
         "01:02:03.004 --> 01:02:04.000\nLate\n"},
        {"MPEGTS later than the origin moves the cues later, LOCAL earlier",
         {"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:10.000,MPEGTS:306000\n\n"
          "00:00:10.500 --> 00:00:11.000\nTwo seconds in\n"},
         "WEBVTT\n\n00:00:02.500 --> 00:00:03.000\nTwo seconds in\n"},
        {"no map: the times stay",
         {"WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nAs written\n"},
         "WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nAs written\n"},
        {"the 33-bit clock wrapped between the origin and the map",
         {"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:36000,LOCAL:00:00:00.000\n\n"
          "00:00:00.000 --> 00:00:01.000\nWrapped\n"},
         "WEBVTT\n\n00:00:01.400 --> 00:00:02.400\nWrapped\n",
         (std::int64_t{1} << 33) - 90000},
        {"header text, NOTE, STYLE and REGION blocks and cue identifiers go; settings and "
         "lines stay",
         {"\xEF\xBB\xBFWEBVTT - a title\r\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00.000\r\n\r\n"
          "NOTE a remark\r\n00:00:09.000 --> 00:00:10.000 is no cue\r\n\r\n"
          "STYLE\r\n::cue { color: red }\r\n\r\nREGION\r\nid:left\r\n\r\n"
          "cue-7\r\n00:00:01.000 --> 00:00:02.000 align:start line:0\r\nTwo\r\nlines\r\n"},
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 align:start line:0\nTwo\nlines\n"},
        {"a cue repeated by the next segment, and one cut at the boundary, come once",
         {map0 + "00:00:01.500 --> 00:00:02.500\nAcross\n\n"
                 "00:00:01.800 --> 00:00:02.000\nCut\n",
          "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:306000,LOCAL:00:00:02.000\n\n"
          "00:00:01.500 --> 00:00:02.500\nAcross\n\n00:00:02.000 --> 00:00:02.400\nCut\n\n"
          "00:00:03.000 --> 00:00:03.500\nAcross\n"},
         "WEBVTT\n\n00:00:01.500 --> 00:00:02.500\nAcross\n\n"
         "00:00:01.800 --> 00:00:02.400\nCut\n\n00:00:03.000 --> 00:00:03.500\nAcross\n"},
        {"before the origin: dropped, or begun at 0",
         {"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:36000,LOCAL:00:00:00.000\n\n"
          "00:00:00.000 --> 00:00:00.500\nGone\n\n00:00:00.500 --> 00:00:02.000\nCut short\n"},
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nCut short\n"},
        {"malformed timings are skipped",
         {map0 + "00:00:01.00 --> 00:00:02.000\nShort fraction\n\n"
                 "00:61:00.000 --> 01:00:00.000\nMinutes\n\n00:00:03.000 -->\nNo end\n\n"
                 "00:00:04.000 --> 00:00:05.000\nGood\n"},
         "WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nGood\n"},
        {"no segments", {}, "WEBVTT\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A cue that cannot be read is skipped and the merge still succeeds. Of a cue that starts
        // before the origin only the rest is kept: with a shift of -1 s, 0.5 to 2 s becomes 0 to 1
        // s, and 0 to 0.5 s is dropped.
        Result<std::string> merged = MergeWebVtt(row.segments, row.origin);
        ASSERT_TRUE(merged) << merged.Error();
        EXPECT_EQ(*merged, row.merged);
    }
    // A segment without the WEBVTT header fails the whole merge, unlike a bad cue. The message
    // counts segments from 1, and the first one is accepted although it holds no cue.
    Result<std::string> page = MergeWebVtt({map0, "<!doctype html><p>Not found"}, 126000);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.Error(), "subtitle segment 2: it is not WebVTT");
    // The origin is the tick at which local time would be 0: 306000 - 2 * 90000 = 126000. A
    // segment without a map is passed over for the next one; when none has a map there is no
    // origin.
    EXPECT_EQ(FirstMappedOrigin({"WEBVTT\n\n",
                                 "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:306000,"
                                 "LOCAL:00:00:02.000\n\n"}),
              126000);
    EXPECT_EQ(FirstMappedOrigin({"WEBVTT\n\n00:01.000 --> 00:02.000\nx\n"}), std::nullopt);
}

// Takes numbers and not a literal, so zero bytes can stand anywhere in the text. Only the low
// eight bits of a number are kept.
std::string Bytes(std::initializer_list<unsigned> bytes) {
    std::string text;
    for (unsigned byte : bytes) text += static_cast<char>(byte);
    return text;
}

// MPEG-TS packets: sync bytes at every 188, or `bad` in the packet of that index.
std::string Packets(int count, int bad = -1) {
    std::string ts;
    // The filler 0x11 is no sync byte, so 0x47 appears at the packet starts alone. It also fills
    // the header bytes, where it leaves the flag for a starting payload unit unset; no PES packet
    // begins in these packets. The default -1 matches no index and spoils nothing.
    for (int i = 0; i < count; ++i) ts += (i == bad ? "X" : "\x47") + std::string(187, '\x11');
    return ts;
}

// A box of `size` bytes in all.
std::string Box(const char* type, unsigned size) {
    // The size goes first, in big-endian order, and counts the 8 header bytes. It must be at least
    // 8, since size - 8 would wrap round below that; the row with a smaller box writes its bytes
    // itself. The type needs exactly four characters.
    return Bytes({size >> 24, (size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF}) + type +
           std::string(size - 8, '\0');
}

// An ADTS frame of `length` bytes in all, and an ID3 tag of `size` bytes after its header.
std::string Adts(unsigned length) {
    // The 13-bit frame length is spread over three bytes: the top 2 bits, the middle 8, and the
    // low 3 above five filler bits. For 300 they are 0x80, 0x25 and 0x9F. The length includes the
    // 7 header bytes, so it has to lie between 7 and 8191.
    return Bytes({0xFF, 0xF1, 0x50, 0x80 | (length >> 11), (length >> 3) & 0xFF,
                  ((length & 7) << 5) | 0x1F, 0xFC}) +
           std::string(length - 7, '\x21');
}
std::string Id3(unsigned size) {
    // The tag has a header of 10 bytes and its size does not count them: Id3(5) is 15 bytes long.
    // The size field holds 7 bits in each of its four bytes and only the last is filled here, so
    // the size must stay below 128.
    return "ID3" + Bytes({4, 0, 0, 0, 0, 0, size}) + std::string(size, 'T');
}

TEST(MediaCheck, TellsMediaFromWhatIsNot) {
    // Begins with a byte order mark, a line end and a blank, so the page has to be recognized
    // behind them.
    const std::string page = "\xEF\xBB\xBF\r\n <!DOCTYPE html><html><body>Log in</body></html>\n";
    // Offsets in the failures count from the start of the body: after Id3(5), 15 bytes, and
    // Adts(9) the next frame is at 24. For encrypted data and keys only the size and the look of a
    // web page decide. So 47 "<" and a "!" pass as 48 bytes, while the page of 12 + 20 = 32 bytes
    // fails although its size fits. The type "\\x01\\x02" "ab" is split so that the escape does
    // not swallow the letters.
    struct Row {
        const char* name;
        MediaKind kind;
        std::string body;
        std::string failure;  // empty: media
    } rows[] = {
        {"MPEG-TS", MediaKind::Segment, Packets(3), ""},
        {"MPEG-TS cut", MediaKind::Segment, Packets(3).substr(0, 500),
         "not MPEG-TS (500 bytes, not a whole number of 188-byte packets)"},
        {"MPEG-TS losing its sync", MediaKind::Segment, Packets(3, 1),
         "not MPEG-TS (no sync byte at 188)"},
        {"fMP4 boxes", MediaKind::Boxes, Box("styp", 24) + Box("moof", 100) + Box("mdat", 300), ""},
        {"a 64-bit size and a box to the end", MediaKind::Boxes,
         Bytes({0, 0, 0, 1}) + "mdat" + Bytes({0, 0, 0, 0, 0, 0, 0, 20}) + "abcd" +
             Bytes({0, 0, 0, 0}) + "free" + "rest",
         ""},
        {"boxes told by their first bytes", MediaKind::Segment, Box("ftyp", 20) + Box("moov", 8),
         ""},
        {"a box cut", MediaKind::Boxes, Box("moof", 16) + Box("mdat", 256).substr(0, 18),
         "not an MP4 box structure (the box at 16 runs past the end)"},
        {"a box header cut", MediaKind::Boxes, Box("moof", 16) + std::string(2, '\0'),
         "not an MP4 box structure (the box at 16 runs past the end)"},
        {"a box type that does not read", MediaKind::Boxes,
         Box("moof", 16) + Box("\x01\x02"
                               "ab",
                               8),
         "not an MP4 box structure (no box at 16)"},
        {"a box smaller than its header", MediaKind::Boxes,
         Box("moof", 16) + Bytes({0, 0, 0, 4}) + "mdat", "not an MP4 box structure (no box at 16)"},
        {"MPEG-TS where boxes belong", MediaKind::Boxes, Packets(2),
         "not an MP4 box structure (no box at 0)"},
        {"ADTS after an ID3 tag", MediaKind::Segment, Id3(5) + Adts(9) + Adts(300) + Adts(7), ""},
        {"ADTS cut", MediaKind::Segment, Id3(5) + Adts(9) + Adts(300).substr(0, 100),
         "not packed audio (the frame at 24 runs past the end)"},
        {"MPEG audio after an ID3 tag", MediaKind::Segment,
         Id3(2) + Bytes({0xFF, 0xFB, 0x90}) + "x", ""},
        {"AC-3", MediaKind::Segment, Bytes({0x0B, 0x77}) + "frame", ""},
        {"ADTS followed by text", MediaKind::Segment, Adts(9) + "garbage",
         "not packed audio (no frame at 9)"},
        {"AES-128 data", MediaKind::Encrypted, std::string(47, '<') + "!", ""},
        {"AES-128 data of another size", MediaKind::Encrypted, std::string(1000, 'x'),
         "not AES-128 data (1000 bytes, not a multiple of 16)"},
        {"a key", MediaKind::Key, "<0123456789abcd>", ""},
        {"a key of another size", MediaKind::Key, "0123456789abcdef0",
         "not an AES-128 key (17 bytes, not 16)"},
        {"a web page for a segment", MediaKind::Segment, page,
         "the server sent a web page, not media"},
        {"a web page for a section", MediaKind::Boxes, "<html>" + std::string(100, ' '),
         "the server sent a web page, not media"},
        {"a web page for AES-128 data", MediaKind::Encrypted, "<HTML><BODY>" + std::string(20, '.'),
         "the server sent a web page, not media"},
        {"a web page for a key", MediaKind::Key, page, "the server sent a web page, not media"},
        {"an empty segment", MediaKind::Segment, "", "an empty answer, not media"},
        {"an empty key", MediaKind::Key, "", "an empty answer, not media"},
        {"text", MediaKind::Segment, "404 Not Found",
         "not media (neither MPEG-TS, MP4 boxes nor packed audio)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The same verdict whatever pieces the body arrives in.
        for (std::size_t piece :
             {row.body.size() + 1, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            // A new check for each piece size, because it carries what it has seen from one Take
            // to the next. Pieces of 1 and 7 bytes cut through box headers, frame headers and sync
            // positions; a piece of the body's size plus one hands it over whole.
            MediaCheck check(row.kind);
            Result<void> verdict;
            // Stops at the first failure, which may come before the body ends. An empty body never
            // reaches Take, so its failure has to come from End.
            for (std::size_t at = 0; verdict && at < row.body.size(); at += piece)
                verdict = check.Take(std::string_view(row.body).substr(at, piece));
            // End finds what only shows when no more data comes, such as a cut box or a wrong
            // total size. It is asked only while nothing has failed, so an earlier verdict is not
            // replaced.
            if (verdict) verdict = check.End();
            EXPECT_EQ(verdict.Error(), row.failure) << "in pieces of " << piece;
        }
    }
}

// An MPEG-TS packet that begins a PES packet of `stream` with presentation time `pts`.
std::string PesPacket(unsigned stream, std::int64_t pts) {
    // Eight bits of the timestamp from `shift` upwards. The shifts below leave room for the marker
    // bits that the PES header places between the parts of the 33-bit value.
    auto at = [pts](int shift) { return static_cast<unsigned>((pts >> shift) & 0xFF); };
    // Bits 32 to 30 go into the first timestamp byte, then 8, 7, 8 and 7 bits, with a marker bit
    // of 1 ending the first, third and fifth byte. For 126000 the five bytes are 0x21, 0x00, 0x07,
    // 0xD8 and 0x61. The 0x41 in the second byte of the packet carries the flag that a payload
    // unit starts here, and the second 0x80 after the length says that a presentation time
    // follows.
    std::string packet = Bytes({0x47, 0x41, 0x00, 0x10, 0, 0, 1, stream, 0, 0, 0x80, 0x80, 5,
                                0x21 | ((at(29) & 0x0E)), at(22), (at(14) & 0xFE) | 1, at(7),
                                ((at(0) << 1) & 0xFE) | 1});
    // Fills up to 188 bytes, so that the packet can be joined with those of Packets and the sync
    // bytes stay in step.
    return packet + std::string(188 - packet.size(), '\xFF');
}

// Many cues, each repeated by the next segment: every one is kept once, in order; the merge's
// work grows with the cues' number (its search for repeats looks at the last few kept only).
// A stop ends a merge with kMergeStopped.
TEST(WebVtt, ManyCuesAreMergedOnceAndAStopEndsTheMerge) {
    constexpr int kCues = 100000;
    // Milliseconds as HH:MM:SS.mmm: 9999900, the start of the last cue, gives 02:46:39.900.
    auto time = [](int ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60, ms % 1000);
        return std::string(text);
    };
    // Both segments begin without a map, so the times stay as written. The header has just one
    // line end, and each cue brings the empty line before it.
    std::vector<std::string> segments(2, "WEBVTT\n");
    for (int i = 0; i < kCues; ++i) {
        // A cue lasts 90 ms of every 100, and each has its own number as text. Neighbours neither
        // touch nor look alike, so the only repeats are those the second segment brings.
        const std::string cue = "\n" + time(i * 100) + " --> " + time(i * 100 + 90) + "\ncue " +
                                std::to_string(i) + "\n";
        segments[0] += cue;
        if (i >= kCues / 2) segments[1] += cue;  // the second half, again
    }
    // 150000 cues go in, 100000 from the first segment and 50000 again from the second. The second
    // segment starts in the middle of what is already kept, not after its end.
    Result<std::string> merged = MergeWebVtt(segments, 0);
    ASSERT_TRUE(merged) << merged.Error();
    std::size_t cues = 0, at = 0;
    // Counts the timing lines. Moving on by one after each find keeps the search from finding the
    // same arrow again.
    for (; (at = merged->find(" --> ", at)) != std::string::npos; ++at) ++cues;
    EXPECT_EQ(cues, static_cast<std::size_t>(kCues));
    // The line ends around the text make it match the whole line, and its presence shows that the
    // last cue of all was kept.
    EXPECT_NE(merged->find("\ncue " + std::to_string(kCues - 1) + "\n"), std::string::npos);

    // Set before the merge begins, so the result does not depend on timing or on a second thread.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(MergeWebVtt(segments, 0, &stop).Error(), kMergeStopped);
}

TEST(WebVtt, TheLowestTimestampOfAnMpegTsSegment) {
    // Has bit 32 set, so a reader that kept only 32 bits would return 126000.
    const std::int64_t late = (std::int64_t{1} << 32) + 126000;
    // The lower time comes in the later packet and in another stream, audio after video: the
    // result is the minimum over the segment and not the first timestamp found.
    EXPECT_EQ(LowestPts(PesPacket(0xE0, 129600) + Packets(2) + PesPacket(0xC0, 126000)), 126000);
    EXPECT_EQ(LowestPts(PesPacket(0xE0, late)), late) << "all 33 bits";
    EXPECT_EQ(LowestPts(Packets(3)), std::nullopt) << "no PES";
    // The first packet holds a readable timestamp of 1, but the last one has no sync byte. The
    // whole segment then counts as not MPEG-TS and gives no value, not the part read so far.
    EXPECT_EQ(LowestPts(PesPacket(0xE0, 1) + Packets(2, 1)), std::nullopt) << "not MPEG-TS";
    EXPECT_EQ(LowestPts("WEBVTT\n"), std::nullopt);
}

}  // namespace
}  // namespace velmora::playlist
