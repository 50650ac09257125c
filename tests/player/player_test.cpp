// TVLCPlayer: finding and binding the library, the calls it makes, in which order, and what it
// does when entry points are missing (on stand-in libraries that log every call); then real
// playback through the system's libVLC in an X window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/library.h"
#include "platform/paths.h"
#include "player/uVLCPlayer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;

// A reference of our own to a stand-in library, while it is loaded.
class Fake {
public:
    explicit Fake(const char* path) : library_(platform::Library::IfLoaded(path)) {}
    bool Loaded() const { return static_cast<bool>(library_); }
    // Copied into a string, so the text stays usable after the log is cleared or the library is
    // gone.
    std::string Log() const { return library_.Function<const char* (*)()>("fake_log")(); }
    void Clear() const { library_.Function<void (*)()>("fake_clear")(); }
    void Fail(const char* entry) const {
        library_.Function<void (*)(const char*)>("fake_fail")(entry);
    }

private:
    platform::Library library_;
};

// The reference is a temporary that ends with the expression, so asking does not itself keep the
// library loaded for the next question.
bool IsLoaded(const char* path) { return Fake(path).Loaded(); }

// Puts the stand-in library at each place: a path relative to `prog`, or "sys" for the system's
// library in `sys`. A place ending in "/" becomes a folder of that name instead.
void PutLibraries(const TempFolder& prog, const TempFolder& sys,
                  const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        fs::path target = place == "sys" ? sys.Path() / "libvlc.so.5" : prog.Path() / place;
        // For a place ending in "/" the parent path is the place without its slash, so this
        // already makes the folder; the call below then finds it there.
        fs::create_directories(target.parent_path());
        if (place.back() == '/')
            fs::create_directories(target);
        else
            fs::create_symlink(FAKE_VLC_FULL, target);
    }
}

// A program folder of its own, with the library put where a test says.
class PlayerTest : public ::testing::Test {
protected:
    void Put(const std::string& relative, const char* library) {
        fs::create_directories((prog_.Path() / relative).parent_path());
        fs::create_symlink(library, prog_.Path() / relative);
    }
    // With no argument the list of system libraries is empty, so a test is not served by the
    // machine's own libVLC when the program folder holds none.
    VlcLocations Where(std::vector<std::string> system = {}) const {
        return {prog_.Path().string() + "/", std::move(system)};
    }
    std::string Prog() const { return prog_.Path().string() + "/"; }

    TempFolder prog_{"prog"};
    TempFolder sys_{"sys"};
    // Held for the whole test, because some tests change the variable directly with setenv and
    // unsetenv.
    ScopedEnv plugins_{"VLC_PLUGIN_PATH", std::nullopt};
};

// The system path given names a file that was never put there, so the search runs through its
// places and finds nothing. Each operation must then give its neutral answer: false, 0, or already
// stopped.
TEST_F(PlayerTest, WithoutLibraryEveryOperationIsANoOp) {
    TVLCPlayer player(Where({sys_ / "libvlc.so.5"}));
    EXPECT_FALSE(player.Load());
    EXPECT_FALSE(player.Open(1, "/x.mp4"));
    EXPECT_FALSE(player.LibLoaded());
    EXPECT_FALSE(player.IsOpen());
    player.Play();
    player.Toggle();
    player.SetTime(1000);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetTime(), 0);
    EXPECT_EQ(player.GetLength(), 0);
    // At once, not after the limit: under half of it, however busy the machine.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(player.WaitStopped(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(PlayerTest, CandidatesAreTriedInOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> present;  // relative to the program folder, or "sys"
        std::string expectedDir;           // relative to the program folder, or "sys"
    } rows[] = {
        {"vlc folder beats everything", {"vlc/libvlc.so.5", "libvlc.so.5", "sys"}, "vlc/"},
        {"program folder beats the system", {"libvlc.so.5", "sys"}, ""},
        {"system library last", {"sys"}, "sys"},
        {"a folder of that name does not count", {"vlc/libvlc.so.5/", "sys"}, "sys"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Folders of the row's own hide the fixture's: a library left by an earlier row would
        // otherwise be found first in a later one.
        TempFolder prog("prog");
        TempFolder sys("sys");
        PutLibraries(prog, sys, row.present);
        TVLCPlayer player({prog.Path().string() + "/", {sys / "libvlc.so.5"}});
        ASSERT_TRUE(player.Load());
        // All places link to the same file, so only the folder the player reports, with its
        // closing slash, tells which of them was taken.
        std::string expected = row.expectedDir == "sys"
                                   ? sys.Path().string() + "/"
                                   : prog.Path().string() + "/" + row.expectedDir;
        EXPECT_EQ(player.VlcDir(), expected);
    }
}

