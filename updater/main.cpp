// updater: replaces Velmora's executable once it has ended, or unpacks a component archive.
//
//   updater <target-exe> <new-exe> [restart-cmd]
//   updater --unpack <zip> <destdir>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Text.h"
#include "updater/Replace.h"
#include "updater/Unpack.h"

// How long replace mode waits for the target to end before ending it by force, and how often it
// looks. The tests build the updater twice more: with a shorter wait, so that a target that stays
// running is quick to check, and with a long pause between looks, so that a run that paused once
// shows however busy the machine is.
#ifndef VELMORA_UPDATER_WAIT_MS
#define VELMORA_UPDATER_WAIT_MS 30000
#endif
#ifndef VELMORA_UPDATER_POLL_MS
#define VELMORA_UPDATER_POLL_MS 500
#endif

namespace {

using velmora::Result;

// The updater's only output: one line per text, ended by CR LF as its callers read them. Result
// texts go to standard output, descriptions of unexpected errors to standard error.
void WriteLine(std::FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\r\n", text.c_str());
}

int Unpack(const std::string& zip, const std::string& destDir) {
    if (!std::filesystem::is_regular_file(zip)) {
        WriteLine(stdout, "zip not found: " + zip);
        WriteLine(stdout, "Unpack FAILED");
        return 4;
    }
    Result<void> unpacked = velmora::updater::UnpackZip(zip, destDir);
    if (!unpacked) {
        WriteLine(stderr, unpacked.Error());
        return 1;
    }
    WriteLine(stdout, "Unpack OK");
    return 0;
}

int Replace(const std::string& target, const std::string& newFile, const std::string& restart) {
    try {
        Result<void> replaced = velmora::updater::ReplaceExecutable(
            target, newFile, restart, {VELMORA_UPDATER_WAIT_MS, VELMORA_UPDATER_POLL_MS});
        if (!replaced) {
            WriteLine(stdout, replaced.Error());
            return 2;
        }
    } catch (const std::exception&) {
        // Nothing the replacement itself reports: running out of memory and the like.
        WriteLine(stdout, "Replace failed");
        return 3;
    }
    WriteLine(stdout, "Update OK");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An empty argument counts as absent, as the callers' quoting rules have it.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0') args.emplace_back(argv[i]);
    }
    try {
        if (args.size() >= 3 && velmora::AsciiLower(args[0]) == "--unpack")
            return Unpack(args[1], args[2]);
        if (args.size() < 2) {
            WriteLine(stdout, "Usage: updater <target-exe> <new-exe> [restart-cmd]");
            WriteLine(stdout, "       updater --unpack <zip> <destdir>");
            return 1;
        }
        return Replace(args[0], args[1], args.size() > 2 ? args[2] : "");
    } catch (const std::exception& error) {
        // An unexpected error, such as a path whose state cannot be read.
        WriteLine(stderr, error.what());
        return 1;
    }
}
