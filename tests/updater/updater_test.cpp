// The updater is run as a separate process, as Velmora runs it, and judged by its exit code, its
// output and what it leaves on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using velmora::test::ModeOf;
using velmora::test::ReadFile;
using velmora::test::TempFolder;
using velmora::test::WriteFile;

// These paths and durations come from macros the build must define. kShortWait has to equal the
// wait built into the short-wait updater, because a test uses it as a lower bound on the run time.
const std::string kUpdater = UPDATER_PATH;
const std::string kShortWaitUpdater = SHORT_WAIT_UPDATER_PATH;
constexpr milliseconds kShortWait{SHORT_WAIT_MS};
// Added to kShortWait as the least time a run that has to kill its target may take, so it must not
// exceed the pause the updater makes after the kill.
constexpr milliseconds kPauseAfterKill{1500};
// The updater that pauses a minute after each look at the process list: a run shorter than
// that looked once and did not pause.
const std::string kLongLookUpdater = LONG_LOOK_UPDATER_PATH;
// An upper bound: a run that ends sooner than this cannot have paused between two looks, so its
// first look found nothing to wait for.
constexpr milliseconds kOneLook{LONG_LOOK_POLL_MS};

// Compared byte for byte with the updater's standard output, including the CRLF line ends.
const std::string kUsage =
    "Usage: updater <target-exe> <new-exe> [restart-cmd]\r\n"
    "       updater --unpack <zip> <destdir>\r\n";

// Everything below `root`: relative path to content, "<folder>" or "<link>".
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string key = fs::relative(entry.path(), root).string();
        // The link check comes first because is_directory() follows links: a link to a folder
        // would otherwise be recorded as "<folder>". The iterator does not descend into linked
        // folders by default, so their contents stay out of the map.
        if (entry.is_symlink())
            tree[key] = "<link>";
        else if (entry.is_directory())
            tree[key] = "<folder>";
        else
            tree[key] = ReadFile(entry.path());
    }
    return tree;
}

// Bytes that do not compress, so that stored and deflated entries span several buffers.
std::string NoiseBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The xorshift state must not start at zero, since shifts and XORs of zero stay zero. The
    // fixed seed gives the same bytes on every run, and a shorter result is a prefix of a longer
    // one.
    std::uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// Filled by position in the tests, so the order of the fields matters; trailing fields left out
// take the defaults below.
struct Entry {
    std::string name;
    std::string data;
    // The value carries the file type as well as the permissions: 0100644 is a regular file with
    // rw-r--r--. Folder entries pass 040755 instead.
    std::optional<std::uint32_t> unixMode = 0100644;  // nullopt: made without Unix attributes
    bool stored = false;
};

// Frees an archive without writing it, which is what an early return from a failed ASSERT in
// MakeZip needs.
struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

// A failed ASSERT here returns from this function only; the calling test is marked as failed but
// carries on.
void MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> zip(
        zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    ASSERT_TRUE(zip) << "libzip error " << error;
    for (const Entry& entry : entries) {
        // The last argument 0 leaves ownership of the buffer with the caller and libzip does not
        // copy it. The data is read only in zip_close(), so the entries must stay alive and
        // unchanged until then.
        zip_source_t* source =
            zip_source_buffer(zip.get(), entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(source, nullptr);
        zip_int64_t index = zip_file_add(zip.get(), entry.name.c_str(), source, 0);
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(zip.get());
        auto at = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(zip.get(), at, entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        // With the Unix system code, the upper 16 bits of the external attributes hold the mode:
        // 0100755 is 0x81ED and is stored as 0x81ED0000. Without a mode the entry is marked as
        // made under DOS with no attributes, so a reader finds no Unix permissions in it.
        if (entry.unixMode)
            zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX,
                                             *entry.unixMode << 16);
        else
            zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_DOS, 0);
    }
    // The archive is compressed and written here. When that fails the handle stays valid, so its
    // error text can be read and the deleter still discards it.
    ASSERT_EQ(zip_close(zip.get()), 0) << zip_strerror(zip.get());
    // A successful zip_close() has already freed the handle, so the deleter must not see it again.
    zip.release();
}

// Starts a program with standard input from /dev/null and its output going to the given files.
pid_t Start(const std::vector<std::string>& args, const fs::path& out = "/dev/null",
            const fs::path& err = "/dev/null", const fs::path& workDir = {}) {
    pid_t pid = velmora::platform::StartChild({args, workDir, out, -1, err});
    EXPECT_GE(pid, 0) << "cannot start " << args[0];
    return pid;
}

