// The work kept: undo and redo of the delete segments, the project file beside the video (or in
// the cache folder) written on every change and restored on reopening, and the shapes of an
// export: a file per kept stretch, and chapters in the joined file.

#include <gtest/gtest.h>

#include <functional>

#include "clip/logic/ClipEditor.h"
#include "clip/logic/ClipProject.h"
#include "tests/clip/ClipTestSupport.h"
#include "tests/clip/FakeClipView.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::FakeClipView;
using test::Listing;
using test::ReadFile;
using test::RecordingDialogs;
using test::TempFolder;
using test::WriteFile;

// Builds the table the view should show for a list of segments: the range, then its length, both
// through TimeText. A segment of 65 to 70 gives "01:05 - 01:10" and "00:05".
std::vector<std::vector<std::string>> RowsOf(const std::vector<Segment>& segments) {
    std::vector<std::vector<std::string>> rows;
    for (const Segment& s : segments)
        rows.push_back({TimeText(s.start) + " - " + TimeText(s.end), TimeText(s.end - s.start)});
    return rows;
}

// Drives a real ClipEditor through a fake view, recorded dialogs and an event queue that Settle
// empties. The order of the members matters: some initialisers use members declared above them,
// and destruction runs the other way round.
class ClipMarksTest : public ::testing::Test {
protected:
    // The tests write project files beside the videos, so they work on copies and leave the shared
    // sample media alone. The folders are ready here because members are initialised before the
    // constructor's body runs.
    ClipMarksTest() {
        fs::copy_file(sample_.mp4, videos_ / "talk.mp4");
        fs::copy_file(sample_.ts, videos_ / "other.ts");
    }
    // A fresh editor, as a window opened anew makes.
    void NewEditor() {
        // Assigning a default view resets its rows, status, crop and output but keeps the object
        // itself. The dialogs and the event queue are not reset, so boxes recorded earlier stay in
        // the list.
        view_ = FakeClipView();
        // The new editor is built before the pointer lets go of the old one, so for a moment both
        // exist.
        editor_ = std::make_unique<ClipEditor>(view_, dialogs_, events_.Poster());
        // Project files are kept only on request. The editor that the fixture starts with does not
        // get this call, so a test that needs project files must call NewEditor first.
        editor_->SetKeepProject(true);
    }
    // Loading finishes through queued events, so nothing may be checked before Settle returns. A
    // failed ASSERT leaves only this helper: the calling test goes on with the failure recorded.
    void Load(const fs::path& file) {
        editor_->PrepareWorkDir();
        editor_->LoadFile(file.string());
        ASSERT_TRUE(test::Settle(events_, *editor_));
    }
    // The destination comes from view_.output, which a test has to set before calling this.
    void Export() {
        editor_->BtnExportClick();
        ASSERT_TRUE(test::Settle(events_, *editor_));
    }
    // Marks as a user does: move the playback position, then click, once for each end. The
    // position must be set before its click. The editor may refuse the pair: Mark(3, 3) adds
    // nothing.
    void Mark(int start, int end) {
        view_.position = start;
        editor_->BtnStartClick();
        view_.position = end;
        editor_->BtnEndClick();
    }
    // The row counts from 0 in the order the segments were added, not in order of time.
    void Remove(int row) {
        view_.selected = row;
        editor_->BtnDelClick();
    }
    // The segments of the project file beside `video`; none when there is no file.
    std::optional<ClipProject> Project(const fs::path& video) const {
        // Looks only beside the video, so a project kept in the cache folder counts as none here.
        // A file that exists but cannot be read fails the test as well as giving nothing.
        const std::string path = ProjectBeside(video.string());
        if (!fs::exists(path)) return std::nullopt;
        Result<ClipProject> project = ProjectFromJson(ReadFile(path));
        EXPECT_TRUE(project) << project.Error();
        return project ? std::optional<ClipProject>(*project) : std::nullopt;
    }

    // Made before $TEMP moves: temporary folders follow $TEMP, and the media outlive the test.
    const test::Media& sample_ = test::SampleMedia();
    test::ScopedTemp temp_;
    test::RealFFmpegOnPath ffmpeg_;
    TempFolder videos_{"videos"};
    TempFolder cache_{"cache"};
    // Points the cache folder at the test's own one. It must stand below cache_, whose path it
    // reads, and above the editor, so that the variable is set before an editor exists.
    test::ScopedEnv xdg_{"XDG_CACHE_HOME", cache_.Path().string()};
    TempFolder out_{"out"};
    FakeClipView view_;
    RecordingDialogs dialogs_;
    test::EventQueue events_;
    // Declared last because it is built from the view, the dialogs and the queue; being last, it
    // is also destroyed before them.
    std::unique_ptr<ClipEditor> editor_ =
        std::make_unique<ClipEditor>(view_, dialogs_, events_.Poster());
};