TEST_F(PlayerTest, PluginsComeFromBesideALibraryInTheProgramFolders) {
    struct Row {
        const char* name;
        std::vector<std::string> present;  // relative to the program folder, or "sys"
        std::string plugins;               // relative to the program folder; "-": none
    } rows[] = {
        {"the vlc folder", {"vlc/libvlc.so.5", "libvlc.so.5", "sys"}, "vlc/plugins"},
        {"the program folder", {"libvlc.so.5", "sys"}, "plugins"},
        {"the system's library", {"sys"}, "-"},
        {"none yet: where the vlc component brings it", {}, "vlc/plugins"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder prog("prog");
        TempFolder sys("sys");
        PutLibraries(prog, sys, row.present);
        const std::string dir = prog.Path().string() + "/";
        const VlcLocations where{dir, {sys / "libvlc.so.5"}};
        // No plugins folder is ever made here, so the path must come from where the library lies
        // and not from a look at the folder itself. With nothing present the answer is still
        // "vlc/plugins".
        EXPECT_EQ(VlcPluginPath(where), row.plugins == "-" ? "" : dir + row.plugins);
        // Without this the third row, which expects no folder, would still read the value set by
        // the second.
        unsetenv("VLC_PLUGIN_PATH");
        SetVlcPluginPath(where);
        EXPECT_EQ(platform::GetEnv("VLC_PLUGIN_PATH"), row.plugins == "-" ? "" : dir + row.plugins);
    }
}

// The player reads the plugin folder settled at start and never changes the environment, which
// other threads may be reading.
TEST_F(PlayerTest, OpenLeavesTheEnvironmentAlone) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    setenv("VLC_PLUGIN_PATH", "/settled/at/start", 1);
    TVLCPlayer player(Where());
    ASSERT_TRUE(player.Open(5, "/a.mp4"));
    Fake fake(FAKE_VLC_FULL);
    // Searched for instead of compared whole, since Open goes on to log the making of the player
    // and the media.
    EXPECT_NE(fake.Log().find("new --no-video-title-show | plugins=/settled/at/start\n"),
              std::string::npos)
        << fake.Log();
    EXPECT_EQ(platform::GetEnv("VLC_PLUGIN_PATH"), "/settled/at/start");
}

TEST_F(PlayerTest, SecondLoadDoesNotSearchAgain) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    TVLCPlayer player(Where());
    ASSERT_TRUE(player.Load());
    // Removes only the link; the loaded module stays. A second search would find nothing and fail,
    // so success below means that the first result was kept.
    fs::remove(prog_.Path() / "vlc/libvlc.so.5");
    EXPECT_TRUE(player.Load());
    EXPECT_TRUE(player.LibLoaded());
}

TEST_F(PlayerTest, OpensReuseInstanceAndPlayerAndReleaseInOrder) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    // On the heap, so that the player can be destroyed in mid-test while the reference below keeps
    // the library, and with it the log, readable.
    auto player = std::make_unique<TVLCPlayer>(Where());
    // Makes I1, P1 and M1. The numbers expected below hold only if the library was unloaded after
    // earlier tests, since its counters start anew with each load.
    ASSERT_TRUE(player->Open(77, "/v/a.mp4"));
    Fake fake(FAKE_VLC_FULL);
    ASSERT_TRUE(fake.Loaded());
    EXPECT_TRUE(player->IsOpen());
    fake.Clear();
    // A name outside ASCII reaches the library as UTF-8, unchanged.
    ASSERT_TRUE(player->Open(78, "/v/vidéo ✓ 'b'.mp4"));
    // The window is detached before anything else, and the old media is released only after the
    // new one has taken its place and the new window is set. No new instance or player may appear.
    EXPECT_EQ(fake.Log(),
              "set_xwindow P1 0\n"
              "media_new_path I1 /v/vidéo ✓ 'b'.mp4 -> M2\n"
              "set_media P1 M2\n"
              "set_xwindow P1 78\n"
              "media_release M1\n");
    fake.Clear();
    player.reset();
    // The order goes from user to used: the player leaves the window and is released before the
    // media it was given, and the instance they both came from goes last.
    EXPECT_EQ(fake.Log(),
              "set_xwindow P1 0\n"
              "player_release P1\n"
              "media_release M2\n"
              "release I1\n");
}