// A stand-in for a running Velmora: a copy of sleep under the given path, optionally run as
// another user.
pid_t StartSleeper(const fs::path& exe, const std::string& seconds,
                   std::optional<uid_t> user = std::nullopt) {
    // Overwriting matters for ReplaceTest, whose SetUp() has already put a text file at the target
    // path. Each sleeper gets its own copy so that /proc/<pid>/exe names that path and not
    // /bin/sleep.
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms(0755));
    if (!user) return Start({exe.string(), seconds});
    pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, because after setuid() the process no longer has the right
        // to change it.
        if (setgid(*user) == 0 && setuid(*user) == 0)
            execl(exe.c_str(), exe.c_str(), seconds.c_str(), static_cast<char*>(nullptr));
        // _exit() ends the forked copy of the test program without running its exit handlers or
        // flushing buffers inherited from the parent.
        _exit(127);
    }
    // Wait until the child runs the sleeper, so that the updater cannot see the fork instead.
    for (int i = 0; i < 500; ++i) {
        // With an error_code a failed read gives an empty path instead of throwing, and the loop
        // tries again. After 500 tries of 10 ms, about 5 s, the pid is returned whether or not the
        // sleeper was seen.
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == exe) break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return pid;
}

// The state of a child that should have ended already; kills and reaps it when it still runs.
std::optional<int> EndedStatus(pid_t pid) {
    int status = 0;
    // The test is the parent, so an ended child keeps its status until it is collected here.
    // WNOHANG makes waitpid() return 0 for a child that still runs, and the code then goes on to
    // the kill.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

// waitpid() returns 0 only for a child that has not ended. If it has ended, this call collects it,
// and its status cannot be read again.
bool StillRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

struct Result {
    int code = -1;  // -1 when the updater did not exit by itself
    std::string out;
    std::string err;
    milliseconds elapsed{};
};

// The updater's output files lie in root_, while everything it works on lies in work_, so
// Tree(work_) shows only what the updater changed.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(work_); }

    // Runs the updater in the work folder; its output is kept outside that folder.
    Result Run(const std::vector<std::string>& args, const std::string& program = kUpdater) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        auto start = steady_clock::now();
        pid_t pid = Start(argv, root_ / "stdout", root_ / "stderr", work_);
        int status = 0;
        waitpid(pid, &status, 0);
        Result result;
        result.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
        // An updater ended by a signal leaves the code at -1, which matches none of the codes the
        // tests expect.
        if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
        result.out = ReadFile(root_ / "stdout");
        result.err = ReadFile(root_ / "stderr");
        return result;
    }

    // A file name that no other process on the machine runs under.
    std::string UniqueName() const { return root_.filename().string() + "-velmora"; }

    // Usage errors also exit with 1 but print to standard output; here standard output must be
    // empty and the message goes to standard error. Its wording is left open: it only has to hold
    // more than the closing CRLF.
    void ExpectUnexpectedError(const Result& result) {
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_GT(result.err.size(), 2u);
        EXPECT_EQ(result.err.substr(result.err.size() - 2), "\r\n") << result.err;
    }

    // The order of these three members matters: root_ is read from folder_, and work_ is built
    // from root_, during construction.
    TempFolder folder_{"updater"};
    const fs::path root_ = folder_.Path();
    const fs::path work_ = root_ / "work";
};

// ---- Command line ----

TEST_F(UpdaterTest, FewerThanTwoArgumentsPrintUsage) {
    // Empty arguments do not count: {"", "velmora", ""} has three arguments but only one that is
    // not empty, so it prints the usage just as {"velmora"} does.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"velmora"}, {"", ""}, {"", "velmora", ""}, {"--unpack"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Result result = Run(args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
    }
    // work_ is also the updater's current folder, so a file made under a relative name would show
    // up here.
    EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(UpdaterTest, UnpackFlagIgnoresCaseAndNeedsThreeArguments) {
    const std::string zip = (root_ / "c.zip").string();
    const std::string dest = (work_ / "dest").string();
    MakeZip(zip, {{"a.txt", "A"}});
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        bool unpacked;
    };
    // In the last case "--unpack" is taken as the target and "missing" as the new file. The new
    // file does not exist, so the copy fails with ENOENT, which is the 2 in the output.
    const std::vector<Case> cases = {
        {{"--unpack", zip, dest}, 0, "Unpack OK\r\n", true},
        {{"--UNPACK", zip, dest}, 0, "Unpack OK\r\n", true},
        {{"--UnPack", zip, dest, "ignored"}, 0, "Unpack OK\r\n", true},
        // Two arguments select replace mode, whatever the first one says.
        {{"--unpack", "missing"}, 2, "CopyFile failed: 2\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result result = Run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        // ReadFile() has to give an empty string for a file that does not exist, as that is how
        // the case without unpacking is recognised.
        EXPECT_EQ(ReadFile(fs::path(dest) / "a.txt"), c.unpacked ? "A" : "");
        // Without this, a.txt from one case would satisfy the check of the next.
        fs::remove_all(dest);
    }
}

