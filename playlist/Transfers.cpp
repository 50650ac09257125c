/*
 * Downloads a batch of fetches in parallel on one thread with libcurl's multi interface. Run gives
 * each free slot an easy handle and an Active, which Start configures; while curl works, OnHeader
 * and OnData fill that Active and store the body in memory or in a ".part" file. When a transfer
 * ends, Conclude renames or removes the temporary file and decides between done, retry, failure
 * and abort of the whole run. The callbacks stop a transfer by returning 0, which curl reports as
 * a write error, so Conclude reads the flags in Active to learn the real reason.
 */
#include "Transfers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>

#include "CurlSetup.h"

namespace velmora::playlist {

namespace {

using Clock = std::chrono::steady_clock;

// A playlist longer than this is not mirrored.
constexpr std::size_t kPlaylistLimit = 32u << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Header data from curl is not NUL-terminated, so the length is tested before the comparison. Case
// is ignored because header names may come in any case, and in HTTP/2 they are lower case.
bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

}  // namespace

// The state of one attempt at a fetch. curl holds raw pointers to it and to errorText while the
// transfer runs, so it must not move; Run keeps it behind a unique_ptr.
struct Transfers::Active {
    CURL* easy = nullptr;
    std::size_t index = 0;  // into the fetches of the run
    Fetch* fetch = nullptr;
    Transfers* owner = nullptr;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string part;  // the temporary file
    char errorText[CURL_ERROR_SIZE] = "";
    std::string rangeHeader;
    // What the answer turned out to be, settled at its first body byte.
    bool started = false;
    bool discard = false;                     // not a 2xx answer: the body is not kept
    std::optional<std::uint64_t> rangeStart;  // from Content-Range
    std::uint64_t skip = 0;                   // a whole file sent for a range: bytes before it
    // UINT64_MAX stands for "no range asked for" and is then not counted down.
    std::uint64_t remaining = UINT64_MAX;     // bytes still wanted
    std::uint64_t written = 0;
    bool enough = false;  // the wanted bytes are in; the rest was refused
    bool wrongRange = false;
    // Nonzero after a failed open, write or close; Conclude turns it into an abort.
    int writeErrno = 0;

    bool Open() {
        file.reset(std::fopen(part.c_str(), "wb"));
        if (!file) writeErrno = errno;
        return file != nullptr;
    }
    bool Keep(const char* data, std::size_t length) {
        if (fetch->file.empty()) {
            fetch->body.append(data, length);
        } else if (std::fwrite(data, 1, length, file.get()) != length) {
            writeErrno = errno;
            return false;
        }
        written += length;
        // Bytes of an attempt that is later repeated stay in this count.
        owner->bytes_ += length;
        return true;
    }
};

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* active = static_cast<Transfers::Active*>(user);
    size_t length = size * count;
    if (StartsWithNoCase(data, length, "HTTP/")) {
        active->rangeStart.reset();  // a new answer (after a redirect)
    } else if (StartsWithNoCase(data, length, "content-range:")) {
        // 14 is the length of "content-range:". From "bytes 1000-1499/5000" the first run of
        // digits gives the start, 1000.
        std::string value(data + 14, length - 14);
        std::size_t digits = value.find_first_of("0123456789");
        if (value.find("bytes") != std::string::npos && digits != std::string::npos)
            active->rangeStart = std::strtoull(value.c_str() + digits, nullptr, 10);
    }
    return length;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* active = static_cast<Transfers::Active*>(user);
    Fetch& fetch = *active->fetch;
    size_t length = size * count;
    if (!active->started) {
        active->started = true;
        long status = 0;
        curl_easy_getinfo(active->easy, CURLINFO_RESPONSE_CODE, &status);
        // The body of an error answer is read and dropped rather than refused, so that the
        // transfer ends normally and Conclude can judge it by its status.
        active->discard = status < 200 || status > 299;
        if (!active->discard && fetch.range) {
            active->remaining = fetch.range->length;
            if (status == 200) {
                // For offset 1000 and length 500, a first piece of 1400 bytes loses 1000 and keeps
                // 400; of the next piece 100 bytes are kept and the rest is refused.
                active->skip = fetch.range->offset;  // the server ignored the Range header
            } else if (active->rangeStart != fetch.range->offset) {
                // Without a usable Content-Range, rangeStart is empty and differs from the offset
                // too, so a partial answer that does not say where it starts is refused.
                active->wrongRange = true;
                return 0;
            }
        }
        // Opened only now, when the answer is known to be wanted, so an error answer creates no
        // temporary file.
        if (!active->discard && !fetch.file.empty() && !active->Open()) return 0;
    }
    if (active->discard) return length;
    const char* at = data;
    size_t left = length;
    std::uint64_t skipped = std::min<std::uint64_t>(active->skip, left);
    at += skipped;
    left -= skipped;
    active->skip -= skipped;
    size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(active->remaining, left));
    if (wanted > 0 && !active->Keep(at, wanted)) return 0;
    if (active->remaining != UINT64_MAX) active->remaining -= wanted;
    if (fetch.playlist) {
        const std::string& body = fetch.body;
        // The marker may follow a UTF-8 byte order mark. While fewer than 7 bytes have come after
        // it, nothing is decided yet.
        std::size_t bom = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        bool looksWrong = body.size() >= bom + 7 && body.compare(bom, 7, "#EXTM3U") != 0;
        if (looksWrong || body.size() > kPlaylistLimit) {
            fetch.notPlaylist = true;
            return 0;
        }
    }
    // Refusing the surplus makes curl end the transfer with an error, but `enough` tells Conclude
    // that the fetch is complete.
    if (wanted < left) {  // more than the range asked for: stop here
        active->enough = true;
        return 0;
    }
    return length;
}

}  // namespace

