/*
 * Finds mirror folders that have gone unchanged longer than a given age and deletes them, sparing
 * the one of the address in hand. The folder is listed to its end before anything is deleted, so
 * no entry vanishes under the iterator.
 */
#include <cctype>
#include <filesystem>

#include "playlist/Mirror.h"

namespace velmora::playlist {
namespace {

namespace fs = std::filesystem;

// Whether `name` is that of a mirror folder: ".velmora-" and 16 lower-case hexadecimal digits.
bool IsMirrorName(const std::string& name) {
    const std::string prefix = ".velmora-";
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f'))
            return false;
    }
    return true;
}

}  // namespace

Result<void> RemoveStaleMirrors(const std::string& outputDir, const std::string& keepUrl,
                                std::chrono::hours age) {
    const fs::path keep = MirrorFolder(outputDir, keepUrl);
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator it(outputDir, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code entryError;
        // is_directory follows links, so a link to a folder passes it; is_symlink is what keeps
        // links out.
        if (!IsMirrorName(path.filename().string()) || path == keep ||
            !it->is_directory(entryError) || it->is_symlink(entryError))
            continue;
        // Errors of one entry go to entryError, apart from the listing's own error: an entry whose
        // time cannot be read is skipped and the loop goes on.
        auto changed = fs::last_write_time(path, entryError);
        if (!entryError && now - changed > age) stale.push_back(path);
    }
    for (const fs::path& path : stale) {
        fs::remove_all(path, error);
        if (error) return Failure{"cannot delete " + path.string() + ": " + error.message()};
    }
    return {};
}

}  // namespace velmora::playlist
