// Feeds arbitrary bytes to the readers of what the vendor server sends for updates: the release
// description, the component list and a release signature. Whatever they read must keep to the
// readers' promises; anything else aborts the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "update/ReleaseSignature.h"
#include "update/VendorDocs.h"
#include "update/uUpdater.h"

namespace {

using namespace velmora;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// A key of the right form; no input can be a valid signature by it, so the signature reader
// must refuse everything.
const char kKey[] = "mV8OTMMH6LJwMjnXZnjjnuj0J0wDotHe7nc7WzDGaCQ=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<ReleaseDescription> release = ParseReleaseDescription(text);
    ComponentList list = ParseComponentList(text);
    // Both read the same JSON object, or neither does.
    Require(release.has_value() == (list.state != ListState::Unreadable), "the same documents");
    Require(list.state == ListState::Ok || list.entries.empty(), "entries only from an array");
    for (const ComponentEntry& entry : list.entries) {
        IsPlainFileName(entry.file);
        IsSha256Text(entry.sha256);
    }
    if (release) TUpdater::ReleaseNumber(release->version);
    Require(!VerifyReleaseSignature("{}", text, kKey), "no forged signature");
    return 0;
}
