#include "convert/Converter.h"

#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/Mp4Lengths.h"
#include "ffmpeg/PartFile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playlist/Completeness.h"
#include "playlist/Tracks.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

bool DirExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The folder part of a path with its trailing "/"; empty for a bare file name.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Entries directly inside `root`, in the order the file system lists them; hidden ones (names
// beginning with ".") are left out.
std::vector<std::string> ScanEntries(const std::string& root) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().front() != '.') entries.push_back(it->path().string());
    }
    return entries;
}

// The folder that holds the mirror of a download: that of its TS file.
std::string MirrorParent(const std::string& ts) { return fs::path(ts).parent_path().string(); }

// The mirror of `url` beside the TS `tsPath`, and its size; nullopt when there is none.
std::optional<KeptFolder> KeptMirror(const std::string& tsPath, const std::string& url) {
    const std::string mirror = playlist::MirrorFolder(MirrorParent(tsPath), url);
    std::error_code ec;
    if (!fs::is_directory(mirror, ec)) return std::nullopt;
    KeptFolder kept{mirror};
    for (fs::recursive_directory_iterator it(mirror, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) kept.bytes += it->file_size(ec);
    }
    return kept;
}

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

void RemoveFiles(std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

// A fetch into the TS file, read for the segments it leaves out. Stopped, it is asked to quit, so
// that the TS it leaves is whole.
FFmpegRequest FetchRequest(Command command) {
    FFmpegRequest request{std::move(command)};
    request.scanSegments = true;
    return request;
}

// A conversion that ended well, checked against the length its playlist gives: a picture or
// sound shorter by more than a target duration (ffmpeg left part of the input out, or the server
// cut it) makes it incomplete, whatever ffmpeg's code said.
RunOutcome WithLengthChecked(RunOutcome outcome, const StreamLengths& lengths,
                             const playlist::PlaylistLength& length) {
    double shortest = -1;
    for (double stream : {lengths.video, lengths.audio}) {
        if (stream >= 0 && (shortest < 0 || stream < shortest)) shortest = stream;
    }
    if (shortest < 0 || length.seconds - shortest <= length.targetDuration) return outcome;
    outcome.code = kIncomplete;
    outcome.missing =
        Format("The MP4 lasts %.1f s of the playlist's %.1f s", shortest, length.seconds);
    outcome.incompleteOutput = true;
    return outcome;
}

// `done`, after the MP4 of a conversion that ended well has been checked against `length`.
Converter::Done CheckedLength(const std::string& mp4, const playlist::PlaylistLength& length,
                              Converter::Done done) {
    return [mp4, length, done](const RunOutcome& outcome) {
        if (outcome.code != 0) return done(outcome);
        done(WithLengthChecked(outcome, ReadMp4Lengths(mp4), length));
    };
}

// `done`, after the MP4 that ffmpeg made under its temporary name has been put under `mp4`: one
// that ended well, or whole with a gap that the box names. Any other run's file is removed, and
// `mp4` stays as it was.
Converter::Done Placed(const std::string& mp4, Converter::Done done) {
    return [mp4, done](RunOutcome outcome) {
        if (outcome.code != 0 && !outcome.incompleteOutput) {
            DropPart(mp4);
            // ffmpeg's reason names the file the user knows.
            const std::string part = PartPath(mp4);
            if (std::size_t at = outcome.lastError.find(part); at != std::string::npos)
                outcome.lastError.replace(at, part.size(), mp4);
        } else if (Result<void> placed = PlacePart(mp4); !placed) {
            DropPart(mp4);
            outcome = {kNotPlaced};
            outcome.cause = placed.Error();
        }
        done(outcome);
    };
}

// Of a remote conversion's bar, the download fills the first half: its transfers the first
// four fifths of that, the fetch template on the local playlist the rest. A whole mirror made
// into the MP4 in one pass fills the bar from the transfers' end.
constexpr double kDownloadShare = 50;
constexpr double kTransferShare = 0.8;

// `outcome` with what a download's mirror found out: the playlist's length, the recording, and
// the tracks it took and left out.
RunOutcome WithDownloadFacts(RunOutcome outcome, const playlist::MirrorResult& mirror) {
    outcome.length = mirror.length;
    outcome.recording = mirror.recording;
    outcome.audio = mirror.audio;
    outcome.audioLeftOut = mirror.audioLeftOut;
    outcome.subtitles = mirror.subtitles;
    outcome.subtitlesLeftOut = mirror.subtitlesLeftOut;
    return outcome;
}

// The tags of the tracks a download took, as its MP4 carries them.
struct TrackTags {
    std::vector<AudioTag> audio;
    std::vector<SubtitleTag> subtitles;
};

TrackTags TagsOf(const RunOutcome& fetched) {
    TrackTags tags;
    for (const playlist::AudioTrack& track : fetched.audio)
        tags.audio.push_back({playlist::Iso639Part2(track.language), track.name});
    for (const playlist::SubtitleTrack& track : fetched.subtitles)
        tags.subtitles.push_back({track.file, playlist::Iso639Part2(track.language), track.name});
    return tags;
}

// `command`, which writes an MP4, taking the given audio streams and adding the subtitles.
Command WithTracks(Command command, const std::vector<AudioTag>& audio,
                   const std::vector<SubtitleTag>& subtitles) {
    if (!audio.empty()) command = WithAudioTracks(std::move(command), audio);
    return WithSubtitleTracks(std::move(command), subtitles);
}

// The lines a batch's box gives its failed items, "and N more" included.
constexpr std::size_t kFailedListed = 10;

}  // namespace