// ---- Unpack mode ----

TEST_F(UpdaterTest, MissingArchiveFailsWithCode4) {
    fs::create_directory(work_ / "folder");
    // A folder at the archive's path is reported in the same way as a path where nothing exists.
    for (const fs::path& zip : {work_ / "missing.zip", work_ / "folder"}) {
        SCOPED_TRACE(zip);
        Result result = Run({"--unpack", zip.string(), (work_ / "dest").string()});
        EXPECT_EQ(result.code, 4);
        EXPECT_EQ(result.out, "zip not found: " + zip.string() + "\r\nUnpack FAILED\r\n");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(fs::exists(work_ / "dest"));
    }
}

TEST_F(UpdaterTest, UnreadableArchiveIsAnUnexpectedError) {
    const fs::path good = root_ / "good.zip";
    MakeZip(good, {{"noise.bin", NoiseBytes(100000)}});
    // The list of entries sits at the end of a zip file, so the first half alone has lost it. The
    // noise does not compress, which puts the cut well inside the entry's data.
    const std::string whole = ReadFile(good);

    const std::string plain(1000, 'A');
    const fs::path corrupt = root_ / "crc.zip";
    MakeZip(corrupt, {{"plain.txt", plain, 0100644, true}});
    std::string bytes = ReadFile(corrupt);
    // The entry is stored, not deflated, so its 1000 bytes appear unchanged in the archive and can
    // be found by searching. Changing one in the middle leaves the length right and the recorded
    // checksum wrong.
    bytes[bytes.find(plain) + 500] = 'B';

    // A deflated entry whose recorded size (in its local and central headers) is 5 bytes short
    // of its data: the checksum matches, so only the size tells.
    const std::string text(1000, 'T');
    const fs::path resized = root_ / "size.zip";
    MakeZip(resized, {{"text.txt", text}});
    std::string longer = ReadFile(resized);
    // The uncompressed size is at offset 22 of a local header, and the first local header starts
    // the file. In a central header, found by its signature, it is at offset 24. Both are changed
    // so that they still agree with each other.
    for (std::size_t at : {std::size_t{22}, longer.find("PK\x01\x02") + 24}) {
        const std::uint32_t size = 995;
        // Zip numbers are little-endian: 995 is 0x3E3 and is written as E3 03 00 00.
        for (int i = 0; i < 4; ++i) longer[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not a zip", "This is a text file, not an archive.\n"},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"data that fails its checksum", bytes},
        {"data longer than its recorded size", longer},
    };
    for (const auto& [label, content] : cases) {
        SCOPED_TRACE(label);
        const fs::path zip = root_ / "bad.zip";
        WriteFile(zip, content);
        // Only the exit code and the output are checked. The cases share one destination, and what
        // a failed run leaves there is not looked at.
        ExpectUnexpectedError(Run({"--unpack", zip.string(), (work_ / "dest").string()}));
    }
}

TEST_F(UpdaterTest, UnpacksFilesAndFoldersIntoTheDestination) {
    const fs::path zip = root_ / "c.zip";
    // The entries are deliberately untidy: "sub/" comes after a file inside it, "emptier/" has no
    // entry of its own, and "sub/../back.txt" and "./dot.txt" both resolve to names directly in
    // the destination. Folders must therefore be made on demand, and one that already exists is no
    // error.
    MakeZip(zip, {
                     {"top.txt", "new top"},
                     {"sub/inner/deep.txt", "deep"},
                     {"empty/", "", 040755},
                     {"emptier/nested/", "", 040755},
                     {"sub/", "", 040755},
                     {"sub/../back.txt", "back"},
                     {"./dot.txt", "dot"},
                 });
    const std::map<std::string, std::string> unpacked = {
        {"top.txt", "new top"},         {"sub", "<folder>"},   {"sub/inner", "<folder>"},
        {"sub/inner/deep.txt", "deep"}, {"empty", "<folder>"}, {"emptier", "<folder>"},
        {"emptier/nested", "<folder>"}, {"back.txt", "back"},  {"dot.txt", "dot"},
    };
    struct Case {
        std::string dest;  // below the work folder
        bool existing;     // holds files already, one of them also in the archive
    };
    // The trailing slash must make no difference, and in the last case none of the folders a, b
    // and dest exists beforehand.
    for (const Case& c : {Case{"dest", true}, Case{"dest/", true}, Case{"a/b/dest/", false}}) {
        SCOPED_TRACE(c.dest);
        const fs::path dest = work_ / c.dest;
        std::map<std::string, std::string> expected = unpacked;
        if (c.existing) {
            fs::create_directories(dest);
            // The old content is longer than "new top", so writing over it without truncating
            // would leave a visible tail.
            WriteFile(dest / "top.txt", "old top, longer than the new one");
            WriteFile(dest / "keep.txt", "keep");
            expected["keep.txt"] = "keep";
        }
        Result result = Run({"--unpack", zip.string(), dest.string()});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, "Unpack OK\r\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Tree(dest), expected);
        fs::remove_all(work_);
        // Made again at once because Run() starts the updater in this folder.
        fs::create_directory(work_);
    }
}

TEST_F(UpdaterTest, LargeEntriesAreWrittenWhole) {
    std::string text;
    while (text.size() < 5 * 1024 * 1024) text += "Line " + std::to_string(text.size()) + "\n";
    // Both noise sizes are odd numbers, 3 MiB plus 123 and plus 7, so no buffer of even size
    // divides them and the last piece is always a partial one.
    const std::vector<Entry> entries = {
        {"noise-stored.bin", NoiseBytes(3 * 1024 * 1024 + 123), 0100644, true},
        {"noise-deflated.bin", NoiseBytes(3 * 1024 * 1024 + 7), 0100644, false},
        {"text-deflated.txt", text, 0100644, false},
    };
    const fs::path zip = root_ / "large.zip";
    MakeZip(zip, entries);
    Result result = Run({"--unpack", zip.string(), (work_ / "dest").string()});
    EXPECT_EQ(result.code, 0);
    for (const Entry& entry : entries) {
        // Comparing inside EXPECT_TRUE keeps megabytes of content out of the failure message;
        // EXPECT_EQ would print both strings.
        EXPECT_TRUE(ReadFile(work_ / "dest" / entry.name) == entry.data) << entry.name;
    }
}

TEST_F(UpdaterTest, FilesKeepUnixModesWithinRwxrXrX) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> recorded;
        mode_t expected;
    };
    // The expected mode is the recorded one masked with 0755: 0100777 loses group and other write
    // and becomes 0755, 0104755 loses set-uid, and 0100600 stays 0600 because no bits are added.
    // An entry without a Unix mode gets 0644. The entry recorded as a link (0120777) must come out
    // as a regular file holding its data.
    const std::vector<Case> cases = {
        {"ffmpeg", 0100755, 0755},      {"plain.txt", 0100644, 0644},
        {"private.txt", 0100600, 0600}, {"everyone-writes", 0100777, 0755},
        {"set-uid", 0104755, 0755},     {"set-gid", 0102755, 0755},
        {"sticky", 0101777, 0755},      {"from-windows.dll", std::nullopt, 0644},
        {"link", 0120777, 0755},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases) entries.push_back({c.name, "content of " + c.name, c.recorded});
    const fs::path zip = root_ / "modes.zip";
    MakeZip(zip, entries);
    Result result = Run({"--unpack", zip.string(), (work_ / "dest").string()});
    ASSERT_EQ(result.code, 0) << result.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work_ / "dest" / c.name;
        // symlink_status() looks at the path itself; status() would follow a link and report on
        // its target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(ModeOf(file), c.expected);
        EXPECT_EQ(ReadFile(file), "content of " + c.name);
    }
}

