/*
 * Sets up the scene of an update: a site folder served by a VendorServer, a program folder with
 * the real updater, and settings that point the client at both. Component and Release write a file
 * into the site and return its JSON description, which the test may alter before publishing it.
 * WithoutWriteAccess and ReleaseKey add the cases of a locked program folder and of signed
 * documents.
 */
#include "tests/update/Stage.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <memory>

#include "platform/process.h"

namespace velmora::test {

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
    TempFolder folder("zip");
    std::string path = folder / "archive.zip";
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        // The 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so
        // `entries` must stay unchanged until then.
        zip_source_t* source =
            zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
        zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, 0);
        if (index < 0) throw std::runtime_error(zip_strerror(zip));
        // Unix modes sit in the upper 16 bits of the attributes: a regular file with 0755 is
        // 0x81ED, stored as 0x81ED0000.
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (S_IFREG | entry.mode) << 16);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
    return ReadFile(path);
}

std::string FfmpegArchive() {
    // exec puts ffmpeg in the shell's place under the same process id, so signals and the exit
    // code are ffmpeg's own; the quoted "$@" keeps arguments with spaces whole.
    return ZipBytes({{"ffmpeg", "#!/bin/sh\nexec " + RealFFmpeg() + " \"$@\"\n", 0755}});
}

std::string VlcArchive() { return ZipBytes({{"vlc/libvlc.so.5", "not a library", 0644}}); }

// A folder passed in is not removed with the Stage, so a later Stage can go on with it; hence the
// updater's copy may overwrite one already there. ProgramPath merely joins texts, which is why the
// trailing "/" matters.
Stage::Stage(const std::string& program) {
    if (program.empty()) {
        ownProgram.emplace("program");
        programDir = ownProgram->Path().string() + "/";
    } else {
        programDir = program;
    }
    fs::create_directories(site.Path() / "update" / "components");
    fs::copy_file(UPDATER_PATH, ProgramPath("updater"), fs::copy_options::overwrite_existing);
    settings.origin = server.Origin();
    settings.caFile = server.CaFile();
    // Room for a TLS handshake on a loaded machine; the rows that test a time-out set their own.
    settings.releaseTimeoutMs = 5000;
    settings.listTimeoutMs = 5000;
    settings.archiveConnectTimeoutMs = 5000;
    settings.archiveResponseTimeoutMs = 20000;
    settings.unpackTimeoutMs = 30000;
    settings.exeDir = programDir;
    settings.exePath = ProgramPath("velmora");
    settings.downloadDir = temp / "Vozivuze_update";
    settings.currentVersion = "1.0.31.6";
}

void Stage::Publish(const std::string& path, const std::string& content) {
    WriteFile(site.Path() / "update" / path, content);
}

// Size and digest come from the very bytes published, so the entry matches its file. The archive
// is not listed until PublishComponents is given the entry.
nlohmann::json Stage::Component(const std::string& id, const std::string& name,
                                const std::string& file, const std::string& archive) {
    Publish("components/" + file, archive);
    return {{"id", id},
            {"name", name},
            {"file", file},
            {"size", archive.size()},
            {"sha256", Sha256Hex(archive)}};
}

void Stage::PublishComponents(const std::vector<nlohmann::json>& entries) {
    nlohmann::json list = nlohmann::json::object();
    list["components"] = entries;
    Publish("components.json", list.dump());
}

// Writes only the executable; the description is returned, not published. Each call uses the same
// file name, so an earlier description no longer fits once `exe` differs.
nlohmann::json Stage::Release(const std::string& version, const std::string& exe) {
    Publish("velmora_new", exe);
    return {{"version", version},
            {"url", server.Origin() + "/update/velmora_new"},
            {"size", exe.size()},
            {"sha256", Sha256Hex(exe)}};
}

std::vector<std::string> Stage::Downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With `ec` a missing folder gives an empty list instead of an exception. The names come in no
    // particular order.
    for (const auto& entry : fs::directory_iterator(settings.downloadDir, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

namespace {
constexpr uid_t kNobody = 65534;
}  // namespace

WithoutWriteAccess::WithoutWriteAccess(Stage& stage) : root_(geteuid() == 0) {
    // Mode 0555 is enough to stop an ordinary user; root ignores it and needs the change of
    // identity below.
    fs::permissions(stage.programDir, fs::perms(0555));
    if (!root_) return;
    // The order matters: chown needs root and keeps the temporary folder usable for nobody, and
    // the group must change while the user is still root. A failure halfway ends the process, as
    // its identity would be uncertain.
    if (chown(stage.temp.Path().c_str(), kNobody, kNobody) != 0 ||
        setresgid(kNobody, kNobody, 0) != 0 || setresuid(kNobody, kNobody, 0) != 0)
        std::_Exit(3);
}

WithoutWriteAccess::~WithoutWriteAccess() {
    // The user comes back first, which the saved id 0 permits; only then may the group be set.
    if (root_ && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0)) std::_Exit(4);
}

// `out` must not be null; it is filled whatever the exit code.
int RunReleaseSign(const std::vector<std::string>& args, std::string* out) {
    TempFolder folder("sign");
    std::vector<std::string> command{RELEASE_SIGN_PATH};
    command.insert(command.end(), args.begin(), args.end());
    int code = platform::RunChild({command, {}, folder / "out", 10000, folder / "err"});
    *out = ReadFile(folder / "out");
    return code;
}

ReleaseKey::ReleaseKey() {
    std::string out;
    // 32 key bytes make 44 base64 characters, and the line break is the 45th; it is cut off below.
    if (RunReleaseSign({"keygen", KeyFile()}, &out) != 0 || out.size() != 45)
        throw std::runtime_error("release_sign keygen failed");
    public_ = out.substr(0, 44);
}

// The signature covers the exact bytes of `document`, so a test must publish that same text
// unchanged.
std::string ReleaseKey::Sign(const std::string& document) const {
    TempFolder folder("signed");
    WriteFile(folder / "document", document);
    std::string signature;
    if (RunReleaseSign({"sign", KeyFile(), folder / "document"}, &signature) != 0)
        throw std::runtime_error("release_sign sign failed");
    return signature;
}

}  // namespace velmora::test
