// The rules of the inputs, the boxes and pickers, and single conversion with a fake ffmpeg
// that records its runs; long runs with their progress and Stop; local playlists with the real
// ffmpeg.

#include "tests/convert/ConvertTestSupport.h"

namespace velmora {
namespace {

TEST(InputRules, RemoteAndPlaylist) {
    struct Row {
        const char* input;
        bool remote;
        bool playlist;
    } rows[] = {
        {"http://host/a.m3u8", true, true}, {"HTTPS://HOST/LIVE", true, true},
        {"Http://x", true, true},           {"ftp://host/a.m3u8", false, true},
        {"/v/list.M3U", false, true},       {"/v/list.m3u8", false, true},
        {"/v/clip.TS", false, false},       {"/v/m3u8", false, false},
        {"/v.m3u8/clip", false, false},     {"httpx://host", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsRemoteInput(row.input), row.remote) << row.input;
        EXPECT_EQ(IsPlaylistInput(row.input), row.playlist) << row.input;
    }
}

// Only the last extension goes, so "a.b.c.ts" gives "a.b.c.mp4", and a dot in a folder name does
// not count. Remote inputs, paths ending in a slash and names that are nothing but an extension
// give "output.mp4". The standard library's stem() would keep "/v/.m3u8" whole as ".m3u8", so that
// row needs its own rule.
TEST(InputRules, OutputName) {
    struct Row {
        const char* input;
        const char* name;
    } rows[] = {
        {"/v/Clip.TS", "Clip.mp4"},
        {"/v/a.b.c.ts", "a.b.c.mp4"},
        {"/v/noext", "noext.mp4"},
        {"/v/.m3u8", "output.mp4"},
        {"/v/", "output.mp4"},
        {"bare.ts", "bare.mp4"},
        {"/dir.d/file", "file.mp4"},
        {"https://host/stream/index.m3u8", "output.mp4"},
        {"/v/ünïcode clip.ts", "ünïcode clip.mp4"},
    };
    for (const auto& row : rows) EXPECT_EQ(OutputNameFor(row.input), row.name) << row.input;
}

// The search accepts a regular file whose name is exactly "local" plus an extension, prefers the
// .m3u8, and answers with an empty string when there is none or the folder cannot be listed.
TEST(FindLocalFile, Choices) {
    TempFolder root("local");
    auto dir = [&](const std::string& name) {
        fs::create_directories(root.Path() / name);
        return root / name;
    };
    std::string both = dir("both");
    WriteFile(both + "/local.ts", "x");
    WriteFile(both + "/local.m3u8", "x");
    EXPECT_EQ(FindLocalFile(both), both + "/local.m3u8");
    // A trailing slash on the folder must not turn into a double separator in the answer, since
    // callers compare and show this path.
    EXPECT_EQ(FindLocalFile(both + "/"), both + "/local.m3u8");

    std::string tsOnly = dir("tsonly");
    WriteFile(tsOnly + "/local.ts", "x");
    WriteFile(tsOnly + "/other.m3u8", "x");
    // The preference for playlists holds among files named local; other.m3u8 does not win over
    // local.ts.
    EXPECT_EQ(FindLocalFile(tsOnly), tsOnly + "/local.ts");

    std::string none = dir("none");
    // Two near misses: "locally.ts" merely begins with the word, and "local" has no extension.
    WriteFile(none + "/locally.ts", "x");
    WriteFile(none + "/local", "x");
    EXPECT_EQ(FindLocalFile(none), "");
    EXPECT_EQ(FindLocalFile(root / "missing"), "");
    EXPECT_EQ(FindLocalFile(tsOnly + "/local.ts"), "") << "a plain file holds nothing";

    std::string folderOnly = dir("folderonly");
    fs::create_directory(folderOnly + "/local.d");
    // local.d matches by name, but a folder is not accepted as the file.
    EXPECT_EQ(FindLocalFile(folderOnly), "");

    // A folder named local.m3u8 is no playlist; the listing decides.
    std::string playlistFolder = dir("playlistfolder");
    fs::create_directory(playlistFolder + "/local.m3u8");
    EXPECT_EQ(FindLocalFile(playlistFolder), "");
}

TEST(FindLocalFile, OnlyTheFirstListedMatchCounts) {
    TempFolder root("local");
    std::string mixed = root / "mixed";
    fs::create_directory(mixed);
    fs::create_directory(mixed + "/local.dir");
    WriteFile(mixed + "/local.ts", "x");
    // The answer depends on which entry the file system lists first.
    std::string first;
    // The order of directory_iterator is unspecified, so the test lists the folder itself and
    // derives the answer from the first entry. With local.dir first the search ends there with an
    // empty string and does not go on to local.ts. This relies on two listings of an unchanged
    // folder giving the same order.
    for (const auto& entry : fs::directory_iterator(mixed)) {
        first = entry.path().filename().string();
        break;
    }
    EXPECT_EQ(FindLocalFile(mixed), first == "local.ts" ? mixed + "/local.ts" : "");
}

// Both buttons need ffmpeg to be found. Beyond that, Convert needs a remote input or an existing
// regular file, and Batch needs an existing folder. The fourth row gives a file as the root and
// the fifth a folder as the input, so existence alone is not enough for either.
TEST(ComputeButtons, EnabledOnlyWhenUsable) {
    TempFolder dir("buttons");
    WriteFile(dir / "in.ts", "x");
    struct Row {
        std::string input, root;
        bool found, convert, batch;
    } rows[] = {
        {dir / "in.ts", dir.Path().string(), true, true, true},
        {dir / "in.ts", dir.Path().string(), false, false, false},
        {"http://x", "", true, true, false},
        {dir / "missing.ts", dir / "in.ts", true, false, false},
        {dir.Path().string(), dir / "missing", true, false, false},
        {"", "", true, false, false},
    };
    for (const auto& row : rows) {
        ButtonStates states = ComputeButtons(row.input, row.root, row.found);
        EXPECT_EQ(states.convert, row.convert) << row.input;
        EXPECT_EQ(states.batch, row.batch) << row.root;
    }
}

// The handlers of the boxes and pickers.
class BoxesAndPickers : public ::testing::Test {
protected:
    BoxesAndPickers() {
        WriteFile(dir_ / "in.ts", "x");
        // Connects the input box to its handler. Without this, setting the text would leave the
        // caption, the status and the buttons as they were, and the tests below would read stale
        // values.
        view_.onInputChange = [this] { converter_.EdtInputChange(); };
    }

