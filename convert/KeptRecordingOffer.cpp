/*
 * Offers the live recordings left in an output folder to the user, one question at a time. Look
 * searches on the worker's thread and reports the list back, so the questions and the save run on
 * the owner's thread. The first Yes ends the loop, because the converter takes one action at a
 * time.
 */
#include "convert/KeptRecordingOffer.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "ffmpeg/FFmpegProgress.h"

namespace velmora {

namespace fs = std::filesystem;

std::string KeptRecordingName(const playlist::KeptRecording& kept) {
    std::error_code error;
    // Only the folder's age is carried over, so the two clocks may count from different epochs:
    // changed 60 seconds ago gives the system clock's now less 60 seconds.
    const fs::file_time_type changed = fs::last_write_time(kept.folder, error);
    // The file clock's time as the system clock's.
    const auto when = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          changed - fs::file_time_type::clock::now());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    std::strftime(name, sizeof name, "recording-%Y%m%d-%H%M%S.mp4", &local);
    return name;
}

std::string KeptRecordingQuestion(const playlist::KeptRecording& kept, const std::string& outPath) {
    return "A live recording was kept when Velmora last ended:\r\n" + kept.address +
           "\r\nKept: " + ClockText(std::lround(kept.seconds)) + " (" +
           std::to_string(kept.segments) + " segments)\r\nSave it as " + outPath + "?";
}

void KeptRecordingOffer::Look(const std::string& outputDir) {
    // An empty folder returns before looked_ is set, so a later call that names one still
    // searches.
    if (looked_ || outputDir.empty()) return;
    looked_ = true;
    worker_.Run([this, outputDir] {
        std::vector<playlist::KeptRecording> found = playlist::FindKeptRecordings(outputDir);
        worker_.Report([this, found] { Ask(found); });
    });
}

void KeptRecordingOffer::Ask(const std::vector<playlist::KeptRecording>& found) {
    for (const playlist::KeptRecording& kept : found) {
        const std::string outPath =
            (fs::path(kept.folder).parent_path() / KeptRecordingName(kept)).string();
        MessageRequest question{MsgKind::Confirmation, KeptRecordingQuestion(kept, outPath),
                                kYes | kNo};
        // Any answer but Yes leaves the recording untouched and moves on.
        if (dialogs_.ShowMessage(question) == kYes)
            return converter_.SaveKeptRecording(kept, outPath);
    }
}

}  // namespace velmora
