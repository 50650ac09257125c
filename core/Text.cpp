/*
 * Small text helpers that keep no state and treat text as bytes: letters are matched as ASCII
 * only, so the locale changes nothing and UTF-8 sequences pass through AsciiLower whole.
 */
#include "core/Text.h"

namespace velmora {
namespace {

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks ends here, so `last` below is always found.
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first, as the subtraction would wrap around for a suffix longer than the
    // text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string HexText(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xAF gives "af".
        text += kLowerDigits[bytes[i] >> 4];
        text += kLowerDigits[bytes[i] & 15];
    }
    return text;
}

std::string PercentEncode(std::string_view text, std::string_view kept) {
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (char c : text) {
        if (IsAsciiAlnum(c) || kept.find(c) != std::string_view::npos) {
            encoded += c;
            continue;
        }
        // Unsigned, or a byte above 0x7F could give a negative index. With no characters kept, "a
        // b" becomes "a%20b".
        auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kUpperDigits[byte >> 4];
        encoded += kUpperDigits[byte & 15];
    }
    return encoded;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    // An empty folder gives "/name", a path from the root.
    return folder + "/" + name;
}

}  // namespace velmora