// Whether another try may help: timeouts, broken connections and the statuses 408, 429 and 5xx.
// Other statuses, such as 404, and errors such as a refused certificate are final.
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

Transfers::Transfers(TransferOptions options) : options_(std::move(options)) {
    if (CURLcode initialised = http::InitCurl(); initialised != CURLE_OK)
        throw std::runtime_error(curl_easy_strerror(initialised));
    multi_.reset(curl_multi_init());
    if (!multi_) throw std::runtime_error("the HTTP client could not be created");
    // At least one slot, since without any Run could never start a fetch.
    options_.parallel = std::max(1, options_.parallel);
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(options_.parallel));
    // One easy handle for each slot, reused for all fetches that pass through it.
    for (int i = 0; i < options_.parallel; ++i) {
        easies_.emplace_back(curl_easy_init());
        if (!easies_.back()) throw std::runtime_error("the HTTP client could not be created");
    }
}

Transfers::~Transfers() = default;

void Transfers::Start(Active& active, Fetch& fetch) {
    CURL* easy = active.easy;
    curl_easy_reset(easy);  // keeps the connections and TLS sessions for the next exchange
    active.fetch = &fetch;
    active.owner = this;
    active.part = fetch.file.empty() ? "" : fetch.file + ".part";
    // A retry must not append to what the failed attempt left behind.
    fetch.body.clear();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &active);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, active.errorText);
    curl_easy_setopt(easy, CURLOPT_URL, fetch.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes as the first address, so an answer cannot lead to a
    // local file, for example.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    http::SetTls(easy, options_.caFile);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
    // Less than one byte a second over the whole period counts as a stall. curl takes whole
    // seconds here, so the time is rounded up: 2500 ms becomes 3 s, and 1 ms does not become 0,
    // which would turn the check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((options_.stallTimeoutMs + 999) / 1000));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &active);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &active);
    if (fetch.range) {
        // The end of an HTTP range is inclusive: offset 1000 and length 500 give "1000-1499". The
        // length must be at least 1.
        active.rangeHeader = std::to_string(fetch.range->offset) + "-" +
                             std::to_string(fetch.range->offset + fetch.range->length - 1);
        curl_easy_setopt(easy, CURLOPT_RANGE, active.rangeHeader.c_str());
    }
    curl_multi_add_handle(multi_.get(), easy);
}

Transfers::Ending Transfers::Conclude(Active& active, CURLcode code, std::string& why) {
    Fetch& fetch = *active.fetch;
    long status = 0;
    curl_easy_getinfo(active.easy, CURLINFO_RESPONSE_CODE, &status);
    bool answered = code == CURLE_OK && status >= 200 && status <= 299;
    // `enough` counts although curl reports an error then, because OnData itself stopped the
    // transfer. A range that ended normally must have its exact length.
    bool complete =
        active.enough || (answered && (!fetch.range || active.written == fetch.range->length));
    // A 2xx answer with an empty body never opened its file.
    if (complete && !active.part.empty() && !active.started) active.Open();
    // fclose writes out what is still buffered, so a full disk may show up only here. The file has
    // to be closed before it is renamed.
    if (active.file && std::fclose(active.file.release()) != 0 && !active.writeErrno)
        active.writeErrno = errno;
    // Tested before anything else, because a failed write also reaches curl as a mere write error.
    if (active.writeErrno) {
        why = "cannot write " + active.part + ": " + std::strerror(active.writeErrno);
        std::remove(active.part.c_str());
        return Ending::Abort;
    }
    if (complete) {
        // The final name appears only once the content is complete; until then there is just the
        // ".part" file.
        if (!active.part.empty() && std::rename(active.part.c_str(), fetch.file.c_str()) != 0) {
            why = "cannot rename " + active.part + ": " + std::strerror(errno);
            std::remove(active.part.c_str());
            return Ending::Abort;
        }
        char* finalUrl = nullptr;
        curl_easy_getinfo(active.easy, CURLINFO_EFFECTIVE_URL, &finalUrl);
        fetch.finalUrl = finalUrl ? finalUrl : fetch.url;
        return Ending::Done;
    }
    if (!active.part.empty()) std::remove(active.part.c_str());
    fetch.tlsRefused = code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR;
    // This and the wrong range come before the general cases, whose text would speak only of a
    // write error.
    if (fetch.notPlaylist) {
        why = "not a playlist";
        return Ending::Failed;
    }
    if (active.wrongRange) {
        why = "the server answered with another byte range";
        return Ending::Failed;
    }
    // Reached only with a range: an answered fetch without one is complete already, so fetch.range
    // holds a value here.
    if (answered) {
        why = "the answer ended after " + std::to_string(active.written) + " of " +
              std::to_string(fetch.range->length) + " bytes";
        return Ending::Again;
    }
    if (code == CURLE_OK) {
        why = "HTTP " + std::to_string(status);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        why = std::string("refused: only http and https are followed (") + active.errorText + ")";
    } else {
        why = active.errorText[0] ? active.errorText : curl_easy_strerror(code);
    }
    return Retryable(code, status) ? Ending::Again : Ending::Failed;
}

