#pragma once
// The conversion of a remote playlist into an MP4, in the order it runs: the request headers and
// the tracks it takes, the removal of stale mirrors, the download (a mirror of the playlist, else
// ffmpeg on the address, a live playlist recorded until Stop), then the MP4: made as a plain
// MPEG-TS stream arrives, else from the whole mirror in one pass, else the TS's way (the fetch into
// the TS and its local conversion). It ends once, with what the window shows.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/ConvertTexts.h"
#include "convert/MainView.h"
#include "convert/RunOutcome.h"
#include "core/Action.h"
#include "core/RequestOptions.h"
#include "core/Worker.h"
#include "ffmpeg/FFmpegRun.h"
#include "ffmpeg/FFmpegTool.h"
#include "playlist/Mirror.h"

namespace velmora {

// A local file to convert into an MP4, with its progress on a part of the bar.
struct LocalConversion {
    std::string inFile;
    std::string outFile;
    BarStep bar{};
    // The input's audio streams to take, in order, with their tags; the WebVTT files to add.
    std::vector<AudioTag> audio{};
    std::vector<SubtitleTag> subtitles{};
};

// How a single conversion ends, as the window shows it before the action ends.
struct ConversionEnd {
    std::string status;
    std::optional<BoxText> box{};
    bool barFull = false;  // the bar is filled once the box is closed
};

class RemoteConversion {
public:
    using Done = std::function<void(const RunOutcome&)>;
    using ConvertLocal = std::function<void(const LocalConversion&, Done)>;
    using Ended = std::function<void(const ConversionEnd&)>;

    // `post` runs a call later on the owner's thread; `action` is the running action (its stop
    // flag, its steps); `convertLocal` converts the downloaded TS as a local file is converted.
    RemoteConversion(MainView& view, Post post, Action& action, ConvertLocal convertLocal);

    // See Converter::SetTrustedCertificates.
    void SetTrustedCertificates(const std::string& caFile) { caFile_ = caFile; }

    // Converts the playlist at `input` into `outPath`, downloading into `folder`; `ended` gets
    // its end on the owner's thread. With an end of the request headers, the action ends.
    void Convert(const std::string& input, const std::string& folder, const std::string& outPath,
                 Ended ended);
    // See Converter::DownloadStream.
    void DownloadStream(const std::string& url, const std::string& saveTo, Done done);
    // Reads the tracks of the master playlist at `input` on the download worker and lets the
    // user choose among them; `ended` ends the action before the choice is shown.
    void ReadTracks(const std::string& input, Ended ended);
    // Said before the action's stop flag turns: a live recording's Stop saves it.
    void Stop();
    // Removes the stale mirrors of `folder` (playlist::RemoveStaleMirrors) and, with `own`, the
    // mirror of `url`, on a thread of its own: one of many thousand files takes seconds, which
    // the window does not wait for, nor for an earlier removal still under way.
    void CleanMirrors(const std::string& folder, const std::string& url, bool own);

private:
    // The conversion that reads the download's segments as they land, while it runs.
    struct Following {
        std::shared_ptr<playlist::SegmentFeed> feed;
        std::optional<RunOutcome> end;  // once it has ended
        Done then;                      // set once the download has ended
        double downloaded = 0, converted = 0;
        std::string downloadText, convertText;
    };
    // The conversion under way: its addresses and files, and the end it reports.
    struct Job {
        std::string input, tsPath, outPath;
        Ended ended;
    };
    // The segments of a remote playlist handed to the conversion as they land, and the
    // playlist's length.
    using Follow = std::function<void(std::shared_ptr<playlist::SegmentFeed>,
                                      const playlist::PlaylistLength&)>;
    using Mirrored = std::function<void(const playlist::MirrorResult&)>;

