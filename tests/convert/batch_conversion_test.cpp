// Batch conversion over a root folder: with a fake ffmpeg, and local playlists side by side with
// the real ffmpeg.

#include "tests/convert/ConvertTestSupport.h"

namespace velmora {
namespace {

// Batch conversion over a root folder with a fake ffmpeg.
class BatchConversion : public ::testing::Test {
protected:
    // Creates the folder with any missing parents, so "deep/inner" works in one call. An empty
    // file name leaves the folder empty, for a test that writes its own content.
    void Sub(const std::string& folder, const std::string& file) {
        fs::create_directories(root_.Path() / folder);
        if (!file.empty()) WriteFile(root_.Path() / folder / file, "x");
    }
    // Leaves the output box alone, so a test that sets no output folder gets its MP4s in the root.
    // It returns after the action has ended, so the checks that follow see the final box and
    // statuses.
    void Batch() {
        view_.root = root_.Path().string();
        // One item at a time: the fake's codes go by the order of its runs, and two runs at once
        // would interleave the lines of its log. Items side by side: LocalPlaylists, LongRuns.
        converter_.SetParallelItems(1);
        converter_.BtnBatchClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    }
    // The files the runs wrote, and those that ffmpeg writes for `mp4s` (their temporary names).
    std::set<std::string> Outputs() const {
        // The output path is the last argument of a run. A set fits because the order of the runs
        // follows the directory listing, which the tests cannot fix; two runs to one name count
        // once, so tests that care about retries check the size of Runs() as well.
        std::set<std::string> outputs;
        for (const auto& run : ffmpeg_.Runs()) outputs.insert(run.args.back());
        return outputs;
    }
    static std::set<std::string> Written(std::initializer_list<std::string> mp4s) {
        std::set<std::string> parts;
        // ffmpeg is handed the temporary name and not the MP4's own, so expected paths must go
        // through PartPath before they can equal those in Outputs().
        for (const std::string& mp4 : mp4s) parts.insert(PartPath(mp4));
        return parts;
    }

