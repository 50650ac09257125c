#include "convert/RemoteConversion.h"

#include <filesystem>
#include <system_error>

#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/PartFile.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

// Of a remote conversion's bar, the download fills the first half: its transfers the first
// four fifths of that, the fetch template on the local playlist the rest. A whole mirror made
// into the MP4 in one pass fills the bar from the transfers' end.
constexpr double kDownloadShare = 50;
constexpr double kTransferShare = 0.8;

// The folder that holds the mirror of a download: that of its TS file.
std::string MirrorParent(const std::string& ts) { return fs::path(ts).parent_path().string(); }

// When `path` was last written; nullopt when it is no file.
std::optional<fs::file_time_type> LastWrite(const std::string& path) {
    std::error_code ec;
    fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec || !fs::is_regular_file(path, ec)) return std::nullopt;
    return time;
}

// What a download did to the TS `path`, which was last written at `before` when it began.
TsWrite TsWritten(const std::string& path, const std::optional<fs::file_time_type>& before) {
    std::error_code ec;
    std::optional<fs::file_time_type> now = LastWrite(path);
    if (!now || now == before) return TsWrite::None;
    return fs::file_size(path, ec) > 0 ? TsWrite::Partial : TsWrite::Empty;
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A fetch into the TS file, read for the segments it leaves out. Stopped, it is asked to quit, so
// that the TS it leaves is whole.
FFmpegRequest FetchRequest(Command command) {
    FFmpegRequest request{std::move(command)};
    request.scanSegments = true;
    return request;
}

// `outcome` with what a download's mirror found out.
RunOutcome WithDownloadFacts(RunOutcome outcome, const playlist::MirrorResult& mirror) {
    outcome.download = mirror;
    return outcome;
}

// The tags of the tracks a download took, as its MP4 carries them.
struct TrackTags {
    std::vector<AudioTag> audio;
    std::vector<SubtitleTag> subtitles;
};

TrackTags TagsOf(const RunOutcome& fetched) {
    TrackTags tags;
    for (const playlist::AudioTrack& track : fetched.download.audio)
        tags.audio.push_back({playlist::Iso639Part2(track.language), track.name});
    for (const playlist::SubtitleTrack& track : fetched.download.subtitles)
        tags.subtitles.push_back({track.file, playlist::Iso639Part2(track.language), track.name});
    return tags;
}

}  // namespace

playlist::TrackRequest TracksFor(const AddressTracks& chosen, const std::string& address) {
    return chosen.address == address ? chosen.tracks : playlist::TrackRequest{};
}

RemoteConversion::RemoteConversion(MainView& view, Post post, Action& action,
                                   ConvertLocal convertLocal)
    : view_(view),
      post_(post),
      action_(action),
      convertLocal_(std::move(convertLocal)),
      caFile_(platform::SystemCertificates()),
      ffmpeg_(post),
      download_(post),
      cleanup_(post) {}

void RemoteConversion::Stop() {
    if (recordingShown_ && !action_.Stopping()) view_.SetStatus("Ending the recording...");
    ffmpeg_.Stop();
}

void RemoteConversion::Convert(const std::string& input, const std::string& folder,
                               const std::string& outPath, Ended ended) {
    job_ = {input, JoinPath(folder, "output.ts"), outPath, std::move(ended)};
    if (auto refused = TakeRequestHeaders(input)) return End(*refused);
    tracks_ = TracksFor(view_.Tracks(), input);
    // A removal still under way is not waited for: the next Convert looks again.
    if (!cleaning_) CleanMirrors(folder, input, false);
    view_.SetStatus("Downloading stream...");
    step_ = {0, kDownloadShare, "Download: "};
    Done afterFetch = Guarded([this, before = LastWrite(job_.tsPath)](const RunOutcome& fetched) {
        AfterFetch(fetched, TsWritten(job_.tsPath, before));
    });
    // Each step finds ffmpeg and reads fast mode as it starts.
    auto afterMirror = [this, afterFetch](const playlist::MirrorResult& mirror) {
        AfterMirrored(mirror, afterFetch);
    };
    if (!view_.FastMode()) return Mirror(input, job_.tsPath, afterMirror);
    // A plain MPEG-TS stream becomes the MP4 as it arrives.
    Mirror(
        input, job_.tsPath,
        [this, afterMirror](const playlist::MirrorResult& mirror) {
            AfterFollowed(mirror, afterMirror);
        },
        [this](auto feed, const playlist::PlaylistLength& length) {
            FollowDownload(std::move(feed), length);
        });
}

