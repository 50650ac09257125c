#pragma once
// Small text and path helpers that every part of the program shares.

#include <algorithm>
#include <cstddef>
#include <cstdio>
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

// printf-style formatting of a fixed text.
template <typename... Args>
std::string Format(const char* pattern, Args... args) {
    int size = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.pop_back();
    return text;
}

// Cuts text that arrives in pieces into lines: "\n" and "\r" each end one (ffmpeg ends its
// progress lines with "\r"). A line keeps its first `limit` bytes; the rest of a longer one is
// dropped, so that output without line ends cannot fill the memory.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t limit) : limit_(limit) {}

    // Calls `onLine` with each line that `piece` ends.
    template <typename OnLine>
    void Feed(std::string_view piece, OnLine&& onLine) {
        while (!piece.empty()) {
            std::size_t end = piece.find_first_of("\r\n");
            std::string_view part = piece.substr(0, end);
            line_.append(part.substr(0, limit_ - std::min(limit_, line_.size())));
            if (end == std::string_view::npos) return;
            onLine(std::string_view(line_));
            line_.clear();
            piece.remove_prefix(end + 1);
        }
    }
    // What came after the last line end.
    const std::string& Rest() const { return line_; }

private:
    std::size_t limit_;
    std::string line_;
};

}  // namespace velmora
