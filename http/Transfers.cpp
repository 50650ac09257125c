#include "http/Transfers.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "http/Concurrency.h"
#include "http/CurlSetup.h"
#include "http/HttpStatus.h"
#include "http/SpeedFloor.h"

namespace velmora::http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The speed floor of the options: the slow time in whole seconds, at least one.
SpeedFloor FloorOf(const TransferOptions& options) {
    return {options.minBytesPerSecond,
            std::chrono::seconds(std::max(1, (options.slowTimeMs + 999) / 1000))};
}

bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

// Whether a failed exchange is worth another try: connection errors, time-outs, answers 5xx,
// 408 and 429. `status` counts when `code` is CURLE_OK.
bool Retryable(CURLcode code, long status) {
    switch (code) {
        case CURLE_OK:
            return status == 408 || status == 429 || (status >= 500 && status <= 599);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// One running exchange.
struct Active {
    CURL* easy = nullptr;
    std::size_t index = 0;  // into the fetches of the run
    Fetch* fetch = nullptr;
    std::string url;  // of this exchange: the fetch's, or where a redirect sent it
    Clock::time_point began{};
    std::uint64_t* received = nullptr;  // the engine's count of body bytes
    std::uint64_t arrived = 0;          // body bytes, kept or not
    std::optional<MovedBytes> moved;    // of `arrived`, for the speed floor
    bool tooSlow = false;               // ended by the speed floor
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string part;  // the temporary file
    char errorText[CURL_ERROR_SIZE] = "";
    std::string rangeHeader;
    // What the answer turned out to be, settled at its first body byte.
    bool started = false;
    bool discard = false;                     // not a 2xx answer: the body is not kept
    std::optional<std::uint64_t> rangeStart;  // from Content-Range
    std::uint64_t skip = 0;                   // a whole file sent for a range: bytes before it
    std::uint64_t remaining = UINT64_MAX;     // bytes still wanted
    std::uint64_t written = 0;
    bool enough = false;  // the wanted bytes are in; the rest was refused
    bool wrongRange = false;
    int writeErrno = 0;
    std::string encoding;              // the answer's Content-Encoding, lower-case
    bool encoded = false;              // a 2xx answer in an encoding other than identity
    bool decoded = false;              // a body kept in memory: curl decodes gzip and deflate
    std::unique_ptr<BodyCheck> check;  // the fetch's check of this try's body
    std::string checkFailure;          // why the check failed the body
    // The request's headers: the options' for its address, and the identity encoding, so that
    // what arrives is the resource's own bytes.
    std::unique_ptr<curl_slist, ListFree> headers;

    bool Open() {
        file.reset(std::fopen(part.c_str(), "wb"));
        if (!file) writeErrno = errno;
        return file != nullptr;
    }
    bool Keep(const char* data, std::size_t length) {
        if (check) {
            if (Result<void> taken = check->Take({data, length}); !taken) {
                checkFailure = taken.Error();
                return false;
            }
        }
        if (fetch->file.empty()) {
            fetch->body.append(data, length);
        } else if (std::fwrite(data, 1, length, file.get()) != length) {
            writeErrno = errno;
            return false;
        }
        written += length;
        *received += length;
        return true;
    }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* active = static_cast<Active*>(user);
    size_t length = size * count;
    if (StartsWithNoCase(data, length, "HTTP/")) {
        active->rangeStart.reset();  // a new answer (after a redirect)
        active->encoding.clear();
    } else if (StartsWithNoCase(data, length, "content-encoding:")) {
        std::string value(data + 17, length - 17);
        std::size_t start = value.find_first_not_of(" \t");
        std::size_t end = value.find_last_not_of(" \t\r\n");
        active->encoding = start == std::string::npos ? "" : value.substr(start, end - start + 1);
        for (char& c : active->encoding)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (StartsWithNoCase(data, length, "content-range:")) {
        std::string value(data + 14, length - 14);
        std::size_t digits = value.find_first_of("0123456789");
        if (value.find("bytes") != std::string::npos && digits != std::string::npos)
            active->rangeStart = std::strtoull(value.c_str() + digits, nullptr, 10);
    }
    return length;
}

// Whether a 2xx answer came in an encoding other than identity, which was not asked for: its
// body is not the resource's bytes.
bool Encoded(const Active& active) {
    return !active.decoded && !active.encoding.empty() && active.encoding != "identity";
}

// Settles at the first body byte what the answer is: kept or not, and for a range where its
// bytes begin. False ends the exchange: an encoded answer, another range than the one asked
// for, or no file.
bool Begin(Active& active) {
    active.started = true;
    long status = 0;
    curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
    active.discard = status < 200 || status > 299;
    if (active.discard) return true;
    active.encoded = Encoded(active);
    if (active.encoded) return false;
    const Fetch& fetch = *active.fetch;
    if (fetch.range) {
        active.remaining = fetch.range->length;
        if (status == 200) {
            active.skip = fetch.range->offset;  // the server ignored the Range header
        } else if (active.rangeStart != fetch.range->offset) {
            active.wrongRange = true;
            return false;
        }
    }
    return fetch.file.empty() || active.Open();
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* active = static_cast<Active*>(user);
    Fetch& fetch = *active->fetch;
    size_t length = size * count;
    active->arrived += length;
    if (!active->started && !Begin(*active)) return 0;
    if (active->discard) return length;
    size_t skipped = static_cast<size_t>(std::min<std::uint64_t>(active->skip, length));
    active->skip -= skipped;
    size_t left = length - skipped;
    size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(active->remaining, left));
    if (wanted > 0 && !active->Keep(data + skipped, wanted)) return 0;
    if (active->remaining != UINT64_MAX) active->remaining -= wanted;
    if (fetch.file.empty() && fetch.accept && !fetch.accept(fetch.body)) {
        fetch.refused = true;
        return 0;
    }
    if (wanted < left) {  // more than the range asked for: stop here
        active->enough = true;
        return 0;
    }
    return length;
}

// How an ended exchange turned out.
struct Verdict {
    enum Kind { Done, Again, Failed, Redirected } kind = Done;
    std::string why;          // Again and Failed; Redirected: the address to go on with
    bool pushedBack = false;  // the server turned the exchange away for its load
};

// The redirects a fetch follows.
constexpr int kMostRedirects = 5;

// Whether the server turned an exchange away for its load: 429, 503 or a refused connection.
bool PushedBack(CURLcode code, long status) {
    return code == CURLE_COULDNT_CONNECT || (code == CURLE_OK && (status == 429 || status == 503));
}

// Closes the exchange's temporary file and renames it into place when the exchange is
// `complete`, or removes it; a failure when the disk failed.
Result<void> SettleFile(Active& active, bool complete) {
    // A 2xx answer with an empty body never opened its file.
    if (complete && !active.part.empty() && !active.started) active.Open();
    if (active.file && std::fclose(active.file.release()) != 0 && !active.writeErrno)
        active.writeErrno = errno;
    if (active.writeErrno) {
        std::remove(active.part.c_str());
        return Failure{"cannot write " + active.part + ": " + std::strerror(active.writeErrno)};
    }
    if (active.part.empty()) return {};
    if (!complete) {
        std::remove(active.part.c_str());
        return {};
    }
    if (std::rename(active.part.c_str(), active.fetch->file.c_str()) != 0) {
        std::string failure = "cannot rename " + active.part + ": " + std::strerror(errno);
        std::remove(active.part.c_str());
        return Failure{failure};
    }
    return {};
}

// Why an exchange that did not complete failed, and whether another try may help.
Verdict Unfinished(const Active& active, CURLcode code, long status, bool answered,
                   const TransferOptions& options) {
    Fetch& fetch = *active.fetch;
    fetch.tlsRefused = code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR;
    fetch.unreachable = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT;
    fetch.status = code == CURLE_OK ? status : 0;
    if (fetch.refused) return {Verdict::Failed, "the body was refused"};
    if (active.encoded)
        return {Verdict::Failed, "the server sent an encoded answer (" + active.encoding + ")"};
    if (!active.checkFailure.empty()) return {Verdict::Again, active.checkFailure};
    if (active.wrongRange) return {Verdict::Failed, "the server answered with another byte range"};
    if (active.tooSlow) {
        return {Verdict::Again, "slower than " + std::to_string(options.minBytesPerSecond) +
                                    " bytes a second for " +
                                    std::to_string(FloorOf(options).window.count()) + " s"};
    }
    if (answered) {
        return {Verdict::Again, "the answer ended after " + std::to_string(active.written) +
                                    " of " + std::to_string(fetch.range->length) + " bytes"};
    }
    std::string why;
    if (code == CURLE_OK) {
        why = StatusText(status);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        why = std::string("refused: only http and https are followed (") + active.errorText + ")";
    } else {
        why = active.errorText[0] ? active.errorText : curl_easy_strerror(code);
    }
    return {Retryable(code, status) ? Verdict::Again : Verdict::Failed, why,
            PushedBack(code, status)};
}

// Settles an ended exchange; a failure when the disk failed. A body is complete when the
// exchange ended cleanly (a close-delimited body too) or had the range's bytes, and the check
// passes it.
Result<Verdict> Conclude(Active& active, CURLcode code, const TransferOptions& options) {
    Fetch& fetch = *active.fetch;
    long status = 0;
    curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
    fetch.finalUrl = active.url;
    char* location = nullptr;
    if (code == CURLE_OK && status >= 300 && status <= 399 &&
        curl_easy_getinfo(active.easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        if (Result<void> settled = SettleFile(active, false); !settled) return settled.Fail();
        return Verdict{Verdict::Redirected, location};
    }
    bool answered = code == CURLE_OK && status >= 200 && status <= 299;
    bool complete =
        active.enough || (answered && (!fetch.range || active.written == fetch.range->length));
    if (complete && Encoded(active)) active.encoded = true;
    if (complete && !active.encoded && active.check) {
        if (Result<void> ended = active.check->End(); !ended) active.checkFailure = ended.Error();
    }
    complete = complete && !active.encoded && active.checkFailure.empty();
    if (Result<void> settled = SettleFile(active, complete); !settled) return settled.Fail();
    if (!complete) return Unfinished(active, code, status, answered, options);
    return Verdict{};
}

}  // namespace

struct Transfers::Engine {
    explicit Engine(TransferOptions transferOptions);

    TransferOptions options;
    std::string setupError;  // why curl could not be set up; empty when it was
    std::unique_ptr<CURLM, MultiCleanup> multi;
    std::vector<std::unique_ptr<CURL, EasyCleanup>> easies;  // one for each slot
    std::uint64_t bytes = 0;
    Concurrency concurrency{options.parallel, options.maxParallel};
};

Transfers::Engine::Engine(TransferOptions transferOptions) : options(std::move(transferOptions)) {
    options.maxParallel = concurrency.Cap();
    if (CURLcode initialised = InitCurl(); initialised != CURLE_OK) {
        setupError = curl_easy_strerror(initialised);
        return;
    }
    multi.reset(curl_multi_init());
    for (int i = 0; multi && i < options.maxParallel; ++i) {
        easies.emplace_back(curl_easy_init());
        if (!easies.back()) multi.reset();
    }
    if (!multi) {
        setupError = "the HTTP client could not be created";
        return;
    }
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING,
                      options.multiplex ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(options.maxParallel));
    // Every slot's connection stays open for the next exchange.
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(options.maxParallel));
}