std::optional<ConversionEnd> RemoteConversion::TakeRequestHeaders(const std::string& input) {
    Result<RequestHeaders> headers = RequestHeaders::Make(view_.Requests(), input);
    if (!headers) {
        return ConversionEnd{
            "Request headers cannot be used",
            BoxText{MsgKind::Error, "Request headers cannot be used:\r\n" + headers.Error()}};
    }
    headers_ = *headers;
    return std::nullopt;
}

void RemoteConversion::CleanMirrors(const std::string& folder, const std::string& url, bool own) {
    if (cleaning_) {
        waitingCleans_.push_back([this, folder, url, own] { CleanMirrors(folder, url, own); });
        return;
    }
    cleaning_ = true;
    cleanup_.Run([this, folder, url, own] {
        Result<void> removed = own ? playlist::DeleteMirror(folder, url) : Result<void>{};
        Result<void> stale = playlist::RemoveStaleMirrors(folder, url);
        std::string why = !removed ? removed.Error() : !stale ? stale.Error() : "";
        cleanup_.Report([this, why] {
            cleaning_ = false;
            // Said in the status line unless another action has it by then.
            if (!why.empty() && !action_.Running())
                view_.SetStatus("The download folder was not removed: " + why);
            if (waitingCleans_.empty()) return;
            std::function<void()> next = std::move(waitingCleans_.front());
            waitingCleans_.erase(waitingCleans_.begin());
            next();
        });
    });
}

void RemoteConversion::DownloadStream(const std::string& url, const std::string& saveTo,
                                      Done done) {
    if (FindFFmpeg().empty()) return post_([done] { done({kNoFFmpeg}); });
    Mirror(url, saveTo, [=, ts = AbsolutePath(saveTo)](const playlist::MirrorResult& mirror) {
        AfterMirror(url, ts, mirror, done);
    });
}

void RemoteConversion::Mirror(const std::string& url, const std::string& saveTo, Mirrored then,
                              Follow follow) {
    const BarStep download = step_;
    step_.to = download.from + kTransferShare * (download.to - download.from);
    recordingShown_ = false;
    playlist::MirrorRequest request = MirrorRequestFor(url, saveTo, follow);
    download_.Run([this, request, download, then] {
        playlist::MirrorResult mirror = playlist::MirrorPlaylist(request);
        download_.Report([=] {
            step_ = download;
            const bool saving = mirror.recording && !mirror.localPlaylist.empty() &&
                                mirror.outcome != playlist::MirrorOutcome::Stopped;
            if (saving) {
                // The Stop that ended the recording ends nothing more: the recording becomes
                // the MP4, and a second Stop ends that.
                action_.StopFlag() = false;
                recordingShown_ = false;
                view_.SetStatus("Saving the recording...");
            }
            then(mirror);
        });
    });
}

playlist::MirrorRequest RemoteConversion::MirrorRequestFor(const std::string& url,
                                                           const std::string& saveTo,
                                                           const Follow& follow) {
    playlist::MirrorRequest request;
    request.url = url;
    request.outputDir = MirrorParent(saveTo);
    // Called on the mirror's thread; the figures travel to the owner's.
    request.onProgress = [this](const playlist::MirrorProgress& progress) {
        download_.Report([this, progress] { ShowDownload(progress); });
    };
    if (follow) {
        request.feed = [this, follow](const playlist::PlaylistLength& length) {
            auto feed = std::make_shared<playlist::SegmentFeed>();
            download_.Report([follow, feed, length] { follow(feed, length); });
            return feed;
        };
    }
    request.stop = &action_.StopFlag();
    request.transfers.headers = headers_;
    request.transfers.caFile = caFile_;
    request.tracks = tracks_;
    return request;
}

void RemoteConversion::ShowDownload(const playlist::MirrorProgress& progress) {
    view_.SetDownloadProgress(progress);
    if (progress.recording) return ShowRecording(progress);
    if (progress.segmentsTotal == 0) return;
    const double done = static_cast<double>(progress.segmentsDone) / progress.segmentsTotal;
    if (!following_) return ShowStep(done, DownloadText(progress));
    following_->downloaded = done;
    following_->downloadText = step_.label + DownloadText(progress);
    ShowFollowing();
}