TEST_F(UpdaterTest, EmptyArchiveCreatesTheDestination) {
    // libzip writes no file for an archive without entries: this is the end record alone.
    const fs::path zip = root_ / "empty.zip";
    // The end record is 22 bytes: a signature of 4 and then 18 zeros, which set the entry count,
    // sizes, offset and comment length to 0. The lengths are given explicitly because the zero
    // bytes would end a C string.
    WriteFile(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    const fs::path dest = work_ / "a" / "b" / "dest";
    Result result = Run({"--unpack", zip.string(), dest.string()});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "Unpack OK\r\n");
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(UpdaterTest, EntriesLeadingOutsideTheDestinationAreRefused) {
    // Climbing has to be judged over the whole path: "a/b/../../../evil.txt" goes down two levels
    // and up three, ending one above the destination. The absolute name points into work_, so a
    // file written there would be seen as well.
    const std::vector<std::string> names = {
        "../evil.txt",           "sub/../../evil.txt", "./../evil.txt",
        "a/b/../../../evil.txt", "../evil-folder/",    (work_ / "absolute-evil.txt").string(),
    };
    const fs::path zip = root_ / "evil.zip";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        MakeZip(zip, {{"first.txt", "first"}, {name, "evil"}});
        // The destination is one level below "box" so that an entry climbing one step, such as
        // "../evil.txt", would land in box, where Tree(work_) shows it.
        ExpectUnexpectedError(Run({"--unpack", zip.string(), (work_ / "box" / "dest").string()}));
        // What came before the bad entry stays; nothing lies outside the destination.
        const std::map<std::string, std::string> expected = {
            {"box", "<folder>"}, {"box/dest", "<folder>"}, {"box/dest/first.txt", "first"}};
        EXPECT_EQ(Tree(work_), expected);
        fs::remove_all(work_ / "box");
    }
}

