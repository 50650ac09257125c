#include "HttpClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "CurlSetup.h"
#include "Text.h"
#include "files.h"

namespace velmora::http {
namespace {

using Clock = std::chrono::steady_clock;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* digest) const { EVP_MD_CTX_free(digest); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange collects while curl runs it.
struct Transfer {
    std::string* body = nullptr;  // the body goes into memory ...
    std::size_t maxBody = 0;      // ... up to this many bytes and one more (0: no limit) ...
    std::FILE* file = nullptr;    // ... or into this file, through the digest
    EVP_MD_CTX* digest = nullptr;
    std::uint64_t bytes = 0;
    int writeErrno = 0;
    bool overLimit = false;  // the body in memory went beyond maxBody
    // The response time-out counts from the moment the connection is ready and restarts with
    // every byte that moves; a body in memory must also be whole within it.
    std::chrono::milliseconds responseTimeout{0};
    bool connected = false;
    Clock::time_point connectedAt;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t sent = 0;
    bool timedOut = false;  // silent for longer than the time-out
    bool tooSlow = false;   // a body in memory still unfinished after the time-out
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (transfer->file) {
        if (std::fwrite(data, 1, length, transfer->file) != length) {
            transfer->writeErrno = errno;
            return 0;
        }
        EVP_DigestUpdate(transfer->digest, data, length);
    } else if (transfer->maxBody > 0 && transfer->body->size() + length > transfer->maxBody) {
        transfer->body->append(data, transfer->maxBody + 1 - transfer->body->size());
        transfer->bytes = transfer->body->size();
        transfer->overLimit = true;
        return 0;  // ends the exchange: nothing more is wanted
    } else {
        transfer->body->append(data, length);
    }
    transfer->bytes += length;
    transfer->lastActivity = Clock::now();
    return length;
}

int OnConnected(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->connected = true;
    transfer->connectedAt = transfer->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* transfer = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (sent != transfer->sent) {
        transfer->sent = sent;
        transfer->lastActivity = now;
    }
    if (!transfer->connected) return 0;
    transfer->timedOut = now - transfer->lastActivity > transfer->responseTimeout;
    transfer->tooSlow = !transfer->file && now - transfer->connectedAt > transfer->responseTimeout;
    return transfer->timedOut || transfer->tooSlow;  // non-zero ends the exchange
}

}  // namespace

void Client::EasyCleanup::operator()(void* curl) const { curl_easy_cleanup(curl); }

Client::Client(ClientOptions options) : options_(std::move(options)) {
    if (CURLcode initialised = InitCurl(); initialised != CURLE_OK) {
        setupError_ = curl_easy_strerror(initialised);
        return;
    }
    curl_.reset(curl_easy_init());
    if (!curl_) setupError_ = "the HTTP client could not be created";
}

Client::~Client() = default;

Result<Response> Client::Send(const Request& request) {
    if (!curl_) return Failure{setupError_};
    Response response;
    Transfer transfer;
    transfer.responseTimeout = std::chrono::milliseconds(options_.responseTimeoutMs);
    std::unique_ptr<std::FILE, FileCloser> file;
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest;
    if (request.toFile.empty()) {
        transfer.body = &response.body;
        transfer.maxBody = request.maxBody;
    } else {
        file.reset(platform::CreateOwnFile(request.toFile));
        if (!file) return Failure{"cannot create " + request.toFile + ": " + std::strerror(errno)};
        digest.reset(EVP_MD_CTX_new());
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
            return Failure{"SHA-256 is not available"};
        transfer.file = file.get();
        transfer.digest = digest.get();
    }

    std::unique_ptr<curl_slist, SlistFree> headers;
    for (const auto& line : request.headers) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (!longer) return Failure{"out of memory"};
        headers.release();
        headers.reset(longer);
    }

    CURL* curl = curl_.get();
    curl_easy_reset(curl);  // keeps open connections for the next request
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    SetTls(curl, options_.caFile);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == Method::PostForm) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.formBody.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.formBody.c_str());
    }

    CURLcode result = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (result == CURLE_OK || transfer.overLimit)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (file && std::fflush(file.get()) != 0 && transfer.writeErrno == 0)
        transfer.writeErrno = errno;
    if (file && std::fclose(file.release()) != 0 && transfer.writeErrno == 0)
        transfer.writeErrno = errno;
    response.bytes = transfer.bytes;

    if (transfer.overLimit) return response;  // answered; the caller judges the body
    if (transfer.timedOut) {
        return Failure{
            "the server sent nothing for " + std::to_string(options_.responseTimeoutMs) + " ms",
            true};
    }
    if (transfer.tooSlow) {
        return Failure{"the server did not finish its answer within " +
                           std::to_string(options_.responseTimeoutMs) + " ms",
                       true};
    }
    if (transfer.writeErrno != 0)
        return Failure{"cannot write " + request.toFile + ": " +
                       std::strerror(transfer.writeErrno)};
    if (result != CURLE_OK)
        return Failure{errorText[0] ? errorText : curl_easy_strerror(result), true};
    if (digest) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(digest.get(), value, &length);
        response.sha256 = HexText(value, length);
    }
    return response;
}

}  // namespace velmora::http