void RemoteConversion::ShowRecording(const playlist::MirrorProgress& progress) {
    if (!recordingShown_ && !action_.Stopping()) {
        recordingShown_ = true;
        view_.SetStatus("Recording a live stream - Stop ends it and saves the MP4");
        view_.SetProgressBusy();
    }
    view_.SetProgressText(DownloadText(progress));
}

void RemoteConversion::FollowDownload(std::shared_ptr<playlist::SegmentFeed> feed,
                                      const playlist::PlaylistLength& length) {
    // Without ffmpeg nothing follows: the steps after the download say so.
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return;
    following_.emplace();
    following_->feed = feed;
    FFmpegRequest remux{CmdRemuxTsStream(ffmpeg, FreshPartPath(AbsolutePath(job_.outPath)))};
    remux.inputFiles = [feed] { return feed->Next(); };
    remux.expectedSeconds = length.seconds;
    Run(std::move(remux), [this](const RunOutcome& outcome) {
        following_->end = outcome;
        if (Done then = following_->then) AfterFollowing(then);
    });
}

void RemoteConversion::ShowFollowing() {
    const double transfers = kDownloadShare * kTransferShare;
    const Following& now = *following_;
    view_.SetProgressPosition(transfers * now.downloaded + (100 - transfers) * now.converted);
    const bool downloading = now.downloaded < 1 || now.convertText.empty();
    view_.SetProgressText(downloading ? now.downloadText : now.convertText);
}

// A pass that did not read the whole download leaves it to the steps after the mirror, as does
// one that failed, and one whose copy is not wanted since fast mode was unticked during the
// download.
void RemoteConversion::AfterFollowed(const playlist::MirrorResult& mirror,
                                     const Mirrored& afterMirror) {
    if (!following_) return afterMirror(mirror);
    const bool whole = mirror.ok() && following_->feed->Whole() && view_.FastMode();
    if (!whole) ffmpeg_.Stop();
    AfterFollowing([=](const RunOutcome& pass) {
        if (!whole) {
            DropPart(AbsolutePath(job_.outPath));
            return afterMirror(mirror);
        }
        OnePassEnd(WithDownloadFacts({}, mirror), [=] { afterMirror(mirror); })(pass);
    });
}

void RemoteConversion::AfterFollowing(Done next) {
    if (!following_->end) {
        following_->then = std::move(next);
        return;
    }
    const RunOutcome end = *following_->end;
    following_.reset();
    next(end);
}

// A whole mirror in fast mode becomes the MP4 in one pass; the rest takes the TS's way.
void RemoteConversion::AfterMirrored(const playlist::MirrorResult& mirror, const Done& afterFetch) {
    const std::string ts = AbsolutePath(job_.tsPath);
    auto viaTs = [=] { AfterMirror(job_.input, ts, mirror, afterFetch); };
    if (mirror.ok() && view_.FastMode()) return RemuxMirror(mirror, viaTs);
    viaTs();
}

// The MP4 made straight from a whole mirror, its tracks tagged as after the TS. Only a success
// or a stop ends here; after a failure `viaTs` takes the TS's way, whose steps say what failed
// in their own words and leave the partial TS that the next try resumes from.
void RemoteConversion::RemuxMirror(const playlist::MirrorResult& mirror,
                                   std::function<void()> viaTs) {
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return viaTs();
    const RunOutcome fetched = WithDownloadFacts({}, mirror);
    step_ = {step_.from + kTransferShare * (step_.to - step_.from), 100, ""};
    const std::string local = AbsolutePath(mirror.localPlaylist);
    const TrackTags tags = TagsOf(fetched);
    FFmpegRequest remux{
        WithTracks(CmdRemuxPlaylist(ffmpeg, local, FreshPartPath(AbsolutePath(job_.outPath))),
                   tags.audio, tags.subtitles),
        fs::path(local).parent_path().string() + "/"};
    remux.scanSegments = true;
    remux.stopAtOnce = true;
    Run(remux, OnePassEnd(fetched, std::move(viaTs)));
}

RemoteConversion::Done RemoteConversion::OnePassEnd(const RunOutcome& fetched,
                                                    std::function<void()> otherwise) {
    Done ended = WhenConverted(fetched, [otherwise](const RunOutcome&) { otherwise(); });
    // A stopped or failed pass leaves no MP4, one that came out short neither.
    const std::string mp4 = AbsolutePath(job_.outPath);
    Done then = [mp4, ended](RunOutcome outcome) {
        outcome.incompleteOutput = false;
        Placed(mp4, ended)(outcome);
    };
    return fetched.download.length ? CheckedLength(PartPath(mp4), *fetched.download.length, then)
                                   : then;
}

