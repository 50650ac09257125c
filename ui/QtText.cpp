#include "ui/QtText.h"

#include <filesystem>
#include <system_error>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The entry of `folder` whose name is shown as `shown`; empty when none is.
fs::path EntryShownAs(const fs::path& folder, const std::string& shown) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (ToStd(ToQt(it->path().filename().string())) == shown) return it->path().filename();
    }
    return {};
}

}  // namespace

std::string ToPath(const QString& shown) {
    if (!shown.contains(QChar::ReplacementCharacter)) return ToStd(shown);
    // Blanks around a path belong to no name; the logic trims them too.
    const std::string text = ToStd(shown.trimmed());
    std::error_code ec;
    if (fs::exists(fs::path(text), ec)) return text;
    fs::path found;
    for (const fs::path& part : fs::path(text)) {
        fs::path next = found / part;
        if (!fs::exists(next, ec)) {
            fs::path entry = EntryShownAs(found.empty() ? fs::path(".") : found, part.string());
            if (entry.empty()) return ToStd(shown);
            next = found / entry;
        }
        found = next;
    }
    return found.string();
}

}  // namespace velmora
