#include "core/JsonReply.h"

namespace velmora {

nlohmann::json ParseJsonReply(const std::string& text) {
    using nlohmann::json;
    bool tooDeep = false;
    // `depth` counts the containers around the one that starts, so the outermost has depth 0.
    auto limit = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            tooDeep = true;
        return !tooDeep;  // once refused, nothing more is kept
    };
    json value = json::parse(text, limit, /*allow_exceptions=*/false);
    return tooDeep ? json(json::value_t::discarded) : value;
}

std::string MemberText(const nlohmann::json& object, const char* member) {
    auto found = object.find(member);
    if (found == object.end() || found->is_structured()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace velmora
