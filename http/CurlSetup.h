#pragma once
// libcurl set up one way for the two users of curl in this library (the HTTPS client and the
// transfers): initialised once a process, and every exchange with the same options. Only their
// sources include this header; no header of the library holds a curl type.

#include <curl/curl.h>

#include <string>

namespace velmora::http {

// curl_global_init, once a process, with OpenSSL told to leave its clean-up to the end of the
// process; CURLE_OK, or why it failed (the same answer every call).
CURLcode InitCurl();

// What an exchange sets besides its own callbacks. curl keeps the addresses of `url`, `caFile`
// and `errorText`, so they must live as long as the exchange.
struct ExchangeSetup {
    const char* url = nullptr;
    const char* protocols = "https";      // the schemes followed, also when redirected
    const std::string* caFile = nullptr;  // PEM certificates trusted besides the system's
    int connectTimeoutMs = 8000;          // connecting, TLS handshake included
    char* errorText = nullptr;            // CURL_ERROR_SIZE bytes for curl's own words
    bool http2 = true;                    // false: HTTP/1.1 only
};

// The options every exchange of the program shares: the address and its schemes, at most 5
// redirects, the User-Agent "Velmora/VERSION" (a request's own header replaces it), HTTP/2 over
// TLS where the server offers it (libcurl's default, stated for the transfers that rely on it)
// unless HTTP/1.1 is asked for, TLS 1.2 or 1.3 with the server's certificate and host name
// always verified, no signals (curl runs on more than one thread), and the connect time-out.
void SetUpExchange(CURL* easy, const ExchangeSetup& setup);

}  // namespace velmora::http