// Fetches already done or failed are passed over, so the same list can be run again after a stop.
// It must not be resized meanwhile, as each Active points at its element.
Transfers::End Transfers::Run(std::vector<Fetch>& fetches, const std::atomic<bool>* stop,
                              const std::function<void()>& tick, std::string& abortReason) {
    struct Waiting {
        Clock::time_point notBefore;
        std::size_t index;
    };
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        if (!fetches[i].done && fetches[i].error.empty()) queue.push_back(i);
    }
    std::vector<Waiting> retries;  // in the order of the fetches
    std::vector<int> tries(fetches.size(), 0);
    std::vector<std::unique_ptr<Active>> slots(easies_.size());
    End end = End::Finished;
    auto lastTick = Clock::now();
    while (end == End::Finished) {
        if (stop && stop->load()) {
            end = End::Stopped;
            break;
        }
        // Fill the free slots: fetches whose retry pause is over first, then new ones.
        auto now = Clock::now();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i]) continue;
            // The retries are sorted by index, so this finds the earliest fetch in the list whose
            // pause is over.
            auto ready = std::find_if(retries.begin(), retries.end(),
                                      [&](const Waiting& w) { return w.notBefore <= now; });
            std::size_t index;
            if (ready != retries.end()) {
                index = ready->index;
                retries.erase(ready);
            } else if (!queue.empty()) {
                index = queue.front();
                queue.pop_front();
            } else {
                break;
            }
            slots[i] = std::make_unique<Active>();
            slots[i]->easy = easies_[i].get();
            slots[i]->index = index;
            ++tries[index];
            Start(*slots[i], fetches[index]);
        }
        bool running =
            std::any_of(slots.begin(), slots.end(), [](auto& s) { return s != nullptr; });
        if (!running && retries.empty()) break;

        // At most 100 ms, so that `stop` and `tick` get their turn even when no data comes; less
        // when a retry falls due sooner, for example 30 ms when its pause has 30 ms left.
        int waitMs = 100;
        for (const auto& w : retries) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.notBefore - now);
            waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, waitMs));
        }
        // Unlike curl_multi_wait, this also waits when no transfer is running, so the loop does
        // not spin while only retry pauses are left.
        curl_multi_poll(multi_.get(), nullptr, 0, waitMs, nullptr);
        int stillRunning = 0;
        curl_multi_perform(multi_.get(), &stillRunning);

        bool ended = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            auto slot = std::find_if(slots.begin(), slots.end(),
                                     [&](auto& s) { return s && s->easy == message->easy_handle; });
            Active& active = **slot;
            curl_multi_remove_handle(multi_.get(), active.easy);
            Fetch& fetch = fetches[active.index];
            std::string why;
            switch (Conclude(active, message->data.result, why)) {
                case Ending::Done:
                    fetch.done = true;
                    break;
                case Ending::Abort:
                    abortReason = why;
                    end = End::Aborted;
                    break;
                case Ending::Again:
                    // The number of pauses is the number of retries: with two pauses, the first
                    // and second failures wait for pause 0 and 1, and the third falls through and
                    // is reported with "(3 tries)".
                    if (tries[active.index] <= static_cast<int>(options_.retryPauses.size())) {
                        Waiting retry{Clock::now() + options_.retryPauses[tries[active.index] - 1],
                                      active.index};
                        retries.insert(std::upper_bound(retries.begin(), retries.end(), retry,
                                                        [](const Waiting& a, const Waiting& b) {
                                                            return a.index < b.index;
                                                        }),
                                       retry);
                        break;
                    }
                    [[fallthrough]];
                case Ending::Failed:
                    fetch.error = why;
                    if (tries[active.index] > 1)
                        fetch.error += " (" + std::to_string(tries[active.index]) + " tries)";
                    break;
            }
            slot->reset();
            ended = true;
        }
        // An ended fetch is reported at once, mere progress at most every 100 ms. The callback
        // runs on this thread, so a slow one holds up the transfers.
        if (tick && (ended || Clock::now() - lastTick >= std::chrono::milliseconds(100))) {
            lastTick = Clock::now();
            tick();
        }
    }
    // Whatever still runs is dropped with its temporary file.
    for (auto& slot : slots) {
        if (!slot) continue;
        curl_multi_remove_handle(multi_.get(), slot->easy);
        slot->file.reset();
        if (!slot->part.empty()) std::remove(slot->part.c_str());
    }
    // A last call, so that the final state is seen even if the 100 ms had not passed.
    if (tick) tick();
    return end;
}

}  // namespace velmora::playlist