    TempFolder dir_{"boxes"};
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    // The converter is given the view, the dialogs and the queue's poster, so it has to stay
    // declared after them: members are built from the top down and destroyed in reverse, which
    // lets the converter go first.
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

TEST_F(BoxesAndPickers, TheInputDecidesCaptionStatusAndButtons) {
    // The buttons depend on ffmpeg being found, so the fake has to be in place before the first
    // text is set.
    FakeFFmpeg ffmpeg;
    struct Row {
        std::string input;
        const char* caption;
        const char* status;
        bool convert;
    } rows[] = {
        {"http://", "Download / Convert", "URL detected: download stream then convert to MP4",
         true},
        {"  HTTPS://x", "Download / Convert", "URL detected: download stream then convert to MP4",
         true},
        {dir_ / "in.ts", "Convert", "Ready", true},
        {dir_ / "missing.ts", "Convert", "Ready", false},
        {"", "Convert", "Ready", false},
    };
    for (const auto& row : rows) {
        view_.SetInputText(row.input);
        EXPECT_EQ(view_.convertCaption, row.caption) << row.input;
        EXPECT_EQ(view_.Status(), row.status) << row.input;
        EXPECT_EQ(view_.convertEnabled, row.convert) << row.input;
    }
}

TEST_F(BoxesAndPickers, WithoutFFmpegEveryUpdateSaysSo) {
    NoFFmpeg none;
    // Root and input are both usable here, which leaves the absent ffmpeg as the one reason for
    // the disabled buttons.
    view_.root = dir_.Path().string();
    view_.SetInputText(dir_ / "in.ts");
    EXPECT_EQ(view_.Status(), "ffmpeg not found - Convert/Batch are disabled");
    EXPECT_FALSE(view_.convertEnabled);
    EXPECT_FALSE(view_.batchEnabled);
    // Cleared so that the comparison below proves that a single UpdateButtons call reports the
    // status once, even though nothing in the boxes has changed.
    view_.statuses.clear();
    converter_.UpdateButtons();
    EXPECT_EQ(view_.statuses,
              std::vector<std::string>{"ffmpeg not found - Convert/Batch are disabled"});
}

TEST_F(BoxesAndPickers, PickersFillTheBoxes) {
    FakeFFmpeg ffmpeg;
    dialogs_.files = {dir_ / "in.ts", std::nullopt};
    // The output picker and the root picker draw from this one list in the order of the clicks:
    // BtnOutputClick gets "out", the first BtnRootClick the test folder, and the second the
    // nullopt that stands for a cancelled picker.
    dialogs_.folders = {dir_ / "out", dir_.Path().string(), std::nullopt};
    converter_.BtnBrowseClick();
    converter_.BtnBrowseClick();
    converter_.BtnOutputClick();
    converter_.BtnRootClick();
    converter_.BtnRootClick();
    ASSERT_EQ(dialogs_.fileRequests.size(), 2u);
    EXPECT_EQ(dialogs_.fileRequests[0].title, "Select M3U8 file");
    EXPECT_EQ(dialogs_.fileRequests[0].filter,
              "M3U8 files (*.m3u8);;TS files (*.ts);;All files (*)");
    EXPECT_EQ(dialogs_.pickerTitles,
              (std::vector<std::string>{"Select output directory", "Select batch root folder",
                                        "Select batch root folder"}));
    EXPECT_EQ(view_.input, dir_ / "in.ts") << "a cancelled picker changes nothing";
    EXPECT_EQ(view_.convertCaption, "Convert") << "the input box's change handler ran";
    EXPECT_EQ(view_.output, dir_ / "out");
    EXPECT_EQ(view_.root, dir_.Path().string());
    EXPECT_TRUE(view_.convertEnabled);
    EXPECT_TRUE(view_.batchEnabled);
}

TEST_F(BoxesAndPickers, PickersAreRefusedWhileAnActionRuns) {
    FakeFFmpeg ffmpeg;
    view_.input = dir_ / "in.ts";
    view_.output = dir_.Path().string();
    // These clicks come from inside a running conversion. A refused click must not even open its
    // picker, which is why the test looks at the recorded requests and not at the boxes.
    view_.onRunStart = [this] {
        converter_.BtnBrowseClick();
        converter_.BtnOutputClick();
        converter_.BtnRootClick();
    };
    converter_.BtnConvertClick();
    // The click starts the conversion, and its work goes on through the queue. Results are read
    // only after RunToEnd has brought the converter to its end.
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    EXPECT_TRUE(dialogs_.fileRequests.empty());
    EXPECT_TRUE(dialogs_.pickerTitles.empty());
}

// Shows the whole path of a plain file: the blanks around the input are trimmed, ffmpeg runs in
// the input's folder, and it is told to write to the part name. The status and the box give the
// final name, so the rename has taken place by the time they appear.
TEST_F(SingleConversion, LocalFileCopiesInItsOwnFolder) {
    std::string input = in_ / "Clip.TS";
    WriteFile(input, "x");
    Convert("  " + input + "  ");
    auto runs = ffmpeg_.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cwd, in_.Path().string());
    EXPECT_EQ(runs[0].args, (Command{"-y", "-i", input, "-c", "copy", "-movflags", "+faststart",
                                     PartPath(out_ / "Clip.mp4")}));
    EXPECT_EQ(view_.statuses, (std::vector<std::string>{
                                  "Converting...", "Conversion complete: " + out_ / "Clip.mp4"}));
    EXPECT_EQ(OnlyBox().kind, MsgKind::Information);
    EXPECT_EQ(OnlyBox().text, "Conversion complete!\r\n" + out_ / "Clip.mp4");
    EXPECT_EQ(view_.progressPosition, 100);
}

TEST_F(SingleConversion, UpperCasePlaylistExtensionUsesPlaylistTemplates) {
    std::string input = in_ / "list.M3U";
    WriteFile(input, "x");
    // The failing copy brings both playlist commands into view in one test: the copy first, then
    // the re-encode.
    ffmpeg_.SetCodes({1, 0});
    Convert(input);
    auto runs = ffmpeg_.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args[1], "-allowed_extensions");
    // In the playlist command "-y -allowed_extensions ALL -i input -c copy", index 6 is the codec.
    // The option pair in front of the input moves everything after it by two compared with a plain
    // file, where "copy" is at index 4.
    EXPECT_EQ(runs[0].args[6], "copy");
    EXPECT_EQ(runs[1].args, (Command{"-y", "-allowed_extensions", "ALL", "-i", input, "-c:v",
                                     "libx264", "-preset", "medium", "-c:a", "aac", "-movflags",
                                     "+faststart", PartPath(out_ / "list.mp4")}));
}

TEST_F(SingleConversion, FailedCopyFallsBackToReEncodeAndSucceeds) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    ffmpeg_.SetCodes({1, 0});
    Convert(input);
    auto runs = ffmpeg_.Runs();
    ASSERT_EQ(runs.size(), 2u);
    // After "-y -i input", index 3 holds the first codec option: "-c" for the copy and "-c:v" for
    // the re-encode.
    EXPECT_EQ(runs[1].args[3], "-c:v");
    // Index 0 is "Converting...", so the switch is the second status. The first failure shows no
    // box; the user gets one box, for the final result.
    EXPECT_EQ(view_.statuses[1], "Fast mode failed, switching to re-encode...");
    EXPECT_EQ(view_.Status(), "Conversion complete: " + out_ / "a.mp4");
    EXPECT_EQ(OnlyBox().kind, MsgKind::Information);
}

