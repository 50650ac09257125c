// The temporary names that outputs are made under, the removal of what killed runs left, and the
// rename that puts an output in place.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ffmpeg/PartFile.h"
#include "platform/process_list.h"
#include "tests/support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// The id of a process that has ended (and been collected): no process has it now.
int EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(PartFile, HiddenBesideTheFinalNameWithItsExtension) {
    struct Row {
        const char* final;
        const char* part;
    } rows[] = {
        {"/out/output.mp4", "/out/.output.part-42.mp4"},
        {"/out/a.b.mp4", "/out/.a.b.part-42.mp4"},
        {"/out/clip.mkv", "/out/.clip.part-42.mkv"},
        {"/out/no extension", "/out/.no extension.part-42"},
        {"rel/x.mp4", "rel/.x.part-42.mp4"},
    };
    for (const auto& row : rows) EXPECT_EQ(PartPathOf(row.final, 42), row.part) << row.final;
    EXPECT_EQ(PartPath("/out/output.mp4"), PartPathOf("/out/output.mp4", getpid()));
}

TEST(PartFile, LeftoversOfEndedRunsGoAndNothingElse) {
    TempFolder dir("leftovers");
    const std::string final = dir / "output.mp4";
    const int ended = EndedProcessId();
    const std::string gone = PartPathOf(final, ended);
    struct Row {
        const char* name;
        std::string path;
        bool stays;
    } rows[] = {
        {"the final file", final, true},
        {"a leftover of an ended run", gone, false},
        {"the part of a process that runs (init)", PartPathOf(final, 1), true},
        {"this process's own part", PartPath(final), true},
        {"another output's leftover", PartPathOf(dir / "other.mp4", ended), true},
        {"another extension", PartPathOf(dir / "output.mkv", ended), true},
        {"no process id", dir / ".output.part-.mp4", true},
        {"not only digits", dir / ".output.part-12x.mp4", true},
        {"not hidden", dir / "output.part-" + std::to_string(ended) + ".mp4", true},
    };
    for (const auto& row : rows) WriteFile(row.path, row.name);
    // Named like a leftover, but no regular file: a folder, and a link to a file elsewhere.
    TempFolder elsewhere("elsewhere");
    WriteFile(elsewhere / "target", "not ours to remove");
    const int ended2 = EndedProcessId(), ended3 = EndedProcessId();
    fs::create_directory(PartPathOf(final, ended2));
    fs::create_symlink(elsewhere / "target", PartPathOf(final, ended3));

    RemoveLeftoverParts(final);
    for (const auto& row : rows) EXPECT_EQ(fs::exists(row.path), row.stays) << row.name;
    EXPECT_TRUE(fs::is_directory(PartPathOf(final, ended2)));
    EXPECT_TRUE(fs::is_symlink(PartPathOf(final, ended3)));
    EXPECT_EQ(ReadFile(elsewhere / "target"), "not ours to remove");
}

TEST(PartFile, PlacedReplacesTheFinalFileDroppedLeavesIt) {
    TempFolder dir("place");
    const std::string final = dir / "output.mp4";
    WriteFile(final, "before");
    WriteFile(PartPath(final), "made");
    DropPart(final);
    EXPECT_FALSE(fs::exists(PartPath(final)));
    EXPECT_EQ(ReadFile(final), "before");

    WriteFile(PartPath(final), "made");
    ASSERT_TRUE(PlacePart(final));
    EXPECT_FALSE(fs::exists(PartPath(final)));
    EXPECT_EQ(ReadFile(final), "made");

    // A folder in the final file's way: the made file cannot take its name, and says why.
    const std::string blocked = dir / "blocked.mp4";
    fs::create_directories(fs::path(blocked) / "inside");
    WriteFile(PartPath(blocked), "made");
    Result<void> placed = PlacePart(blocked);
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.Error().find(blocked), std::string::npos) << placed.Error();
}

}  // namespace
}  // namespace velmora