playlist::TrackRequest TracksFor(const AddressTracks& chosen, const std::string& address) {
    return chosen.address == address ? chosen.tracks : playlist::TrackRequest{};
}

bool IsRemoteInput(const std::string& input) {
    std::string lower = AsciiLower(input);
    return StartsWith(lower, "http://") || StartsWith(lower, "https://");
}

bool IsPlaylistInput(const std::string& input) {
    if (IsRemoteInput(input)) return true;
    std::string ext = AsciiLower(fs::path(input).extension().string());
    return ext == ".m3u8" || ext == ".m3u";
}

std::string OutputNameFor(const std::string& input) {
    if (IsRemoteInput(input)) return "output.mp4";
    std::string name = input.substr(input.rfind('/') + 1);
    // The extension starts at the last dot, even when the name is only an extension.
    size_t dot = name.rfind('.');
    std::string result = (dot == std::string::npos ? name : name.substr(0, dot)) + ".mp4";
    return result == ".mp4" ? "output.mp4" : result;
}

std::string DocumentsDir() {
    std::string docs =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (!docs.empty()) return docs;
    std::string home = platform::GetEnv("HOME");
    return home.empty() ? platform::ProgramDir() : home;
}

std::string FindLocalFile(const std::string& dir) {
    std::string folder = JoinPath(dir, "");
    if (platform::IsRegularFile(folder + "local.m3u8")) return folder + "local.m3u8";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!platform::MatchesPattern("local.*", it->path().filename().string())) continue;
        // Only the first match is looked at.
        if (it->is_directory(ec)) return {};
        return folder + it->path().filename().string();
    }
    return {};
}

ButtonStates ComputeButtons(const std::string& input, const std::string& root, bool ffmpegFound) {
    bool inputUsable = IsRemoteInput(input) || (!input.empty() && platform::IsRegularFile(input));
    bool rootUsable = !root.empty() && DirExists(root);
    return {ffmpegFound && inputUsable, ffmpegFound && rootUsable};
}

void Converter::UpdateButtons() {
    bool found = !FindFFmpeg().empty();
    ButtonStates states = ComputeButtons(Trim(view_.InputText()), Trim(view_.RootText()), found);
    view_.SetButtonsEnabled(states.convert, states.batch);
    if (!found) view_.SetStatus("ffmpeg not found - Convert/Batch are disabled");
}

void Converter::EdtInputChange() {
    bool remote = IsRemoteInput(Trim(view_.InputText()));
    view_.SetConvertCaption(remote ? "Download / Convert" : "Convert");
    // The status line belongs to a running action.
    if (!busy_)
        view_.SetStatus(remote ? "URL detected: download stream then convert to MP4" : "Ready");
    UpdateButtons();
}

Converter::Converter(MainView& view, Dialogs& dialogs, Post post)
    : view_(view),
      dialogs_(dialogs),
      post_(post),
      ffmpeg_(post),
      lanes_(post),
      caFile_(platform::SystemCertificates()),
      download_(post),
      cleanup_(post) {
    // Stream copies are bound by the disk and one core each, re-encodes by the cores: one item
    // a core keeps both busy (docs/performance.md).
    SetParallelItems(CoreLanes(4));
}

void Converter::SetParallelItems(int items) {
    if (busy_) return;  // the running batch's lanes stay
    lanes_.Resize(items);
}

Converter::~Converter() {
    stop_ = true;
    ffmpeg_.Stop();
}

void Converter::Stop() {
    if (!busy_) return;
    if (recordingShown_ && !stop_) view_.SetStatus("Ending the recording...");
    stop_ = true;
    ffmpeg_.Stop();
    lanes_.Stop();
}

bool Converter::Refused() {
    if (busy_) view_.SetStatus(kBusyStatus);
    return busy_;
}

void Converter::BtnBrowseClick() {
    if (Refused()) return;
    auto file = dialogs_.PickOpenFile(
        {"Select M3U8 file", "M3U8 files (*.m3u8);;TS files (*.ts);;All files (*)"});
    if (!file) return;
    view_.SetInputText(*file);
    UpdateButtons();
}

void Converter::BtnOutputClick() {
    if (Refused()) return;
    if (auto folder = dialogs_.PickFolder("Select output directory")) view_.SetOutputText(*folder);
}

