// updater: replaces Velmora's executable once it has ended, or unpacks a component archive.
//
//   updater <target-exe> <new-exe> [restart-cmd]
//   updater --unpack <zip> <destdir>

#include <exception>
#include <string>
#include <vector>

#include "Console.h"
#include "Replace.h"
#include "Text.h"
#include "Unpack.h"

// How long replace mode waits for the target to end before ending it by force. The tests build
// a second updater with a shorter wait so that a target that stays running is quick to check.
#ifndef VELMORA_UPDATER_WAIT_MS
#define VELMORA_UPDATER_WAIT_MS 30000
#endif

int main(int argc, char** argv) {
    using velmora::updater::WriteLine;
    // An empty argument counts as absent, as the callers' quoting rules have it.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0') args.emplace_back(argv[i]);
    }
    try {
        if (args.size() >= 3 && velmora::AsciiLower(args[0]) == "--unpack") {
            if (!velmora::updater::UnpackZip(args[1], args[2])) {
                WriteLine(stdout, "Unpack FAILED");
                return 4;
            }
            WriteLine(stdout, "Unpack OK");
            return 0;
        }
        if (args.size() < 2) {
            WriteLine(stdout, "Usage: updater <target-exe> <new-exe> [restart-cmd]");
            WriteLine(stdout, "       updater --unpack <zip> <destdir>");
            return 1;
        }
        return velmora::updater::ReplaceExecutable(args[0], args[1], args.size() > 2 ? args[2] : "",
                                                   VELMORA_UPDATER_WAIT_MS);
    } catch (const std::exception& error) {
        WriteLine(stderr, error.what());
        return 1;
    }
}
