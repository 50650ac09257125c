#pragma once
// A vendor server with its site and a program folder holding the real updater: the scene of the
// update client's tests.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"
#include "update/uUpdater.h"

namespace velmora::test {

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0644;
};

// The bytes of a ZIP archive with Unix permissions on its entries.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

class Stage {
public:
    // `program`: the program folder to use, with a trailing "/"; empty makes a fresh one.
    explicit Stage(const std::string& program = "");

    // Writes `content` under the site's "/update/" folder.
    void Publish(const std::string& path, const std::string& content);
    // Publishes an archive under "/update/components/" and returns its list entry.
    nlohmann::json Component(const std::string& id, const std::string& name,
                             const std::string& file, const std::string& archive);
    void PublishComponents(const std::vector<nlohmann::json>& entries);
    // A release description for `version` whose executable is `exe`, published as "velmora_new".
    nlohmann::json Release(const std::string& version, const std::string& exe);

    // Names in the download folder.
    std::vector<std::string> Downloads() const;
    std::string ProgramPath(const std::string& name) const { return programDir + name; }

    TempFolder site{"site"};
    TempFolder temp{"temp"};
    VendorServer server{site.Path()};
    std::optional<TempFolder> ownProgram;
    std::string programDir;  // with a trailing "/"
    // The server, its CA, 1-second time-outs, the program and download folders, version 1.0.31.6.
    UpdaterSettings settings;
};

// For its lifetime the process runs as a user who cannot write the program folder. Root can
// write anywhere, so it becomes nobody (real and effective user; the saved one stays root so
// that the folders can be cleaned up afterwards).
class WithoutWriteAccess {
public:
    explicit WithoutWriteAccess(Stage& stage);
    ~WithoutWriteAccess();
    WithoutWriteAccess(const WithoutWriteAccess&) = delete;
    WithoutWriteAccess& operator=(const WithoutWriteAccess&) = delete;

private:
    bool root_;
};

// An Ed25519 key pair made with the vendor's tools/release_sign, and its signatures.
class ReleaseKey {
public:
    ReleaseKey();
    // The public key in base64, as the build's VELMORA_RELEASE_KEY holds it.
    const std::string& Public() const { return public_; }
    // The tool's signature of `document`: base64 and a line break, as version.json.sig holds it.
    std::string Sign(const std::string& document) const;
    std::string KeyFile() const { return folder_ / "release.pem"; }

private:
    TempFolder folder_{"key"};
    std::string public_;
};

// Runs tools/release_sign with `args`: its exit code, and its standard output in `out`.
int RunReleaseSign(const std::vector<std::string>& args, std::string* out);

// The two texts of the start-up task's Retry warning: no connection, and any other failure.
inline constexpr char kOfflineText[] =
    "Additional components needed by the program could not be downloaded:\r\n"
    "there is no Internet connection.\r\n\r\n"
    "Please connect to the Internet - and if a firewall is running,\r\n"
    "allow this program to connect - then press Retry.";
inline constexpr char kFailedText[] =
    "Additional components needed by the program could not be downloaded.\r\n\r\n"
    "Press Retry to try again.";

// The ffmpeg component's archive: an "ffmpeg" at its root that runs the system's ffmpeg.
std::string FfmpegArchive();
// The vlc component's archive: "vlc/libvlc.so.5".
std::string VlcArchive();

}  // namespace velmora::test