// All steps share one editor and each starts from the list the step before left, so rows cannot be
// reordered or removed alone.
TEST_F(ClipMarksTest, UndoAndRedoOverATableOfEdits) {
    Load(videos_ / "talk.mp4");
    const std::vector<Segment> both = {{0, 1}, {2, 3}};
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::vector<Segment> segments;
        // An empty text means that the status is not checked in that step.
        std::string status;
    } steps[] = {
        {"mark", [&] { Mark(0, 1); }, {{0, 1}}, "Delete segment added [00:00 - 00:01]"},
        {"mark again", [&] { Mark(2, 3); }, both, "Delete segment added [00:02 - 00:03]"},
        {"undo", [&] { editor_->Undo(); }, {{0, 1}}, "Undone: 1 delete segments listed"},
        {"undo to the start", [&] { editor_->Undo(); }, {}, "Undone: 0 delete segments listed"},
        {"nothing more to undo", [&] { editor_->Undo(); }, {}, "Nothing to undo"},
        {"redo", [&] { editor_->Redo(); }, {{0, 1}}, "Redone: 1 delete segments listed"},
        {"redo again", [&] { editor_->Redo(); }, both, "Redone: 2 delete segments listed"},
        {"nothing more to redo", [&] { editor_->Redo(); }, both, "Nothing to redo"},
        {"remove the first row", [&] { Remove(0); }, {{2, 3}}, "Delete segment mark removed"},
        {"undo puts it back in its place", [&] { editor_->Undo(); }, both, ""},
        {"clear", [&] { editor_->BtnClearClick(); }, {}, "Delete segments cleared"},
        {"undo the clear", [&] { editor_->Undo(); }, both, ""},
        {"redo the clear", [&] { editor_->Redo(); }, {}, ""},
        {"undo it again", [&] { editor_->Undo(); }, both, ""},
        {"a new mark", [&] { Mark(1, 4); }, {{0, 1}, {2, 3}, {1, 4}}, ""},
        {"forgets what was undone",
         [&] { editor_->Redo(); },
         {{0, 1}, {2, 3}, {1, 4}},
         "Nothing to redo"},
        {"an invalid mark changes nothing", [&] { Mark(3, 3); }, {{0, 1}, {2, 3}, {1, 4}}, ""},
        {"nor does a second clear",
         [&] {
             // The second clear finds an empty list and must not be recorded. If it were, the
             // single undo in the next step would bring back an empty list instead of the three
             // segments.
             editor_->BtnClearClick();
             editor_->BtnClearClick();
         },
         {},
         ""},
        {"one undo brings the list back", [&] { editor_->Undo(); }, {{0, 1}, {2, 3}, {1, 4}}, ""},
        {"and the invalid mark was none", [&] { editor_->Undo(); }, both, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        EXPECT_EQ(editor_->Segments(), step.segments);
        // The list and the table on screen are checked apart, since an edit could change one
        // without refreshing the other.
        EXPECT_EQ(view_.rows, RowsOf(step.segments));
        if (!step.status.empty()) {
            EXPECT_EQ(view_.Status(), step.status);
        }
    }
    // The editor keeps no project file unless asked to.
    EXPECT_FALSE(fs::exists(ProjectBeside(videos_ / "talk.mp4")));
}

