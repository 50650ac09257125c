#pragma once
// probe from the terminal: what an input holds, as the Tracks dialog shows it. A playlist (an
// address or a file): its variants (size, bandwidth, codecs), its audio and subtitle renditions
// (language, name, default), and the length and segment count of its media playlist (that of
// the variant the track options choose). A media file: its streams and length, read by ffprobe.

#include <nlohmann/json.hpp>

#include "app/cli/CommandLine.h"
#include "console/ConsoleLoop.h"
#include "console/ConsoleOutput.h"
#include "playlist/PlaylistReader.h"

namespace velmora::console {

// Reads the input of `command` and prints what it holds on standard output, as text or with
// --json as JSON; the exit status.
int RunProbe(const CommandLine& command, ConsoleLoop& loop, ConsoleOutput& out);

// What a master or media playlist holds; `media` the media playlist whose length is given (the
// playlist itself when it is one), if it could be read.
nlohmann::json DescribePlaylist(const playlist::Playlist& top, const playlist::Playlist* media);
// What ffprobe's JSON (-show_format -show_streams) says of a media file.
nlohmann::json DescribeMediaFile(const nlohmann::json& ffprobe);
// The description as lines of text.
std::string ProbeText(const nlohmann::json& description);

}  // namespace velmora::console
