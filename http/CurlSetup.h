#pragma once
// libcurl set up one way for the libraries that drive it themselves (the HTTPS client and the
// playlist transfers): initialised once a process, and TLS as the program always speaks it.
// Only those libraries include this header; HttpClient.h holds no curl type.

#include <curl/curl.h>

#include <string>

namespace velmora::http {

// curl_global_init, once a process, with OpenSSL told to leave its clean-up to the end of the
// process; CURLE_OK, or why it failed (the same answer every call).
CURLcode InitCurl();

// TLS 1.2 or 1.3 only, the server's certificate and host name always verified; the certificates
// of `caFile`, when it is not empty, are trusted besides the system's. curl keeps the address of
// `caFile`, so it must live as long as the handle's transfers with these options.
void SetTls(CURL* easy, const std::string& caFile);

}  // namespace velmora::http
