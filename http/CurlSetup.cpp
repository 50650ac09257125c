#include "http/CurlSetup.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "core/RequestOptions.h"

namespace velmora::http {
namespace {

// Adds the certificates of the extra CA file to those curl has already loaded.
CURLcode AddAuthority(CURL*, void* sslContext, void* user) {
    const auto* caFile = static_cast<const std::string*>(user);
    if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext), caFile->c_str(),
                                      nullptr) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

}  // namespace

CURLcode InitCurl() {
    static const CURLcode initialised = [] {
        // OpenSSL's own clean-up at exit would free what a detached thread still in a transfer
        // (the start-up task, when the window is closed during it) is using: a crash at exit.
        // The process's end frees it all anyway.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
    return initialised;
}

void SetUpExchange(CURL* easy, const ExchangeSetup& setup) {
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.errorText);
    curl_easy_setopt(easy, CURLOPT_URL, setup.url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, setup.protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, setup.protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(
        easy, CURLOPT_HTTP_VERSION,
        static_cast<long>(setup.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (setup.caFile && !setup.caFile->empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, AddAuthority);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, setup.caFile);
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, DefaultUserAgent().c_str());  // curl copies it
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connectTimeoutMs));
}

}  // namespace velmora::http
