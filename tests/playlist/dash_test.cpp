// DASH manifests through the mirror, against the loopback test server, on media made by
// ffmpeg's DASH muxer; the local playlists made into an MP4 by ffmpeg and probed.

#include <gtest/gtest.h>

#include <future>

#include "platform/process.h"
#include "playlist/Completeness.h"
#include "playlist/Mirror.h"
#include "tests/playlist/DashMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::SampleDash;
using test::TempFolder;
using test::VendorReply;
using test::VendorServer;

// The MP4 ffmpeg makes of a local playlist with its video and every audio it names.
fs::path Remux(const std::string& playlist, const fs::path& mp4) {
    const int code = platform::RunChild(
        {{test::RealFFmpeg(), "-v", "error", "-y", "-allowed_extensions", "ALL", "-i", playlist,
          "-map", "0:v", "-map", "0:a?", "-c", "copy", mp4.string()},
         {},
         {},
         120000});
    EXPECT_EQ(code, 0);
    return mp4;
}

VendorReply Body(const std::string& text) {
    VendorReply reply;
    reply.body = text;
    return reply;
}

VendorReply Status(int status) {
    VendorReply reply;
    reply.status = status;
    reply.body = "error";
    return reply;
}

// A small manifest of one video representation of timeline/'s, with `extra` in its period and
// `setExtra` in its adaptation set.
std::string SmallManifest(const std::string& extra, const std::string& setExtra = "",
                          const std::string& type = "static") {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"" + type +
           "\" mediaPresentationDuration=\"PT6S\"><Period>" + extra +
           "<AdaptationSet contentType=\"video\">" + setExtra +
           "<Representation id=\"1\" bandwidth=\"1\"><SegmentTemplate timescale=\"1\" "
           "duration=\"2\" initialization=\"timeline/init-stream1.m4s\" "
           "media=\"timeline/chunk-stream1-$Number%05d$.m4s\"/></Representation>"
           "</AdaptationSet></Period></MPD>\n";
}

class Dash : public ::testing::Test {
protected:
    std::string Url(const std::string& path) const { return server_.Origin() + path; }

    MirrorRequest Request(const std::string& path) const {
        MirrorRequest request;
        request.url = Url(path);
        request.outputDir = out_.Path().string();
        return request;
    }

    VendorServer server_{SampleDash().root, "plain"};
    TempFolder out_{"dash out"};
};

// Each profile's manifest is mirrored whole (the best video and the default audio, every
// segment checked as fMP4), and the MP4 made of the local playlists holds them at full length.
TEST_F(Dash, EachProfileBecomesAWholeMirrorAndAnMp4OfItsTracks) {
    struct Row {
        const char* name;
        std::string path;
        int height;
        std::size_t audio;
        double seconds;
        int segments;
    } rows[] = {
        {"SegmentTimeline", "/timeline/m.mpd", 240, 1, 6, 6},
        {"$Number$ and a duration", "/number/m.mpd", 240, 1, 6, 6},
        {"$Time$, video alone", "/time/m.mpd", 240, 0, 6, 3},
        {"SegmentList of media ranges", "/list/m.mpd", 240, 1, 6, 6},
        {"SegmentBase with an index range", "/base/m.mpd", 240, 1, 6, 6},
        {"two Periods", "/periods.mpd", 240, 1, 12, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MirrorResult result = MirrorPlaylist(Request(row.path));
        ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
        EXPECT_EQ(FirstMissingFile(result.localPlaylist), std::nullopt);
        ASSERT_TRUE(result.length);
        EXPECT_NEAR(result.length->seconds, row.seconds, 0.1);
        EXPECT_EQ(result.audio.size(), row.audio);
        const fs::path mp4 = Remux(result.localPlaylist, out_ / "output.mp4");
        std::vector<test::ProbedStream> streams = test::ProbeStreams(mp4);
        ASSERT_EQ(streams.size(), 1 + row.audio);
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[0].height, row.height);
        if (row.audio) {
            EXPECT_NEAR(test::ToneOf(mp4, 0), 440, 10);
        }
        EXPECT_NEAR(test::MediaDuration(mp4), row.seconds, 0.3);
        fs::remove(mp4);
    }
}