void Converter::BtnRootClick() {
    if (Refused()) return;
    auto folder = dialogs_.PickFolder("Select batch root folder");
    if (!folder) return;
    view_.SetRootText(*folder);
    UpdateButtons();
}

void Converter::Box(MsgKind kind, const std::string& text) {
    dialogs_.ShowMessage({kind, text, kOk});
}

void Converter::BtnConvertClick() { RunAction(&Converter::ConvertSingle); }

void Converter::BtnBatchClick() { RunAction(&Converter::ConvertBatch); }

void Converter::BtnTracksClick() { RunAction(&Converter::ReadTracks); }

bool Converter::TakeRequestHeaders(const std::string& input) {
    Result<RequestHeaders> headers = RequestHeaders::Make(view_.Requests(), input);
    if (!headers) {
        view_.SetStatus("Request headers cannot be used");
        Box(MsgKind::Error, "Request headers cannot be used:\r\n" + headers.Error());
        return false;
    }
    headers_ = *headers;
    return true;
}

void Converter::ReadTracks() {
    const std::string input = Trim(view_.InputText());
    if (!IsRemoteInput(input)) {
        view_.SetStatus("Tracks are chosen from the http(s) address of a master playlist");
        return EndAction();
    }
    if (!TakeRequestHeaders(input)) return EndAction();
    view_.SetStatus("Reading the tracks of the playlist...");
    playlist::MirrorRequest request;
    request.url = input;
    request.headers = headers_;
    request.caFile = caFile_;
    request.stop = &stop_;
    download_.Run([this, request] {
        Result<playlist::Playlist> read = playlist::ReadRemotePlaylist(request);
        download_.Report([this, read, input = request.url] { ShowTracks(input, read); });
    });
}

// The tracks read: the choice is shown once the action has ended, so that Convert is taken
// again while it is open.
void Converter::ShowTracks(const std::string& input, const Result<playlist::Playlist>& read) {
    EndAction();
    if (stop_) return view_.SetStatus(kStoppedStatus);
    if (!read) return view_.SetStatus("The tracks cannot be read: " + read.Error());
    if (!read->master)
        return view_.SetStatus("The playlist has no variants or renditions to choose from");
    std::optional<playlist::TrackRequest> chosen =
        view_.ChooseTracks(*read, TracksFor(view_.Tracks(), input));
    if (!chosen) return;
    view_.SetTracks({input, *chosen});
    view_.SetStatus("Tracks chosen: variant " + chosen->variant + ", audio " + chosen->audio +
                    ", subtitles " + chosen->subs);
}

void Converter::RunAction(void (Converter::*action)()) {
    if (Refused()) return;
    busy_ = true;
    stop_ = false;
    view_.SetRunning(true);
    Guarded([this, action](const RunOutcome&) { (this->*action)(); })({});
}

void Converter::EndAction() {
    view_.SetProgressText({});
    busy_ = false;
    view_.SetRunning(false);
}

Converter::Done Converter::Guarded(Done then) {
    return [this, then = std::move(then)](const RunOutcome& outcome) {
        try {
            then(outcome);
        } catch (const std::exception& e) {
            view_.SetStatus(e.what());
            Box(MsgKind::Error, e.what());
            EndAction();
        }
    };
}

void Converter::Finish(const Done& done, RunOutcome outcome) {
    post_([done, outcome] { done(outcome); });
}

void Converter::ShowStep(double fraction, const std::string& figures) {
    view_.SetProgressPosition(step_.from +
                              std::clamp(fraction, 0.0, 1.0) * (step_.to - step_.from));
    view_.SetProgressText(step_.label + figures);
}

void Converter::ShowItem(Lane& lane, double fraction, const std::string& figures) {
    lane.fraction = std::clamp(fraction, 0.0, 1.0);
    view_.SetProgressPosition(lanes_.Position(batch_.ended));
    if (&lane == batch_.newest) view_.SetProgressText(lane.label + figures);
}

void Converter::Run(FFmpegRequest request, Done done, Lane* lane) {
    request.progress = true;
    // Items side by side, or a pass that follows a download: the others' figures keep the bar
    // moving.
    if (lane ? lane == batch_.newest : !following_) view_.SetProgressBusy();
    auto onProgress = [this, lane](const ProgressFigures& figures) {
        double fraction = std::max(figures.fraction, 0.0);
        if (lane) return ShowItem(*lane, fraction, ProgressText(figures));
        if (!following_) return ShowStep(fraction, ProgressText(figures));
        following_->converted = fraction;
        following_->convertText = ProgressText(figures);
        ShowFollowing();
    };
    FFmpegRunner& ffmpeg = lane ? lane->ffmpeg : ffmpeg_;
    ffmpeg.RunProcess(std::move(request), onProgress, [done](const FFmpegEnd& end) {
        RunOutcome outcome{end.code};
        outcome.lastError = end.lastError;
        // ffmpeg may end with 0 though the device filled up under its output: that is not whole.
        if (end.code == 0 && CauseOf(outcome) == FailureCause::NoSpace) outcome.code = kIncomplete;
        if (end.missing) {
            outcome.missing = end.missing->message;
            outcome.incompleteOutput = end.code == 0;
            if (end.code == 0) outcome.code = kIncomplete;
        }
        done(outcome);
    });
}

