/*
 * Builds the status text for failure messages from the number alone, by a binary search in a
 * constant table; a code without a row still gives a usable text, just without words.
 */
#include "http/HttpStatus.h"

#include <algorithm>
#include <iterator>

namespace velmora::http {
namespace {

// `words` points to a string literal, so a row owns nothing and stays valid for the whole run.
struct Phrase {
    long status;
    const char* words;
};

// RFC 9110, section 15, with 429 from RFC 6585; in order of the code.
constexpr Phrase kPhrases[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {429, "Too Many Requests"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

std::string StatusText(long status) {
    std::string text = "HTTP " + std::to_string(status);
    // The binary search needs the rows in ascending order: a new row put out of place could make
    // existing codes unfindable.
    auto found = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                                  [](const Phrase& p, long s) { return p.status < s; });
    // lower_bound gives the first row not below the code, so 418 lands on 421 and must be
    // compared; 599 gives the end, which must not be dereferenced.
    if (found != std::end(kPhrases) && found->status == status)
        text += std::string(" ") + found->words;
    return text;
}

}  // namespace velmora::http
