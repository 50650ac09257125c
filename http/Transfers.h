#pragma once
// Many HTTP(S) downloads at once over one libcurl multi handle: connections are kept and
// reused, HTTP/2 streams share a connection where the server offers it. Bodies go straight to
// disk under a temporary name and are renamed when complete, or into memory. The playlist
// mirror's engine. Nothing here throws: a failure of the whole run comes back as a Result,
// that of one download in its Fetch.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteRange.h"
#include "core/RequestOptions.h"
#include "core/Result.h"

namespace velmora::http {

struct TransferOptions {
    std::string caFile;  // PEM certificates trusted besides the system's
    // Transfers at once: `parallel` at first, growing up to `maxParallel` while that pays (see
    // Concurrency.h).
    int parallel = 8;
    int maxParallel = 8;
    bool http2 = true;      // HTTP/2 where the server offers it; false: HTTP/1.1 only
    bool multiplex = true;  // HTTP/2 streams share a connection; false: a connection each
    int connectTimeoutMs = 8000;
    // The speed floor (SpeedFloor.h): an exchange slower than minBytesPerSecond for slowTimeMs
    // (whole seconds, at least 1), whether it moves nothing or drips, has failed when the whole
    // download is slower than that too, or when it gets under a quarter of an even share of
    // what the download moves; otherwise the link is slow and fewer transfers run.
    long minBytesPerSecond = 1024;
    int slowTimeMs = 15000;
    // The pauses before the second, third... try of a failed fetch; their number is the number
    // of retries.
    std::vector<std::chrono::milliseconds> retryPauses;
    // The headers of every request, by its address (User-Agent, Referer, cookies...), that of
    // each redirect included.
    RequestHeaders headers;
};

// Judges a body kept in a file as it arrives: whether it is what the fetch is for.
class BodyCheck {
public:
    virtual ~BodyCheck() = default;
    // The next bytes of the body; a failure ends the exchange.
    virtual Result<void> Take(std::string_view piece) = 0;
    // The body is complete; a failure means it is not kept.
    virtual Result<void> End() = 0;
};

// One resource to fetch.
struct Fetch {
    std::string url;
    std::optional<ByteRange> range;  // fetched with a Range request
    std::string file;                // the destination; empty: the body is kept in `body`
    // For a body kept in memory: shown the body as it grows; false ends the fetch for good
    // (`refused`), so that a wrong or endless body is not read to its end.
    std::function<bool(const std::string& body)> accept;
    // For a body kept in a file: makes the check of each try's body; a body it fails is tried
    // again like a 5xx answer (it may be an error page or a captive portal's), and its text is
    // the fetch's error.
    std::function<std::unique_ptr<BodyCheck>()> check;

    // Outcome
    bool done = false;         // complete (file renamed into place, or body kept)
    std::string error;         // why it could not be had, after every try; empty while it runs
    bool refused = false;      // `accept` turned the body down
    bool tlsRefused = false;   // the last try failed on the server's certificate or TLS version
    bool unreachable = false;  // the last try found no host of that name or no connection to it
    long status = 0;           // the last try's HTTP status; 0 when none came
    std::string body;
    std::string finalUrl;  // the address of the last try, after its redirects
};

class Transfers {
public:
    explicit Transfers(TransferOptions options);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    enum class End { Finished, Stopped };
    // Runs every fetch of `fetches` that is neither done nor failed, at most `parallel` at once,
    // earlier ones first; a failed try is repeated after its pause, connection errors,
    // time-outs, slow or cut bodies, 5xx, 408, 429 and bodies the check fails only. A redirect
    // (at most 5 a fetch) is a request of its own, with the headers for its address. Every
    // request asks for the identity encoding, and an answer in another one fails at once, but for a
    // body kept in memory (a playlist), which curl decodes when it can (gzip, deflate). `tick` is
    // called at least every 100 ms and whenever a fetch ends. Ends early when `stop` becomes true
    // (Stopped). Fails when curl cannot be set up, or at once when a file cannot be written. The
    // fetches still running at the end are dropped with their temporary files.
    Result<End> Run(std::vector<Fetch>& fetches, const std::atomic<bool>* stop,
                    const std::function<void()>& tick);
    // Runs as Run, for a list that grows while it runs (a live playlist's new segments): `more`
    // is called when Run would call `tick`, may append fetches to `fetches`, which then join
    // the run in their order, and says whether more may come; the run ends once it has said
    // no and nothing runs or waits any more. `more` is called once more at the end.
    Result<End> Follow(std::deque<Fetch>& fetches, const std::atomic<bool>* stop,
                       const std::function<bool()>& more);

    // Body bytes received since the object was made.
    std::uint64_t Bytes() const;

    struct Engine;  // curl's handles, in Transfers.cpp

private:
    std::unique_ptr<Engine> engine_;
};

}  // namespace velmora::http
