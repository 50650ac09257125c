#pragma once
// What the program's arguments ask for. Free of Qt, so that --help and --version are answered
// before any window (or display) is needed.

#include <string>
#include <vector>

#include "core/RequestOptions.h"
#include "playlist/Tracks.h"

namespace velmora {

struct CommandLine {
    enum class Action { Start, PrintHelp, PrintVersion, Fail };
    Action action = Action::Start;
    std::string input;  // Start: the text for the input box, empty for none
    std::string error;  // Fail: the lines for standard error
    // Start: the request options of --header, --referer, --user-agent and --cookies, for the
    // main window's request headers.
    RequestOptions requests{};
    // Start: the tracks of --variant, --audio and --subs, for the main window's choice of tracks.
    playlist::TrackRequest tracks{};
    // Start: --clip was given: the clip editor opens, with its video `clip` loaded (none when
    // --clip ends the arguments, as a desktop action started without a file gives it).
    bool openClip = false;
    std::string clip{};
};

// Reads the arguments that follow the program name. A file: address (as file managers pass
// it) becomes the local path it names.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// What --help prints.
std::string HelpText();
// What --version prints for the program's file version text.
std::string VersionText(const std::string& version);

}  // namespace velmora
