#pragma once
// The vendor server's documents read into typed structs: the release description
// (/update/version.json) and the component list (/update/components.json). Each member is taken
// as its text (MemberText): a string without its quotes, a number or literal as written; an
// object or an array counts as absent. A document nested deeper than kMaxJsonDepth is unreadable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The longest document read: the client stops reading one byte beyond it, and a longer text
// is unreadable.
inline constexpr std::size_t kMaxDocumentBytes = 1048576;

struct ReleaseDescription {
    std::string version;    // "a.b.c.d"; empty when absent
    std::string url;        // address of the new executable; empty when absent
    std::int64_t size = 0;  // exact size in bytes; 0 or below: not compared
    std::string notes;      // shown in the prompt
    std::string sha256;     // digest of the new executable
};

// Nothing when the text is longer than kMaxDocumentBytes, not JSON, nested too deep or not a
// JSON object.
std::optional<ReleaseDescription> ParseReleaseDescription(const std::string& text);

struct ComponentEntry {
    std::string id;
    std::string name;
    std::string file;       // archive name in the download folder and under /update/components/
    std::int64_t size = 0;  // exact archive size in bytes; 0 or below: not compared
    std::string sha256;     // archive digest
};

enum class ListState {
    Ok,          // "components" is an array; `entries` holds its elements that are objects
    Unreadable,  // too long, not JSON, nested too deep, or not a JSON object
    Empty,       // no "components" array
};

struct ComponentList {
    ListState state = ListState::Unreadable;
    std::vector<ComponentEntry> entries;
};

ComponentList ParseComponentList(const std::string& text);

// A size member's text read as a whole 64-bit integer; 0 when it is not one.
std::int64_t SizeValue(const std::string& text);

// True for a name that stays inside the folder it is put in: not empty, not "." or "..", and
// without "/", "\", ":" or a NUL character.
bool IsPlainFileName(const std::string& name);

// True for exactly 64 hexadecimal digits, in either case.
bool IsSha256Text(const std::string& text);

}  // namespace velmora
