// ClipPreview driven directly with a stand-in player that logs every call: when the player is
// made, what it is told in which order, the track bar and the poll, the end of the video. The
// file is loaded by the real ClipEditor with the real ffmpeg.

#include <gtest/gtest.h>

#include <functional>

#include "clip/logic/ClipPreview.h"
#include "tests/clip/ClipTestSupport.h"
#include "tests/clip/FakeClipView.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::FakeClipView;
using test::RecordingDialogs;
using Calls = std::vector<std::string>;

// A player that logs its calls and answers as a test sets it.
class FakePlayer : public VideoPlayer {
public:
    // The log belongs to the fixture and is held by reference, so it must outlive the player; the
    // entry written on destruction lands in it too.
    explicit FakePlayer(Calls& log) : log_(log) {}
    ~FakePlayer() override { log_.push_back("Destroy"); }

    bool Load() override {
        log_.push_back("Load");
        return loads;
    }
    // Logs only the file name, so expected calls don't depend on the folder the sample lies in.
    // The answer is also kept for IsOpen until Reset clears it.
    bool Open(std::uintptr_t parent, const std::string& file) override {
        log_.push_back("Open " + std::to_string(parent) + " " + fs::path(file).filename().string());
        open = opens;
        return opens;
    }
    void Reset() override {
        log_.push_back("Reset");
        open = false;
    }
    void Play() override {
        log_.push_back("Play");
        playing = true;
    }
    void Pause() override {
        log_.push_back("Pause");
        playing = false;
    }
    void Toggle() override {
        log_.push_back("Toggle");
        playing = !playing;
    }
    // Only logs: the time reported by GetTime stays as it was, so a test that needs a position
    // sets the time field itself.
    void SetTime(std::int64_t ms) override { log_.push_back("SetTime " + std::to_string(ms)); }
    // The four getters write nothing to the log, so polling the player leaves it empty and the
    // expected lists hold commands only.
    std::int64_t GetTime() override { return time; }
    std::int64_t GetLength() override { return length; }
    bool IsPlaying() override { return playing; }
    bool IsOpen() const override { return open; }

    bool loads = true;
    bool opens = true;
    bool open = false;
    bool playing = false;
    std::int64_t time = 0;
    // In milliseconds, matching the 4-second sample.
    std::int64_t length = 4000;

private:
    Calls& log_;
};

// The window as the preview sees it. Moving the track bar runs the preview's change handler, as
// the real track bar's signal does.
class FakePreviewView : public PreviewView {
public:
    void ShowVideoPanel(bool show) override { videoShown = show; }
    // An arbitrary handle that has to come back in the logged call, as in "Open 77 sample.mp4".
    std::uintptr_t VideoSurface() override { return 77; }
    void SetPlayCaption(const std::string& text) override { caption = text; }
    void SetClipPath(const std::string& path) override { clipPath = path; }
    int TrackPosition() const override { return position; }
    // The position is stored before the handler runs, so the handler reads the new second. Tests
    // that only want to place the bar write the position field directly, which runs no handler.
    void SetTrackPosition(int second) override {
        position = second;
        if (preview) preview->TrackBarChange();
    }
    void SetTimeText(const std::string& text) override { timeText = text; }
    // The counter tells a restart from a timer that was already running, which the flag alone
    // can't show.
    void RestartFrameTimer() override {
        frameTimer = true;
        ++frameTimerStarts;
    }
    void StopFrameTimer() override { frameTimer = false; }
    void StartPlayTimer() override { playTimer = true; }
    void StopPlayTimer() override { playTimer = false; }
    bool Showing() const override { return showing; }

    // Null until the fixture's constructor body sets it; until then a move of the bar only stores
    // the position.
    ClipPreview* preview = nullptr;
    bool videoShown = false;
    std::string caption = "Play";
    std::string clipPath;
    int position = 0;
    std::string timeText;
    bool frameTimer = false;
    int frameTimerStarts = 0;
    bool playTimer = false;
    bool showing = true;
};

// Ends the preview when the editor asks, as the window does.
class ForwardingClipView : public FakeClipView {
public:
    void StopPreview() override {
        FakeClipView::StopPreview();
        if (preview) preview->StopPreview();
    }
    ClipPreview* preview = nullptr;
};

