#pragma once
// The main window's logic, free of widgets: single conversion, batch conversion, the handlers of
// the boxes and pickers, and the enabled state of Convert and Batch. The window reaches it
// through MainView.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/ConvertTexts.h"
#include "convert/RunOutcome.h"
#include "core/RequestOptions.h"
#include "core/Worker.h"
#include "ffmpeg/FFmpegLanes.h"
#include "platform/dialogs.h"
#include "playlist/Mirror.h"
#include "playlist/Tracks.h"

namespace velmora {

// A choice of the tracks of a master playlist, and the address it was made for.
struct AddressTracks {
    std::string address;
    playlist::TrackRequest tracks{};
};
// The tracks a remote conversion of `address` takes: those chosen for it, else the automatic
// choice.
playlist::TrackRequest TracksFor(const AddressTracks& chosen, const std::string& address);

// What the actions read from and write to the main window.
class MainView {
public:
    virtual ~MainView() = default;
    virtual std::string InputText() const = 0;
    // Puts a path into the input or root box; the box's change handler runs.
    virtual void SetInputText(const std::string& text) = 0;
    virtual std::string OutputText() const = 0;
    virtual void SetOutputText(const std::string& folder) = 0;
    virtual std::string RootText() const = 0;
    virtual void SetRootText(const std::string& text) = 0;
    virtual bool FastMode() const = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetConvertCaption(const std::string& caption) = 0;
    virtual void SetButtonsEnabled(bool convert, bool batch) = 0;
    virtual void SetProgressMax(int max) = 0;
    // Between 0 and the maximum; a fraction shows how far the running item has come.
    virtual void SetProgressPosition(double position) = 0;
    // The bar moves without a position (ffmpeg has started but given no figure yet) until the
    // next position is set or the action ends.
    virtual void SetProgressBusy() = 0;
    // The running step's figures ("42% - 1:23 left - 3.1x"), shown on the progress bar and in
    // the window title; empty once the action has ended.
    virtual void SetProgressText(const std::string& text) = 0;
    // An action has begun (true) or ended (false): Stop works only in between.
    virtual void SetRunning(bool running) = 0;
    // How the download of a remote playlist goes: called on the owner's thread while it runs, at
    // most every 100 ms and once at its end. The window shows nothing of it unless it says so.
    virtual void SetDownloadProgress(const playlist::MirrorProgress&) {}
    // What every request of a remote conversion carries besides the address (headers, cookies).
    virtual RequestOptions Requests() const { return {}; }
    // The variant, audio and subtitle tracks chosen of a master playlist, and for which address.
    virtual AddressTracks Tracks() const { return {}; }
    virtual void SetTracks(const AddressTracks&) {}
    // Shows the variants, audio and subtitle renditions of `master`, `current` chosen; the user's
    // choice, or nothing when the user cancelled.
    virtual std::optional<playlist::TrackRequest> ChooseTracks(
        const playlist::Playlist& /*master*/, const playlist::TrackRequest& /*current*/) {
        return std::nullopt;
    }
};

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

class Converter {
public:
    using Done = std::function<void(const RunOutcome&)>;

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
    bool Busy() const { return busy_; }
    // How many batch items are converted side by side (at least one); by default one for each
    // core, at most four.
    void SetParallelItems(int items);
    // The certificate authorities that every https request of a conversion is checked against,
    // ffmpeg's and the downloader's alike: the system's store (tests give their own CA's file).
    void SetTrustedCertificates(const std::string& caFile) { caFile_ = caFile; }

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

private:
    // The part of the progress bar that the running step fills, in the bar's units, and the
    // words before its figures.
    struct Step {
        double from = 0;
        double to = 0;
        std::string label;
    };
    // A batch item's run: an ffmpeg of its own, how far its item has come, its label "2/3: ".
    using Lane = FFmpegLane;
    // A batch item that failed: its number, its code and what says why (may be empty).
    struct FailedItem {
        int number = 0;
        int code = 0;
        std::string cause;
    };
    // The batch under way.
    struct Batch {
        std::string outDir;
        std::vector<std::string> folders;  // the root's entries, in the order listed
        std::size_t next = 0;
        int total = 0;
        int current = 0;  // the number of the item that started last
        int ended = 0;
        int succeeded = 0;
        bool stopped = false;
        const Lane* newest = nullptr;      // whose figures the bar shows
        std::vector<std::string> names{};  // of the items started, by number from 1
        std::vector<FailedItem> failed{};  // in the order the items ended
    };
    // Refuses a click while an action runs; true when it did.
    bool Refused();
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
    void ShowItem(Lane& lane, double fraction, const std::string& figures);
    void ConvertFileOn(Lane* lane, const std::string& inFile, const std::string& outFile, Done done,
                       const std::vector<AudioTag>& audio,
                       const std::vector<SubtitleTag>& subtitles);
    void ConvertSingle();
    // Makes headers_ from the view's request options for the address `input`; false, with
    // status and box, when they cannot be used.
    bool TakeRequestHeaders(const std::string& input);
    void ReadTracks();
    void ShowTracks(const std::string& input, const Result<playlist::Playlist>& read);
    void ConvertRemote(const std::string& input, const std::string& folder,
                       const std::string& outPath);
    void AfterDownload(const std::string& input, const std::string& tsPath,
                       const std::string& outPath, const RunOutcome& fetched);
    void DownloadFailed(const std::string& input, const std::string& tsPath,
                        const RunOutcome& fetched, TsWrite ts);
    void RemoteConversionFailed(const std::string& input, const std::string& tsPath,
                                const std::string& outPath, const RunOutcome& converted);
    // `remote`: the conversion of a download. `leftOut`: the box's line on the tracks of a master
    // that the conversion did not take.
    void FinishConversion(const std::string& outPath, const RunOutcome& outcome, bool remote,
                          const std::string& leftOut = {});
    // The end of a remote conversion that Stop ended, or of a recording stopped before it held
    // anything: the status says what is kept.
    void RemoteStopped(const std::string& input, const std::string& tsPath,
                       const RunOutcome& outcome);
    // Removes the stale mirrors of `folder` (playlist::RemoveStaleMirrors) and, with `own`, the
    // mirror of `url`, on a thread of its own: one of many thousand files takes seconds, which
    // the window does not wait for, nor for an earlier removal still under way.
    void CleanMirrors(const std::string& folder, const std::string& url, bool own);
    // Shows a live recording's figures on the bar, and says in the status how it ends.
    void ShowRecording(const playlist::MirrorProgress& progress);
    // The segments of a remote playlist handed to the conversion as they land, and the
    // playlist's length.
    using Follow = std::function<void(std::shared_ptr<playlist::SegmentFeed>,
                                      const playlist::PlaylistLength&)>;
    // Mirrors `url` into the folder of `saveTo` on the download worker, its figures on the bar;
    // `then` gets the result on the owner's thread, after a recording has been taken as ended.
    // With `follow`, a playlist that is one plain MPEG-TS stream is handed to it as it arrives
    // (on the owner's thread, before `then`).
    void Mirror(const std::string& url, const std::string& saveTo,
                std::function<void(const playlist::MirrorResult&)> then, Follow follow = {});
    // The MP4 made from the segments of `feed` while the download goes on; its end waits for the
    // download's (AfterFollowing).
    void FollowDownload(const std::string& outPath, std::shared_ptr<playlist::SegmentFeed> feed,
                        const playlist::PlaylistLength& length);
    // Hands the end of the following pass to `next` once the download and the pass have both
    // ended.
    void AfterFollowing(Done next);
    // The bar while a pass follows the download: the transfers fill their share and the
    // conversion the rest, each as far as it has come.
    void ShowFollowing();
    // Finds ffmpeg as it starts; without it takes `viaTs`.
    void RemuxMirror(const std::string& input, const std::string& tsPath,
                     const std::string& outPath, const playlist::MirrorResult& mirror,
                     std::function<void()> viaTs);
    // The end of a pass that made the MP4 from a whole download: checked against the playlist's
    // length, then a success, a stop, or `otherwise` after a failure (its MP4 removed).
    Done OnePassEnd(const std::string& input, const std::string& tsPath, const std::string& outPath,
                    const RunOutcome& fetched, std::function<void()> otherwise);
    // The end of a remote conversion's MP4: a stop, a failure (`failed`), or the success that
    // removes the TS and the mirror and says so.
    Done WhenConverted(const std::string& input, const std::string& tsPath,
                       const std::string& outPath, const RunOutcome& fetched, Done failed);
    // The fetch into the TS after the mirror; finds ffmpeg as it starts, kNoFFmpeg without it.
    void AfterMirror(const std::string& url, const std::string& ts,
                     const playlist::MirrorResult& mirror, const Done& done);
    void ConvertBatch();
    // Starts the next items on the free lanes; ends the batch when nothing runs or waits.
    void StartItems();
    void StartItem(Lane& lane, const std::string& local);
    void FinishBatch();
    // The box's lines on the failed items, in the items' order; a long list ends "and N more".
    std::string FailedItemsText() const;
    // The folder name of the batch item `number`.
    const std::string& ItemName(int number) const;
    bool SettleOutputFolder(std::string& folder);
    void Box(MsgKind kind, const std::string& text);

    MainView& view_;
    Dialogs& dialogs_;
    Post post_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
    Step step_;
    Batch batch_;
    FFmpegRunner ffmpeg_;
    FFmpegLanes lanes_;              // a batch's
    RequestHeaders headers_;         // those of the running remote conversion
    std::string caFile_;             // see SetTrustedCertificates
    playlist::TrackRequest tracks_;  // the tracks it takes from a master
    Worker download_;                // the mirror of a remote playlist
    Worker cleanup_;                 // the removal of mirrors that are no longer needed
    bool cleaning_ = false;          // cleanup_ works; a start of a Convert then leaves it alone
    // Removals asked for while cleanup_ works, in order; each starts once the one before ends.
    std::vector<std::function<void()>> waitingCleans_;
    bool recordingShown_ = false;  // the status says that a live recording runs
    // The conversion that reads the download's segments as they land, while it runs.
    struct Following {
        std::shared_ptr<playlist::SegmentFeed> feed;
        std::optional<RunOutcome> end;  // once it has ended
        Done then;                      // set once the download has ended
        double downloaded = 0, converted = 0;
        std::string downloadText, convertText;
    };
    std::optional<Following> following_;
};

}  // namespace velmora