void RemoteConversion::AfterMirror(const std::string& url, const std::string& ts,
                                   const playlist::MirrorResult& mirror, const Done& done) {
    const bool byAddress = mirror.outcome == playlist::MirrorOutcome::NotMirrorable;
    if (mirror.outcome == playlist::MirrorOutcome::Stopped) {
        RunOutcome stopped{kStopped};
        stopped.download.recording = mirror.recording;
        return done(stopped);
    }
    RunOutcome failed{kIncomplete, mirror.failure};
    failed.download.recording = mirror.recording;
    if (!byAddress && mirror.localPlaylist.empty()) return done(failed);
    // The headers given and the cookies go by the downloader alone (FFmpegTool.h).
    if (byAddress && headers_.CarriesSecrets()) {
        failed.cause = kSecretsKeptText;
        return done(failed);
    }
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return done(WithDownloadFacts({kNoFFmpeg}, mirror));
    if (byAddress) return FetchAddress(url, ts, ffmpeg, mirror, done);
    // After a failure too: ffmpeg skips the files that are missing, and the TS holds the rest.
    step_.from += kTransferShare * (step_.to - step_.from);
    auto fetch = mirror.audio.empty() ? CmdFetchToTs : CmdFetchTracksToTs;
    Run(FetchRequest(fetch(ffmpeg, AbsolutePath(mirror.localPlaylist), ts)),
        [mirror, done](RunOutcome outcome) {
            if (outcome.code != kStopped && !mirror.ok()) {
                outcome.missing = mirror.failure;
                if (outcome.code == 0) outcome.code = kIncomplete;
            }
            done(WithDownloadFacts(outcome, mirror));
        });
}

// ffmpeg on the address that the mirror left to it; a live one records until Stop.
void RemoteConversion::FetchAddress(const std::string& url, const std::string& ts,
                                    const std::string& ffmpeg, const playlist::MirrorResult& mirror,
                                    const Done& done) {
    Command fetch = WithRequestHeaders(CmdFetchAddressToTs(ffmpeg, url, ts, caFile_), headers_);
    Run(FetchRequest(std::move(fetch)),
        [this, ts, live = mirror.live, cause = mirror.cause, done](RunOutcome outcome) {
            if (outcome.code != 0 && outcome.code != kStopped)
                outcome.cause = cause.empty() ? RefusedFormatText(outcome) : cause;
            std::error_code ec;
            if (live && outcome.code == kStopped && fs::file_size(ts, ec) > 0 && !ec) {
                // The Stop ended ffmpeg's recording, which ffmpeg closed as a whole TS: it
                // becomes the MP4 as every recording does.
                action_.StopFlag() = false;
                view_.SetStatus("Saving the recording...");
                outcome.code = 0;
            }
            done(outcome);
        });
}

void RemoteConversion::AfterFetch(const RunOutcome& fetched, TsWrite ts) {
    if (fetched.code != 0 && fetched.code != kStopped) return DownloadFailed(fetched, ts);
    AfterDownload(fetched);
}

void RemoteConversion::AfterDownload(const RunOutcome& fetched) {
    if (fetched.code == kStopped) return Stopped(fetched);
    Done then = WhenConverted(fetched,
                              [this](const RunOutcome& converted) { ConversionFailed(converted); });
    const TrackTags tags = TagsOf(fetched);
    convertLocal_(
        {job_.tsPath, job_.outPath, {kDownloadShare, 100, ""}, tags.audio, tags.subtitles},
        fetched.download.length ? CheckedLength(job_.outPath, *fetched.download.length, then)
                                : then);
}

RemoteConversion::Done RemoteConversion::WhenConverted(const RunOutcome& fetched, Done failed) {
    return Guarded([=](RunOutcome converted) {
        converted.download.recording = fetched.download.recording;
        if (converted.code == kStopped) return Stopped(converted);
        if (converted.code != 0) return failed(converted);
        view_.OutputEnded(job_.outPath, converted);
        RemoveFile(job_.tsPath);
        CleanMirrors(MirrorParent(job_.tsPath), job_.input, true);
        const std::string more = LeftOutText(fetched) + GapText(fetched);
        End({"Conversion complete: " + job_.outPath,
             ConversionDoneBox(job_.outPath, converted, more), true});
    });
}

