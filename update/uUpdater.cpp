/*
 * Finds out whether a newer release is offered and which components are missing, downloads them
 * and hands them to the updater program. The release path runs DoCheck, SignedByVendor, Prompt,
 * DownloadRelease and LaunchUpdater in that order and passes its data on in members; an empty
 * FNewExePath stands for a failed download. The component path keeps its state in locals and stops
 * at the first failure. Both fetch files through Download, which checks size and digest. The
 * prompt and the launch run on the UI thread, the requests on the calling thread.
 */
#include "update/uUpdater.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "core/Text.h"
#include "core/Version.h"
#include "platform/elevation.h"
#include "platform/paths.h"
#include "update/ReleaseSignature.h"
#include "update/VendorDocs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Names in the program folder.
const char kUpdaterName[] = "updater";
const char kProgramName[] = "velmora";
const char kFfmpegName[] = "ffmpeg";
const char kVlcName[] = "vlc";

// Uses the overload that does not throw; a path that cannot be examined counts as absent.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The checks of a finished download.
Result<void> Checked(const Result<http::Response>& answer, const FileDownload& download) {
    if (!answer) return answer.Fail();
    if (answer->status != 200) return Failure{"HTTP " + std::to_string(answer->status)};
    // Compared before the digest so that a short transfer is reported with its byte counts, as in
    // "incomplete download (500 of 1000 bytes)", and not as a failed integrity check. The test for
    // a positive size also keeps a negative one from turning into a huge unsigned number.
    if (download.size > 0 && answer->bytes != static_cast<std::uint64_t>(download.size)) {
        return Failure{"incomplete download (" + std::to_string(answer->bytes) + " of " +
                       std::to_string(download.size) + " bytes)"};
    }
    // Only the expected digest is lowered, so the client's own must already be in lower case to
    // match.
    if (answer->sha256 != AsciiLower(download.sha256)) return Failure{"integrity check failed"};
    return {};
}

// A GET of `url` whose body is kept in memory, up to `maxBody` bytes.
http::Request GetInMemory(const std::string& url, std::size_t maxBody) {
    http::Request request;
    request.url = url;
    request.maxBody = maxBody;
    return request;
}

// A GET of `url` whose body is written into `file`.
http::Request GetToFile(const std::string& url, const std::string& file) {
    http::Request request;
    request.url = url;
    request.toFile = file;
    return request;
}

using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// The download through `client` with its checks; the file is removed on every failure.
Result<void> Download(http::Client& client, const FileDownload& download, Progress progress = {}) {
    http::Request request = GetToFile(download.url, download.path);
    request.progress = std::move(progress);
    // Without a digest to check against, nothing is fetched.
    Result<void> done = IsSha256Text(download.sha256)
                            ? Checked(client.Send(request), download)
                            : Result<void>(Failure{"integrity check failed"});
    // Also reached when the digest was refused before any request, so a file left at this path by
    // an earlier run is removed too. An error in removing it is dropped; the caller gets the
    // download's failure.
    if (!done) {
        std::error_code ec;
        fs::remove(download.path, ec);
    }
    return done;
}

}  // namespace

UpdaterSettings DefaultUpdaterSettings() {
    UpdaterSettings settings;
    settings.origin = http::VendorOrigin();
    settings.exeDir = platform::ProgramDir();
    settings.exePath = platform::ProgramFile();
    settings.downloadDir = platform::TempDir() + "/Vozivuze_update";
    settings.currentVersion = FileVersionText();
    settings.releaseKey = BuiltInReleaseKey();
    return settings;
}

std::string ReleaseDownloadText(const std::string& version, std::uint64_t received,
                                std::uint64_t total) {
    std::string text = "Downloading version " + version + ": ";
    if (total == 0) {
        // Counts in tenths of a megabyte to get one decimal without floating point: 1572864 bytes
        // give 15 tenths, shown as "1.5 MB".
        std::uint64_t tenths = received * 10 / 1048576;
        return text + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
    }
    // Capped because more bytes than expected may arrive: 150 of 100 reads as 100%.
    return text + std::to_string(std::min<std::uint64_t>(received * 100 / total, 100)) + "%";
}