bool Converter::SettleOutputFolder(std::string& folder) {
    if (folder.empty()) {
        std::string docs = DocumentsDir();
        MsgButton answer = dialogs_.ShowMessage(
            {MsgKind::Confirmation,
             "The output folder is empty.\r\n\r\nYes    - use your Documents folder:\r\n         " +
                 docs + "\r\nNo     - choose another folder\r\nCancel - stop",
             kYes | kNo | kCancel});
        if (answer == kYes) {
            folder = docs;
        } else if (answer == kNo) {
            auto chosen = dialogs_.PickFolder("Select output directory (download + MP4)");
            if (chosen) folder = *chosen;
        }
        if (folder.empty()) {
            view_.SetStatus("Please select output directory");
            return false;
        }
        view_.SetOutputText(folder);
    }
    if (!DirExists(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            view_.SetStatus("Cannot create output directory");
            Box(MsgKind::Error, "Cannot create output directory:\r\n" + folder);
            return false;
        }
        if (!DirExists(folder)) {
            view_.SetStatus("Output directory does not exist");
            Box(MsgKind::Error, "Output directory does not exist:\r\n" + folder);
            return false;
        }
    }
    return true;
}

void Converter::ConvertSingle() {
    std::string input = Trim(view_.InputText());
    if (input.empty()) {
        view_.SetStatus("Please enter M3U8 URL");
        Box(MsgKind::Warning, "Please enter M3U8 URL (local file or http link)");
        return EndAction();
    }
    if (FindFFmpeg().empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        Box(MsgKind::Error, kNoFFmpegBox);
        return EndAction();
    }
    std::string folder = Trim(view_.OutputText());
    if (!SettleOutputFolder(folder)) return EndAction();
    std::string outPath = JoinPath(folder, OutputNameFor(input));
    view_.SetProgressMax(100);
    view_.SetProgressPosition(0);
    if (IsRemoteInput(input)) return ConvertRemote(input, folder, outPath);

    view_.SetStatus("Converting...");
    step_ = {0, 100, ""};
    ConvertFile(input, outPath, Guarded([this, outPath](const RunOutcome& outcome) {
                    FinishConversion(outPath, outcome, false);
                }));
}

void Converter::ConvertRemote(const std::string& input, const std::string& folder,
                              const std::string& outPath) {
    std::string tsPath = JoinPath(folder, "output.ts");
    if (!TakeRequestHeaders(input)) return EndAction();
    tracks_ = TracksFor(view_.Tracks(), input);
    // A removal still under way is not waited for: the next Convert looks again.
    if (!cleaning_) CleanMirrors(folder, input, false);
    view_.SetStatus("Downloading stream...");
    step_ = {0, kDownloadShare, "Download: "};
    Done afterFetch = Guarded([=, before = LastWrite(tsPath)](const RunOutcome& fetched) {
        if (fetched.code != 0 && fetched.code != kStopped)
            return DownloadFailed(input, tsPath, fetched, TsWritten(tsPath, before));
        AfterDownload(input, tsPath, outPath, fetched);
    });
    const std::string ts = AbsolutePath(tsPath);
    // Each step finds ffmpeg and reads fast mode as it starts.
    auto afterMirror = [=](const playlist::MirrorResult& mirror) {
        // A whole mirror in fast mode becomes the MP4 in one pass; the rest takes the TS's way.
        if (mirror.ok() && view_.FastMode())
            return RemuxMirror(input, tsPath, outPath, mirror,
                               [=] { AfterMirror(input, ts, mirror, afterFetch); });
        AfterMirror(input, ts, mirror, afterFetch);
    };
    if (!view_.FastMode()) return Mirror(input, tsPath, afterMirror);
    // A plain MPEG-TS stream becomes the MP4 as it arrives. A pass that did not read the whole
    // download leaves it to the steps above, as does one that failed, and one whose copy is not
    // wanted since fast mode was unticked during the download.
    auto afterFollowing = [=](const playlist::MirrorResult& mirror) {
        if (!following_) return afterMirror(mirror);
        const bool whole = mirror.ok() && following_->feed->Whole() && view_.FastMode();
        if (!whole) ffmpeg_.Stop();
        AfterFollowing([=](const RunOutcome& pass) {
            if (!whole) {
                DropPart(AbsolutePath(outPath));
                return afterMirror(mirror);
            }
            OnePassEnd(input, tsPath, outPath, WithDownloadFacts({}, mirror),
                       [=] { afterMirror(mirror); })(pass);
        });
    };
    Mirror(input, tsPath, afterFollowing, [=](auto feed, const playlist::PlaylistLength& length) {
        FollowDownload(outPath, std::move(feed), length);
    });
}