namespace {

// The fetches of one run: a vector that stays as it is (Run), or a deque that grows while it
// runs (Follow), whose elements stay in place.
struct FetchList {
    std::function<std::size_t()> size;
    std::function<Fetch&(std::size_t)> at;
};

// One call of Run: which fetches wait, which run in which slot, and how often each was tried.
class Batch {
public:
    Batch(Transfers::Engine& engine, FetchList fetches)
        : engine_(engine), fetches_(std::move(fetches)), slots_(engine.easies.size()) {
        TakeNew();
    }

    // Queues the fetches added to the list since it was last looked at.
    void TakeNew() {
        const std::size_t size = fetches_.size();
        for (std::size_t i = tries_.size(); i < size; ++i) {
            if (!fetches_.at(i).done && fetches_.at(i).error.empty()) queue_.push_back(i);
            urls_.push_back(fetches_.at(i).url);
        }
        tries_.resize(size, 0);
        redirects_.resize(size, 0);
    }

    // Starts waiting fetches in the free slots; false when nothing runs or waits any more.
    bool FillSlots();
    // Lets curl move data for up to 100 ms, less when a retry is due sooner; a round of the
    // concurrency that has lasted its longest ends.
    void Wait();
    // Settles the exchanges curl has ended and those below the speed floor: whether one has
    // ended, or why the run ends at once.
    Result<bool> Collect();
    // Drops whatever still runs, with its temporary file.
    void DropRunning();

private:
    struct Waiting {
        Clock::time_point notBefore;
        std::size_t index;
    };
    bool FetchesWait() const { return !queue_.empty() || !retries_.empty(); }
    // The next fetch to start: the first whose retry pause is over, else the first not tried.
    std::optional<std::size_t> Next(Clock::time_point now);
    void Start(std::size_t slot, std::size_t index);
    // Marks the fetch done, waits for its retry or gives it up.
    void Apply(const Active& active, const Verdict& verdict);
    // Starts the fetch of `index` again at `location`, where a redirect sent it: a request of
    // its own, with the headers for that address.
    void Redirect(std::size_t index, const std::string& location);
    // Ends the exchange of `slot` with curl's `code` and settles it; a failure when the disk
    // failed.
    Result<void> Finish(std::unique_ptr<Active>& slot, CURLcode code);
    // Samples what the download and each exchange moved and ends the exchanges that the speed
    // floor fails; a slow link lowers the limit. Whether one ended, or why the run ends at once.
    Result<bool> EndTooSlow();