// Runs the preview and the editor against fakes, with no real timers: tests call PlayTick and
// TimerTick by hand and let finished editor work arrive through Settle. Members are built in the
// order declared and destroyed in reverse, so the preview stands last: what it refers to exists
// before it, and the log is still there when its player is destroyed.
class ClipPreviewTest : public ::testing::Test {
protected:
    ClipPreviewTest() {
        view_.preview = &preview_;
        clipView_.preview = &preview_;
    }
    // Loads the 4-second sample without starting playback.
    void Load() {
        editor_.PrepareWorkDir();
        editor_.LoadFile(test::SampleMedia().mp4.string());
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(test::Settle(events_, editor_));
        ASSERT_EQ(editor_.Duration(), 4);
        // Drops what the load itself logged, such as the Reset of a playback it ended.
        calls_.clear();
    }
    // Loads the sample and presses Play.
    void Play() {
        Load();
        preview_.BtnPlayClick();
        ASSERT_TRUE(preview_.Playing());
        calls_.clear();
    }
    // Valid only between the press that makes the player and FormClose, which destroys it; the raw
    // pointer isn't cleared then.
    FakePlayer& Player() { return *player_; }
    // Needs at least one box shown, since back() on an empty vector is undefined.
    const MessageRequest& LastBox() const { return dialogs_.boxes.back(); }

    const test::Media& sample_ = test::SampleMedia();
    test::ScopedTemp temp_;
    test::RealFFmpegOnPath ffmpeg_;
    RecordingDialogs dialogs_;
    ForwardingClipView clipView_;
    test::EventQueue events_;
    ClipEditor editor_{clipView_, dialogs_, events_.Poster()};
    FakePreviewView view_;
    Calls calls_;
    int made_ = 0;
    FakePlayer* player_ = nullptr;
    // Set before the first Play: how the next player made answers.
    bool loads_ = true;
    bool opens_ = true;
    // Runs when the preview first needs a player. The two answers are copied at that moment, so
    // changing them later doesn't reach a player already made.
    ClipPreview preview_{view_, editor_, dialogs_, [this]() -> std::unique_ptr<VideoPlayer> {
                             ++made_;
                             auto player = std::make_unique<FakePlayer>(calls_);
                             player->loads = loads_;
                             player->opens = opens_;
                             // Keeps a plain pointer for the tests before ownership passes to the
                             // preview.
                             player_ = player.get();
                             return player;
                         }};
};

TEST_F(ClipPreviewTest, PlayWithoutAFileOnlyWarns) {
    preview_.BtnPlayClick();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(LastBox().kind, MsgKind::Warning);
    EXPECT_EQ(LastBox().text, "Please open a video first");
    // The check for a file comes before the player is made.
    EXPECT_EQ(made_, 0);
}