TEST_F(PlayerTest, DestroyUnloadsTheLibrary) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    {
        TVLCPlayer player(Where());
        ASSERT_TRUE(player.Open(1, "/a.mp4"));
        EXPECT_TRUE(IsLoaded(FAKE_VLC_FULL));
    }
    EXPECT_FALSE(IsLoaded(FAKE_VLC_FULL));
}

TEST_F(PlayerTest, ResetKeepsThePlayer) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    TVLCPlayer player(Where());
    ASSERT_TRUE(player.Open(9, "/a.mp4"));
    player.SetTime(1500);
    Fake fake(FAKE_VLC_FULL);
    fake.Clear();
    player.Reset();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(fake.Log(), "set_xwindow P1 0\nmedia_release M1\n");
    EXPECT_EQ(player.GetTime(), 1500);
    ASSERT_TRUE(player.Open(9, "/b.mp4"));
    // The log was last cleared before Reset, so this covers both Reset and the second Open.
    EXPECT_EQ(fake.Log().find("player_new"), std::string::npos);
}

TEST_F(PlayerTest, ToggleStopAndWaitStopped) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    TVLCPlayer player(Where());
    ASSERT_TRUE(player.Open(9, "/a.mp4"));
    EXPECT_TRUE(player.WaitStopped(0));
    player.Toggle();
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(player.WaitStopped(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(player.WaitStopped(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    player.Toggle();
    EXPECT_FALSE(player.IsPlaying());
    player.Play();
    Fake fake(FAKE_VLC_FULL);
    fake.Clear();
    player.Stop();
    // Stop also detaches the window, and does so first.
    EXPECT_EQ(fake.Log(), "set_xwindow P1 0\nstop P1\n");
    EXPECT_TRUE(player.WaitStopped(1000));
}

TEST_F(PlayerTest, FailedStepsAreRetriedByTheNextOpen) {
    Put("vlc/libvlc.so.5", FAKE_VLC_FULL);
    TVLCPlayer player(Where());
    ASSERT_TRUE(player.Load());
    Fake fake(FAKE_VLC_FULL);
    fake.Fail("libvlc_new");
    EXPECT_FALSE(player.Open(1, "/a.mp4"));
    // Replaces the earlier name, so libvlc_new now succeeds and the second Open gets one step
    // further before it fails.
    fake.Fail("libvlc_media_player_new");
    EXPECT_FALSE(player.Open(1, "/a.mp4"));
    fake.Fail("");
    ASSERT_TRUE(player.Open(1, "/a.mp4"));
    fake.Fail("libvlc_media_new_path");
    fake.Clear();
    EXPECT_FALSE(player.Open(2, "/b.mp4"));
    // Instance, player and the open state stay as they were.
    EXPECT_TRUE(player.IsOpen());
    // "new " with its space also occurs in a player_new line but not in media_new_path, so the
    // refused media call does not disturb this search.
    EXPECT_EQ(fake.Log().find("new "), std::string::npos);
    EXPECT_EQ(fake.Log().find("player_new"), std::string::npos);
    fake.Fail("");
    EXPECT_TRUE(player.Open(2, "/b.mp4"));
}

TEST_F(PlayerTest, MissingOptionalEntryPointsAreNeverCalled) {
    Put("vlc/libvlc.so.5", FAKE_VLC_MINIMAL);
    TVLCPlayer player(Where());
    ASSERT_TRUE(player.Load());
    // No libvlc_media_new_path: there is nothing to open.
    EXPECT_FALSE(player.Open(3, "/a.mp4"));
    player.Play();
    player.Toggle();
    player.Pause();
    player.SetTime(500);
    player.Stop();
    player.Reset();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetTime(), 0);
    EXPECT_EQ(player.GetLength(), 0);
    EXPECT_TRUE(player.WaitStopped(0));
}

TEST_F(PlayerTest, MissingRequiredEntryPointFailsLoadAndKeepsTheModule) {
    // Lacks libvlc_media_player_play, one of the required four. The file is found and loaded, but
    // binding fails, and a second Load must fail as well.
    Put("vlc/libvlc.so.5", FAKE_VLC_BROKEN);
    TVLCPlayer player(Where());
    EXPECT_FALSE(player.Load());
    EXPECT_FALSE(player.LibLoaded());
    EXPECT_TRUE(IsLoaded(FAKE_VLC_BROKEN));
    EXPECT_FALSE(player.Load());
    EXPECT_FALSE(player.Open(1, "/a.mp4"));
    player.Play();
    EXPECT_EQ(player.GetTime(), 0);
}

// Real playback: the system's libVLC drawing into an X window.
class RealVlc : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "real libVLC playback needs an X display (run under xvfb-run)";
        // Gives the widget an X window of its own, whose id can be handed to libVLC to draw into.
        window_.setAttribute(Qt::WA_NativeWindow);
        window_.resize(320, 240);
        window_.show();
        // Lets Qt handle the events of showing the window before a player is given it.
        QCoreApplication::processEvents();
    }
    // The limits only end a failing test: generous, so that a busy machine does not reach them.
    bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
        return test::ProcessEventsUntil(condition, ms);
    }

    // A member of the fixture, so it outlives the players, which are locals of the test bodies and
    // must not draw into a window already destroyed.
    QWidget window_;
};