    Transfers::Engine& engine_;
    FetchList fetches_;
    std::deque<std::size_t> queue_;  // not tried yet
    std::vector<Waiting> retries_;   // in the order of the fetches
    std::vector<int> tries_;
    std::vector<std::string> urls_;  // where each fetch is asked for, after its redirects
    std::vector<int> redirects_;
    std::vector<std::unique_ptr<Active>> slots_;
    std::uint64_t arrivedEnded_ = 0;  // body bytes of the exchanges that ended
    MovedBytes downloaded_{FloorOf(engine_.options).window};  // body bytes of all exchanges
};

bool Batch::FillSlots() {
    auto now = Clock::now();
    int running = static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](auto& s) { return s != nullptr; }));
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (running >= engine_.concurrency.Limit()) break;
        if (slots_[slot]) continue;
        std::optional<std::size_t> next = Next(now);
        if (!next) break;
        Start(slot, *next);
        ++running;
    }
    return !retries_.empty() ||
           std::any_of(slots_.begin(), slots_.end(), [](auto& s) { return s != nullptr; });
}

std::optional<std::size_t> Batch::Next(Clock::time_point now) {
    auto ready = std::find_if(retries_.begin(), retries_.end(),
                              [&](const Waiting& w) { return w.notBefore <= now; });
    std::size_t index;
    if (ready != retries_.end()) {
        index = ready->index;
        retries_.erase(ready);
    } else if (!queue_.empty()) {
        index = queue_.front();
        queue_.pop_front();
    } else {
        return std::nullopt;
    }
    return index;
}

