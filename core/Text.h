#pragma once
// Small text and path helpers that every part of the program shares.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// `text` without leading and trailing blanks, tabs and line breaks.
std::string Trim(const std::string& text);

// `text` with the ASCII capitals made small; every other byte stays as it is.
std::string AsciiLower(std::string text);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string HexText(const unsigned char* bytes, std::size_t size);

// `text` with every byte that is not an ASCII letter, an ASCII digit or one of `kept` written as
// "%XX" (upper-case digits). The default keeps the unreserved characters of an address.
std::string PercentEncode(std::string_view text, std::string_view kept = "-._~");

// `folder` and `name` joined by exactly one "/" (none added when `folder` already ends in one).
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace velmora