// ffmpeg writes under a temporary name: the MP4 takes its own only from a run that ended well,
// and a failed run leaves an earlier file of that name as it was.
TEST_F(SingleConversion, TheMp4TakesItsNameOnlyFromARunThatEndedWell) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    struct Row {
        const char* name;
        // The rows build on each other, because a.mp4 stays in place between them. The "fake"
        // written by the second row's re-encode is what the third row's two failures must leave
        // untouched.
        std::vector<int> codes;  // of the copy and the re-encode
        std::string content;     // of a.mp4 afterwards
        MsgKind box;
    } rows[] = {
        {"copy and re-encode fail", {1, 1}, "done before", MsgKind::Error},
        {"the re-encode succeeds", {1, 0}, "fake", MsgKind::Information},
        {"the copy fails again", {1, 1}, "fake", MsgKind::Error},
    };
    std::vector<int> codes;  // the fake's runs are counted from its first
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The codes are empty only in the first row, so the earlier file is planted once. Writing
        // it again would hide what the rows before have left.
        if (codes.empty()) WriteFile(out_ / "a.mp4", "done before");
        // The list grows and is set again as a whole, since the fake picks a code by the number of
        // the run. In the third row it is {1, 1, 1, 0, 1, 1}, and that row's runs use the last
        // two.
        codes.insert(codes.end(), row.codes.begin(), row.codes.end());
        ffmpeg_.SetCodes(codes);
        dialogs_.boxes.clear();
        Convert(input);
        EXPECT_EQ(OnlyBox().kind, row.box);
        EXPECT_EQ(ReadFile(out_ / "a.mp4"), row.content);
        // Checked after failures as well as successes: the part file is either renamed or deleted,
        // so a.mp4 is alone in the folder.
        EXPECT_EQ(Listing(out_.Path()), std::vector<std::string>{"a.mp4"}) << "no file beside it";
    }
    const auto runs = ffmpeg_.Runs();
    ASSERT_FALSE(runs.empty());
    // The first run failed, so its part file is gone by now; the name is taken from the recorded
    // command instead.
    const std::string written = runs[0].args.back();
    // A rename replaces the target in one step only within a file system, which the same folder
    // ensures.
    EXPECT_EQ(fs::path(written).parent_path(), out_.Path()) << "beside the MP4, for the rename";
    EXPECT_EQ(fs::path(written).filename().string().rfind(".a.part-", 0), 0u) << written;
    EXPECT_EQ(fs::path(written).extension(), ".mp4") << "ffmpeg's format comes from it";
}