TEST_F(RealVlc, PlaysSeeksPausesAndEnds) {
    // Owned by pointer, so that it can be destroyed before the last check, which asks whether the
    // library is unloaded.
    auto owned = std::make_unique<TVLCPlayer>();
    TVLCPlayer& player = *owned;
    ASSERT_TRUE(player.Load());
    ASSERT_TRUE(player.Open(window_.winId(), test::SampleMedia().mp4.string()));
    player.SetTime(0);
    player.Play();
    // Waits for the time to pass 300 ms and not just for the playing state, so that the clip is
    // known to move.
    ASSERT_TRUE(WaitFor([&] { return player.IsPlaying() && player.GetTime() > 300; }));
    EXPECT_NEAR(static_cast<double>(player.GetLength()), 4000, 150);
    player.SetTime(2500);
    EXPECT_TRUE(WaitFor([&] { return player.GetTime() >= 2500; })) << player.GetTime();
    player.Pause();
    // libVLC pauses asynchronously, so the time may be noted only after the state has changed.
    EXPECT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    std::int64_t paused = player.GetTime();
    QTest::qWait(400);
    EXPECT_EQ(player.GetTime(), paused);
    player.Toggle();
    ASSERT_TRUE(WaitFor([&] { return player.IsPlaying(); }));
    // About a second and a half of the clip is left after the seek to 2500, so it must end by
    // itself long before the limit.
    EXPECT_TRUE(player.WaitStopped(30000));
    EXPECT_GE(player.GetTime(), player.GetLength() - 800);
    // Taken while the player still exists, as the path is needed after it is gone.
    std::string library = player.VlcDir() + "libvlc.so.5";
    owned.reset();
    EXPECT_FALSE(IsLoaded(library.c_str()));
}

TEST_F(RealVlc, NameOutsideAsciiOpens) {
    TempFolder folder("vlcname");
    fs::path copy = folder.Path() / "vidéo 'ü' ✓.mp4";
    fs::copy_file(test::SampleMedia().mp4, copy);
    TVLCPlayer player;
    ASSERT_TRUE(player.Open(window_.winId(), copy.string()));
    player.Play();
    // The length is known only once the media has been opened and read, so a value near the clip's
    // four seconds proves that the name reached the file.
    EXPECT_TRUE(WaitFor([&] { return player.GetLength() > 3000; }));
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // Real playback needs an X11 window; without a display the real cases are skipped.
    if (std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    else
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads QT_QPA_PLATFORM while this is constructed, so the variable must be set before. The
    // skip in RealVlc depends on the platform chosen here.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
