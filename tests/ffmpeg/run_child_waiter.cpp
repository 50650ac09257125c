// Waits in RunChild on a long sleep after printing the sleep's process id: the program that the
// test of children ending with their program kills.

#include <cstdio>
#include <string_view>

#include "platform/process.h"

int main() {
    velmora::platform::ProcessRequest request;
    request.args = {"/bin/sh", "-c", "echo $$; exec /bin/sleep 60"};
    request.timeoutMs = 60000;
    request.onOutput = [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fflush(stdout);
    };
    return velmora::platform::RunChild(request);
}
