#pragma once
// What the tests of the main window's logic share: a fake ffmpeg, a fake view, and the fixtures
// of a single conversion and of local playlists with the real ffmpeg.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "convert/Converter.h"
#include "core/Text.h"
#include "core/Version.h"
#include "ffmpeg/PartFile.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/convert/FakeView.h"
#include "tests/playlist/PlaylistMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"

namespace velmora {

namespace fs = std::filesystem;

using test::FakeFFmpeg;
using test::FakeView;
using test::Listing;
using test::NoFFmpeg;
using test::ReadFile;
using test::RecordingDialogs;
using test::TempFolder;
using test::WriteFile;

// The names of the folders in `root` in the order the file system lists them: the order of a
// batch's items.
inline std::vector<std::string> Listed(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    return names;
}

// The lines of a batch's box after "Failed:", each failed item's.
inline std::vector<std::string> FailedLines(const std::string& box) {
    std::vector<std::string> lines;
    std::size_t at = box.find("\r\nFailed:");
    if (at == std::string::npos) return lines;
    for (at += 9; at < box.size();) {
        std::size_t start = at + 2, end = box.find("\r\n", start);
        lines.push_back(box.substr(start, end - start));
        at = end == std::string::npos ? box.size() : end;
    }
    return lines;
}

// One conversion action with a fake ffmpeg.
class SingleConversion : public ::testing::Test {
protected:
    void SetUp() override { view_.output = out_.Path().string(); }
    void Convert(const std::string& input) {
        view_.input = input;
        converter_.BtnConvertClick();
        EXPECT_TRUE(test::RunToEnd(queue_, converter_));
    }
    const MessageRequest& OnlyBox() {
        EXPECT_EQ(dialogs_.boxes.size(), 1u);
        static const MessageRequest none;
        return dialogs_.boxes.empty() ? none : dialogs_.boxes.back();
    }

    FakeFFmpeg ffmpeg_;
    TempFolder in_{"in dir"};
    TempFolder out_{"out dir"};
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

// Local playlists and batches with the real ffmpeg.
class LocalPlaylists : public ::testing::Test {
protected:
    // A copy of the sample TS playlist's folder as `name`/local.m3u8 under the root, without
    // `remove`.
    void Item(const std::string& name, const std::string& remove = "") {
        fs::copy(test::SampleHls().root / "ts", root_.Path() / name);
        fs::rename(root_.Path() / name / "index.m3u8", root_.Path() / name / "local.m3u8");
        if (!remove.empty()) fs::remove(root_.Path() / name / remove);
    }

    test::RealFFmpegOnPath ffmpeg_;
    TempFolder root_{"local root"};
    TempFolder out_{"local out"};
    FakeView view_;
    RecordingDialogs dialogs_;
    test::EventQueue queue_;
    Converter converter_{view_, dialogs_, queue_.Poster()};
};

}  // namespace velmora