// Representations and adaptation sets are the tracks of a master: the video representations its
// variants, the audio sets its audio by language (the one whose Role is main by default, else
// the first), the WebVTT sets its subtitles; the choice and the window's list read the same.
TEST_F(Dash, TheTracksOfAManifestAreChosenAsAMastersAre) {
    Result<Playlist> master = ReadRemotePlaylist(Request("/subs.mpd"));
    ASSERT_TRUE(master) << master.Error();
    ASSERT_EQ(master->variants.size(), 2u);
    EXPECT_EQ(master->variants[0].height, 120u);
    EXPECT_EQ(master->variants[1].height, 240u);
    ASSERT_EQ(master->renditions.size(), 3u);
    EXPECT_EQ(master->renditions[2].type, "SUBTITLES");
    EXPECT_EQ(master->renditions[2].name, "English CC");

    MirrorRequest request = Request("/subs.mpd");
    request.tracks = {"120p", "all", "all"};
    MirrorResult result = MirrorPlaylist(request);
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    ASSERT_EQ(result.audio.size(), 2u);
    EXPECT_EQ(result.audio[0].language, "eng");
    EXPECT_EQ(result.audio[1].language, "deu");
    ASSERT_EQ(result.subtitles.size(), 1u);
    EXPECT_EQ(result.subtitles[0].language, "en");
    EXPECT_EQ(ReadFile(result.subtitles[0].file),
              "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nFirst line\n\n"
              "00:00:03.000 --> 00:00:04.200\nSecond\n");
    const fs::path mp4 = Remux(result.localPlaylist, out_ / "all.mp4");
    std::vector<test::ProbedStream> streams = test::ProbeStreams(mp4);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].height, 120);
    EXPECT_NEAR(test::ToneOf(mp4, 0), 440, 10);
    EXPECT_NEAR(test::ToneOf(mp4, 1), 880, 10);
    EXPECT_NEAR(test::MediaDuration(mp4), SampleDash().seconds, 0.3);

    // German marked main is the default.
    std::string text = ReadFile(SampleDash().root / "subs.mpd");
    const std::size_t german = text.find("lang=\"deu\">");
    ASSERT_NE(german, std::string::npos);
    text.insert(german + 11, "<Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\"/>");
    server_.Answer("/main.mpd", Body(text));
    result = MirrorPlaylist(Request("/main.mpd"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    ASSERT_EQ(result.audio.size(), 1u);
    EXPECT_EQ(result.audio[0].language, "deu");
    ASSERT_EQ(result.audioLeftOut.size(), 1u);
    EXPECT_EQ(result.audioLeftOut[0].language, "eng");
}

// A segment that cannot be had, or that is a web page, fails the download with its cause, as
// for a playlist, and the next run takes up where it ended.
TEST_F(Dash, ASegmentThatCannotBeHadFailsTheDownloadWithItsCause) {
    const std::string segment = "/timeline/chunk-stream1-00002.m4s";
    struct Row {
        const char* name;
        VendorReply reply;
        std::string failure;
    } rows[] = {
        {"404", Status(404), "Video segment 2 of 3 (" + Url(segment) + "): HTTP 404 Not Found"},
        {"a web page", Body("<!DOCTYPE html><p>Please log in</p>"),
         "Video segment 2 of 3 (" + Url(segment) + "): the server sent a web page, not media"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Answer(segment, row.reply);
        MirrorResult result = MirrorPlaylist(Request("/timeline/m.mpd"));
        EXPECT_EQ(result.outcome, MirrorOutcome::Failed);
        EXPECT_EQ(result.failure.substr(0, row.failure.size()), row.failure) << result.failure;
        EXPECT_EQ(result.failedUri, Url(segment));
        EXPECT_EQ(result.failedSegment, 1);
        EXPECT_NE(FirstMissingFile(result.localPlaylist).value_or("").find("v-seg00001"),
                  std::string::npos);
    }
    // The next run fetches the manifest and what is missing, nothing more.
    server_.Answer(segment, {});
    const std::size_t before = server_.Requests().size();
    MirrorResult result = MirrorPlaylist(Request("/timeline/m.mpd"));
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    std::vector<std::string> paths;
    for (std::size_t i = before; i < server_.Requests().size(); ++i)
        paths.push_back(server_.Requests()[i].path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/timeline/m.mpd", segment}));
}

// A live manifest is recorded as a live playlist is: each reload fetches the manifest again, the
// segments it still lists (by their numbers) are not fetched twice, and the recording ends when
// the manifest turns static, holding both tracks whole.
TEST_F(Dash, ALiveManifestIsRecordedUntilItTurnsStatic) {
    const std::string published = ReadFile(SampleDash().root / "timeline/m.mpd");
    const std::size_t type = published.find("type=\"static\"");
    ASSERT_NE(type, std::string::npos);
    std::string live = published;
    live.replace(type, 13, "type=\"dynamic\" minimumUpdatePeriod=\"PT0.5S\"");
    const std::string path = "/timeline/live.mpd";
    server_.Answer(path, Body(live));
    std::future<MirrorResult> recording =
        std::async(std::launch::async, [this, path] { return MirrorPlaylist(Request(path)); });
    // The recorder has reloaded each of its two playlists: the stream ends.
    ASSERT_TRUE(test::WaitFor([&] { return server_.CountOf(path) >= 3; }, 60000));
    server_.Answer(path, Body(published));
    MirrorResult result = recording.get();
    ASSERT_EQ(result.outcome, MirrorOutcome::Complete) << result.failure;
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(FirstMissingFile(result.localPlaylist), std::nullopt);
    for (int number = 1; number <= 3; ++number) {
        const std::string segment =
            "/timeline/chunk-stream1-0000" + std::to_string(number) + ".m4s";
        EXPECT_EQ(server_.CountOf(segment), 1) << segment;
    }
    const fs::path mp4 = Remux(result.localPlaylist, out_ / "output.mp4");
    std::vector<test::ProbedStream> streams = test::ProbeStreams(mp4);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].height, 240);
    EXPECT_NEAR(test::ToneOf(mp4, 0), 440, 10);
    EXPECT_NEAR(test::MediaDuration(mp4), SampleDash().seconds, 0.3);
}

// What a manifest must not do ends the download before anything but the manifest is fetched;
// what is not read here is left to ffmpeg.
TEST_F(Dash, RefusesProtectedAndHostileManifestsAndLeavesTheRestToFFmpeg) {
    const std::string cannot = "the manifest " + Url("/x.mpd") + " cannot be read: ";
    struct Row {
        const char* name;
        std::string body;
        MirrorOutcome outcome;
        std::string failure;
        std::string cause{};
    } rows[] = {
        {"DRM",
         SmallManifest("",
                       "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" "
                       "value=\"cenc\"/>"),
         MirrorOutcome::Failed,
         cannot + "it is protected (ContentProtection): DRM-protected streams are not converted"},
        {"a local file", SmallManifest("<BaseURL>file:///etc/</BaseURL>"), MirrorOutcome::Failed,
         cannot + "the manifest names an address that is neither http nor https: file:///etc/"},
        {"entities", "<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY a \"aaaa\">]><MPD>&a;</MPD>",
         MirrorOutcome::Failed, cannot + "the manifest holds a document type declaration"},
        {"live", SmallManifest("", "", "dynamic"), MirrorOutcome::NotMirrorable,
         "the manifest " + Url("/x.mpd") +
             " is not read here: a live manifest without a SegmentTimeline"},
        {"a SegmentBase without index",
         "<MPD type=\"static\"><Period duration=\"PT2S\"><AdaptationSet contentType=\"video\">"
         "<Representation id=\"1\"><BaseURL>v.mp4</BaseURL><SegmentBase/></Representation>"
         "</AdaptationSet></Period></MPD>",
         MirrorOutcome::NotMirrorable,
         "the manifest " + Url("/x.mpd") + " is not read here: a SegmentBase without indexRange"},
        {"a web page in XML",
         "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><p>Sign in</p>"
         "</html>",
         MirrorOutcome::NotMirrorable, Url("/x.mpd") + " is not an HLS playlist or DASH manifest",
         "not a playlist: the address returned a web page"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Answer("/x.mpd", Body(row.body));
        const std::size_t before = server_.Requests().size();
        MirrorResult result = MirrorPlaylist(Request("/x.mpd"));
        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(result.failure, row.failure);
        EXPECT_EQ(result.cause, row.cause);
        EXPECT_EQ(result.live,
                  row.outcome == MirrorOutcome::NotMirrorable && std::string(row.name) == "live");
        EXPECT_EQ(server_.Requests().size(), before + 1) << "the manifest alone";
    }
}

}  // namespace
}  // namespace velmora::playlist
