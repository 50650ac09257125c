#pragma once
// uUpdater: Velmora's client of the vendor server. The release check and self-update, and the
// installation of the components that lie beside the executable (ffmpeg and the vlc folder).
// Free of widgets: talking to the user goes through Dialogs, on the UI thread through
// `synchronize`.

#include <cstdint>
#include <functional>
#include <string>

#include "core/Result.h"
#include "http/HttpClient.h"
#include "platform/dialogs.h"

namespace velmora {

// Where the vendor server is and where the client works. The program uses the defaults; tests
// set their own server, authority, time-outs and folders.
struct UpdaterSettings {
    std::string origin;  // "https://host[:port]" of the vendor server; empty: there is none
    std::string caFile;  // certificates trusted besides the system's (tests)
    int releaseTimeoutMs = 8000;  // release description and download: connection and response
    int listTimeoutMs = 10000;    // component list: connection and response
    int archiveConnectTimeoutMs = 15000;
    int archiveResponseTimeoutMs = 900000;
    int unpackTimeoutMs = 180000;
    std::string exeDir;          // the program folder, with a trailing "/"
    std::string exePath;         // the running executable, started again after an update
    std::string downloadDir;     // the download folder, without a trailing "/"
    std::string currentVersion;  // the running program's file version text
    // The Ed25519 public key (base64) that the release description must be signed with; empty:
    // descriptions are not signed. The program uses the build's key, tests their own.
    std::string releaseKey;
};

// The build's vendor origin, the folder and path of the running executable, $TEMP (or $TMPDIR,
// or /tmp) + "/Vozivuze_update", the file version text and the build's release key.
UpdaterSettings DefaultUpdaterSettings();

// What the client needs from the program around it.
struct UpdaterHost {
    Dialogs& dialogs;  // the release prompt and the updater's error boxes
    // Runs `call` on the UI thread and returns when it has finished.
    std::function<void(const std::function<void()>& call)> synchronize;
    // Asks the program to end once its UI thread is back in its event loop.
    std::function<void()> terminate;
    // Receives the release download's progress texts on the checking thread, and an empty text
    // when the download has ended; unset: not shown.
    std::function<void(const std::string& text)> progress = {};
};

// The release download's progress: "Downloading version V: P%" against the expected length
// (`total`, 0 when not known), else the megabytes received so far.
std::string ReleaseDownloadText(const std::string& version, std::uint64_t received,
                                std::uint64_t total);

// A file to fetch and check.
struct FileDownload {
    std::string url;
    std::string path;       // destination; created, or truncated when it exists
    std::string sha256;     // expected digest, 64 hexadecimal digits in either case
    std::int64_t size = 0;  // expected size in bytes; 0 or below: not compared
};

// GET of one text document: its body, or the client's failure or "HTTP " + status. At most
// kMaxDocumentBytes + 1 bytes of the body are read, so that a longer one reads as unreadable.
Result<std::string> FetchText(const std::string& url, const http::ClientOptions& options);

// GET into a file, written as it arrives, then the size and digest checks. A download without a
// valid expected digest is refused. On failure the file is removed and the failure says why:
// "HTTP " + status, "incomplete download (A of E bytes)", "integrity check failed", or the
// client's failure.
Result<void> DownloadFile(const FileDownload& download, const http::ClientOptions& options);

class TUpdater {
public:
    explicit TUpdater(UpdaterHost host, UpdaterSettings settings = DefaultUpdaterSettings());
    virtual ~TUpdater();
    TUpdater(const TUpdater&) = delete;
    TUpdater& operator=(const TUpdater&) = delete;

    // The release check. Blocks for the request and, when a release is offered, until the
    // prompt has been answered on the UI thread, the release downloaded on this thread and the
    // hand-over to the updater run on the UI thread. Never throws.
    void CheckForUpdate();

    // True when ffmpeg or the vlc folder is missing from the program folder.
    bool ComponentsNeeded() const;

    // Installs the missing components. `AErr` is empty on success and holds one failure text
    // otherwise; `AOffline` is true when the component list could not be fetched at all.
    // `AStatus`, when given, receives progress texts on the calling thread.
    void EnsureComponents(const std::function<void(const std::string&)>& AStatus, std::string& AErr,
                          bool& AOffline);

    // The third number of a version text, or -1 with fewer than three parts.
    static std::int32_t ReleaseNumber(const std::string& version);

private:
    std::string CurrentVersion() const;
    void DoCheck();
    // True when the release description `document` carries the vendor's signature, or when
    // the build has no key to check one against.
    bool SignedByVendor(const std::string& document);
    // True when the user wants the release.
    bool Prompt(const std::string& notes);
    // On the checking thread, its progress reported to the host.
    void DownloadRelease();
    void LaunchUpdater();
    bool ComponentPresent(const std::string& id) const;
    // EnsureComponents' work; a failure to get the component list counts as unreachable.
    Result<void> InstallComponents(const std::function<void(const std::string&)>& status);
    Result<void> UnpackArchive(const std::string& archive, const std::string& destination);

    http::Client FHttp;
    std::int32_t FNewRelease = 0;
    std::string FNewVersion;
    std::string FDownloadUrl;
    std::int64_t FNewSize = 0;
    std::string FNewSha256;
    std::string FExeDir;
    std::string FNewExePath;
    std::string FDownloadDir;

    UpdaterHost FHost;
    UpdaterSettings FSettings;
};

}  // namespace velmora