    // Makes headers_ from the view's request options for the address `input`; the end that
    // refuses them when they cannot be used.
    std::optional<ConversionEnd> TakeRequestHeaders(const std::string& input);
    void ShowTracks(const std::string& input, const Result<playlist::Playlist>& read,
                    const Ended& ended);
    // Mirrors `url` into the folder of `saveTo` on the download worker, its figures on the bar;
    // `then` gets the result on the owner's thread, after a recording has been taken as ended.
    // With `follow`, a playlist that is one plain MPEG-TS stream is handed to it as it arrives
    // (on the owner's thread, before `then`).
    void Mirror(const std::string& url, const std::string& saveTo, Mirrored then,
                Follow follow = {});
    playlist::MirrorRequest MirrorRequestFor(const std::string& url, const std::string& saveTo,
                                             const Follow& follow);
    // Shows the download's figures: on the bar, or as a live recording's.
    void ShowDownload(const playlist::MirrorProgress& progress);
    void ShowRecording(const playlist::MirrorProgress& progress);
    // The MP4 made from the segments of `feed` while the download goes on; its end waits for the
    // download's (AfterFollowing).
    void FollowDownload(std::shared_ptr<playlist::SegmentFeed> feed,
                        const playlist::PlaylistLength& length);
    // After a download that a pass followed: its MP4 when whole, else `afterMirror`.
    void AfterFollowed(const playlist::MirrorResult& mirror, const Mirrored& afterMirror);
    // Hands the end of the following pass to `next` once the download and the pass have both
    // ended.
    void AfterFollowing(Done next);
    // The bar while a pass follows the download: the transfers fill their share and the
    // conversion the rest, each as far as it has come.
    void ShowFollowing();
    // After the mirror: the MP4 in one pass from a whole mirror in fast mode, else the TS's way.
    void AfterMirrored(const playlist::MirrorResult& mirror, const Done& afterFetch);
    // Finds ffmpeg as it starts; without it takes `viaTs`.
    void RemuxMirror(const playlist::MirrorResult& mirror, std::function<void()> viaTs);
    // The end of a pass that made the MP4 from a whole download: checked against the playlist's
    // length, then a success, a stop, or `otherwise` after a failure (its MP4 removed).
    Done OnePassEnd(const RunOutcome& fetched, std::function<void()> otherwise);
    // The fetch into the TS after the mirror; finds ffmpeg as it starts, kNoFFmpeg without it.
    void AfterMirror(const std::string& url, const std::string& ts,
                     const playlist::MirrorResult& mirror, const Done& done);
    void FetchAddress(const std::string& url, const std::string& ts, const std::string& ffmpeg,
                      const playlist::MirrorResult& mirror, const Done& done);
    // The TS's way after the fetch: a failed download, a stop, or the TS's conversion.
    void AfterFetch(const RunOutcome& fetched, TsWrite ts);
    void AfterDownload(const RunOutcome& fetched);
    // The end of a remote conversion's MP4: a stop, a failure (`failed`), or the success that
    // removes the TS and the mirror and says so.
    Done WhenConverted(const RunOutcome& fetched, Done failed);
    void DownloadFailed(const RunOutcome& fetched, TsWrite ts);
    void ConversionFailed(const RunOutcome& converted);
    // The end of a remote conversion that Stop ended, or of a recording stopped before it held
    // anything: the status says what is kept.
    void Stopped(const RunOutcome& outcome);
    void End(const ConversionEnd& end);
    // Runs ffmpeg with its progress on the bar, or beside the download's while a pass follows it.
    void Run(FFmpegRequest request, Done done);
    void ShowStep(double fraction, const std::string& figures);
    Done Guarded(Done then) { return action_.Guard(std::move(then)); }
    // The mirror of the running conversion beside its TS, and its size; nullopt when none.
    std::optional<KeptFolder> KeptMirror() const;

    MainView& view_;
    Post post_;
    Action& action_;
    ConvertLocal convertLocal_;
    std::string caFile_;             // see SetTrustedCertificates
    RequestHeaders headers_;         // those of the running remote conversion
    playlist::TrackRequest tracks_;  // the tracks it takes from a master
    Job job_;
    BarStep step_;
    bool recordingShown_ = false;  // the status says that a live recording runs
    std::optional<Following> following_;
    bool cleaning_ = false;  // cleanup_ works; a start of a Convert then leaves it alone
    // Removals asked for while cleanup_ works, in order; each starts once the one before ends.
    std::vector<std::function<void()>> waitingCleans_;
    FFmpegRunner ffmpeg_;  // the fetch into the TS, and the passes that make the MP4 at once
    Worker download_;      // the mirror of a remote playlist
    Worker cleanup_;       // the removal of mirrors that are no longer needed
};

}  // namespace velmora