TEST_F(SingleConversion, FastModeOffRunsExactlyOneReEncode) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    view_.fast = false;
    // One code is enough, because a failed re-encode has nothing to fall back to and its exit code
    // goes straight into the message.
    ffmpeg_.SetCodes({1});
    Convert(input);
    auto runs = ffmpeg_.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args[3], "-c:v");
    for (const auto& status : view_.statuses)
        EXPECT_NE(status, "Fast mode failed, switching to re-encode...");
    EXPECT_EQ(view_.Status(), "Conversion failed (exit=1)");
    EXPECT_EQ(OnlyBox().kind, MsgKind::Error);
    EXPECT_EQ(OnlyBox().text, "Conversion failed (exit=1). Please check the URL");
}

TEST_F(SingleConversion, FastModeTurnedOffDuringTheCopySkipsTheFallback) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    // The second code is 0 so that a fallback started against the setting would succeed and show
    // up in the status, not just in the number of runs.
    ffmpeg_.SetCodes({1, 0});
    // The switch is thrown once the copy has started. The setting is therefore read again after
    // the copy fails, not remembered from the click.
    view_.onRunStart = [this] { view_.fast = false; };
    Convert(input);
    EXPECT_EQ(ffmpeg_.Runs().size(), 1u);
    EXPECT_EQ(view_.Status(), "Conversion failed (exit=1)");
}

// ComputeButtons disables Convert for a missing file, but the click handler does not repeat that
// check for plain files. ffmpeg is tried with the copy and then with the re-encode, its exit code
// is reported, and the bar is filled even though both failed.
TEST_F(SingleConversion, MissingLocalFileStillRunsFFmpegAndReportsItsFailure) {
    ffmpeg_.SetCodes({1, 1});
    Convert(in_ / "missing.ts");
    EXPECT_EQ(ffmpeg_.Runs().size(), 2u);
    EXPECT_EQ(OnlyBox().text, "Conversion failed (exit=1). Please check the URL");
    EXPECT_EQ(view_.progressPosition, 100);
}

