/*
 * Turns the vendor server's two documents into structs and tests single members. Both parsers
 * start in ParseObject, whose null value marks a text as unreadable, so they agree on which texts
 * those are. An absent member does not fail a parse: it arrives as empty text or size 0.
 */
#include "update/VendorDocs.h"

#include <cctype>
#include <charconv>

#include "core/JsonReply.h"

namespace velmora {
namespace {

using nlohmann::json;

json ParseObject(const std::string& text) {
    if (text.size() > kMaxDocumentBytes) return json();
    json value = ParseJsonReply(text);
    return value.is_object() ? value : json();
}

}  // namespace

std::optional<ReleaseDescription> ParseReleaseDescription(const std::string& text) {
    json object = ParseObject(text);
    if (object.is_null()) return std::nullopt;
    return ReleaseDescription{MemberText(object, "version"), MemberText(object, "url"),
                              SizeValue(MemberText(object, "size")), MemberText(object, "notes"),
                              MemberText(object, "sha256")};
}

ComponentList ParseComponentList(const std::string& text) {
    json object = ParseObject(text);
    if (object.is_null()) return {ListState::Unreadable, {}};
    auto components = object.find("components");
    if (components == object.end() || !components->is_array()) return {ListState::Empty, {}};
    ComponentList list{ListState::Ok, {}};
    for (const json& element : *components) {
        // Other elements are dropped without failing the list: [1, {}] gives state Ok and one
        // entry with empty members.
        if (!element.is_object()) continue;
        list.entries.push_back({MemberText(element, "id"), MemberText(element, "name"),
                                MemberText(element, "file"), SizeValue(MemberText(element, "size")),
                                MemberText(element, "sha256")});
    }
    return list;
}

std::int64_t SizeValue(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be used up: "12abc", "+5" and 9223372036854775808 (out of range) all
    // give 0.
    return error == std::errc() && stop == end ? value : 0;
}

bool IsPlainFileName(const std::string& name) {
    // The explicit length 4 keeps the NUL in the set; without it the literal would end there.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

bool IsSha256Text(const std::string& text) {
    if (text.size() != 64) return false;
    // Unsigned, because isxdigit is undefined for negative char values.
    for (unsigned char c : text) {
        if (!std::isxdigit(c)) return false;
    }
    return true;
}

}  // namespace velmora
