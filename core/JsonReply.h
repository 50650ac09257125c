#pragma once
// Reading a JSON reply of the vendor server. The server is outside the program's control, so a
// document is read only when its containers nest at most kMaxJsonDepth deep: deeper ones are
// refused while they are parsed, before anything walks them.

#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

inline constexpr int kMaxJsonDepth = 64;

// The document in `text`; a discarded value (is_discarded()) when it is not JSON or nests
// deeper than kMaxJsonDepth.
nlohmann::json ParseJsonReply(const std::string& text);

// A member's value as text: a string without its quotes, a number, true, false or null as
// written; an object or an array gives empty text, as an absent member does.
std::string MemberText(const nlohmann::json& object, const char* member);

}  // namespace velmora