// ffmpeg can leave out a segment and still end with 0, so its error output is read for playlists.
// A clean exit then becomes -3 and the box names the incomplete MP4 that was kept. If ffmpeg
// failed by itself, its own code is shown and no kept file is named. In neither case does a
// re-encode follow.
TEST_F(SingleConversion, APlaylistRunThatLeftASegmentOutFailsAndIsNotReEncoded) {
    std::string input = in_ / "list.m3u8";
    WriteFile(input, "x");
    const std::string report = "[hls @ 0x5581] Failed to open segment 2 of playlist 0";
    struct Row {
        const char* name;
        int copyCode;
        std::string status;
        std::string box;
    } rows[] = {
        {"the copy ends with 0", 0, "Conversion failed (exit=-3)",
         "Conversion failed (exit=-3). Please check the URL\r\nFailed to open segment 2 of "
         "playlist 0\r\nIncomplete MP4 kept: " +
             out_ / "list.mp4"},
        {"the copy fails", 1, "Conversion failed (exit=1)",
         "Conversion failed (exit=1). Please check the URL\r\nFailed to open segment 2 of "
         "playlist 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fake in each row starts the count of runs and codes at zero, so the row's copyCode
        // applies to its first run.
        FakeFFmpeg ffmpeg;
        ffmpeg.SetCodes({row.copyCode, 0});
        // ffmpeg ends its progress lines with a carriage return, so the report sits between a "\r"
        // and a "\n". Splitting at "\n" alone would glue it to the frame line. The expected box
        // also lacks the "[hls @ 0x5581]" prefix, so that is cut off.
        ffmpeg.SetErrorOutput("frame=    1 fps=0.0\r" + report + "\nframe=   50 fps=0.0\r");
        dialogs_ = RecordingDialogs();
        Convert(input);
        ASSERT_EQ(ffmpeg.Runs().size(), 1u) << "no re-encode";
        EXPECT_EQ(ffmpeg.Runs()[0].args[6], "copy");
        EXPECT_EQ(view_.Status(), row.status);
        EXPECT_EQ(OnlyBox().kind, MsgKind::Error);
        EXPECT_EQ(OnlyBox().text, row.box);
    }
}

TEST_F(SingleConversion, TheSameReportAfterAFileInputIsNotRead) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    // The fake writes the same words as in the playlist test and ends with 0. For a plain file
    // they carry no weight, and the conversion counts as complete.
    ffmpeg_.SetErrorOutput("Failed to open segment 2 of playlist 0\n");
    Convert(input);
    EXPECT_EQ(OnlyBox().text, "Conversion complete!\r\n" + out_ / "a.mp4");
}

// A local playlist is read before ffmpeg is started, and its entries are looked up in the
// playlist's own folder. Here a.ts is found and b.ts is not, so the conversion ends with -3 and no
// run, and the box gives b.ts with its full path.
TEST_F(SingleConversion, ALocalPlaylistNamingAMissingFileIsNotRun) {
    std::string input = in_ / "list.m3u8";
    WriteFile(in_ / "a.ts", "x");
    WriteFile(input, "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n");
    Convert(input);
    EXPECT_TRUE(ffmpeg_.Runs().empty());
    EXPECT_EQ(view_.statuses,
              (std::vector<std::string>{"Converting...", "Conversion failed (exit=-3)"}));
    EXPECT_EQ(OnlyBox().kind, MsgKind::Error);
    EXPECT_EQ(OnlyBox().text,
              "Conversion failed (exit=-3). Please check the URL\r\nMissing file: " + in_ / "b.ts");
    EXPECT_EQ(view_.progressPosition, 100);
}

// Both the input and ffmpeg are absent, and only the input is reported. This fixes the order of
// the checks. It is a warning, where an absent ffmpeg is an error.
TEST_F(SingleConversion, InputCheckedBeforeFFmpeg) {
    NoFFmpeg none;
    Convert("   ");
    EXPECT_EQ(view_.statuses, std::vector<std::string>{"Please enter M3U8 URL"});
    EXPECT_EQ(OnlyBox().kind, MsgKind::Warning);
    EXPECT_EQ(OnlyBox().text, "Please enter M3U8 URL (local file or http link)");
}

TEST_F(SingleConversion, NoFFmpeg) {
    NoFFmpeg none;
    Convert(in_ / "a.ts");
    // The list holds this one status and no "Converting...", so the action ends before it
    // announces a start.
    EXPECT_EQ(view_.statuses, std::vector<std::string>{"ffmpeg not found"});
    EXPECT_EQ(OnlyBox().kind, MsgKind::Error);
    EXPECT_EQ(OnlyBox().text, "ffmpeg not found. Please install ffmpeg and add it to PATH");
}

// A blank output counts as empty and leads to the question. Cancel, a box closed without an
// answer, and No followed by a cancelled picker all end alike: the same status, no run, and an
// output box left as it was.
TEST_F(SingleConversion, EmptyOutputAskedAndCancelled) {
    view_.output = " ";
    struct Row {
        MsgButton answer;
        std::optional<std::string> picked;
        size_t pickers;
    } rows[] = {{kCancel, std::nullopt, 0}, {kNone, std::nullopt, 0}, {kNo, std::nullopt, 1}};
    for (const auto& row : rows) {
        dialogs_ = RecordingDialogs();
        view_.statuses.clear();
        dialogs_.answers = {row.answer};
        // The first two rows queue a cancelled picker too, but the expected count of 0 shows that
        // it is not asked for.
        dialogs_.folders = {row.picked};
        Convert(in_ / "a.ts");
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Confirmation);
        EXPECT_EQ(dialogs_.boxes[0].buttons, unsigned{kYes | kNo | kCancel});
        EXPECT_EQ(dialogs_.pickerTitles.size(), row.pickers);
        EXPECT_EQ(view_.statuses, std::vector<std::string>{"Please select output directory"});
        EXPECT_EQ(view_.output, " ");
    }
    EXPECT_TRUE(ffmpeg_.Runs().empty());
    EXPECT_TRUE(fs::is_empty(out_.Path()));
}

