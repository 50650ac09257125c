#include "updater/Unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "updater/FileIo.h"

namespace velmora::updater {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// An entry without Unix attributes; an entry's own bits are limited so that nothing unpacked
// is set-uid, set-gid, sticky or writable by others.
constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kFileModeLimit = 0755;
constexpr mode_t kFolderMode = 0755;

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using UniqueZip = std::unique_ptr<zip_t, ZipCloser>;
using UniqueZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// "WHAT PATH: " and the text of the errno just set.
Failure ErrnoFailure(const std::string& what, const std::string& path) {
    return Failure{what + " " + path + ": " + std::strerror(errno)};
}

Result<UniqueZip> OpenArchive(const std::string& zipPath) {
    int code = 0;
    UniqueZip zip(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
    if (zip) return zip;
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Failure{"cannot read archive " + zipPath + ": " + text};
}

// The steps of an entry's name below the destination, with "." and ".." resolved by the name
// alone, so that the file system never sees a "..".
Result<std::vector<std::string>> PathSteps(const std::string& name) {
    if (!name.empty() && name[0] == '/') return Failure{"absolute entry name: " + name};
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string step = name.substr(start, end - start);
        if (step == "..") {
            if (steps.empty()) return Failure{"entry name leads outside the destination: " + name};
            steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    return steps;
}

// Opens the folder `step` inside `parent`, creating it when missing. A symbolic link is never
// followed, so an entry cannot be led out of the destination by a link already there.
Result<UniqueFd> OpenFolder(int parent, const std::string& step, const std::string& shownPath) {
    if (mkdirat(parent, step.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return ErrnoFailure("cannot create folder", shownPath);
    UniqueFd folder =
        AdoptFd(openat(parent, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return ErrnoFailure("cannot open folder", shownPath);
    return folder;
}

mode_t EntryMode(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // A Unix file mode sits in the upper 16 bits; some writers leave them all zero.
        mode_t mode = (attributes >> 16) & 0777;
        if (mode != 0) return mode & kFileModeLimit;
    }
    return kDefaultFileMode;
}

// Writes the entry as a new regular file `leaf` in `folder`. Whatever was there (a file, or a
// symbolic link that must not be written through) is removed first; this also replaces a
// program that is running, which could not be opened for writing.
Result<void> WriteFile(zip_t* zip, zip_uint64_t index, int folder, const std::string& leaf,
                       const std::string& shownPath, std::vector<char>& buffer) {
    zip_stat_t stat;
    if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return Failure{"cannot read entry " + shownPath + ": " + zip_strerror(zip)};
    UniqueZipFile in(zip_fopen_index(zip, index, 0));
    if (!in) return Failure{"cannot read entry " + shownPath + ": " + zip_strerror(zip)};

    if (unlinkat(folder, leaf.c_str(), 0) != 0 && errno != ENOENT)
        return ErrnoFailure("cannot replace", shownPath);
    UniqueFd out = AdoptFd(
        openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return ErrnoFailure("cannot create file", shownPath);

    zip_uint64_t total = 0;
    for (;;) {
        zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            return Failure{"cannot decompress entry " + shownPath + ": " +
                           zip_file_strerror(in.get())};
        }
        if (got == 0) break;
        if (!WriteAll(out.get().fd, buffer.data(), static_cast<std::size_t>(got)))
            return ErrnoFailure("cannot write", shownPath);
        total += static_cast<zip_uint64_t>(got);
    }
    if (total != stat.size)
        return Failure{"entry " + shownPath + " does not match its recorded size"};
    // Set after writing and without the umask: the archive's own bits, within the limit.
    if (fchmod(out.get().fd, EntryMode(zip, index)) != 0)
        return ErrnoFailure("cannot set mode of", shownPath);
    return {};
}

// Writes the entry `index` below the destination folder `dest`, shown as `destPrefix`.
Result<void> WriteEntry(zip_t* zip, zip_uint64_t index, int dest, const std::string& destPrefix,
                        std::vector<char>& buffer) {
    const char* rawName = zip_get_name(zip, index, 0);
    if (rawName == nullptr)
        return Failure{"cannot read entry name: " + std::string(zip_strerror(zip))};
    const std::string name = rawName;
    const bool isFolder = !name.empty() && name.back() == '/';
    Result<std::vector<std::string>> steps = PathSteps(name);
    if (!steps) return steps.Fail();
    if (!isFolder && steps->empty()) return Failure{"entry without a file name: " + name};

    std::string shownPath = destPrefix;
    UniqueFd folder;
    int current = dest;
    const std::size_t folderSteps = isFolder ? steps->size() : steps->size() - 1;
    for (std::size_t i = 0; i < folderSteps; ++i) {
        shownPath += (*steps)[i] + "/";
        Result<UniqueFd> opened = OpenFolder(current, (*steps)[i], shownPath);
        if (!opened) return opened.Fail();
        folder = std::move(*opened);
        current = folder.get().fd;
    }
    if (isFolder) return {};
    return WriteFile(zip, index, current, steps->back(), shownPath + steps->back(), buffer);
}

}  // namespace

Result<void> UnpackZip(const std::string& zipPath, const std::string& destDir) {
    Result<UniqueZip> zip = OpenArchive(zipPath);
    if (!zip) return zip.Fail();
    std::error_code made;
    std::filesystem::create_directories(destDir, made);
    if (made) return Failure{"cannot create folder " + destDir + ": " + made.message()};
    UniqueFd dest = AdoptFd(open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dest) return ErrnoFailure("cannot open folder", destDir);
    const std::string destPrefix = destDir.back() == '/' ? destDir : destDir + "/";

    std::vector<char> buffer(kBufferSize);
    const zip_int64_t count = zip_get_num_entries(zip->get(), 0);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        if (Result<void> written = WriteEntry(zip->get(), index, dest.get().fd, destPrefix, buffer);
            !written)
            return written;
    }
    return {};
}

}  // namespace velmora::updater
