#include "playlist/DashTemplate.h"

#include <string_view>

namespace velmora::playlist {
namespace {

// The width of a format "%0Nd" or "%d"; -1 when it is none.
int WidthOf(std::string_view format) {
    if (format.size() < 2 || format.front() != '%' || format.back() != 'd') return -1;
    format = format.substr(1, format.size() - 2);
    if (format.empty()) return 0;
    if (format[0] != '0' || format.size() < 2 || format.size() > 3) return -1;
    int width = 0;
    for (char c : format.substr(1)) {
        if (c < '0' || c > '9') return -1;
        width = width * 10 + (c - '0');
    }
    return width <= 32 ? width : -1;
}

std::string Padded(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

}  // namespace

Result<std::string> ExpandTemplate(const std::string& text, const TemplateValues& values,
                                   std::uint64_t number, std::uint64_t time) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('$', at);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('$', open + 1);
        if (close == std::string::npos)
            return Failure{"the segment template \"" + text + "\" has an unterminated $"};
        out.append(text, at, open - at);
        at = close + 1;
        const std::string_view id = std::string_view(text).substr(open + 1, close - open - 1);
        if (id.empty()) {
            out += '$';
            continue;
        }
        const std::size_t percent = id.find('%');
        const std::string_view name = id.substr(0, percent);
        const int width = percent == std::string_view::npos ? 0 : WidthOf(id.substr(percent));
        if (width < 0 || (name == "RepresentationID" && percent != std::string_view::npos))
            return Failure{"the segment template \"" + text + "\" has a malformed width"};
        if (name == "RepresentationID") {
            out += values.representationId;
        } else if (name == "Number") {
            out += Padded(number, width);
        } else if (name == "Time") {
            out += Padded(time, width);
        } else if (name == "Bandwidth") {
            out += Padded(values.bandwidth, width);
        } else {
            return Failure{"the segment template \"" + text + "\" has an unknown identifier $" +
                           std::string(id) + "$"};
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace velmora::playlist