void Batch::Start(std::size_t slot, std::size_t index) {
    auto active = std::make_unique<Active>();
    Fetch& fetch = fetches_.at(index);
    CURL* easy = engine_.easies[slot].get();
    active->easy = easy;
    active->index = index;
    active->fetch = &fetch;
    active->url = urls_[index];
    active->began = Clock::now();
    active->received = &engine_.bytes;
    active->moved.emplace(FloorOf(engine_.options).window);
    active->moved->Add(active->began, 0);
    active->part = fetch.file.empty() ? "" : fetch.file + ".part";
    fetch.body.clear();
    if (fetch.check) active->check = fetch.check();
    ++tries_[index];

    curl_easy_reset(easy);  // keeps the connections and TLS sessions for the next exchange
    ExchangeSetup setup;
    setup.url = active->url.c_str();
    setup.protocols = "http,https";
    setup.caFile = &engine_.options.caFile;
    setup.connectTimeoutMs = engine_.options.connectTimeoutMs;
    setup.errorText = active->errorText;
    setup.http2 = engine_.options.http2;
    SetUpExchange(easy, setup);
    // Redirects are followed here, each with the headers of its own address: curl would send
    // the first address's to every host.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    // A playlist sent compressed all the same is text that curl can decode; a file's bytes must
    // be the resource's own, so only bodies kept in memory are decoded.
    active->decoded = fetch.file.empty();
    if (active->decoded) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    for (const std::string& line : engine_.options.headers.For(active->url)) {
        if (curl_slist* longer = curl_slist_append(headers, line.c_str())) headers = longer;
    }
    active->headers.reset(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, active->headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, active.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, active.get());
    if (fetch.range) {
        active->rangeHeader = std::to_string(fetch.range->offset) + "-" +
                              std::to_string(fetch.range->offset + fetch.range->length - 1);
        curl_easy_setopt(easy, CURLOPT_RANGE, active->rangeHeader.c_str());
    }
    curl_multi_add_handle(engine_.multi.get(), easy);
    slots_[slot] = std::move(active);
}