Result<std::string> FetchText(const std::string& url, const http::ClientOptions& options) {
    Result<http::Response> answer = http::Client(options).Send(GetInMemory(url, kMaxDocumentBytes));
    if (!answer) return answer.Fail();
    if (answer->status != 200) return Failure{"HTTP " + std::to_string(answer->status)};
    return std::move(answer->body);
}

Result<void> DownloadFile(const FileDownload& download, const http::ClientOptions& options) {
    http::Client client(options);
    return Download(client, download);
}

// FHttp, FExeDir and FDownloadDir read `settings` before FSettings takes over its contents.
// Members are initialised in the order of their declaration, so FSettings must stay declared after
// them. FHttp carries the release time-outs and serves the release check alone; the component list
// and the archives get clients with their own.
TUpdater::TUpdater(UpdaterHost host, UpdaterSettings settings)
    : FHttp({settings.caFile, settings.releaseTimeoutMs, settings.releaseTimeoutMs}),
      FExeDir(settings.exeDir),
      FDownloadDir(settings.downloadDir),
      FHost(std::move(host)),
      FSettings(std::move(settings)) {
    // Names are appended to FExeDir without a separator, so "/opt/app" has to become "/opt/app/".
    if (FExeDir.empty() || FExeDir.back() != '/') FExeDir += '/';
    // A folder that cannot be made is not reported here; the download into it fails instead.
    platform::EnsurePrivateDir(FDownloadDir);
}

TUpdater::~TUpdater() = default;

void TUpdater::CheckForUpdate() {
    try {
        DoCheck();
    } catch (...) {
        // The release check never troubles its caller.
    }
}

std::string TUpdater::CurrentVersion() const { return FSettings.currentVersion; }

std::int32_t TUpdater::ReleaseNumber(const std::string& version) {
    std::size_t first = version.find('.');
    std::size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    if (second == std::string::npos) return -1;
    // With no third dot, find gives npos and the computed length is larger than what is left, so
    // substr takes the rest: "2.1.57" also gives 57.
    std::string part = Trim(version.substr(second + 1, version.find('.', second + 1) - second - 1));
    std::size_t i = 0;
    bool negative = false;
    if (i < part.size() && (part[i] == '-' || part[i] == '+')) negative = part[i++] == '-';
    // Read from the leading digits; a number beyond the 32-bit range stops at its limit.
    const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    // Stops at the first character that is not a digit: "57b" gives 57, and a part without leading
    // digits gives 0. Capping after each digit keeps `value` at 2147483648 or less, so the next
    // multiplication by ten fits in 64 bits.
    for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i)
        value = std::min(value * 10 + (part[i] - '0'), limit);
    // The limit lies one above the largest positive value, so that -2147483648 can still be
    // reached; positive numbers are cut to 2147483647.
    value = negative ? -value : std::min(value, limit - 1);
    return static_cast<std::int32_t>(value);
}

// Each condition that is not met ends the check silently, with nothing shown to the user.
void TUpdater::DoCheck() {
    std::int32_t currentNumber = ReleaseNumber(CurrentVersion());
    Result<http::Response> answer =
        FHttp.Send(GetInMemory(FSettings.origin + "/update/version.json", kMaxDocumentBytes));
    // The signature is checked over the body exactly as received and before parsing, so no member
    // is set from a description that fails it.
    if (!answer || answer->status != 200 || !SignedByVendor(answer->body)) return;
    std::optional<ReleaseDescription> release = ParseReleaseDescription(answer->body);
    if (!release) return;
    FNewVersion = release->version;
    std::int32_t newNumber = ReleaseNumber(FNewVersion);
    if (!release->url.empty()) FDownloadUrl = release->url;
    FNewSize = release->size;
    FNewSha256 = release->sha256;
    // Downloaded code is run only when its digest is known beforehand.
    if (newNumber <= currentNumber || FDownloadUrl.empty() || !IsSha256Text(FNewSha256)) return;
    FNewRelease = newNumber;
    bool wanted = false;
    // The call has finished when synchronize returns, so `release` and `wanted` outlive the
    // references to them, and `wanted` is set before it is read.
    FHost.synchronize([this, &release, &wanted] { wanted = Prompt(release->notes); });
    if (!wanted) return;
    // The window goes on working while the release arrives.
    DownloadRelease();
    // An empty path is how DownloadRelease reports failure; the second test catches a file that
    // has gone since its checks.
    if (FNewExePath.empty() || !Exists(FNewExePath)) return;
    FHost.synchronize([this] {
        try {
            LaunchUpdater();
        } catch (...) {
            // Runs on the UI thread: nothing may escape into its event loop.
        }
    });
}