TEST_F(UpdaterTest, LinkInTheDestinationIsReplacedNotWrittenThrough) {
    const fs::path dest = work_ / "dest";
    fs::create_directories(dest);
    WriteFile(work_ / "victim.txt", "victim");
    // The link sits exactly where the entry will be written. Opening that path for writing would
    // follow it and change victim.txt, which lies outside the destination.
    fs::create_symlink(work_ / "victim.txt", dest / "link.txt");
    const fs::path zip = root_ / "c.zip";
    MakeZip(zip, {{"link.txt", "new"}});
    Result result = Run({"--unpack", zip.string(), dest.string()});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(ReadFile(work_ / "victim.txt"), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "link.txt")));
    EXPECT_EQ(ReadFile(dest / "link.txt"), "new");
}

TEST_F(UpdaterTest, LinkedFolderInTheDestinationIsRefused) {
    const fs::path dest = work_ / "dest";
    fs::create_directories(dest);
    fs::create_directory(work_ / "elsewhere");
    // Here the link is a folder on the way to the entry, not the entry itself. Such a link is not
    // replaced: the run must fail and nothing may arrive in the folder it points to.
    fs::create_directory_symlink(work_ / "elsewhere", dest / "plugins");
    const fs::path zip = root_ / "c.zip";
    MakeZip(zip, {{"plugins/x.so", "x"}});
    ExpectUnexpectedError(Run({"--unpack", zip.string(), dest.string()}));
    EXPECT_TRUE(fs::is_empty(work_ / "elsewhere"));
}

TEST_F(UpdaterTest, RunningProgramInTheDestinationIsReplaced) {
    const fs::path dest = work_ / "dest";
    fs::create_directories(dest);
    // Linux refuses to open a running program's file for writing (ETXTBSY), so this passes only
    // when the old file is replaced by a new one and not overwritten in place.
    pid_t running = StartSleeper(dest / UniqueName(), "60");
    const fs::path zip = root_ / "c.zip";
    MakeZip(zip, {{UniqueName(), "new program", 0100755}});
    Result result = Run({"--unpack", zip.string(), dest.string()});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(ReadFile(dest / UniqueName()), "new program");
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
}

// ---- Replace mode ----

class ReplaceTest : public UpdaterTest {
protected:
    // The modes 0750 and 0600 differ so that a test can tell whether the result keeps the old
    // target's mode or takes the new file's. The new file also has another name and another folder
    // than the target.
    void SetUp() override {
        UpdaterTest::SetUp();
        target_ = work_ / UniqueName();
        WriteFile(target_, "old program");
        fs::permissions(target_, fs::perms(0750));
        fs::create_directory(work_ / "download");
        newFile_ = work_ / "download" / "velmora_new";
        WriteFile(newFile_, "new program");
        fs::permissions(newFile_, fs::perms(0600));
    }