void Converter::FollowDownload(const std::string& outPath,
                               std::shared_ptr<playlist::SegmentFeed> feed,
                               const playlist::PlaylistLength& length) {
    // Without ffmpeg nothing follows: the steps after the download say so.
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return;
    following_.emplace();
    following_->feed = feed;
    FFmpegRequest remux{CmdRemuxTsStream(ffmpeg, FreshPartPath(AbsolutePath(outPath)))};
    remux.inputFiles = [feed] { return feed->Next(); };
    remux.expectedSeconds = length.seconds;
    Run(std::move(remux), [this](const RunOutcome& outcome) {
        following_->end = outcome;
        if (Done then = following_->then) AfterFollowing(then);
    });
}

void Converter::AfterFollowing(Done next) {
    if (!following_->end) {
        following_->then = std::move(next);
        return;
    }
    const RunOutcome end = *following_->end;
    following_.reset();
    next(end);
}

void Converter::ShowFollowing() {
    const double transfers = kDownloadShare * kTransferShare;
    const Following& now = *following_;
    view_.SetProgressPosition(transfers * now.downloaded + (100 - transfers) * now.converted);
    const bool downloading = now.downloaded < 1 || now.convertText.empty();
    view_.SetProgressText(downloading ? now.downloadText : now.convertText);
}

// The MP4 made straight from a whole mirror, its tracks tagged as after the TS. Only a success
// or a stop ends here; after a failure `viaTs` takes the TS's way, whose steps say what failed
// in their own words and leave the partial TS that the next try resumes from.
void Converter::RemuxMirror(const std::string& input, const std::string& tsPath,
                            const std::string& outPath, const playlist::MirrorResult& mirror,
                            std::function<void()> viaTs) {
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return viaTs();
    const RunOutcome fetched = WithDownloadFacts({}, mirror);
    step_ = {step_.from + kTransferShare * (step_.to - step_.from), 100, ""};
    const std::string local = AbsolutePath(mirror.localPlaylist);
    const TrackTags tags = TagsOf(fetched);
    FFmpegRequest remux{
        WithTracks(CmdRemuxPlaylist(ffmpeg, local, FreshPartPath(AbsolutePath(outPath))),
                   tags.audio, tags.subtitles),
        FolderOf(local)};
    remux.scanSegments = true;
    remux.stopAtOnce = true;
    Run(remux, OnePassEnd(input, tsPath, outPath, fetched, std::move(viaTs)));
}

Converter::Done Converter::OnePassEnd(const std::string& input, const std::string& tsPath,
                                      const std::string& outPath, const RunOutcome& fetched,
                                      std::function<void()> otherwise) {
    Done ended = WhenConverted(input, tsPath, outPath, fetched,
                               [otherwise](const RunOutcome&) { otherwise(); });
    // A stopped or failed pass leaves no MP4, one that came out short neither.
    const std::string mp4 = AbsolutePath(outPath);
    Done then = [mp4, ended](RunOutcome outcome) {
        outcome.incompleteOutput = false;
        Placed(mp4, ended)(outcome);
    };
    return fetched.length ? CheckedLength(PartPath(mp4), *fetched.length, then) : then;
}

Converter::Done Converter::WhenConverted(const std::string& input, const std::string& tsPath,
                                         const std::string& outPath, const RunOutcome& fetched,
                                         Done failed) {
    return Guarded([=](RunOutcome converted) {
        converted.recording = fetched.recording;
        if (converted.code == kStopped) return RemoteStopped(input, tsPath, converted);
        if (converted.code != 0) return failed(converted);
        RemoveFiles({tsPath});
        CleanMirrors(MirrorParent(tsPath), input, true);
        FinishConversion(outPath, converted, true, LeftOutText(fetched) + GapText(fetched));
    });
}

void Converter::AfterDownload(const std::string& input, const std::string& tsPath,
                              const std::string& outPath, const RunOutcome& fetched) {
    if (fetched.code == kStopped) return RemoteStopped(input, tsPath, fetched);
    step_ = {kDownloadShare, 100, ""};
    Done then = WhenConverted(input, tsPath, outPath, fetched, [=](const RunOutcome& converted) {
        RemoteConversionFailed(input, tsPath, outPath, converted);
    });
    const TrackTags tags = TagsOf(fetched);
    ConvertFile(tsPath, outPath,
                fetched.length ? CheckedLength(outPath, *fetched.length, then) : then, tags.audio,
                tags.subtitles);
}

void Converter::RemoteStopped(const std::string& input, const std::string& tsPath,
                              const RunOutcome& outcome) {
    if (outcome.recording && outcome.recording->segments == 0) {
        view_.SetStatus("Stopped before anything was recorded");
        return EndAction();
    }
    view_.SetStatus(RemoteStoppedStatus(KeptMirror(tsPath, input), outcome.recording.has_value()));
    EndAction();
}

