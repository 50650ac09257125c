#include "app/cli/CommandLine.h"

#include <strings.h>

#include <cctype>
#include <optional>

namespace velmora {
namespace {

CommandLine Mistake(const std::string& message) {
    return {CommandLine::Action::Fail,
            {},
            "velmora: " + message + "\nTry 'velmora --help' for more information.\n"};
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The local path that a file: address names; nothing when it names another host or holds a
// character that no path can hold. A "%" without two hex digits stays as it is.
std::optional<std::string> LocalPathOf(const std::string& address) {
    std::string rest = address.substr(5);  // after "file:"
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return std::nullopt;
        std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return std::nullopt;
        rest.erase(0, slash);
    }
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && IsHexDigit(rest[i + 1]) &&
            IsHexDigit(rest[i + 2])) {
            path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// Where an option that takes a value puts it; nullptr for any other option.
std::string* ValueOf(const std::string& name, CommandLine& command) {
    RequestOptions& requests = command.requests;
    if (name == "--variant") return &command.tracks.variant;
    if (name == "--audio") return &command.tracks.audio;
    if (name == "--subs") return &command.tracks.subs;
    if (name == "--referer") return &requests.referer;
    if (name == "--user-agent") return &requests.userAgent;
    if (name == "--cookies") return &requests.cookieFile;
    if (name == "--header") return &requests.headers.emplace_back();
    if (name == "--clip") return &command.clip;
    return nullptr;
}

// A file: address in `text` replaced by the local path it names; false when it names none.
bool ToLocalPath(std::string& text) {
    if (strncasecmp(text.c_str(), "file:", 5) != 0) return true;
    std::optional<std::string> path = LocalPathOf(text);
    if (path) text = *path;
    return path.has_value();
}

// The clip editor cuts MP4, MOV, Matroska and MPEG-TS files.
bool IsClipFile(const std::string& path) {
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    const std::string ext = path.substr(dot + 1);
    for (const char* known : {"mp4", "mov", "mkv", "ts"})
        if (strcasecmp(ext.c_str(), known) == 0) return true;
    return false;
}

// What a conversion could not use: a header that cannot be sent, a cookie file that does not
// read, a track option of no form it knows.
std::optional<std::string> ValueMistake(const CommandLine& command) {
    if (Result<RequestHeaders> made = RequestHeaders::Make(command.requests, command.input); !made)
        return made.Error();
    if (Result<void> tracks = playlist::CheckTrackRequest(command.tracks); !tracks)
        return tracks.Error();
    return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    bool haveInput = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "-h" || arg == "--help") {
                return {CommandLine::Action::PrintHelp, {}, {}};
            } else if (arg == "--version") {
                return {CommandLine::Action::PrintVersion, {}, {}};
            } else if (arg == "--clip" && i + 1 == args.size()) {
                result.openClip = true;
            } else if (std::string* value = ValueOf(name, result)) {
                result.openClip = result.openClip || name == "--clip";
                if (equals != std::string::npos) {
                    *value = arg.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    *value = args[++i];
                } else {
                    return Mistake("option '" + name + "' needs a value");
                }
            } else {
                return Mistake("unknown option '" + arg + "'");
            }
            continue;
        }
        if (haveInput) return Mistake("only one INPUT can be given");
        haveInput = true;
        result.input = arg;
        if (!ToLocalPath(result.input))
            return Mistake("'" + arg + "' does not name a file on this computer");
    }
    if (const std::string clip = result.clip; !ToLocalPath(result.clip))
        return Mistake("'" + clip + "' does not name a file on this computer");
    if (result.openClip && !result.clip.empty() && !IsClipFile(result.clip))
        return Mistake("--clip takes an MP4, MOV, MKV or TS file, not '" + result.clip + "'");
    if (auto mistake = ValueMistake(result)) return Mistake(*mistake);
    return result;
}

std::string HelpText() {
    return "Usage: velmora [INPUT]\n"
           "Converts HLS playlists and MPEG-TS files to MP4 through ffmpeg.\n"
           "\n"
           "INPUT, a playlist or media file (.m3u8, .m3u, .ts) or the http(s) address of a\n"
           "playlist, is put into the input box of the main window. Put -- before an INPUT\n"
           "that begins with '-'.\n"
           "\n"
           "Options:\n"
           "      --variant best|HEIGHTp take this variant of a master playlist (e.g. 360p)\n"
           "      --audio default|all|LANG[,LANG]\n"
           "                             take these audio tracks of a master (e.g. en,de)\n"
           "      --subs none|all|LANG[,LANG]\n"
           "                             take these subtitle tracks of a master (e.g. en)\n"
           "      --header \"NAME: VALUE\"  send this header with the requests of a remote\n"
           "                             conversion to its address's host (repeatable)\n"
           "      --referer URL          send this Referer\n"
           "      --user-agent TEXT      send this User-Agent (default Velmora/VERSION)\n"
           "      --cookies FILE         send the cookies of this cookie file (the Netscape\n"
           "                             format browsers export) where domain and path match\n"
           "      --clip FILE            open FILE (MP4, MOV, MKV or TS with H.264 or H.265)\n"
           "                             in the clip editor\n"
           "  -h, --help                 show this help and exit\n"
           "      --version              show the version and exit\n";
}

std::string VersionText(const std::string& version) {
    return version.empty() ? "velmora\n" : "velmora " + version + "\n";
}

}  // namespace velmora