TEST_F(SingleConversion, EmptyOutputAnsweredYesUsesDocuments) {
    TempFolder home("home");
    test::ScopedEnv homeEnv("HOME", home.Path().string());
    // On Linux the documents folder can be set in the XDG user configuration. Pointing it to an
    // unused folder under the temporary home keeps the settings of the person running the test out
    // of the result, and the answer falls back to Documents under HOME.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home / "config");
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    view_.output = "";
    dialogs_.answers = {kYes};
    Convert(input);
    std::string docs = home / "Documents";
    EXPECT_EQ(DocumentsDir(), docs);
    EXPECT_EQ(
        dialogs_.boxes[0].text,
        "The output folder is empty.\r\n\r\nYes    - use your Documents folder:\r\n         " +
            docs + "\r\nNo     - choose another folder\r\nCancel - stop");
    // The choice goes into the output box, so the next conversion finds it filled and does not ask
    // again.
    EXPECT_EQ(view_.output, docs);
    EXPECT_TRUE(fs::is_directory(docs)) << "a missing documents folder is created";
    EXPECT_EQ(dialogs_.boxes.back().text, "Conversion complete!\r\n" + docs + "/a.mp4");
}

TEST_F(SingleConversion, EmptyOutputAnsweredNoUsesThePickedFolder) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    view_.output = "";
    dialogs_.answers = {kNo};
    // The test does not create this folder; it has to come into being during the conversion, just
    // as a typed one does.
    std::string picked = out_ / "picked";
    dialogs_.folders = {picked};
    Convert(input);
    EXPECT_EQ(dialogs_.pickerTitles,
              std::vector<std::string>{"Select output directory (download + MP4)"});
    EXPECT_EQ(view_.output, picked);
    EXPECT_TRUE(fs::exists(picked + "/a.mp4"));
}

TEST_F(SingleConversion, MissingOutputFolderSeveralLevelsDeepIsCreated) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    view_.output = out_ / "x/y/z";
    Convert(input);
    EXPECT_TRUE(fs::exists(out_ / "x/y/z/a.mp4"));
}

TEST_F(SingleConversion, OutputFolderThatCannotBeCreated) {
    // A plain file in the middle of the path makes creating the folder fail for every user. Taking
    // away write permission would not stop root, and the test would then depend on who runs it.
    WriteFile(out_ / "file", "keep");
    std::string folder = out_ / "file/sub";
    view_.output = folder;
    Convert(in_ / "a.ts");
    EXPECT_EQ(view_.statuses, std::vector<std::string>{"Cannot create output directory"});
    EXPECT_EQ(OnlyBox().kind, MsgKind::Error);
    EXPECT_EQ(OnlyBox().text, "Cannot create output directory:\r\n" + folder);
    EXPECT_EQ(ReadFile(out_ / "file"), "keep");
    EXPECT_TRUE(ffmpeg_.Runs().empty());
}

TEST_F(SingleConversion, NestedActionsAreRefused) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    // A usable root, so that the nested batch click is refused because an action is running and
    // not because it has no folder to work on.
    view_.root = in_.Path().string();
    view_.onRunStart = [this] {
        converter_.BtnConvertClick();
        converter_.BtnBatchClick();
    };
    Convert(input);
    EXPECT_EQ(ffmpeg_.Runs().size(), 1u);
    EXPECT_EQ(dialogs_.boxes.size(), 1u);
    // The refusal is just a status after "Converting..."; the single box counted above belongs to
    // the conversion, so a refused click opens none.
    EXPECT_EQ(view_.statuses[1], kBusyStatus);
    EXPECT_FALSE(converter_.Busy());
    // The second conversion proves that the guard is let go at the end and does not block the
    // converter for good. onRunStart is still set, so its nested clicks are refused again and the
    // total is 2 runs.
    converter_.BtnConvertClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    EXPECT_EQ(ffmpeg_.Runs().size(), 2u) << "the guard is released afterwards";
}

// Long runs: progress on the bar, and Stop.
class LongRuns : public SingleConversion {
protected:
    void SetUp() override {
        SingleConversion::SetUp();
        // The unit is a tenth of a second: 30 gives 3 s, 10 gives 1 s and 600 a minute. A subclass
        // that overrides SetUp must call the base first, as here.
        ffmpeg_.SetSlow(30);  // 3 s
    }
    // Stops once the bar has passed `position`.
    void StopAfter(double position) {
        // The comparison is strict, so StopAfter(0) ignores the bar's reset to 0 and acts on the
        // first real progress. In a batch the bar counts items: 1.2 means one item done and the
        // next a fifth of the way. The handler stays set, so Stop may be called more than once.
        view_.onPosition = [this, position] {
            if (view_.progressPosition > position) converter_.Stop();
        };
    }
};

