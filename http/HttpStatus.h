#pragma once
// The words of an HTTP status, for the failure texts of the transfers.

#include <string>

namespace velmora::http {

// "HTTP 403 Forbidden": the code and its reason phrase as RFC 9110 names it; "HTTP 599" for a
// code it does not name. HTTP/2 answers carry no reason phrase, so the text never depends on the
// server's.
std::string StatusText(long status);

}  // namespace velmora::http