bool TUpdater::SignedByVendor(const std::string& document) {
    if (FSettings.releaseKey.empty()) return true;
    Result<http::Response> signature =
        FHttp.Send(GetInMemory(FSettings.origin + "/update/version.json.sig", kMaxSignatureBytes));
    // A signature that cannot be fetched or comes with another status counts as a wrong one, so
    // the release is not offered.
    return signature && signature->status == 200 &&
           VerifyReleaseSignature(document, signature->body, FSettings.releaseKey);
}

bool TUpdater::Prompt(const std::string& notes) {
    try {
        std::string text = "A new version is available:\r\nCurrent: " + CurrentVersion() +
                           "\r\nNew: " + FNewVersion + "\r\n" + notes + "\r\n\r\nUpdate now?";
        // Any answer but kYes declines the release.
        return FHost.dialogs.ShowMessage({MsgKind::Information, text, kYes | kNo}) == kYes;
    } catch (...) {
        // Runs on the UI thread: nothing may escape into its event loop.
        return false;
    }
}

void TUpdater::DownloadRelease() {
    FNewExePath = FDownloadDir + "/velmora_new";
    if (AsciiLower(FDownloadUrl.substr(0, 8)) != "https://" ||
        !platform::EnsurePrivateDir(FDownloadDir)) {
        FNewExePath.clear();
        return;
    }
    auto report = [this](const std::string& text) {
        if (FHost.progress) FHost.progress(text);
    };
    std::string shown;
    // The total given by the client is preferred, then the size from the description. A negative
    // size becomes 0, which makes the text show megabytes instead of a percentage.
    auto progress = [&](std::uint64_t received, std::uint64_t total) {
        std::string text = ReleaseDownloadText(
            FNewVersion, received, total > 0 ? total : std::max<std::int64_t>(FNewSize, 0));
        // Reports only a changed text, so many small chunks within the same percent reach the host
        // once.
        if (text != shown) report(shown = text);
    };
    if (!Download(FHttp, {FDownloadUrl, FNewExePath, FNewSha256, FNewSize}, progress))
        FNewExePath.clear();
    // Sent after success and failure alike, so that the host can clear its display. The early
    // return above needs none, as nothing has been reported by then.
    report("");
}

void TUpdater::LaunchUpdater() {
    std::string updater = FExeDir + kUpdaterName;
    std::string target = FExeDir + kProgramName;
    if (!Exists(updater)) {
        FHost.dialogs.ShowMessage({MsgKind::Error, "Updater not found: " + updater, kOk});
        return;
    }
    // The updater gets its arguments by position: the program file in the program folder, the
    // downloaded file, then the running executable's path.
    platform::ElevatedResult started =
        platform::RunElevated({{updater, target, FNewExePath, FSettings.exePath}, FExeDir});
    if (started.error != 0) {
        FHost.dialogs.ShowMessage(
            {MsgKind::Error,
             "Failed to launch updater (error " + std::to_string(started.error) + ")", kOk});
        return;
    }
    // Reached only when the start reported no error; after a failed one the program keeps running.
    FHost.terminate();
}

// The id is matched without regard to case. An id other than these two counts as missing, so
// InstallComponents does not skip its entry.
bool TUpdater::ComponentPresent(const std::string& id) const {
    std::error_code ec;
    std::string lower = AsciiLower(id);
    if (lower == kFfmpegName) {
        // The status follows links, so a link to a file counts as present, while a folder named
        // ffmpeg does not. For vlc it is the other way round: only a folder counts.
        fs::file_status status = fs::status(FExeDir + kFfmpegName, ec);
        return fs::exists(status) && !fs::is_directory(status);
    }
    if (lower == kVlcName) return fs::is_directory(FExeDir + kVlcName, ec);
    return false;
}