TEST_F(LongRuns, ProgressFillsTheBarAndNamesTheFigures) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    Convert(input);
    ASSERT_EQ(ffmpeg_.Runs().size(), 1u);
    EXPECT_TRUE(ffmpeg_.Runs()[0].progress) << "the run was asked for its progress";
    // Guards the checks below: with just a 0 and a 100 the list would be sorted as well, though no
    // progress had been shown.
    ASSERT_GT(view_.positions.size(), 10u);
    EXPECT_EQ(view_.positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(view_.positions.begin(), view_.positions.end()));
    EXPECT_EQ(view_.positions.back(), 100);
    // 10 s of media at 2.0x, a tenth done: 4.5 s left.
    EXPECT_NE(
        std::find(view_.progressTexts.begin(), view_.progressTexts.end(), "10% - 0:05 left - 2.0x"),
        view_.progressTexts.end());
    EXPECT_EQ(view_.progressTexts.back(), "") << "the figures go when the action ends";
    // The view is told once that an action runs and once that it has ended, with no flicker in
    // between.
    EXPECT_EQ(view_.running, (std::vector<bool>{true, false}));
    EXPECT_EQ(view_.Status(), "Conversion complete: " + out_ / "a.mp4");
}

TEST_F(LongRuns, StopEndsTheRunAndDeletesThePartialMp4) {
    struct Row {
        const char* name;
        const char* mode;
    } rows[] = {{"ffmpeg quits on q", "quits"}, {"ffmpeg ignores q, ends on SIGTERM", "deaf"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Far longer than the test takes, so an end of the run can only come from Stop. The second
        // mode ignores the polite request and forces the step up to the signal.
        ffmpeg_.SetSlow(600, row.mode);  // a minute
        view_.statuses.clear();
        dialogs_.boxes.clear();
        std::string input = in_ / "a.ts";
        WriteFile(input, "x");
        // One fake serves both rows and keeps counting, so the second row compares with the number
        // of runs before it.
        std::size_t runsBefore = ffmpeg_.Runs().size();
        StopAfter(0);
        Convert(input);
        EXPECT_FALSE(ffmpeg_.Running());
        EXPECT_EQ(view_.statuses, (std::vector<std::string>{"Converting...", "Stopped"}));
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_FALSE(fs::exists(out_ / "a.mp4")) << "nothing half-made is left";
        EXPECT_EQ(ffmpeg_.Runs().size(), runsBefore + 1) << "no re-encode after a stop";
    }
}

TEST_F(LongRuns, ABatchStoppedWithItemsSideBySideLeavesNoHalfMadeMp4) {
    ffmpeg_.SetSlow(10);
    TempFolder root("stop side by side");
    for (const char* name : {"a", "b", "c"}) {
        fs::create_directory(root.Path() / name);
        WriteFile(root.Path() / name / "local.ts", "x");
    }
    view_.root = root.Path().string();
    view_.output = out_.Path().string();
    converter_.SetParallelItems(2);
    // A finished item counts as 1 on the bar, so at just over 0.5 none of the three is done, which
    // gives the 0/3. By then two items are under way, and each has a part file to remove.
    StopAfter(0.5);
    converter_.BtnBatchClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    EXPECT_EQ(view_.Status(), "Batch stopped: 0/3 succeeded, output: " + out_.Path().string());
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_TRUE(fs::is_empty(out_.Path())) << "both running items' MP4s are removed";
}

TEST_F(LongRuns, AStopBeforeTheRunLeavesAnEarlierOutputAlone) {
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    WriteFile(out_ / "a.mp4", "done before");
    // The first status comes before ffmpeg is started, so the stop arrives in the gap between
    // click and run. Cleaning up must not remove a.mp4 by its final name, because nothing of this
    // conversion has been written.
    view_.onStatus = [this] { converter_.Stop(); };
    Convert(input);
    EXPECT_TRUE(ffmpeg_.Runs().empty());
    EXPECT_EQ(view_.Status(), "Stopped");
    EXPECT_EQ(ReadFile(out_ / "a.mp4"), "done before");
}

// Unlike a stop before the start, there is a part file to delete here. Deletion has to aim at that
// name alone, since the earlier a.mp4 lies beside it.
TEST_F(LongRuns, AStopDuringTheRunLeavesAnEarlierOutputAlone) {
    ffmpeg_.SetSlow(600);  // a minute
    std::string input = in_ / "a.ts";
    WriteFile(input, "x");
    WriteFile(out_ / "a.mp4", "done before");
    StopAfter(0);
    Convert(input);
    EXPECT_EQ(view_.Status(), "Stopped");
    EXPECT_EQ(ReadFile(out_ / "a.mp4"), "done before");
    EXPECT_EQ(Listing(out_.Path()), std::vector<std::string>{"a.mp4"}) << "nothing half-made";
}

TEST_F(LongRuns, ABatchStoppedDuringItsSecondItemReportsTheFirst) {
    ffmpeg_.SetSlow(10);
    TempFolder root("stop batch");
    for (const char* name : {"a", "b", "c"}) {
        fs::create_directory(root.Path() / name);
        WriteFile(root.Path() / name / "local.ts", "x");
    }
    view_.root = root.Path().string();
    view_.output = out_.Path().string();
    // One item at a time makes the order strict, so that a position of 1.2 can only mean that the
    // first item is complete.
    converter_.SetParallelItems(1);
    StopAfter(1.2);
    converter_.BtnBatchClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    EXPECT_EQ(ffmpeg_.Runs().size(), 2u) << "no further item";
    EXPECT_EQ(view_.Status(), "Batch stopped: 1/3 succeeded, output: " + out_.Path().string());
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(view_.progressMax, 3);
    EXPECT_GT(view_.progressPosition, 1) << "the bar showed the second item's fraction";
    // A stopped batch leaves the bar where it was. It is not filled up to 3, whereas a failed
    // single conversion does end with a full bar.
    EXPECT_LT(view_.progressPosition, 2);
    int mp4s = 0;
    // Part files end in .mp4 too, so a count of exactly 1 shows that the first item's result is
    // there and that the second left nothing behind.
    for (const auto& entry : fs::directory_iterator(out_.Path()))
        mp4s += entry.path().extension() == ".mp4";
    EXPECT_EQ(mp4s, 1);
}

TEST_F(LocalPlaylists, AMissingSegmentFailsBeforeFFmpegRuns) {
    Item("show", "seg002.ts");
    view_.input = root_ / "show/local.m3u8";
    view_.output = out_.Path().string();
    converter_.BtnConvertClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    EXPECT_EQ(view_.Status(), "Conversion failed (exit=-3)");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    // The entry is reported with the folder of the playlist in front, so the message leads to the
    // file whatever the working directory is.
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Conversion failed (exit=-3). Please check the URL\r\nMissing file: " +
                  root_ / "show/seg002.ts");
    EXPECT_FALSE(fs::exists(out_ / "local.mp4"));
}

