#include "VendorDocs.h"

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using nlohmann::json;

// The member's JSON text; empty when it is absent.
std::string Text(const json& object, const char* member) {
    auto found = object.find(member);
    if (found == object.end()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

json ParseObject(const std::string& text) {
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_object() ? value : json();
}

}  // namespace

std::optional<ReleaseDescription> ParseReleaseDescription(const std::string& text) {
    json object = ParseObject(text);
    if (object.is_null()) return std::nullopt;
    return ReleaseDescription{Text(object, "version"), Text(object, "url"),
                              SizeValue(Text(object, "size")), Text(object, "notes"),
                              Text(object, "sha256")};
}

ComponentList ParseComponentList(const std::string& text) {
    json object = ParseObject(text);
    if (object.is_null()) return {ListState::Unreadable, {}};
    auto components = object.find("components");
    if (components == object.end() || !components->is_array()) return {ListState::Empty, {}};
    ComponentList list{ListState::Ok, {}};
    for (const json& element : *components) {
        if (!element.is_object()) continue;
        list.entries.push_back({Text(element, "id"), Text(element, "name"), Text(element, "file"),
                                SizeValue(Text(element, "size")), Text(element, "sha256")});
    }
    return list;
}

std::int64_t SizeValue(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

bool IsSha256Text(const std::string& text) {
    if (text.size() != 64) return false;
    for (unsigned char c : text) {
        if (!std::isxdigit(c)) return false;
    }
    return true;
}

}  // namespace velmora