void Converter::CleanMirrors(const std::string& folder, const std::string& url, bool own) {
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
            if (!why.empty() && !busy_)
                view_.SetStatus("The download folder was not removed: " + why);
            if (waitingCleans_.empty()) return;
            std::function<void()> next = std::move(waitingCleans_.front());
            waitingCleans_.erase(waitingCleans_.begin());
            next();
        });
    });
}

void Converter::ShowRecording(const playlist::MirrorProgress& progress) {
    if (!recordingShown_ && !stop_) {
        recordingShown_ = true;
        view_.SetStatus("Recording a live stream - Stop ends it and saves the MP4");
        view_.SetProgressBusy();
    }
    view_.SetProgressText(DownloadText(progress));
}

// A download that failed. Where the output folder was the cause, the box says so instead of
// blaming the network, and a full device loses the TS that this run wrote, never one that an
// earlier run left. The status says what became of the TS.
void Converter::DownloadFailed(const std::string& input, const std::string& tsPath,
                               const RunOutcome& fetched, TsWrite ts) {
    const bool removed = CauseOf(fetched) == FailureCause::NoSpace && ts != TsWrite::None;
    if (removed) RemoveFiles({tsPath});
    view_.SetStatus(DownloadFailedStatus(fetched.code, ts, removed));
    Box(MsgKind::Error, DownloadFailedBox(fetched, tsPath, ts, KeptMirror(tsPath, input)));
    EndAction();
}

// The conversion of a downloaded TS that failed: the TS stays for another try, unless the device
// is full; the mirror, which can make it again, stays either way.
void Converter::RemoteConversionFailed(const std::string& input, const std::string& tsPath,
                                       const std::string& outPath, const RunOutcome& converted) {
    view_.SetStatus(ConversionFailedStatus(converted.code));
    if (CauseOf(converted) == FailureCause::NoSpace) RemoveFiles({tsPath});
    Box(MsgKind::Error,
        RemoteConversionFailedBox(converted, tsPath, outPath, KeptMirror(tsPath, input)));
    view_.SetProgressPosition(100);
    EndAction();
}

// The end of a single conversion: "Stopped", or the bar full and the outcome in status and box.
// A local conversion fills the bar before its box, a remote one once its box is closed.
void Converter::FinishConversion(const std::string& outPath, const RunOutcome& outcome, bool remote,
                                 const std::string& leftOut) {
    if (outcome.code == kStopped) {
        view_.SetStatus(kStoppedStatus);
        return EndAction();
    }
    if (!remote) view_.SetProgressPosition(100);
    if (outcome.code != 0) {
        view_.SetStatus(ConversionFailedStatus(outcome.code));
        Box(MsgKind::Error, ConversionFailedBox(outPath, outcome));
    } else {
        view_.SetStatus("Conversion complete: " + outPath);
        const BoxText box = ConversionDoneBox(outPath, outcome, leftOut);
        Box(box.kind, box.text);
    }
    if (remote) view_.SetProgressPosition(100);
    EndAction();
}

void Converter::ConvertFile(const std::string& inFile, const std::string& outFile, Done done,
                            const std::vector<AudioTag>& audio,
                            const std::vector<SubtitleTag>& subtitles) {
    ConvertFileOn(nullptr, inFile, outFile, std::move(done), audio, subtitles);
}

void Converter::ConvertFileOn(Lane* lane, const std::string& inFile, const std::string& outFile,
                              Done done, const std::vector<AudioTag>& audio,
                              const std::vector<SubtitleTag>& subtitles) {
    std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        return Finish(done, {kNoFFmpeg});
    }
    bool remote = IsRemoteInput(inFile);
    bool playlistInput = IsPlaylistInput(inFile);
    std::string input = remote ? inFile : AbsolutePath(inFile);
    std::string output = AbsolutePath(outFile);
    std::string workDir = remote ? std::string() : FolderOf(input);
    // ffmpeg writes under the temporary name; the MP4 takes its own once checked.
    const std::string part = FreshPartPath(output);
    done = Placed(output, std::move(done));
    if (playlistInput && !remote) {
        if (auto missing = playlist::FirstMissingFile(input))
            return Finish(done, {kIncomplete, "Missing file: " + *missing});
        if (auto length = playlist::LocalPlaylistLength(input))
            done = CheckedLength(part, *length, std::move(done));
    }
    auto run = [this, lane, workDir, playlistInput](const Command& command, Done then) {
        // A stop that came before the run leaves the file as it was.
        if (stop_) return Finish(then, {kStopped});
        FFmpegRequest conversion{command, workDir};
        conversion.scanSegments = playlistInput;
        // Its MP4 goes when it is stopped: nothing to wait for.
        conversion.stopAtOnce = true;
        Run(conversion, then, lane);
    };
    auto encode = playlistInput ? CmdEncodePlaylist : CmdEncodeFile;
    Command first = !view_.FastMode() ? encode(ffmpeg, input, part)
                    : playlistInput   ? CmdRemuxPlaylist(ffmpeg, input, part)
                                      : CmdRemuxFile(ffmpeg, input, part);
    first = WithTracks(first, audio, subtitles);
    Command second = WithTracks(encode(ffmpeg, input, part), audio, subtitles);
    run(first, [this, lane, run, second, done](const RunOutcome& outcome) {
        // Fast mode is read again: the user may have changed it while the copy ran. A copy that
        // left a segment out is not re-encoded: the re-encode would leave it out too.
        if (outcome.code == 0 || outcome.code == kStopped || !outcome.missing.empty() ||
            CauseOf(outcome) != FailureCause::Other || !view_.FastMode())
            return done(outcome);
        std::string status = "Fast mode failed, switching to re-encode...";
        // Of items side by side, the one it is of.
        if (lane) status += " (" + lane->label + ItemName(lane->order) + ")";
        view_.SetStatus(status);
        run(second, done);
    });
}