bool TUpdater::ComponentsNeeded() const {
    return !ComponentPresent(kFfmpegName) || !ComponentPresent(kVlcName);
}

void TUpdater::EnsureComponents(const std::function<void(const std::string&)>& AStatus,
                                std::string& AErr, bool& AOffline) {
    Result<void> installed = InstallComponents(AStatus);
    AErr = installed.Error();
    // Losing the connection during an archive download does not count as offline: that failure is
    // rebuilt from its text alone.
    AOffline = !installed && installed.Fail().unreachable;
}

Result<void> TUpdater::InstallComponents(const std::function<void(const std::string&)>& status) {
    // With both components in place no request is made, and the list is not consulted at all.
    if (!ComponentsNeeded()) return {};
    auto report = [&status](const std::string& text) {
        if (status) status(text);
    };
    report("Checking the Internet connection...");
    Result<std::string> text =
        FetchText(FSettings.origin + "/update/components.json",
                  {FSettings.caFile, FSettings.listTimeoutMs, FSettings.listTimeoutMs});
    // A list that cannot be had at all, for whatever reason, means no usable connection.
    if (!text || text->empty()) {
        return Failure{"the download server could not be reached within " +
                           std::to_string(FSettings.listTimeoutMs / 1000) + " seconds (" +
                           text.Error() + ")",
                       true};
    }
    ComponentList list = ParseComponentList(*text);
    if (list.state == ListState::Unreadable) return Failure{"component list unreadable"};
    if (list.state == ListState::Empty) return Failure{"component list empty"};
    const http::ClientOptions archiveClient{FSettings.caFile, FSettings.archiveConnectTimeoutMs,
                                            FSettings.archiveResponseTimeoutMs};
    for (const ComponentEntry& entry : list.entries) {
        // Entries with an unusable file name are passed over without failing the others. Presence
        // is tested for each entry, so when only vlc is missing, ffmpeg is not fetched again.
        if (!IsPlainFileName(entry.file) || ComponentPresent(entry.id)) continue;
        // Whole megabytes, rounded down: 52428800 bytes read as 50 MB, anything below 1048576 as 0
        // MB.
        report("Preparing " + entry.name + " (" +
               std::to_string(std::max<std::int64_t>(entry.size, 0) / 1048576) + " MB)...");
        std::string archive = FDownloadDir + "/" + entry.file;
        std::string url = FSettings.origin + "/update/components/" + PercentEncode(entry.file);
        // A download folder that is a link, or someone else's, is not used.
        if (!platform::EnsurePrivateDir(FDownloadDir))
            return Failure{entry.name + ": cannot use the download folder " + FDownloadDir};
        // The first failure ends the run. Components installed before it stay, and the next run
        // skips those it finds present.
        if (Result<void> downloaded =
                DownloadFile({url, archive, entry.sha256, entry.size}, archiveClient);
            !downloaded)
            return Failure{entry.name + ": " + downloaded.Error()};
        report("Installing " + entry.name + "...");
        Result<void> unpacked = UnpackArchive(archive, FExeDir);
        std::error_code ec;
        // Removed before the outcome is looked at, so a failed unpacking leaves no archive behind
        // either. If both steps fail, the unpacking failure is the one reported. A file already
        // gone sets no error.
        fs::remove(archive, ec);
        if (!unpacked) return Failure{entry.name + ": " + unpacked.Error()};
        if (ec) return Failure{"cannot remove " + archive + ": " + ec.message()};
    }
    return {};
}

Result<void> TUpdater::UnpackArchive(const std::string& archive, const std::string& destination) {
    std::string updater = FExeDir + kUpdaterName;
    if (!Exists(updater)) return Failure{"updater not found"};
    platform::ElevatedResult run = platform::RunElevated(
        {{updater, "--unpack", archive, destination}, FExeDir, FSettings.unpackTimeoutMs});
    // `error` concerns starting the helper, `exitCode` the helper's own work, so the exit code is
    // looked at only after a start without error.
    if (run.error != 0)
        return Failure{"could not start the helper (error " + std::to_string(run.error) + ")"};
    if (run.exitCode != 0)
        return Failure{"unpack failed (exit " + std::to_string(run.exitCode) + ")"};
    return {};
}

}  // namespace velmora
