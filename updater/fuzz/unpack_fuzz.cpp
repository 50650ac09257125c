// Feeds arbitrary bytes to the unpacker as an archive. Every run unpacks into a destination
// nested inside a scratch folder; anything that appears in the scratch folder outside the
// destination means an entry escaped it, and the run aborts.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/Unpack.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
    static const fs::path scratch = [] {
        std::string pattern = (fs::temp_directory_path() / "velmora-unpack-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) abort();
        return fs::path(pattern);
    }();
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = Scratch() / "input.zip";
    const fs::path dest = Scratch() / "a" / "b" / "c" / "dest";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A refused or unreadable archive is an expected outcome.
    static_cast<void>(velmora::updater::UnpackZip(archive.string(), dest.string()));
    for (const auto& entry : fs::recursive_directory_iterator(Scratch())) {
        const fs::path& path = entry.path();
        const bool onTheWay = path == archive || dest.string().rfind(path.string() + "/", 0) == 0;
        const bool inside = path == dest || path.string().rfind(dest.string() + "/", 0) == 0;
        if (!onTheWay && !inside) {
            std::fprintf(stderr, "written outside the destination: %s\n", path.c_str());
            abort();
        }
    }
    fs::remove_all(dest);
    return 0;
}