// ffmpeg may end with 0 and still write less than the playlist promises, so the finished MP4 is
// measured against the sum of the segment lengths. A gap of up to one target duration is let pass;
// the three seconds added here exceed it.
TEST(PlaylistLength, AnMp4ShorterThanItsPlaylistByMoreThanATargetDurationFails) {
    // The sample playlist with its first segment claimed three seconds longer than it is.
    test::RealFFmpegOnPath ffmpeg;
    TempFolder site("long site");
    fs::copy(test::SampleHls().root / "ts", site.Path() / "ts");
    std::string playlist = test::ReadFile(site.Path() / "ts/index.m3u8");
    std::size_t first = playlist.find("#EXTINF:");
    // Replaces the text from the tag up to the comma, which stays. The first segment now claims
    // 4.000 s while its media is unchanged, so every segment can be had and only the length is
    // wrong.
    playlist.replace(first, playlist.find(',', first) - first, "#EXTINF:4.000");
    WriteFile(site.Path() / "ts/index.m3u8", playlist);
    fs::copy(site.Path() / "ts/index.m3u8", site.Path() / "ts/local.m3u8");
    test::VendorServer server(site.Path(), "plain");
    struct Row {
        const char* name;
        std::string input;
        // Only the beginning of the box is compared. The remote message goes on with the path of
        // the downloaded TS, which is kept when the conversion fails; a local playlist has no such
        // download to name.
        std::string firstLine;
        std::string output;
    } rows[] = {
        {"a local playlist", site / "ts/local.m3u8",
         "Conversion failed (exit=-3). Please check the URL", "local.mp4"},
        {"a remote playlist", server.Origin() + "/ts/index.m3u8",
         "Conversion failed (exit=-3). TS kept: ", "output.mp4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder out("long out");
        FakeView view;
        RecordingDialogs dialogs;
        test::EventQueue queue;
        Converter converter(view, dialogs, queue.Poster());
        view.input = row.input;
        view.output = out.Path().string();
        converter.BtnConvertClick();
        ASSERT_TRUE(test::RunToEnd(queue, converter));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        const std::string& box = dialogs.boxes[0].text;
        EXPECT_EQ(box.rfind(row.firstLine, 0), 0u) << box;
        char lasts[128];
        // The first figure is the true length of the sample, because the media was not altered.
        // The playlist's longer figure follows in the message and is left open here.
        std::snprintf(lasts, sizeof lasts, "\r\nThe MP4 lasts %.1f s of the playlist's ",
                      test::SampleHls().seconds);
        EXPECT_NE(box.find(lasts), std::string::npos) << box;
    }
}

}  // namespace
}  // namespace velmora