    FakeFFmpeg ffmpeg_;
    TempFolder root_{"batch root"};
    TempFolder out_{"batch out"};
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    // Declared last because its initializer uses the view, the dialogs and the queue, and members
    // are built in declaration order. It is also destroyed first, while those three still exist.
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

TEST_F(BatchConversion, ConvertsEachSubfolderWithALocalInput) {
    // Three of these are items: A, B and a.b, whose dot belongs to the name and must not be cut
    // off like an extension. C has no local.* file, .D is hidden, the input of deep lies one level
    // too far down, and the root's own playlist is not in a subfolder.
    Sub("A", "local.m3u8");
    Sub("B", "local.ts");
    Sub("C", "other.ts");
    Sub(".D", "local.m3u8");
    Sub("a.b", "local.ts");
    Sub("deep/inner", "local.m3u8");
    WriteFile(root_ / "local.m3u8", "x");
    view_.output = out_.Path().string();
    Batch();
    EXPECT_EQ(Outputs(), Written({out_ / "A.mp4", out_ / "B.mp4", out_ / "a.b.mp4"}));
    for (const auto& run : ffmpeg_.Runs()) {
        // "/local.m3u8" is 11 characters long. The size check comes first because size() - 11
        // would wrap around for a shorter argument.
        bool fromPlaylist = std::any_of(run.args.begin(), run.args.end(), [](const auto& arg) {
            return arg.size() > 11 && arg.substr(arg.size() - 11) == "/local.m3u8";
        });
        // The option has to come with a playlist input and stay away from a .ts input, so the two
        // conditions are compared with each other and not checked one by one.
        EXPECT_EQ(run.args[1] == "-allowed_extensions", fromPlaylist) << run.args.back();
    }
    EXPECT_EQ(view_.Status(), "Batch done: 3/3 succeeded, output: " + out_.Path().string());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].kind, MsgKind::Information);
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Batch conversion complete! 3/3 succeeded\r\nOutput dir: " + out_.Path().string());
    // The bar counts items here: its maximum is the 3 items found, and it ends at 3.
    EXPECT_EQ(view_.progressMax, 3);
    EXPECT_EQ(view_.progressPosition, 3);
}

TEST_F(BatchConversion, StatusNamesEachItemInTurn) {
    Sub("one", "local.ts");
    Sub("two", "local.ts");
    Batch();
    std::vector<std::string> converting;
    // Other statuses, such as the closing "Batch done", are skipped, so the count below is of item
    // starts.
    for (const auto& status : view_.statuses)
        if (status.rfind("Converting ", 0) == 0) converting.push_back(status);
    ASSERT_EQ(converting.size(), 2u);
    // Either folder may be listed first, so both names are accepted; the number 1/2 is what must
    // hold.
    EXPECT_TRUE(converting[0] == "Converting 1/2: one" || converting[0] == "Converting 1/2: two");
    EXPECT_EQ(converting[1].substr(0, 15), "Converting 2/2:");
}

TEST_F(BatchConversion, EmptyOutputBoxWritesIntoTheRoot) {
    Sub("A", "local.m3u8");
    Batch();
    EXPECT_EQ(Outputs(), Written({root_ / "A.mp4"}));
    // The run was given the temporary name, so a file under the final name shows that a successful
    // item is renamed.
    EXPECT_TRUE(fs::exists(root_ / "A.mp4"));
}

TEST_F(BatchConversion, SecondOfThreeFailing) {
    Sub("A", "local.ts");
    Sub("B", "local.ts");
    Sub("C", "local.ts");
    // The codes are used up in run order: 0 for the first item, 1 for the second's fast try, 1 for
    // its re-encode, 0 for the third. That makes four runs for three items.
    ffmpeg_.SetCodes({0, 1, 1, 0});
    Batch();
    EXPECT_EQ(ffmpeg_.Runs().size(), 4u);
    // Whichever folder is listed second is the one that fails, so its name is looked up. The MP4s
    // written into the root do not disturb this, as Listed takes folders only.
    const std::string second = Listed(root_.Path())[1];
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Batch conversion complete! 2/3 succeeded\r\nOutput dir: " + root_.Path().string() +
                  "\r\nFailed:\r\n" + second + " (exit=1)");
    EXPECT_NE(std::find(view_.statuses.begin(), view_.statuses.end(),
                        "Fast mode failed, switching to re-encode... (2/3: " + second + ")"),
              view_.statuses.end())
        << "the fallback names its item";
}

// A long list of failed items ends with how many more failed.
TEST_F(BatchConversion, ALongListOfFailuresIsShortened) {
    for (int i = 0; i < 12; ++i) Sub("item" + std::to_string(i), "local.ts");
    // Without fast mode there is no second try, so each item fails after one run.
    view_.fast = false;
    ffmpeg_.SetCodes({1});
    Batch();
    std::vector<std::string> expected;
    for (const std::string& name : Listed(root_.Path())) expected.push_back(name + " (exit=1)");
    // Nine of the twelve names stay and the tenth line counts the rest: 12 - 9 = 3. The names must
    // be the first nine in listing order.
    expected.resize(9);
    expected.push_back("and 3 more");
    const std::string& box = dialogs_.boxes.back().text;
    // rfind with position 0 tests for a prefix; the failed items after it are compared line by
    // line below.
    EXPECT_EQ(box.rfind("Batch conversion complete! 0/12 succeeded\r\nOutput dir: " +
                            root_.Path().string() + "\r\nFailed:\r\n",
                        0),
              0u)
        << box;
    EXPECT_EQ(FailedLines(box), expected);
}