    void ExpectReplaced(const Result& result) {
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, "Update OK\r\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ReadFile(target_), "new program");
        // A successful run uses up the new file, so a test that runs the updater several times has
        // to write it again before each run.
        EXPECT_FALSE(fs::exists(newFile_));
    }

    fs::path target_;
    fs::path newFile_;
};

TEST_F(ReplaceTest, TargetThatIsNotRunningIsReplacedAtOnce) {
    Result result = Run({target_.string(), newFile_.string()}, kLongLookUpdater);
    ExpectReplaced(result);
    EXPECT_LT(result.elapsed, kOneLook);
    // The replaced program keeps the old target's 0750 and does not take the new file's 0600.
    EXPECT_EQ(ModeOf(target_), 0750u);
    // No temporary file is left beside the target.
    const std::map<std::string, std::string> expected = {{UniqueName(), "new program"},
                                                         {"download", "<folder>"}};
    EXPECT_EQ(Tree(work_), expected);
}

TEST_F(ReplaceTest, TemporaryCopiesLeftByAnEndedRunAreRemoved) {
    // A leftover is a dot, the target's name, a dot and exactly six letters or digits. Among the
    // kept names, "abc" is too short, "AbC12-" has a dash, "AbC1234" is too long, and the last two
    // lack the leading dot or carry another name.
    const std::string stem = "." + UniqueName() + ".";
    for (const char* stale : {"AbC123", "zzzzzz", "000000"}) WriteFile(work_ / (stem + stale), "x");
    // Names that are not the pattern, and a link, stay.
    const std::vector<std::string> kept = {stem + "abc", stem + "AbC12-", stem + "AbC1234",
                                           UniqueName() + ".AbC123", ".other.AbC123"};
    for (const std::string& name : kept) WriteFile(work_ / name, "kept");
    WriteFile(root_ / "outside", "outside");
    // The link's name does fit the pattern, so it can only be spared because it is a link.
    fs::create_symlink(root_ / "outside", work_ / (stem + "Lnk123"));
    ExpectReplaced(Run({target_.string(), newFile_.string()}));
    EXPECT_TRUE(fs::is_symlink(work_ / (stem + "Lnk123")));
    EXPECT_EQ(ReadFile(root_ / "outside"), "outside");
    fs::remove(work_ / (stem + "Lnk123"));
    std::map<std::string, std::string> expected = {{UniqueName(), "new program"},
                                                   {"download", "<folder>"}};
    for (const std::string& name : kept) expected[name] = "kept";
    EXPECT_EQ(Tree(work_), expected);
}

TEST_F(ReplaceTest, FailedCopyExitsWithErrnoAndLeavesEverythingAsItWas) {
    const fs::path folder = work_ / "folder";
    fs::create_directory(folder);
    WriteFile(folder / "inside.txt", "inside");
    struct Case {
        std::string label;
        fs::path target;
        fs::path newFile;
        int error;
    };
    // The exit code is 2 in each case, and only the error number in the output tells them apart.
    // The last two cases use the same new file, which works because a failed copy leaves it in
    // place.
    const std::vector<Case> cases = {
        {"new file missing", target_, work_ / "download" / "missing", ENOENT},
        {"target folder missing", work_ / "gone" / UniqueName(), newFile_, ENOENT},
        {"target is a folder", folder, newFile_, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The comparison covers names, kinds and file contents, but not modes.
        const auto before = Tree(work_);
        Result result = Run({c.target.string(), c.newFile.string()});
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "CopyFile failed: " + std::to_string(c.error) + "\r\n");
        EXPECT_EQ(result.err, "");
        // No temporary file is left either.
        EXPECT_EQ(Tree(work_), before);
    }
}

