#pragma once
// The main window's logic, free of widgets: single conversion, batch conversion, the handlers of
// the boxes and pickers, and the enabled state of Convert and Batch. The window reaches it
// through MainView.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/ConvertTexts.h"
#include "convert/MainView.h"
#include "convert/RemoteConversion.h"
#include "convert/RunOutcome.h"
#include "core/Action.h"
#include "core/RequestOptions.h"
#include "ffmpeg/FFmpegScheduler.h"
#include "platform/dialogs.h"
#include "playlist/KeptRecordings.h"
#include "playlist/Mirror.h"
#include "playlist/Tracks.h"

namespace velmora {

// Pure rules of the inputs.
bool IsRemoteInput(const std::string& input);
bool IsPlaylistInput(const std::string& input);
std::string OutputNameFor(const std::string& input);

// The user's documents folder; else $HOME; else the program folder.
std::string DocumentsDir();

// "local.m3u8" in `dir` when it is a file; else the first "local.*" entry listed, unless that is
// a folder. Empty when there is none.
std::string FindLocalFile(const std::string& dir);

struct ButtonStates {
    bool convert = false;
    bool batch = false;
};
ButtonStates ComputeButtons(const std::string& input, const std::string& root, bool ffmpegFound);

class BatchConversion;

class Converter {
public:
    using Done = RunDone;

    // `post` runs a call later on the thread that owns the converter (the UI thread): the runs
    // report their progress and their end through it.
    Converter(MainView& view, Dialogs& dialogs, Post post);
    // A run still going is stopped and waited for.
    ~Converter();

    // The Convert and Batch Convert actions. Each starts its first run and returns; the event
    // loop carries it on from the runs' ends. A click while an action runs is refused with
    // kBusyStatus.
    void BtnConvertClick();
    void BtnBatchClick();
    // Reads the tracks of the master playlist at the input's address (on a thread of its own)
    // and lets the user choose among them for the next Convert.
    void BtnTracksClick();
    bool Busy() const { return action_.Running(); }
    // Refuses a click while an action runs, saying kBusyStatus; true when it did. The window's
    // own buttons that must wait for the action ask it too.
    bool Refused();
    // How many batch items are converted side by side (at least one); by default one for each
    // core, at most four.
    void SetParallelItems(int items);
    // The certificate authorities that every https request of a conversion is checked against,
    // ffmpeg's and the downloader's alike: the system's store (tests give their own CA's file).
    void SetTrustedCertificates(const std::string& caFile) {
        remote_.SetTrustedCertificates(caFile);
    }

    // The boxes and pickers; the pickers are refused while an action runs, and the input box
    // leaves the status line to the running action.
    void EdtInputChange();
    void BtnBrowseClick();
    void BtnOutputClick();
    void BtnRootClick();
    // Enables Convert and Batch where they can work; says so when there is no ffmpeg.
    void UpdateButtons();

    // Converts one input into `outFile`: stream copy first in fast mode, re-encode when that
    // fails. The code is that of the last ffmpeg run, kNoFFmpeg when there is no ffmpeg. A
    // playlist is checked before and after: a local one naming a file that is not there is not
    // run (kIncomplete), and a run after which ffmpeg reports a part it left out fails with its
    // own code, or kIncomplete when that was 0; a copy that failed so is not re-encoded. A run
    // that Stop ended gives kStopped. ffmpeg writes under a temporary name (ffmpeg/PartFile.h),
    // which the MP4 leaves for `outFile` once it has ended well or whole with a gap; any other
    // run removes it and leaves `outFile` as it was (kNotPlaced when the rename fails). `done`
    // gets the outcome later, on the owner's thread.
    // `audio`, when given, are the input's audio streams to take, in order, with their tags;
    // `subtitles` the WebVTT files to add as text tracks.
    void ConvertFile(const std::string& inFile, const std::string& outFile, Done done,
                     const std::vector<AudioTag>& audio = {},
                     const std::vector<SubtitleTag>& subtitles = {});
    // Fetches a remote playlist into one MPEG-TS file: mirrors it (on a thread of its own) into
    // the folder of `saveTo` and runs the fetch template on the local playlist, or on the
    // address when the mirror leaves it to ffmpeg. The code is ffmpeg's, kNoFFmpeg without it;
    // a download that could not have every file, or a run in which ffmpeg left a part out, fails
    // with ffmpeg's code, or kIncomplete when that was 0. The mirror stays for the next try; the
    // single conversion deletes it once the conversion has succeeded. Stop ends it with
    // kStopped, keeping what has arrived; a live playlist is recorded until Stop (or its end),
    // and that Stop ends the recording, whose TS is then made as of a whole playlist.
    void DownloadStream(const std::string& url, const std::string& saveTo, Done done);
    // Asks the running action to end: the download ends, ffmpeg is asked to quit (then
    // terminated, then killed), and the action reports "Stopped". Nothing while none runs.
    void Stop();
    // Saves a recording kept from an earlier run (playlist/KeptRecordings.h) as `outPath`, an
    // action of its own: "Saving the recording...", then a conversion's status and box; its
    // mirror goes once it is saved. Refused with kBusyStatus while an action runs.
    void SaveKeptRecording(const playlist::KeptRecording& kept, const std::string& outPath);

private:
    // A batch item's run: an ffmpeg of its own and its place in the batch.
    using Lane = FFmpegLane;
    // Begins an action and ends it when it has nothing more to run.
    void RunAction(void (Converter::*action)());
    void EndAction();
    // `then`, run from the event loop: an unexpected error ends the action with its text as
    // status and box.
    Done Guarded(Done then);
    // Hands `outcome` to `done` from the event loop, never from inside the caller.
    void Finish(const Done& done, RunOutcome outcome);
    // Runs ffmpeg with its progress on the bar, on a batch item's lane or else the action's own;
    // what a playlist run left out is read from its error output (request.scanSegments).
    void Run(FFmpegRequest request, Done done, Lane* lane = nullptr);
    void ShowStep(double fraction, const std::string& figures);
    void ConvertFileOn(Lane* lane, const std::string& inFile, const std::string& outFile, Done done,
                       const std::vector<AudioTag>& audio,
                       const std::vector<SubtitleTag>& subtitles);
    // The local conversion that a remote one hands its downloaded TS to.
    void ConvertLocal(const LocalConversion& conversion, Done done);
    void ConvertSingle();
    void ReadTracks();
    // The end of a single conversion: "Stopped", or the outcome in status and box.
    void FinishConversion(const std::string& outPath, const RunOutcome& outcome);
    // Shows the end of a single conversion and ends the action.
    void ShowEnd(const ConversionEnd& end);
    void ConvertBatch();
    bool SettleOutputFolder(std::string& folder);
    void Box(MsgKind kind, const std::string& text);

    MainView& view_;
    Dialogs& dialogs_;
    Post post_;
    Action action_;
    BarStep step_;
    FFmpegRunner ffmpeg_;
    std::unique_ptr<BatchConversion> batch_;
    RemoteConversion remote_;
};

}  // namespace velmora