TEST_F(BatchConversion, AnIncompleteItemCountsAsFailed) {
    Sub("holes", "");
    // The playlist is well formed but names a segment that does not exist, so the item fails
    // before ffmpeg is started for it.
    WriteFile(root_ / "holes/local.m3u8", "#EXTM3U\n#EXTINF:1,\ngone.ts\n#EXT-X-ENDLIST\n");
    Sub("reported", "local.m3u8");
    Sub("file", "local.ts");
    // Every run reports a segment it left out, but only playlist runs are read for it.
    ffmpeg_.SetErrorOutput("Failed to open segment 0 of playlist 0\n");
    Batch();
    EXPECT_EQ(Outputs(), Written({root_ / "reported.mp4", root_ / "file.mp4"}))
        << "the playlist naming a missing file is not run";
    // One run each for "reported" and "file", although fast mode is on: an item that came out
    // incomplete does not get the re-encode that a failed copy gets.
    EXPECT_EQ(ffmpeg_.Runs().size(), 2u) << "nothing is re-encoded";
    const std::string& box = dialogs_.boxes.back().text;
    EXPECT_EQ(box.rfind("Batch conversion complete! 1/3 succeeded\r\nOutput dir: " +
                            root_.Path().string() + "\r\nFailed:",
                        0),
              0u)
        << box;
    std::vector<std::string> expected;
    // Walks the listing so that the expected lines come in the batch's own order. "file" adds no
    // line, since it succeeds despite the same error output.
    for (const std::string& name : Listed(root_.Path())) {
        if (name == "holes")
            expected.push_back("holes (exit=-3): Missing file: " + root_ / "holes/gone.ts");
        if (name == "reported")
            expected.push_back("reported (exit=-3): Failed to open segment 0 of playlist 0");
    }
    EXPECT_EQ(FailedLines(box), expected);
}

TEST_F(BatchConversion, OutputFolderThatCannotBeCreatedFailsEveryItem) {
    Sub("A", "local.ts");
    Sub("B", "local.ts");
    // A path below a plain file cannot become a folder, whatever rights the tests run with, which
    // a folder without write permission would not guarantee.
    WriteFile(out_ / "blocker", "keep");
    view_.output = out_ / "blocker/out";
    // The fake behaves like ffmpeg: no folder, no output, a failed run.
    ffmpeg_.SetCodes({1});
    Batch();
    const std::string& box = dialogs_.boxes.back().text;
    EXPECT_EQ(box.rfind("Batch conversion complete! 0/2 succeeded\r\nOutput dir: " +
                            out_ / "blocker/out" + "\r\nFailed:",
                        0),
              0u)
        << box;
    std::vector<std::string> lines = FailedLines(box);
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = Listed(root_.Path())[i];
        EXPECT_EQ(lines[i].rfind(name + " (exit=1): ffmpeg: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(name + ".mp4"), std::string::npos) << "ffmpeg's own words";
    }
    // The file in the way must survive the attempt to create a folder below it.
    EXPECT_EQ(ReadFile(out_ / "blocker"), "keep");
}

// Each row is refused before any item starts, with one status and one box. The "no ffmpeg" row
// uses a root that has no items either, so its expected text also fixes the order: ffmpeg is
// looked for before an empty scan is reported.
TEST_F(BatchConversion, Refusals) {
    struct Row {
        const char* name;
        std::string root;
        bool ffmpeg;
        std::string status;
        MsgKind kind;
        std::string box;
    } rows[] = {
        {"empty root", "  ", true, "Please enter root folder path", MsgKind::Warning,
         "Please enter root folder path (batch scan all subfolders)"},
        {"missing root", root_ / "nope", true, "Root folder does not exist: " + root_ / "nope",
         MsgKind::Error, "Root folder does not exist: " + root_ / "nope"},
        {"no ffmpeg", root_.Path().string(), false, "ffmpeg not found", MsgKind::Error,
         "ffmpeg not found. Please install ffmpeg and add it to PATH"},
        {"no items", root_.Path().string(), true, "No subfolder with local.* found",
         MsgKind::Information, "No subfolder containing local.* files under root"},
    };
    // Gives the root a subfolder without a local.* file, so the last row is refused for its
    // content and not for having no subfolders.
    Sub("C", "other.ts");
    for (const auto& row : rows) {
        // Assigned in place, because the converter was built with this very object; boxes of the
        // row before would spoil the count.
        dialogs_ = RecordingDialogs();
        view_.statuses.clear();
        view_.root = row.root;
        // Lives for one pass of the loop, so ffmpeg is gone for that row and found again in the
        // next.
        std::optional<NoFFmpeg> none;
        if (!row.ffmpeg) none.emplace();
        converter_.BtnBatchClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
        EXPECT_EQ(view_.statuses, std::vector<std::string>{row.status}) << row.name;
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << row.name;
        EXPECT_EQ(dialogs_.boxes[0].kind, row.kind) << row.name;
        EXPECT_EQ(dialogs_.boxes[0].text, row.box) << row.name;
    }
    EXPECT_TRUE(ffmpeg_.Runs().empty());
}

TEST_F(LocalPlaylists, ABatchCountsAnIncompleteItemAsFailed) {
    Item("whole");
    Item("holes", "seg004.ts");
    view_.root = root_.Path().string();
    view_.output = out_.Path().string();
    converter_.BtnBatchClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Batch conversion complete! 1/2 succeeded\r\nOutput dir: " + out_.Path().string() +
                  "\r\nFailed:\r\nholes (exit=-3): Missing file: " + root_ / "holes/seg004.ts");
    // The length is compared with a tolerance of 0.2 s; a file lacking a segment's worth of video
    // would be expected to fall outside it.
    EXPECT_NEAR(test::MediaDuration(out_ / "whole.mp4"), test::SampleHls().seconds, 0.2);
}