void Batch::Wait() {
    auto now = Clock::now();
    int waitMs = 100;
    for (const auto& w : retries_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.notBefore - now);
        waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, waitMs));
    }
    curl_multi_poll(engine_.multi.get(), nullptr, 0, waitMs, nullptr);
    int stillRunning = 0;
    curl_multi_perform(engine_.multi.get(), &stillRunning);
    engine_.concurrency.Tick(Clock::now(), engine_.bytes, FetchesWait());
}

Result<bool> Batch::Collect() {
    bool ended = false;
    std::optional<Failure> diskFailure;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(engine_.multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto slot = std::find_if(slots_.begin(), slots_.end(),
                                 [&](auto& s) { return s && s->easy == message->easy_handle; });
        if (Result<void> finished = Finish(*slot, message->data.result); !finished)
            diskFailure = finished.Fail();
        ended = true;
    }
    if (diskFailure) return *diskFailure;
    Result<bool> slow = EndTooSlow();
    if (!slow) return slow;
    return ended || *slow;
}

Result<void> Batch::Finish(std::unique_ptr<Active>& slot, CURLcode code) {
    Active& active = *slot;
    curl_multi_remove_handle(engine_.multi.get(), active.easy);
    arrivedEnded_ += active.arrived;
    Result<Verdict> verdict = Conclude(active, code, engine_.options);
    if (verdict) Apply(active, *verdict);
    slot.reset();
    if (!verdict) return verdict.Fail();
    return {};
}

Result<bool> Batch::EndTooSlow() {
    const auto now = Clock::now();
    const SpeedFloor floor = FloorOf(engine_.options);
    std::uint64_t arrived = arrivedEnded_;
    WindowBytes moved;
    moved.transfers = 0;
    for (const auto& slot : slots_) {
        if (!slot) continue;
        arrived += slot->arrived;
        slot->moved->Add(now, slot->arrived);
        // One younger than the window moved all it has within it.
        moved.running += slot->moved->OverWindow().value_or(slot->arrived);
        ++moved.transfers;
    }
    downloaded_.Add(now, arrived);
    const std::optional<std::uint64_t> download = downloaded_.OverWindow();
    bool ended = false;
    for (auto& slot : slots_) {
        const std::optional<std::uint64_t> own = slot ? slot->moved->OverWindow() : std::nullopt;
        if (!own || !download) continue;
        moved.transfer = *own;
        moved.download = *download;
        const SpeedFloor::Pace pace = floor.Judge(moved);
        if (pace == SpeedFloor::Pace::SlowLink)
            engine_.concurrency.SlowLink(now, floor.window, moved.transfers);
        if (pace != SpeedFloor::Pace::Stalled) continue;
        slot->tooSlow = true;
        if (Result<void> finished = Finish(slot, CURLE_OPERATION_TIMEDOUT); !finished)
            return finished.Fail();
        ended = true;
    }
    return ended;
}