TEST_F(ClipPreviewTest, PlayOpensThePlayerOnTheSurfaceAndSeeksOnceItPlays) {
    Load();
    view_.position = 2;
    preview_.BtnPlayClick();
    // The seek comes after Play, and the track bar's seconds become milliseconds: second 2 gives
    // 2000.
    EXPECT_EQ(calls_, (Calls{"Load", "Open 77 sample.mp4", "Play", "SetTime 2000"}));
    EXPECT_TRUE(preview_.Playing());
    EXPECT_EQ(view_.caption, "Stop");
    EXPECT_TRUE(view_.videoShown);
    EXPECT_TRUE(view_.playTimer);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(ClipPreviewTest, PlayWithTheTrackBarAtTheEndStartsFromTheBeginning) {
    Load();
    // Second 4 is the sample's full duration, so a seek there would leave nothing to play.
    view_.position = 4;
    preview_.BtnPlayClick();
    EXPECT_EQ(calls_.back(), "SetTime 0");
}

TEST_F(ClipPreviewTest, APlayerThatCannotLoadIsKeptAndCannotOpenLater) {
    Load();
    loads_ = false;
    opens_ = false;
    preview_.BtnPlayClick();
    EXPECT_EQ(LastBox().kind, MsgKind::Error);
    EXPECT_EQ(LastBox().text, "VLC runtime (libvlc.so.5) not found. Please install VLC.");
    // A failed Load ends the press before Open is tried.
    EXPECT_EQ(calls_, (Calls{"Load"}));
    EXPECT_FALSE(preview_.Playing());

    calls_.clear();
    preview_.BtnPlayClick();
    EXPECT_EQ(made_, 1) << "the player is made once";
    EXPECT_EQ(LastBox().text, "Failed to open video in VLC player");
    // No second Load: the kept player goes straight to Open, which refuses, hence the different
    // message.
    EXPECT_EQ(calls_, (Calls{"Open 77 sample.mp4"}));
    EXPECT_FALSE(view_.videoShown);
    EXPECT_FALSE(preview_.Playing());
    EXPECT_EQ(view_.caption, "Play");
}

// The caption follows the press, not the player, which tells that it has paused only a while
// later; the time is the paused picture's, to its frame.
TEST_F(ClipPreviewTest, PressingPlayAgainPausesAndResumesAndTheCaptionFollowsThePress) {
    Play();
    Player().time = 2530;
    preview_.BtnPlayClick();
    EXPECT_EQ(calls_, (Calls{"Pause"}));
    EXPECT_EQ(view_.caption, "Play");
    // At 25 frames a second a frame lasts 40 ms: 2530 / 40 gives frame 63, which begins at 63 * 40
    // = 2520 ms, shown as 02.52.
    EXPECT_EQ(view_.timeText, "00:02.52 / 00:04 - frame 63");
    EXPECT_EQ(view_.position, 2);
    EXPECT_TRUE(preview_.Playing()) << "paused, still in playback";
    EXPECT_TRUE(view_.videoShown);
    // Paused, the poll leaves the position where it is.
    Player().time = 2700;
    preview_.PlayTick();
    EXPECT_EQ(view_.timeText, "00:02.52 / 00:04 - frame 63");
    calls_.clear();
    preview_.BtnPlayClick();
    // Resuming neither opens the file again nor seeks, so the player goes on from where it paused.
    EXPECT_EQ(calls_, (Calls{"Play"}));
    EXPECT_EQ(view_.caption, "Stop");
}

TEST_F(ClipPreviewTest, TheTrackBarSeeksDuringPlaybackAndAsksForAFrameOtherwise) {
    Load();
    view_.SetTrackPosition(3);
    EXPECT_EQ(view_.timeText, "00:03.00 / 00:04 - frame 75");
    EXPECT_TRUE(view_.frameTimer);
    EXPECT_EQ(view_.frameTimerStarts, 1);
    // Plays the part of the frame timer running out; the picture is grabbed in the background and
    // arrives during Settle.
    preview_.TimerTick();
    ASSERT_TRUE(test::Settle(events_, editor_));
    EXPECT_FALSE(view_.frameTimer);
    EXPECT_EQ(clipView_.images, 2) << "the first frame at the load, then second 3";
    EXPECT_TRUE(fs::exists(temp_.WorkDir() + "frame_3.jpg"));

    preview_.BtnPlayClick();
    calls_.clear();
    view_.SetTrackPosition(1);
    EXPECT_EQ(calls_, (Calls{"SetTime 1000"}));
    EXPECT_EQ(view_.timeText, "00:01.00 / 00:04 - frame 25");
    EXPECT_EQ(view_.frameTimerStarts, 1) << "no still frame while playing";
}

TEST_F(ClipPreviewTest, StepsMoveTheTrackBarWithinTheVideo) {
    preview_.StepTrack(1);
    EXPECT_EQ(view_.position, 0) << "no file, no step";
    Load();
    // The sum is held between 0 and the duration: 1 + 10 stops at 4, and 3 - 10 stops at 0.
    struct Row {
        int from, step, to;
    } rows[] = {{0, 1, 1}, {2, -1, 1}, {3, 1, 4}, {4, 1, 4}, {0, -1, 0}, {1, 10, 4}, {3, -10, 0}};
    for (const Row& row : rows) {
        view_.position = row.from;
        preview_.StepTrack(row.step);
        EXPECT_EQ(view_.position, row.to) << row.from << " + " << row.step;
    }
    // A step is a move of the track bar: the still frame follows, or the player seeks.
    view_.position = 1;
    // The steps of the table have already restarted the timer, so only the difference counts.
    int starts = view_.frameTimerStarts;
    preview_.StepTrack(1);
    EXPECT_EQ(view_.timeText, "00:02.00 / 00:04 - frame 50");
    EXPECT_EQ(view_.frameTimerStarts, starts + 1);
    preview_.BtnPlayClick();
    calls_.clear();
    preview_.StepTrack(-1);
    EXPECT_EQ(calls_, (Calls{"SetTime 1000"}));
}

TEST_F(ClipPreviewTest, ThePollMovesTheTrackBarWithoutSeeking) {
    Play();
    Player().time = 2500;
    preview_.PlayTick();
    EXPECT_EQ(view_.position, 2);
    // The running time isn't rounded down to its frame as the paused one is: 2500 ms lies in frame
    // 62, which begins at 2480, yet 02.50 is shown.
    EXPECT_EQ(view_.timeText, "00:02.50 / 00:04 - frame 62");
    // The fake bar calls the change handler on every move, so without the guard this poll would
    // send SetTime 2000 and throw playback back half a second.
    EXPECT_TRUE(calls_.empty()) << "the player is not told to go where it already is";
    EXPECT_TRUE(preview_.Playing());
    // The guard holds only while the poll moves the track bar.
    view_.SetTrackPosition(1);
    EXPECT_EQ(calls_, (Calls{"SetTime 1000"}));
}

// Ending takes both a player that has stopped and a time near the end. Of 4000 ms, 3200 already
// counts and 3199 doesn't, so the slack is 800 ms with its edge included.
TEST_F(ClipPreviewTest, ThePollEndsPlaybackOnlyWithinTheSlackOfTheEnd) {
    struct Row {
        const char* name;
        bool playing;
        std::int64_t time;
        bool ended;
    } rows[] = {
        {"still playing at the end", true, 3900, false},
        {"stopped before the slack", false, 3199, false},
        {"stopped at the slack", false, 3200, true},
        {"stopped at the end", false, 4000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Play();
        // Cleared so that a set flag can only come from the tick below, not from the load or an
        // earlier row.
        view_.frameTimer = false;
        Player().playing = row.playing;
        Player().time = row.time;
        preview_.PlayTick();
        EXPECT_EQ(preview_.Playing(), !row.ended);
        EXPECT_EQ(view_.frameTimer, row.ended) << "an ended playback shows the still of its end";
        EXPECT_EQ(view_.playTimer, !row.ended);
        EXPECT_EQ(view_.videoShown, !row.ended);
        EXPECT_EQ(view_.caption, row.ended ? "Play" : "Stop");
        EXPECT_EQ(calls_, row.ended ? Calls{"Reset"} : Calls{});
        // Ends the rows that are still in playback, so the next one starts from none.
        preview_.StopPreview();
    }
}

TEST_F(ClipPreviewTest, ThePollWaitsForAPlayerThatKnowsItsLength) {
    Play();
    Player().length = 0;
    Player().time = 2000;
    view_.position = 0;
    preview_.PlayTick();
    // The player reports 2000 ms, which would put the bar at 2, but with a length of 0 the poll
    // doesn't use it.
    EXPECT_EQ(view_.position, 0);
    EXPECT_TRUE(preview_.Playing());
}

TEST_F(ClipPreviewTest, OpeningAFileStartsPlaybackAndCancellingResumesIt) {
    dialogs_.files = {sample_.mp4.string()};
    preview_.BtnOpenClick();
    EXPECT_TRUE(calls_.empty()) << "playback waits for the load";
    ASSERT_TRUE(test::Settle(events_, editor_));
    ASSERT_EQ(dialogs_.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs_.fileRequests[0].title, "Select MP4 file");
    EXPECT_EQ(dialogs_.fileRequests[0].filter,
              "Video files (*.mp4 *.ts *.mkv *.mov);;All files (*)");
    EXPECT_EQ(view_.clipPath, sample_.mp4.string());
    EXPECT_EQ(editor_.WorkDir(), temp_.WorkDir());
    EXPECT_EQ(calls_, (Calls{"Load", "Open 77 sample.mp4", "Play", "SetTime 0"}));

    calls_.clear();
    preview_.BtnOpenClick();  // cancelled
    // Playback is held while the dialog is up. With no file chosen there is no Reset, and the same
    // file plays on.
    EXPECT_EQ(calls_, (Calls{"Pause", "Play"}));
    EXPECT_TRUE(preview_.Playing());
}

TEST_F(ClipPreviewTest, AnotherFileEndsPlaybackAndKeepsThePlayer) {
    Play();
    // The editor asks its view to stop the preview, and the forwarding view passes that on.
    // Nothing starts playing afterwards, because this load didn't come from the Open button.
    editor_.LoadFile(sample_.ts.string());
    ASSERT_TRUE(test::Settle(events_, editor_));
    EXPECT_FALSE(preview_.Playing());
    EXPECT_EQ(calls_, (Calls{"Reset"}));
    EXPECT_EQ(view_.caption, "Play");
    EXPECT_FALSE(view_.videoShown);
    preview_.BtnPlayClick();
    EXPECT_EQ(made_, 1);
    // The Reset is still the one from the load. The kept player isn't loaded again, only opened on
    // the new file.
    EXPECT_EQ(calls_, (Calls{"Reset", "Open 77 sample.ts", "Play", "SetTime 0"}));
}

TEST_F(ClipPreviewTest, AWindowClosedDuringTheLoadDoesNotStartPlayback) {
    dialogs_.files = {sample_.mp4.string()};
    view_.showing = false;
    preview_.BtnOpenClick();
    ASSERT_TRUE(test::Settle(events_, editor_));
    // The load itself still completes; only the playback after it is dropped.
    EXPECT_EQ(editor_.InFile(), sample_.mp4.string());
    EXPECT_EQ(made_, 0);
}

// During an export the editor takes no other action: each click says why, and the export goes
// on to its end.
TEST_F(ClipPreviewTest, AnExportRefusesOtherClicksUntilItEnds) {
    Play();
    editor_.BtnClearClick();
    // Marks the start at second 1 and the end at second 2, placing the position before each click.
    clipView_.position = 1;
    editor_.BtnStartClick();
    clipView_.position = 2;
    editor_.BtnEndClick();
    test::TempFolder out("out");
    clipView_.output = out / "busy.mp4";
    // Made only now, so the load inside Play has already run with the real ffmpeg. The slow run
    // keeps the export busy while the clicks are tried.
    test::FakeFFmpeg slow;
    slow.SetSlow(600);
    // One run at a time, so that the export's own runs stay one while the clicks are refused.
    editor_.SetParallelRuns(1);
    editor_.BtnExportClick();
    ASSERT_TRUE(events_.RunUntil([&] { return slow.Running(); }));
    // Answers lie ready, so a click that got through would really change the file or the output
    // path and be caught below.
    dialogs_.files = {sample_.ts.string()};
    dialogs_.folders = {out.Path().string()};
    struct Row {
        const char* name;
        std::function<void()> click;
    } rows[] = {
        {"Open", [&] { preview_.BtnOpenClick(); }},
        {"Play", [&] { preview_.BtnPlayClick(); }},
        {"a load", [&] { editor_.LoadFile(sample_.ts.string()); }},
        {"Output dir", [&] { editor_.BtnOutClick(); }},
        {"Export", [&] { editor_.BtnExportClick(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same text is expected for each click, so the earlier one's status must not be left
        // to satisfy the check.
        clipView_.statuses.clear();
        row.click();
        EXPECT_EQ(clipView_.Status(), kExportBusyStatus);
    }
    EXPECT_TRUE(dialogs_.fileRequests.empty());
    EXPECT_TRUE(dialogs_.pickerTitles.empty());
    EXPECT_TRUE(calls_.empty()) << "playback goes on as it was";
    EXPECT_EQ(editor_.InFile(), sample_.mp4.string());
    EXPECT_EQ(clipView_.output, out / "busy.mp4");
    EXPECT_EQ(slow.Runs().size(), 1u);
    preview_.TimerTick();
    EXPECT_FALSE(editor_.Grabbing()) << "no still during an export";
    EXPECT_TRUE(editor_.Exporting());

    editor_.Stop();
    ASSERT_TRUE(test::Settle(events_, editor_));
    EXPECT_EQ(clipView_.Status(), "Stopped");
    editor_.BtnOutClick();
    // The folder queued before the refused clicks is used up only here, and the name is built from
    // the loaded file's: sample.mp4 gives sample_edited.mp4.
    EXPECT_EQ(clipView_.output, out / "sample_edited.mp4") << "taken again after the export";
}

TEST_F(ClipPreviewTest, ClosingEndsPlaybackAndFreesThePlayer) {
    preview_.FormClose();
    EXPECT_TRUE(calls_.empty()) << "no player was made";
    Play();
    preview_.FormClose();
    // Playback is reset before the player is destroyed, and both happen within FormClose rather
    // than when the fixture goes.
    EXPECT_EQ(calls_, (Calls{"Reset", "Destroy"}));
    EXPECT_EQ(preview_.Player(), nullptr);
    EXPECT_FALSE(preview_.Playing());
    EXPECT_FALSE(view_.playTimer);
}

}  // namespace
}  // namespace velmora
