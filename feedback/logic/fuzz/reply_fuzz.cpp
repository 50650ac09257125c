// Feeds arbitrary bytes to the readers of the feedback reply: the success marker and the
// server's error text. An error text is only ever taken from a JSON object; anything else
// aborts the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "feedback/logic/Feedback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    velmora::IsSuccessReply(reply);
    const std::string error = velmora::ExtractServerError(reply);
    if (!error.empty() && reply.find("error") == std::string::npos) {
        std::fprintf(stderr, "broken: an error text without an error member\n");
        std::abort();
    }
    return 0;
}