TEST_F(ClipMarksTest, TheProjectFileFollowsEveryChangeAndIsRestored) {
    NewEditor();
    const fs::path talk = videos_ / "talk.mp4";
    Load(talk);
    EXPECT_EQ(view_.Status(), "Loaded talk.mp4 (duration 00:04)");
    const std::function<void()> edits[] = {
        [&] { Mark(1, 2); },
        [&] { Mark(3, 4); },
        [&] { Remove(0); },
        [&] { editor_->Undo(); },
        [&] { editor_->Redo(); },
        [&] { Mark(0, 1); },
        [&] { editor_->BtnClearClick(); },
        [&] { editor_->Undo(); },
    };
    int step = 0;
    for (const auto& edit : edits) {
        SCOPED_TRACE(step++);
        edit();
        std::optional<ClipProject> project = Project(talk);
        // The file exists exactly while the list has segments: the clear among the edits removes
        // it and the undo after it writes it again.
        ASSERT_EQ(project.has_value(), !editor_->Segments().empty());
        if (!project) continue;
        EXPECT_EQ(project->segments, editor_->Segments());
        EXPECT_EQ(project->duration, 4);
    }
    // Traced through the edits: 1-2 and 3-4 are marked, the first is removed, put back and removed
    // again, 0-1 is added, and the clear is undone. The order is that of marking, so 3-4 stays
    // ahead of 0-1.
    ASSERT_EQ(editor_->Segments(), (std::vector<Segment>{{3, 4}, {0, 1}}));
    EXPECT_EQ(Listing(videos_.Path()),
              (std::vector<std::string>{"other.ts", "talk.mp4", "talk.mp4.velmora-cut.json"}))
        << "written atomically: no temporary file is left";
    // Only the owner may read or write the project file.
    EXPECT_EQ(test::ModeOf(ProjectBeside(talk.string())), 0600u);

    // Opened again in a fresh editor: the list comes back by itself, without an undo history.
    NewEditor();
    Load(talk);
    EXPECT_EQ(editor_->Segments(), (std::vector<Segment>{{3, 4}, {0, 1}}));
    EXPECT_EQ(view_.rows, RowsOf(editor_->Segments()));
    EXPECT_EQ(view_.Status(),
              "Loaded talk.mp4 (duration 00:04) - 2 delete segments restored from "
              "talk.mp4.velmora-cut.json (Clear to start over)");
    editor_->Undo();
    EXPECT_EQ(view_.Status(), "Nothing to undo");

    // Another video without a project keeps the list; its own project replaces it.
    const fs::path other = videos_ / "other.ts";
    Load(other);
    EXPECT_EQ(view_.Status(), "Loaded other.ts (duration 00:04)");
    EXPECT_EQ(editor_->Segments(), (std::vector<Segment>{{3, 4}, {0, 1}}));
    EXPECT_FALSE(Project(other)) << "loading writes nothing";
    // This clear happens while other.ts is open, so it must leave the project of talk.mp4 alone;
    // loading that video again below still finds its two segments.
    editor_->BtnClearClick();
    Mark(2, 3);
    EXPECT_EQ(Project(other)->segments, (std::vector<Segment>{{2, 3}}));
    Load(talk);
    EXPECT_EQ(editor_->Segments(), (std::vector<Segment>{{3, 4}, {0, 1}}));
    EXPECT_EQ(view_.Status(),
              "Loaded talk.mp4 (duration 00:04) - 2 delete segments restored from "
              "talk.mp4.velmora-cut.json, replacing the list (Clear to start over)");

    // Clear to start over: the project goes, and the next opening keeps what is listed.
    editor_->BtnClearClick();
    EXPECT_FALSE(Project(talk));
    // Loading other.ts restores its own 2-3. The project of talk.mp4 is gone by now, so loading
    // that video next leaves 2-3 in the list.
    Load(other);
    Load(talk);
    EXPECT_EQ(editor_->Segments(), (std::vector<Segment>{{2, 3}}));
    EXPECT_EQ(view_.Status(), "Loaded talk.mp4 (duration 00:04)");
}

