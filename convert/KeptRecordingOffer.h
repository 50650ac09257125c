#pragma once
// At start, a live recording that a process left in a mirror folder of the output folder
// without saving it (killed, or a crash) is offered back: a question names its address and the
// length kept, and Yes saves it as an MP4 of its own name beside the others.

#include <string>
#include <vector>

#include "convert/Converter.h"
#include "core/Worker.h"
#include "platform/dialogs.h"
#include "playlist/KeptRecordings.h"

namespace velmora {

// The name a kept recording is saved under: "recording-YYYYMMDD-HHMMSS.mp4", the local time of
// its folder's last change, when the recording was left.
std::string KeptRecordingName(const playlist::KeptRecording& kept);
// The question: "A live recording was kept when Velmora last ended:\r\nADDRESS\r\nKept: 0:19
// (19 segments)\r\nSave it as PATH?"
std::string KeptRecordingQuestion(const playlist::KeptRecording& kept, const std::string& outPath);

class KeptRecordingOffer {
public:
    KeptRecordingOffer(Dialogs& dialogs, Post post, Converter& converter)
        : dialogs_(dialogs), worker_(std::move(post)), converter_(converter) {}

    // Looks for kept recordings in `outputDir` on a thread of its own, once a process; on the
    // owner's thread, asks about each in turn until one is to be saved, and has the converter
    // save that one. Those left are offered again at the next start.
    void Look(const std::string& outputDir);

private:
    void Ask(const std::vector<playlist::KeptRecording>& found);

    Dialogs& dialogs_;
    Worker worker_;
    Converter& converter_;
    bool looked_ = false;
};

}  // namespace velmora
