#include "CurlSetup.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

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

void SetTls(CURL* easy, const std::string& caFile) {
    curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, AddAuthority);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &caFile);
    }
}

}  // namespace velmora::http