TEST_F(ReplaceTest, RestartCommandIsStartedWithoutArguments) {
    const fs::path script = work_ / "restart.sh";
    // The script writes its argument count to a file named after its own path, restart.sh.ran, so
    // "0" shows both that it ran and that it was given no arguments.
    WriteFile(script, "#!/bin/sh\necho $# > \"$0.ran\"\n");
    fs::permissions(script, fs::perms(0755));
    ExpectReplaced(Run({target_.string(), newFile_.string(), script.string()}));
    const fs::path ran = work_ / "restart.sh.ran";
    // The script may still be running when the updater has exited, so this polls for up to about
    // 10 s. It waits for the content and not just the file, because the shell creates the file
    // before echo writes to it.
    for (int i = 0; i < 1000 && ReadFile(ran) != "0\n"; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(ReadFile(ran), "0\n");
}

TEST_F(ReplaceTest, RestartThatCannotStartStillReportsSuccess) {
    // ExpectReplaced() also requires exit code 0 and an empty standard error, so a failed restart
    // must leave no trace in either.
    ExpectReplaced(
        Run({target_.string(), newFile_.string(), (work_ / "no-such-program").string()}));
}

TEST_F(ReplaceTest, TargetThatStaysRunningIsKilled) {
    // A target replaced or removed on disk while it runs still counts as the target.
    for (bool removedWhileRunning : {false, true}) {
        SCOPED_TRACE(removedWhileRunning ? "removed while running" : "on disk");
        pid_t running = StartSleeper(target_, "60");
        // Once the file is gone, Linux shows the program's path in /proc with " (deleted)"
        // appended, so a plain comparison with the target's path would miss it.
        if (removedWhileRunning) fs::remove(target_);
        WriteFile(newFile_, "new program");
        Result result = Run({target_.string(), newFile_.string()}, kShortWaitUpdater);
        ExpectReplaced(result);
        // The run must have waited out its whole budget before killing, and then paused before
        // replacing the file.
        EXPECT_GE(result.elapsed, kShortWait + kPauseAfterKill);
        std::optional<int> status = EndedStatus(running);
        ASSERT_TRUE(status) << "the target was left running";
        // SIGKILL here can only have come from outside this test's helpers: EndedStatus() sends
        // the same signal, but then returns no status.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
}

TEST_F(ReplaceTest, TargetThatEndsWithinTheBudgetIsNotKilled) {
    // Half a second against the budget of 30 s.
    pid_t running = StartSleeper(target_, "0.5");
    // The sleeper ends while the test is blocked waiting for the updater, so it stays a zombie
    // until EndedStatus() collects it. The updater must count such a process as ended.
    Result result = Run({target_.string(), newFile_.string()});
    ExpectReplaced(result);
    std::optional<int> status = EndedStatus(running);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(ReplaceTest, ADecoyNamedLikeTheTargetSurvivesTheForcedEnd) {
    fs::create_directory(root_ / "elsewhere");
    const fs::path decoy = root_ / "elsewhere" / UniqueName();
    pid_t target = StartSleeper(target_, "60");
    pid_t other = StartSleeper(decoy, "60");
    Result result = Run({target_.string(), newFile_.string()}, kShortWaitUpdater);
    // Taken before any cleanup, as the kill below would end the decoy anyway. Both sleepers are
    // dealt with before the first check because a failing ASSERT returns at once and would leave
    // them running.
    const bool decoySurvived = StillRunning(other);
    std::optional<int> status = EndedStatus(target);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ExpectReplaced(result);
    ASSERT_TRUE(status) << "the target was left running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(decoySurvived);
}

TEST_F(ReplaceTest, OnlyTheTargetFileItselfAndTheUserCount) {
    struct Case {
        std::string label;
        fs::path exe;
        std::optional<uid_t> user;
    };
    const uid_t nobody = 65534;
    fs::create_directory(root_ / "elsewhere");
    // The first case catches a comparison that only looks at how the name begins, the second one
    // that looks at the name without its folder.
    std::vector<Case> cases = {
        {"longer name", work_ / (UniqueName() + "-helper"), std::nullopt},
        {"the same name in another folder", root_ / "elsewhere" / UniqueName(), std::nullopt},
    };
    // Only root can start a process as another user, so without root this case is left out and the
    // test still passes.
    if (geteuid() == 0) {
        // The other user needs to reach and run the copy.
        fs::permissions(root_, fs::perms(0755));
        fs::permissions(work_, fs::perms(0755));
        cases.push_back({"other user", work_ / "download" / UniqueName(), nobody});
        fs::permissions(work_ / "download", fs::perms(0755));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pid_t other = StartSleeper(c.exe, "60", c.user);
        WriteFile(newFile_, "new program");
        Result result = Run({target_.string(), newFile_.string()}, kLongLookUpdater);
        const bool otherStillRuns = StillRunning(other);
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        fs::remove(c.exe);
        ExpectReplaced(result);
        // Had the other process counted as the target, the updater would have paused before
        // looking again and passed this limit.
        EXPECT_LT(result.elapsed, kOneLook);
        EXPECT_TRUE(otherStillRuns);
    }
}

}  // namespace
