#pragma once
// Many HTTP(S) downloads at once over one libcurl multi handle: connections are kept and
// reused, HTTP/2 streams share a connection where the server offers it. Bodies go straight to
// disk under a temporary name and are renamed when complete; playlists go into memory.
// The mirror's engine; it knows nothing of playlists beyond the first bytes of one.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlaylistReader.h"

namespace velmora::playlist {

struct TransferOptions {
    std::string caFile;  // PEM certificates trusted besides the system's
    int parallel = 8;
    int connectTimeoutMs = 8000;
    int stallTimeoutMs = 8000;  // an exchange that moves no byte for this long has failed
    // The pauses before the second, third... try of a failed fetch; their number is the number
    // of retries.
    std::vector<std::chrono::milliseconds> retryPauses;
};

// One resource to fetch.
struct Fetch {
    std::string url;
    std::optional<ByteRange> range;  // fetched with a Range request
    std::string file;                // the destination; empty: the body is kept in `body`
    bool playlist = false;           // into memory: stop early when the body is not a playlist

    // Outcome
    bool done = false;         // complete (file renamed into place, or body kept)
    std::string error;         // why it could not be had, after every try; empty while it runs
    bool notPlaylist = false;  // `playlist` was set and the body is none (or far too long)
    bool tlsRefused = false;   // the last try failed on the server's certificate or TLS version
    std::string body;
    std::string finalUrl;  // the address after redirects
};

// Whether a failed exchange is worth another try: connection errors, time-outs, answers 5xx,
// 408 and 429. `status` counts when `code` is CURLE_OK.
bool Retryable(CURLcode code, long status);

class Transfers {
public:
    explicit Transfers(TransferOptions options);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    enum class End { Finished, Stopped, Aborted };
    // Runs every fetch of `fetches` that is neither done nor failed, at most `parallel` at once,
    // earlier ones first; a failed try is repeated after its pause. `tick` is called at least
    // every 100 ms and whenever a fetch ends. Ends early when `stop` becomes true (Stopped:
    // the running fetches are dropped with their temporary files) or when a file cannot be
    // written (Aborted, with the reason in `abortReason`).
    End Run(std::vector<Fetch>& fetches, const std::atomic<bool>* stop,
            const std::function<void()>& tick, std::string& abortReason);

    // Body bytes received since the object was made.
    std::uint64_t Bytes() const { return bytes_; }

    struct Active;  // one running exchange

private:
    enum class Ending { Done, Again, Failed, Abort };
    // Settles an ended exchange: renames a complete file into place, or says in `why` what
    // went wrong and whether another try may help; Abort when the disk failed.
    Ending Conclude(Active& active, CURLcode code, std::string& why);
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    struct EasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    void Start(Active& active, Fetch& fetch);

    TransferOptions options_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::vector<std::unique_ptr<CURL, EasyDeleter>> easies_;
    std::uint64_t bytes_ = 0;
};

}  // namespace velmora::playlist