void Batch::Apply(const Active& active, const Verdict& verdict) {
    Fetch& fetch = *active.fetch;
    const int tries = tries_[active.index];
    const auto& pauses = engine_.options.retryPauses;
    engine_.concurrency.Ended(Clock::now(), engine_.bytes, FetchesWait(),
                              verdict.pushedBack ? std::optional(active.began) : std::nullopt);
    if (verdict.kind == Verdict::Redirected) {
        Redirect(active.index, verdict.why);
    } else if (verdict.kind == Verdict::Done) {
        fetch.done = true;
    } else if (verdict.kind == Verdict::Again && tries <= static_cast<int>(pauses.size())) {
        Waiting retry{Clock::now() + pauses[tries - 1], active.index};
        retries_.insert(
            std::upper_bound(retries_.begin(), retries_.end(), retry,
                             [](const Waiting& a, const Waiting& b) { return a.index < b.index; }),
            retry);
    } else {
        fetch.error = verdict.why;
        if (tries > 1) fetch.error += " (" + std::to_string(tries) + " tries)";
    }
}

void Batch::Redirect(std::size_t index, const std::string& location) {
    --tries_[index];  // not a try of its own
    if (++redirects_[index] > kMostRedirects) {
        fetches_.at(index).error = "more than " + std::to_string(kMostRedirects) + " redirects";
        return;
    }
    urls_[index] = location;
    queue_.push_front(index);
}

void Batch::DropRunning() {
    for (auto& slot : slots_) {
        if (!slot) continue;
        curl_multi_remove_handle(engine_.multi.get(), slot->easy);
        slot->file.reset();
        if (!slot->part.empty()) std::remove(slot->part.c_str());
    }
}

}  // namespace

Transfers::Transfers(TransferOptions options)
    : engine_(std::make_unique<Engine>(std::move(options))) {}

Transfers::~Transfers() = default;

std::uint64_t Transfers::Bytes() const { return engine_->bytes; }

namespace {

// Runs the fetches of `fetches`, `more` as Follow has it; `following`: more may come before
// `more` is first asked.
Result<Transfers::End> Drive(Transfers::Engine& engine, const FetchList& fetches,
                             const std::atomic<bool>* stop, const std::function<bool()>& more,
                             bool following) {
    if (!engine.setupError.empty()) return Failure{engine.setupError};
    Batch batch(engine, fetches);
    engine.concurrency.Begin(Clock::now(), engine.bytes);
    Result<Transfers::End> end = Transfers::End::Finished;
    auto lastTick = Clock::now();
    while (true) {
        if (stop && stop->load()) {
            end = Transfers::End::Stopped;
            break;
        }
        batch.TakeNew();
        if (!batch.FillSlots() && !following) break;
        batch.Wait();
        Result<bool> ended = batch.Collect();
        if (!ended) {
            end = ended.Fail();
            break;
        }
        if (*ended || Clock::now() - lastTick >= 100ms) {
            lastTick = Clock::now();
            following = more();
        }
    }
    batch.DropRunning();
    more();
    return end;
}

}  // namespace

Result<Transfers::End> Transfers::Run(std::vector<Fetch>& fetches, const std::atomic<bool>* stop,
                                      const std::function<void()>& tick) {
    FetchList list{[&] { return fetches.size(); },
                   [&](std::size_t i) -> Fetch& { return fetches[i]; }};
    return Drive(
        *engine_, list, stop,
        [&] {
            if (tick) tick();
            return false;
        },
        false);
}

Result<Transfers::End> Transfers::Follow(std::deque<Fetch>& fetches, const std::atomic<bool>* stop,
                                         const std::function<bool()>& more) {
    FetchList list{[&] { return fetches.size(); },
                   [&](std::size_t i) -> Fetch& { return fetches[i]; }};
    return Drive(*engine_, list, stop, more, true);
}

}  // namespace velmora::http