void Converter::DownloadStream(const std::string& url, const std::string& saveTo, Done done) {
    if (FindFFmpeg().empty()) return Finish(done, {kNoFFmpeg});
    Mirror(url, saveTo, [=, ts = AbsolutePath(saveTo)](const playlist::MirrorResult& mirror) {
        AfterMirror(url, ts, mirror, done);
    });
}

void Converter::Mirror(const std::string& url, const std::string& saveTo,
                       std::function<void(const playlist::MirrorResult&)> then, Follow follow) {
    const Step download = step_;
    step_.to = download.from + kTransferShare * (download.to - download.from);
    playlist::MirrorRequest request;
    request.url = url;
    request.outputDir = MirrorParent(saveTo);
    // Called on the mirror's thread; the figures travel to the owner's.
    recordingShown_ = false;
    request.onProgress = [this](const playlist::MirrorProgress& progress) {
        download_.Report([this, progress] {
            view_.SetDownloadProgress(progress);
            if (progress.recording) return ShowRecording(progress);
            if (progress.segmentsTotal == 0) return;
            const double done = static_cast<double>(progress.segmentsDone) / progress.segmentsTotal;
            if (!following_) return ShowStep(done, DownloadText(progress));
            following_->downloaded = done;
            following_->downloadText = step_.label + DownloadText(progress);
            ShowFollowing();
        });
    };
    if (follow) {
        request.feed = [this, follow](const playlist::PlaylistLength& length) {
            auto feed = std::make_shared<playlist::SegmentFeed>();
            download_.Report([follow, feed, length] { follow(feed, length); });
            return feed;
        };
    }
    request.stop = &stop_;
    request.headers = headers_;
    request.caFile = caFile_;
    request.tracks = tracks_;
    download_.Run([this, request, download, then] {
        playlist::MirrorResult mirror = playlist::MirrorPlaylist(request);
        download_.Report([=] {
            step_ = download;
            const bool saving = mirror.recording && !mirror.localPlaylist.empty() &&
                                mirror.outcome != playlist::MirrorOutcome::Stopped;
            if (saving) {
                // The Stop that ended the recording ends nothing more: the recording becomes
                // the MP4, and a second Stop ends that.
                stop_ = false;
                recordingShown_ = false;
                view_.SetStatus("Saving the recording...");
            }
            then(mirror);
        });
    });
}