TEST_F(LocalPlaylists, ABatchSideBySideConvertsEveryItemAndNamesEachInTurn) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    // Only c lacks a segment, which gives 4/5 below and leaves four MP4s to measure.
    for (const auto& name : names) Item(name, name == "c" ? "seg003.ts" : "");
    view_.root = root_.Path().string();
    view_.output = out_.Path().string();
    converter_.SetParallelItems(2);
    converter_.BtnBatchClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    std::vector<std::string> numbers;
    for (const auto& status : view_.statuses) {
        // "Converting " has 11 characters, so the next 3 are the number, such as "1/5". The names
        // are left out because the listing decides them; the numbers must rise in order even with
        // two items running at once.
        if (status.rfind("Converting ", 0) == 0) numbers.push_back(status.substr(11, 3));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"1/5", "2/5", "3/5", "4/5", "5/5"}));
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Batch conversion complete! 4/5 succeeded\r\nOutput dir: " + out_.Path().string() +
                  "\r\nFailed:\r\nc (exit=-3): Missing file: " + root_ / "c/seg003.ts");
    for (const auto& name : names) {
        if (name == "c") continue;
        EXPECT_NEAR(test::MediaDuration(out_ / (name + ".mp4")), test::SampleHls().seconds, 0.2)
            << name;
    }
    // The failed item moves the bar too, so it reaches 5 and not 4.
    EXPECT_EQ(view_.progressPosition, 5);
}

// Items side by side report as one after another would: the box lists the failed items in their
// order, though the second ended first, and the first's switch to re-encoding names it.
TEST_F(LocalPlaylists, FailedItemsSideBySideAreListedInTheirOrder) {
    fs::create_directory(root_.Path() / "p");
    fs::create_directory(root_.Path() / "q");
    // Both folders are made while still empty, so their order is known before it is decided which
    // gets the slow failure and which the quick one. Item can copy into a folder that already
    // exists.
    const std::vector<std::string> order = Listed(root_.Path());
    // The first: bytes ffmpeg cannot read, copied then re-encoded. The second: a segment
    // missing, which ends it at once.
    std::mt19937 random(7);
    // The generator has a fixed seed, so the bytes are the same in each test run.
    std::string noise(100000, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteFile(root_.Path() / order[0] / "local.ts", noise);
    Item(order[1], "seg001.ts");
    view_.root = root_.Path().string();
    view_.output = out_.Path().string();
    converter_.SetParallelItems(2);
    converter_.BtnBatchClick();
    EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    std::vector<std::string> lines = FailedLines(dialogs_.boxes.back().text);
    ASSERT_EQ(lines.size(), 2u) << dialogs_.boxes.back().text;
    // The exit code is left open since it is the real ffmpeg's; the name before it and ffmpeg's
    // words after it are what count.
    EXPECT_EQ(lines[0].rfind(order[0] + " (exit=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(": ffmpeg: "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], order[1] + " (exit=-3): Missing file: " +
                            (root_.Path() / order[1] / "seg001.ts").string());
    EXPECT_NE(std::find(view_.statuses.begin(), view_.statuses.end(),
                        "Fast mode failed, switching to re-encode... (1/2: " + order[0] + ")"),
              view_.statuses.end());
}

}  // namespace
}  // namespace velmora