// Each row puts a bad project file in place of a good one and reloads. The editor must rename the
// file with its content untouched, keep the current list and give the reason in the status.
TEST_F(ClipMarksTest, AProjectThatDoesNotFitIsSetAsideNotApplied) {
    const fs::path talk = videos_ / "talk.mp4";
    const std::string path = ProjectBeside(talk.string());
    // The oversized row is nothing but spaces, which is not JSON either; the expected reason shows
    // that the size is judged before the text is parsed. The deeply nested row must be refused
    // without exhausting the stack.
    struct Row {
        const char* name;
        std::string text;
        std::string why;
    } rows[] = {
        {"another length", ProjectJson("talk.mp4", {12, {{1, 2}}}),
         "is of a video of another length"},
        {"not JSON", "{\"velmora-cut\": 1, \"duration\": 4, ", "cannot be read (not JSON)"},
        {"nested half a million deep", test::NestedArrays(500000), "cannot be read (not JSON)"},
        {"segments nested deeper", R"({"velmora-cut": 1, "duration": 4, "segments": [[[1], 2]]})",
         "cannot be read (a segment outside the video)"},
        {"a segment past the end", ProjectJson("talk.mp4", {4, {{1, 5}}}),
         "cannot be read (a segment outside the video)"},
        {"too large", std::string(kProjectMaxBytes + 1, ' '), "cannot be read (too large)"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NewEditor();
        // The row before had its project file moved away, so this load finds none and the fresh
        // editor starts with an empty list.
        Load(talk);
        Mark(0, 1);  // the list before, which stays
        // Overwrites the valid project that Mark has just saved under this path.
        WriteFile(path, row.text);
        Load(talk);
        // Files set aside earlier must not be overwritten, so later ones get a number. The first
        // row sees n as 0 and expects no suffix; the second sees 1, which is then raised, and
        // expects "-2"; the sixth expects "-6".
        const std::string aside =
            "talk.mp4.velmora-cut.json.set-aside" + (n++ ? "-" + std::to_string(n) : std::string());
        EXPECT_EQ(view_.Status(), "Loaded talk.mp4 (duration 00:04) - its project file " + row.why +
                                      ", set aside as " + aside);
        EXPECT_EQ(editor_->Segments(), (std::vector<Segment>{{0, 1}}));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(ReadFile(videos_ / aside), row.text) << "kept as it was";
    }
}

TEST(ClipProjectFile, ReadsOnlyWhatItWrites) {
    // The segments are out of order, overlap, and one spans the whole video, touching both limits:
    // all of that is valid and must come back in the same order.
    const ClipProject project{3600, {{10, 20}, {0, 3600}, {5, 6}}};
    // The quotes in the video's name have to be escaped, or the text would not parse.
    Result<ClipProject> read = ProjectFromJson(ProjectJson("a \"b\".mp4", project));
    ASSERT_TRUE(read) << read.Error();
    EXPECT_EQ(read->duration, 3600);
    EXPECT_EQ(read->segments, project.segments);
    std::string many = R"({"velmora-cut": 1, "duration": 9, "segments": [)";
    // Counting up to and including the limit makes one segment too many. The closing brackets are
    // added in the table below.
    for (int i = 0; i <= kProjectMaxSegments; ++i) many += std::string(i ? "," : "") + "[1,2]";
    // Each row breaks one rule. The length 4294967296 is 2 to the 32nd, which would wrap to 0 if
    // it were squeezed into a 32-bit int. A segment of 2 to 2 is refused because its end must lie
    // after its start.
    struct Row {
        const char* name;
        std::string text;
        std::string why;
    } refused[] = {
        {"empty", "", "not JSON"},
        {"a list", "[]", "not JSON"},
        {"another program's", R"({"duration": 4, "segments": []})", "not a project file"},
        {"a later version", R"({"velmora-cut": 2, "duration": 4, "segments": []})",
         "not a project file"},
        {"no length", R"({"velmora-cut": 1, "segments": []})", "incomplete"},
        {"length in text", R"({"velmora-cut": 1, "duration": "4", "segments": []})", "incomplete"},
        {"length beyond int", R"({"velmora-cut": 1, "duration": 4294967296, "segments": []})",
         "incomplete"},
        {"segments not a list", R"({"velmora-cut": 1, "duration": 4, "segments": {}})",
         "incomplete"},
        {"a fraction", R"({"velmora-cut": 1, "duration": 4, "segments": [[1.5, 2]]})",
         "a segment outside the video"},
        {"negative", R"({"velmora-cut": 1, "duration": 4, "segments": [[-1, 2]]})",
         "a segment outside the video"},
        {"backwards", R"({"velmora-cut": 1, "duration": 4, "segments": [[2, 2]]})",
         "a segment outside the video"},
        {"three numbers", R"({"velmora-cut": 1, "duration": 4, "segments": [[1, 2, 3]]})",
         "a segment outside the video"},
        {"too many segments", many + "]}", "too large"},
    };
    for (const Row& row : refused) {
        Result<ClipProject> result = ProjectFromJson(row.text);
        EXPECT_FALSE(result) << row.name;
        EXPECT_EQ(result.Error(), row.why) << row.name;
    }
}

TEST_F(ClipMarksTest, AFolderThatCannotBeWrittenKeepsTheProjectInTheCache) {
    NewEditor();
    const fs::path talk = videos_ / "talk.mp4";
    // Nothing can be written under the project's name beside the video (as root, a folder
    // without write permission still could be).
    fs::create_directory(ProjectBeside(talk.string()));
    Load(talk);
    Mark(1, 3);
    // The name in the cache depends on the video's whole path and not just its file name, as the
    // last check of this test shows.
    const std::string cached = ProjectInCache(talk.string(), cache_.Path().string());
    ASSERT_TRUE(fs::is_regular_file(cached));
    EXPECT_EQ(ProjectFromJson(ReadFile(cached))->segments, (std::vector<Segment>{{1, 3}}));
    EXPECT_EQ(fs::path(cached).parent_path(), cache_.Path() / "velmora" / "clip-projects");
    EXPECT_EQ(test::ModeOf(fs::path(cached).parent_path()), 0700u);
    // The three entries are the two videos and the folder that stands in the project file's place.
    EXPECT_EQ(Listing(videos_.Path()).size(), 3u) << "no temporary file left beside the video";
    EXPECT_EQ(view_.Status(), "Delete segment added [00:01 - 00:03]");

    // A fresh editor must look in the cache too when there is no usable project beside the video.
    NewEditor();
    Load(talk);
    EXPECT_EQ(editor_->Segments(), (std::vector<Segment>{{1, 3}}));
    EXPECT_EQ(view_.Status(), "Loaded talk.mp4 (duration 00:04) - 1 delete segment restored from " +
                                  fs::path(cached).filename().string() + " (Clear to start over)");
    // Two videos of one name in different folders have projects of their own.
    EXPECT_NE(cached, ProjectInCache(out_ / "talk.mp4", cache_.Path().string()));
}

// Numbers have at least two digits and as many as the count needs, so file 7 of 100 becomes 007.
// The extension is sought in the file name only: the dot in the folder "/v.d" does not split the
// path.
TEST(ClipExportShapes, NamesOfTheFilesAndTheHistorysDepth) {
    struct Row {
        std::string output;
        int number;
        int count;
        std::string file;
    } rows[] = {
        {"/v/talkcit.mp4", 1, 3, "/v/talkcit-01.mp4"},
        {"/v/talkcit.mp4", 12, 12, "/v/talkcit-12.mp4"},
        {"/v/talkcit.mp4", 7, 100, "/v/talkcit-007.mp4"},
        {"/v.d/out", 2, 2, "/v.d/out-02"},
        {"/v/a.b.mp4", 1, 1, "/v/a.b-01.mp4"},
        {"rel.mp4", 1, 1, "rel-01.mp4"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SeparateOutput(row.output, row.number, row.count), row.file) << row.output;

    // The oldest changes are forgotten beyond the depth.
    MarkHistory history;
    SegmentList list;
    // Runs once more than the depth, recording lists of 0 up to kDepth segments. The oldest, the
    // empty one, is dropped, so undoing everything stops at the list with one segment.
    for (int i = 0; i <= static_cast<int>(MarkHistory::kDepth); ++i) {
        // The list is recorded as it stands before the change, since that is what an undo gives
        // back.
        history.Record(list);
        list.push_back({i, i + 1});
    }
    int undone = 0;
    while (std::optional<SegmentList> earlier = history.Undo(list)) {
        list = *earlier;
        ++undone;
    }
    EXPECT_EQ(undone, static_cast<int>(MarkHistory::kDepth));
    EXPECT_EQ(list.size(), 1u);
}

// Each kept stretch as a file of its own, and chapters in the joined file, cut by the same runs
// as the joined file.
TEST_F(ClipMarksTest, TheThreeShapesOfAnExport) {
    const fs::path input = test::ExactCutMedia().mp4;  // 12 s at 25 fps, subtitles
    Load(input);
    // With 2-3 and 7-9 deleted from 12 s, the stretches 0-2, 3-7 and 9-12 stay: 2, 4 and 3 s, or
    // 50, 100 and 75 frames at 25 frames a second.
    Mark(2, 3);
    Mark(7, 9);
    // A raw 4:2:0 frame holds one byte of brightness per pixel and half as much again for colour:
    // 160 x 120 x 3 / 2 = 28800 bytes.
    const size_t frameSize = 160 * 120 * 3 / 2;
    const std::string joined = out_ / "cut.mp4";
    view_.output = joined;
    Export();
    ASSERT_EQ(view_.Status(), "Export complete: " + joined);
    const std::string frames = test::DecodedFrames(joined);
    ASSERT_EQ(frames.size(), (50u + 100 + 75) * frameSize);

    // The marks and view_.output stay as they were, so the numbered names derive from cut.mp4 and
    // the results can be compared with the joined file.
    editor_->SetExportShape(ExportShape::Separate);
    Export();
    const std::string first = out_ / "cut-01.mp4";
    const std::string last = out_ / "cut-03.mp4";
    ASSERT_EQ(view_.Status(), "Export complete: 3 files, " + first + " to " + last);
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Export complete!\r\n" + first + "\r\n" + out_ / "cut-02.mp4" + "\r\n" + last);
    std::string separate;
    const size_t counts[] = {50, 100, 75};
    for (int k = 1; k <= 3; ++k) {
        const fs::path file = out_ / ("cut-0" + std::to_string(k) + ".mp4");
        SCOPED_TRACE(file.filename().string());
        const std::string own = test::DecodedFrames(file);
        EXPECT_EQ(own.size(), counts[k - 1] * frameSize);
        separate += own;
        std::vector<std::string> audio;
        for (const test::StreamSummary& stream : test::ProbeOtherStreams(file)) {
            if (stream.type != "audio") continue;
            audio.push_back(stream.language);
            // The sound of each file must last as long as its own picture, for example 100 / 25 =
            // 4 s in the second file, in both languages.
            EXPECT_NEAR(stream.duration, static_cast<double>(counts[k - 1]) / 25, 0.03)
                << stream.language;
        }
        EXPECT_EQ(audio, (std::vector<std::string>{"eng", "ger"}));
        EXPECT_EQ(test::DecodeErrors(file), "");
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure, and
    // they hold some 6 MB of raw frames each.
    EXPECT_TRUE(separate == frames) << "the files hold the joined file's frames, one after another";

    editor_->SetExportShape(ExportShape::Chapters);
    const std::string chaptered = out_ / "chapters.mp4";
    view_.output = chaptered;
    Export();
    ASSERT_EQ(view_.Status(), "Export complete: " + chaptered);
    EXPECT_TRUE(test::DecodedFrames(chaptered) == frames);
    const std::vector<test::Chapter> chapters = test::ProbeChapters(chaptered);
    ASSERT_EQ(chapters.size(), 3u);
    // Chapters start at places in the joined file, 0, 2 and 2 + 4 = 6 s, while their titles give
    // the time in the source where each stretch began: 00:00, 00:03 and 00:09.
    const double starts[] = {0, 2, 6};
    const char* titles[] = {"00:00", "00:03", "00:09"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(chapters[i].start, starts[i], 0.001) << i;
        EXPECT_EQ(chapters[i].title, titles[i]);
    }
    EXPECT_NEAR(chapters[2].end, 9, 0.05);
    // Every stream of the joined file, and the chapters' own track (QuickTime's, which players
    // read as chapters), which is no picture, sound or subtitle.
    std::vector<std::string> types;
    for (const test::StreamSummary& stream : test::ProbeOtherStreams(chaptered))
        types.push_back(stream.type);
    EXPECT_EQ(types, (std::vector<std::string>{"audio", "audio", "subtitle", "data"}));
}

// A cropped export, re-encoded on the seconds, takes the same shapes.
TEST_F(ClipMarksTest, ACroppedExportTakesEveryShape) {
    Load(test::LongMedia());  // 12 s
    // Leaves 0-4 and 8-12, two stretches of 4 s each.
    Mark(4, 8);
    // In the order of ffmpeg's crop filter: width, height, then the left and top offsets.
    view_.crop = "80:60:0:0";
    editor_->SetExportShape(ExportShape::Separate);
    view_.output = out_ / "crop.mp4";
    Export();
    ASSERT_EQ(view_.Status(),
              "Export complete: 2 files, " + out_ / "crop-01.mp4" + " to " + out_ / "crop-02.mp4");
    for (const char* name : {"crop-01.mp4", "crop-02.mp4"}) {
        const test::VideoInfo video = test::ProbeVideo(out_ / name);
        EXPECT_EQ(video.width, 80) << name;
        EXPECT_NEAR(video.seconds, 4, 0.05) << name;
    }
    // Separate files must not leave anything under the plain name. The check has to come before
    // the next export, which writes crop.mp4 itself.
    EXPECT_FALSE(fs::exists(out_ / "crop.mp4"));
    editor_->SetExportShape(ExportShape::Chapters);
    Export();
    const std::vector<test::Chapter> chapters = test::ProbeChapters(out_ / "crop.mp4");
    ASSERT_EQ(chapters.size(), 2u);
    // The second stretch begins 4 s into the joined file but at 8 s in the source, hence the title
    // 00:08.
    EXPECT_NEAR(chapters[1].start, 4, 0.001);
    EXPECT_EQ(chapters[1].title, "00:08");
    EXPECT_NEAR(test::ProbeVideo(out_ / "crop.mp4").seconds, 8, 0.05);
}

}  // namespace
}  // namespace velmora