void Converter::AfterMirror(const std::string& url, const std::string& ts,
                            const playlist::MirrorResult& mirror, const Done& done) {
    const bool byAddress = mirror.outcome == playlist::MirrorOutcome::NotMirrorable;
    if (mirror.outcome == playlist::MirrorOutcome::Stopped) {
        RunOutcome stopped{kStopped};
        stopped.recording = mirror.recording;
        return done(stopped);
    }
    RunOutcome failed{kIncomplete, mirror.failure};
    failed.recording = mirror.recording;
    if (!byAddress && mirror.localPlaylist.empty()) return done(failed);
    // The headers given and the cookies go by the downloader alone (FFmpegTool.h).
    if (byAddress && headers_.CarriesSecrets()) {
        failed.cause = kSecretsKeptText;
        return done(failed);
    }
    const std::string ffmpeg = FindFFmpeg();
    if (ffmpeg.empty()) return done(WithDownloadFacts({kNoFFmpeg}, mirror));
    if (byAddress) {
        return Run(FetchRequest(
                       WithRequestHeaders(CmdFetchAddressToTs(ffmpeg, url, ts, caFile_), headers_)),
                   [this, ts, live = mirror.live, cause = mirror.cause, done](RunOutcome outcome) {
                       if (outcome.code != 0 && outcome.code != kStopped)
                           outcome.cause = cause.empty() ? RefusedFormatText(outcome) : cause;
                       std::error_code ec;
                       if (live && outcome.code == kStopped && fs::file_size(ts, ec) > 0 && !ec) {
                           // The Stop ended ffmpeg's recording, which ffmpeg closed as a whole
                           // TS: it becomes the MP4 as every recording does.
                           stop_ = false;
                           view_.SetStatus("Saving the recording...");
                           outcome.code = 0;
                       }
                       done(outcome);
                   });
    }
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

void Converter::ConvertBatch() {
    std::string root = Trim(view_.RootText());
    if (root.empty()) {
        view_.SetStatus("Please enter root folder path");
        Box(MsgKind::Warning, "Please enter root folder path (batch scan all subfolders)");
        return EndAction();
    }
    if (!DirExists(root)) {
        view_.SetStatus("Root folder does not exist: " + root);
        Box(MsgKind::Error, "Root folder does not exist: " + root);
        return EndAction();
    }
    if (FindFFmpeg().empty()) {
        view_.SetStatus(kNoFFmpegStatus);
        Box(MsgKind::Error, kNoFFmpegBox);
        return EndAction();
    }
    std::string outDir = Trim(view_.OutputText());
    if (outDir.empty()) outDir = root;
    if (!DirExists(outDir)) {
        // A failure shows up as failed items.
        std::error_code ec;
        fs::create_directories(outDir, ec);
    }

    int total = 0;
    for (const auto& entry : ScanEntries(root)) {
        if (!FindLocalFile(entry).empty()) ++total;
    }
    if (total == 0) {
        view_.SetStatus("No subfolder with local.* found");
        Box(MsgKind::Information, "No subfolder containing local.* files under root");
        return EndAction();
    }
    batch_ = {outDir, ScanEntries(root), 0, total};
    view_.SetProgressMax(total);
    StartItems();
}

void Converter::StartItems() {
    for (auto& lane : lanes_) {
        if (lane->busy || batch_.stopped) continue;
        std::string local;
        while (local.empty() && batch_.next < batch_.folders.size())
            local = FindLocalFile(batch_.folders[batch_.next++]);
        if (local.empty()) break;
        StartItem(*lane, local);
    }
    if (!lanes_.Busy()) FinishBatch();
}

void Converter::StartItem(Lane& lane, const std::string& local) {
    const int current = ++batch_.current;
    std::string name = fs::path(batch_.folders[batch_.next - 1]).filename().string();
    batch_.names.push_back(name);
    view_.SetStatus(Format("Converting %d/%d: %s", current, batch_.total, name.c_str()));
    lane.busy = true;
    lane.fraction = 0;
    lane.label = Format("%d/%d: ", current, batch_.total);
    lane.order = current;
    batch_.newest = &lane;
    ConvertFileOn(&lane, local, JoinPath(batch_.outDir, name + ".mp4"),
                  Guarded([this, &lane, current](const RunOutcome& outcome) {
                      lane.busy = false;
                      ++batch_.ended;
                      if (outcome.code == 0) ++batch_.succeeded;
                      if (outcome.code == kStopped) batch_.stopped = true;
                      if (outcome.code != 0 && outcome.code != kStopped)
                          batch_.failed.push_back({current, outcome.code, CauseLine(outcome)});
                      StartItems();
                  }),
                  {}, {});
}

void Converter::FinishBatch() {
    const char* outDir = batch_.outDir.c_str();
    if (batch_.stopped) {
        view_.SetStatus(Format("Batch stopped: %d/%d succeeded, output: %s", batch_.succeeded,
                               batch_.total, outDir));
        return EndAction();
    }
    view_.SetProgressPosition(batch_.total);
    view_.SetStatus(
        Format("Batch done: %d/%d succeeded, output: %s", batch_.succeeded, batch_.total, outDir));
    Box(MsgKind::Information, Format("Batch conversion complete! %d/%d succeeded\r\nOutput dir: %s",
                                     batch_.succeeded, batch_.total, outDir) +
                                  FailedItemsText());
    EndAction();
}

std::string Converter::FailedItemsText() const {
    std::vector<FailedItem> failed = batch_.failed;
    if (failed.empty()) return {};
    // As if the items had run one after another.
    std::sort(failed.begin(), failed.end(),
              [](const FailedItem& a, const FailedItem& b) { return a.number < b.number; });
    std::string text = "\r\nFailed:";
    const std::size_t shown = failed.size() > kFailedListed ? kFailedListed - 1 : failed.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const FailedItem& item = failed[i];
        text += "\r\n" + ItemName(item.number) + Format(" (exit=%d)", item.code);
        if (!item.cause.empty()) text += ": " + item.cause;
    }
    if (shown < failed.size()) text += Format("\r\nand %zu more", failed.size() - shown);
    return text;
}

const std::string& Converter::ItemName(int number) const {
    return batch_.names[static_cast<std::size_t>(number - 1)];
}

}  // namespace velmora