// A download that failed. Where the output folder was the cause, the box says so instead of
// blaming the network, and a full device loses the TS that this run wrote, never one that an
// earlier run left. The status says what became of the TS.
void RemoteConversion::DownloadFailed(const RunOutcome& fetched, TsWrite ts) {
    const bool removed = CauseOf(fetched) == FailureCause::NoSpace && ts != TsWrite::None;
    if (removed) RemoveFile(job_.tsPath);
    End({DownloadFailedStatus(fetched.code, ts, removed),
         BoxText{MsgKind::Error, DownloadFailedBox(fetched, job_.tsPath, ts, KeptMirror())}});
}

// The conversion of a downloaded TS that failed: the TS stays for another try, unless the device
// is full; the mirror, which can make it again, stays either way.
void RemoteConversion::ConversionFailed(const RunOutcome& converted) {
    view_.OutputEnded(job_.outPath, converted);
    if (CauseOf(converted) == FailureCause::NoSpace) RemoveFile(job_.tsPath);
    End({ConversionFailedStatus(converted.code),
         BoxText{MsgKind::Error,
                 RemoteConversionFailedBox(converted, job_.tsPath, job_.outPath, KeptMirror())},
         true});
}

void RemoteConversion::Stopped(const RunOutcome& outcome) {
    if (outcome.download.recording && outcome.download.recording->segments == 0)
        return End({"Stopped before anything was recorded"});
    End({RemoteStoppedStatus(KeptMirror(), outcome.download.recording.has_value())});
}

void RemoteConversion::End(const ConversionEnd& end) { job_.ended(end); }

std::optional<KeptFolder> RemoteConversion::KeptMirror() const {
    const std::string mirror = playlist::MirrorFolder(MirrorParent(job_.tsPath), job_.input);
    std::error_code ec;
    if (!fs::is_directory(mirror, ec)) return std::nullopt;
    KeptFolder kept{mirror};
    for (fs::recursive_directory_iterator it(mirror, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) kept.bytes += it->file_size(ec);
    }
    return kept;
}

void RemoteConversion::Run(FFmpegRequest request, Done done) {
    request.progress = true;
    // A pass that follows a download: the download's figures keep the bar moving.
    if (!following_) view_.SetProgressBusy();
    auto onProgress = [this](const ProgressFigures& figures) {
        const double fraction = std::max(figures.fraction, 0.0);
        if (!following_) return ShowStep(fraction, ProgressText(figures));
        following_->converted = fraction;
        following_->convertText = ProgressText(figures);
        ShowFollowing();
    };
    ffmpeg_.RunProcess(std::move(request), onProgress,
                       [done](const FFmpegEnd& end) { done(OutcomeOf(end)); });
}

void RemoteConversion::ShowStep(double fraction, const std::string& figures) {
    ::velmora::ShowStep(view_, step_, fraction, figures);
}

void RemoteConversion::ReadTracks(const std::string& input, Ended ended) {
    if (auto refused = TakeRequestHeaders(input)) return ended(*refused);
    view_.SetStatus("Reading the tracks of the playlist...");
    playlist::MirrorRequest request;
    request.url = input;
    request.transfers.headers = headers_;
    request.transfers.caFile = caFile_;
    request.stop = &action_.StopFlag();
    download_.Run([this, request, ended] {
        Result<playlist::Playlist> read = playlist::ReadRemotePlaylist(request);
        download_.Report([=] { ShowTracks(request.url, read, ended); });
    });
}

// The tracks read: the choice is shown once the action has ended, so that Convert is taken
// again while it is open.
void RemoteConversion::ShowTracks(const std::string& input, const Result<playlist::Playlist>& read,
                                  const Ended& ended) {
    if (action_.Stopping()) return ended({kStoppedStatus});
    if (!read) return ended({"The tracks cannot be read: " + read.Error()});
    if (!read->master) return ended({"The playlist has no variants or renditions to choose from"});
    ended({});
    std::optional<playlist::TrackRequest> chosen =
        view_.ChooseTracks(*read, TracksFor(view_.Tracks(), input));
    if (!chosen) return;
    view_.SetTracks({input, *chosen});
    view_.SetStatus("Tracks chosen: variant " + chosen->variant + ", audio " + chosen->audio +
                    ", subtitles " + chosen->subs);
}

}  // namespace velmora
