#include "http/HttpClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Text.h"
#include "http/CurlSetup.h"
#include "platform/files.h"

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
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// What one exchange collects while curl runs it.
struct Exchange {
    std::string* body = nullptr;  // the body goes into memory ...
    std::size_t maxBody = 0;      // ... up to this many bytes and one more (0: no limit) ...
    std::unique_ptr<std::FILE, FileCloser> file;  // ... or into this file, through the digest
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest;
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
    const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;  // the request's
    curl_off_t reported = 0;  // the bytes received when `progress` was last called

    // Makes `path` afresh for this user alone, and the digest its bytes go through.
    Result<void> OpenFile(const std::string& path) {
        file.reset(platform::CreateOwnFile(path));
        if (!file) return Failure{"cannot create " + path + ": " + std::strerror(errno)};
        digest.reset(EVP_MD_CTX_new());
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
            return Failure{"SHA-256 is not available"};
        return {};
    }

    // Closes the file, keeping the first write error.
    void CloseFile() {
        if (!file) return;
        if (std::fflush(file.get()) != 0 && writeErrno == 0) writeErrno = errno;
        if (std::fclose(file.release()) != 0 && writeErrno == 0) writeErrno = errno;
    }

    // The file's digest as 64 lower-case hexadecimal digits; empty for a body in memory.
    std::string Sha256() const {
        if (!digest) return "";
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(digest.get(), value, &length);
        return HexText(value, length);
    }
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    size_t length = size * count;
    if (exchange->file) {
        if (std::fwrite(data, 1, length, exchange->file.get()) != length) {
            exchange->writeErrno = errno;
            return 0;
        }
        EVP_DigestUpdate(exchange->digest.get(), data, length);
    } else if (exchange->maxBody > 0 && exchange->body->size() + length > exchange->maxBody) {
        exchange->body->append(data, exchange->maxBody + 1 - exchange->body->size());
        exchange->bytes = exchange->body->size();
        exchange->overLimit = true;
        return 0;  // ends the exchange: nothing more is wanted
    } else {
        exchange->body->append(data, length);
    }
    exchange->bytes += length;
    exchange->lastActivity = Clock::now();
    return length;
}

int OnConnected(void* user, char*, char*, int, int) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->connected = true;
    exchange->connectedAt = exchange->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* exchange = static_cast<Exchange*>(user);
    if (*exchange->progress && received != exchange->reported) {
        exchange->reported = received;
        (*exchange->progress)(static_cast<std::uint64_t>(received),
                              static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
    }
    auto now = Clock::now();
    if (sent != exchange->sent) {
        exchange->sent = sent;
        exchange->lastActivity = now;
    }
    if (!exchange->connected) return 0;
    exchange->timedOut = now - exchange->lastActivity > exchange->responseTimeout;
    exchange->tooSlow = !exchange->file && now - exchange->connectedAt > exchange->responseTimeout;
    return exchange->timedOut || exchange->tooSlow;  // non-zero ends the exchange
}

Result<HeaderList> MakeHeaderList(const std::vector<std::string>& lines) {
    HeaderList list;
    for (const auto& line : lines) {
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (!longer) return Failure{"out of memory"};
        list.release();
        list.reset(longer);
    }
    return list;
}

// The options of one request besides those every exchange shares.
void SetRequestOptions(CURL* curl, const Request& request, curl_slist* headers,
                       Exchange& exchange) {
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == Method::PostForm) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.formBody.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.formBody.c_str());
    }
}

// Why an exchange that was not answered in full failed; success when it was.
Result<void> ExchangeFailure(const Exchange& exchange, CURLcode code, const char* errorText,
                             const std::string& toFile) {
    const std::string timeout = std::to_string(exchange.responseTimeout.count()) + " ms";
    if (exchange.timedOut) return Failure{"the server sent nothing for " + timeout, true};
    if (exchange.tooSlow)
        return Failure{"the server did not finish its answer within " + timeout, true};
    if (exchange.writeErrno != 0)
        return Failure{"cannot write " + toFile + ": " + std::strerror(exchange.writeErrno)};
    if (code != CURLE_OK) return Failure{errorText[0] ? errorText : curl_easy_strerror(code), true};
    return {};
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
    Exchange exchange;
    exchange.responseTimeout = std::chrono::milliseconds(options_.responseTimeoutMs);
    exchange.progress = &request.progress;
    if (request.toFile.empty()) {
        exchange.body = &response.body;
        exchange.maxBody = request.maxBody;
    } else if (Result<void> opened = exchange.OpenFile(request.toFile); !opened) {
        return opened.Fail();
    }
    Result<HeaderList> headers = MakeHeaderList(request.headers);
    if (!headers) return headers.Fail();

    CURL* curl = curl_.get();
    curl_easy_reset(curl);  // keeps open connections for the next request
    char errorText[CURL_ERROR_SIZE] = "";
    ExchangeSetup setup;
    setup.url = request.url.c_str();
    setup.caFile = &options_.caFile;
    setup.connectTimeoutMs = options_.connectTimeoutMs;
    setup.errorText = errorText;
    SetUpExchange(curl, setup);
    SetRequestOptions(curl, request, headers->get(), exchange);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_OK || exchange.overLimit)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    exchange.CloseFile();
    response.bytes = exchange.bytes;

    if (exchange.overLimit) return response;  // answered; the caller judges the body
    if (Result<void> failed = ExchangeFailure(exchange, code, errorText, request.toFile); !failed)
        return failed.Fail();
    response.sha256 = exchange.Sha256();
    return response;
}

}  // namespace velmora::http
