/*
 * Describes a playlist or a media file without converting it. A playlist is read on a worker
 * thread and a file goes through ffprobe, while the loop runs on the calling thread and takes
 * Ctrl+C. Both ways end in one JSON description or an error, and RunProbe prints the description
 * as JSON or as the text that ProbeText makes of it. The keys present in the description decide
 * which lines that text has.
 */
#include "console/ConsoleProbe.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>

#include "console/ConsoleExit.h"
#include "convert/Converter.h"
#include "core/Text.h"
#include "ffmpeg/FFmpegProgress.h"
#include "ffmpeg/FFmpegRun.h"
#include "ffmpeg/FFmpegTool.h"
#include "platform/paths.h"
#include "playlist/Completeness.h"
#include "playlist/Mirror.h"
#include "playlist/Tracks.h"

namespace velmora::console {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ffprobe's limit: a file it cannot read in this time is taken as unreadable.
constexpr int kProbeLimitMs = 30000;

// Read in binary so that the bytes arrive unchanged. An empty file gives an empty string; nullopt
// means that it could not be opened.
std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The CODECS attribute of a variant's EXT-X-STREAM-INF line; empty when it has none.
std::string CodecsOf(const playlist::Playlist& master, const playlist::Variant& variant) {
    // tagLine counts in the lines of the playlist it was parsed from, so `variant` has to belong
    // to `master`.
    const std::string& line = master.lines[static_cast<std::size_t>(variant.tagLine)];
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    // The attribute list starts after the tag's colon: in `#EXT-X-STREAM-INF:BANDWIDTH=1280000` it
    // is `BANDWIDTH=1280000`. A list that cannot be read counts as having no codecs, so the probe
    // still goes on.
    auto attributes = playlist::ReadAttributes(std::string_view(line).substr(colon + 1));
    if (!attributes) return {};
    return playlist::FindAttribute(*attributes, "CODECS").value_or("");
}

json Renditions(const playlist::Playlist& master, const std::string& type) {
    // Starts as an array because a default json is null: a playlist without such renditions then
    // gives [] in the output.
    json list = json::array();
    for (const playlist::Rendition& rendition : master.renditions) {
        if (rendition.type != type) continue;
        list.push_back({{"group", rendition.groupId},
                        {"language", rendition.language},
                        {"name", rendition.name},
                        {"default", rendition.isDefault}});
    }
    return list;
}

// The playlist at `where`, an address or a file, with the request headers of the options.
Result<playlist::Playlist> ReadPlaylistAt(const std::string& where, const RequestHeaders& headers,
                                          const std::atomic<bool>& stop) {
    if (IsRemoteInput(where)) {
        playlist::MirrorRequest request;
        request.url = where;
        request.transfers.headers = headers;
        request.transfers.caFile = platform::SystemCertificates();
        // The request keeps a pointer to the caller's flag, so a first Ctrl+C can end a transfer
        // under way. A local file is read in one go without looking at it.
        request.stop = &stop;
        return playlist::ReadRemotePlaylist(request);
    }
    std::optional<std::string> text = ReadText(where);
    if (!text) return Failure{"Cannot read " + where};
    return playlist::ReadPlaylist(*text);
}

// Where a master's variant is: its address, or its file beside a local master.
std::string VariantAt(const std::string& master, const std::string& uri) {
    if (IsRemoteInput(master)) return playlist::ResolveUri(master, uri);
    // A full address or an absolute path stands by itself. Otherwise the variant is looked for
    // from the master's folder: "720/index.m3u8" in "/v/master.m3u8" is "/v/720/index.m3u8".
    if (IsRemoteInput(uri) || (!uri.empty() && uri[0] == '/')) return uri;
    return (fs::path(master).parent_path() / uri).string();
}

// The description of the playlist of `command`, read on the calling thread.
Result<json> ProbePlaylist(const CommandLine& command, const std::atomic<bool>& stop) {
    const std::string& input = command.job.input;
    // Made once from the input and used for both reads, the master's and that of the chosen
    // variant.
    Result<RequestHeaders> headers = RequestHeaders::Make(command.requests, input);
    if (!headers) return Failure{headers.Error()};
    Result<playlist::Playlist> top = ReadPlaylistAt(input, *headers, stop);
    if (!top) return Failure{top.Error()};
    // A media playlist has no variants to choose from, so it is described as the top and as the
    // media at once.
    if (!top->master) return DescribePlaylist(*top, &*top);
    // A master alone tells neither length nor segments. The variant that the track options select
    // is read for them, and a failure there fails the whole probe.
    Result<playlist::TrackChoice> choice = playlist::ChooseTracks(*top, command.tracks);
    if (!choice) return Failure{choice.Error()};
    const std::string& uri = top->variants[static_cast<std::size_t>(choice->variant)].uri;
    Result<playlist::Playlist> media = ReadPlaylistAt(VariantAt(input, uri), *headers, stop);
    if (!media) return Failure{media.Error()};
    return DescribePlaylist(*top, &*media);
}

// ffprobe's JSON of a media file: its streams and its format's length.
Command CmdProbeJson(const std::string& ffprobe, const std::string& input) {
    return {ffprobe,
            "-v",
            "error",
            "-show_entries",
            "format=duration:stream=index,codec_type,codec_name,width,height,channels:"
            "stream_tags=language",
            "-of",
            "json",
            input};
}

// Runs ffprobe on the file through the runner, its output into a folder of this process's own.
Result<json> ProbeFile(const std::string& input, ConsoleLoop& loop, JobEnd& end) {
    const std::string ffprobe = FindFFprobe();
    if (ffprobe.empty()) return Failure{"ffprobe not found"};
    const std::string shared = JoinPath(platform::TempDir(), "velmora-probe");
    const std::string own = platform::EnsurePrivateDir(shared) ? platform::ProcessDir(shared) : "";
    // An empty `own` stands for either failure, the shared folder or this process's own.
    if (own.empty()) return Failure{"No private folder for ffprobe's output in " + shared};
    FFmpegRequest request{CmdProbeJson(ffprobe, input)};
    request.outputFile = own + "probe.json";
    request.timeoutMs = kProbeLimitMs;
    FFmpegRunner runner(loop.Poster());
    std::optional<int> code;
    runner.RunProcess(request, {}, [&code](const FFmpegEnd& ended) { code = ended.code; });
    // Stop does not end this wait by itself: the loop goes on until the runner reports its end.
    // That is why `code` surely has a value below and why the lambdas may refer to these locals.
    loop.Run([&code] { return code.has_value(); },
             [&](int signals) { end.Interrupt(signals, [&runner] { runner.Stop(); }); });
    // The output has to be read before its folder is removed, and the folder goes before the
    // result is judged, so the error returns below leave no early exit around the removal. The
    // error_code keeps a failed removal from throwing and hiding the answer.
    std::optional<std::string> text = ReadText(request.outputFile);
    std::error_code ec;
    fs::remove_all(own, ec);
    if (*code != 0 || !text) return Failure{"Cannot read this video file: " + input};
    // With exceptions turned off, text that is not JSON comes back as a discarded value, tested
    // next.
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return Failure{"Cannot read this video file: " + input};
    return DescribeMediaFile(parsed);
}

std::string LengthText(double seconds) {
    std::ostringstream text;
    // The two figures are rounded apart: 83.6 is shown with its decimal, while the clock text is
    // made from 84.
    text << std::fixed << std::setprecision(1) << seconds << " s ("
         << ClockText(std::lround(seconds)) << ")";
    return text.str();
}

void RenditionLines(const json& list, const char* title, std::ostringstream& text) {
    // No title without entries, so the caller need not look whether the description has the list.
    if (list.empty()) return;
    text << title << ":\n";
    for (const json& r : list) {
        // As the Tracks dialog names a rendition: "English (en), default".
        std::string line = r["name"].get<std::string>();
        if (!r["language"].get<std::string>().empty())
            line += " (" + r["language"].get<std::string>() + ")";
        if (r["default"].get<bool>()) line += ", default";
        text << "  " << line << "\n";
    }
}

}  // namespace

json DescribePlaylist(const playlist::Playlist& top, const playlist::Playlist* media) {
    // A list of pairs that each begin with a string becomes a JSON object, not an array of arrays.
    json description = {{"type", top.master ? "master" : "media"}};
    json variants = json::array();
    for (const playlist::Variant& variant : top.variants) {
        variants.push_back({{"width", variant.width},
                            {"height", variant.height},
                            {"bandwidth", variant.bandwidth},
                            {"codecs", CodecsOf(top, variant)}});
    }
    description["variants"] = variants;
    description["audio"] = Renditions(top, "AUDIO");
    description["subtitles"] = Renditions(top, "SUBTITLES");
    // With a null `media` the description ends here, without the keys live, segments and seconds;
    // ProbeText then leaves out their lines.
    if (!media) return description;
    description["live"] = !media->endList;
    description["segments"] = media->segments.size();
    const std::optional<playlist::PlaylistLength> length = playlist::LengthOf(*media);
    // Null, not 0, when no length can be told, so a reader of the JSON can tell unknown from
    // empty.
    description["seconds"] = length ? json(length->seconds) : json(nullptr);
    return description;
}

// Turns ffprobe's answer into the same kind of description as a playlist's. Missing keys take the
// defaults given to `value`, so a stream without a codec name or tags still gets its entry.
json DescribeMediaFile(const json& ffprobe) {
    json description = {{"type", "file"}, {"streams", json::array()}};
    for (const json& stream : ffprobe.value("streams", json::array())) {
        json entry = {{"index", stream.value("index", 0)},
                      {"type", stream.value("codec_type", "")},
                      {"codec", stream.value("codec_name", "")}};
        // Size and channels are added only where ffprobe gives them, and ProbeText tests for these
        // keys. The language is always there, empty when the stream has no such tag.
        if (stream.contains("width")) {
            entry["width"] = stream["width"];
            entry["height"] = stream.value("height", 0);
        }
        if (stream.contains("channels")) entry["channels"] = stream["channels"];
        entry["language"] = stream.value("tags", json::object()).value("language", "");
        description["streams"].push_back(entry);
    }
    const std::string duration = ffprobe.value("format", json::object()).value("duration", "");
    // ffprobe writes the duration as a string, hence the conversion; without one the length is
    // null.
    description["seconds"] = duration.empty() ? json(nullptr) : json(std::stod(duration));
    return description;
}

std::string ProbeText(const json& description) {
    std::ostringstream text;
    if (!description.value("variants", json::array()).empty()) text << "Variants:\n";
    for (const json& v : description.value("variants", json::array())) {
        // Numbers can be streamed as json values, but a json string would be printed in its
        // quotes, so strings are fetched with get first. The bandwidth is in bits per second:
        // 1234567 becomes 1235 kbit/s.
        text << "  " << v["width"] << "x" << v["height"] << ", "
             << std::lround(v["bandwidth"].get<double>() / 1000) << " kbit/s";
        const std::string codecs = v["codecs"].get<std::string>();
        text << (codecs.empty() ? "" : ", " + codecs) << "\n";
    }
    RenditionLines(description.value("audio", json::array()), "Audio", text);
    RenditionLines(description.value("subtitles", json::array()), "Subtitles", text);
    if (description.contains("streams")) text << "Streams:\n";
    for (const json& s : description.value("streams", json::array())) {
        text << "  #" << s["index"] << " " << s["type"].get<std::string>() << " "
             << s["codec"].get<std::string>();
        if (s.contains("width")) text << " " << s["width"] << "x" << s["height"];
        if (s.contains("channels")) text << ", " << s["channels"] << " channels";
        const std::string language = s["language"].get<std::string>();
        text << (language.empty() ? "" : " (" + language + ")") << "\n";
    }
    if (description.contains("segments"))
        text << "Segments: " << description["segments"]
             << (description.value("live", false) ? " (live, so far)" : "") << "\n";
    // Both tests are needed: the key may be absent, or be there with null for an unknown length.
    if (description.contains("seconds") && !description["seconds"].is_null())
        text << "Length: " << LengthText(description["seconds"].get<double>()) << "\n";
    return text.str();
}

int RunProbe(const CommandLine& command, ConsoleLoop& loop, ConsoleOutput& out) {
    const std::string& input = command.job.input;
    JobEnd end;
    // Empty until the probe has ended, then a description or an error; the loop below waits for
    // that change.
    std::optional<Result<json>> probed;
    if (IsPlaylistInput(input)) {
        std::atomic<bool> stop{false};
        // Declared after `stop`, so it is destroyed before the flag that its thread reads.
        Worker reader(loop.Poster());
        reader.Run([&] {
            Result<json> read = ProbePlaylist(command, stop);
            // The result is copied into the reported call, which runs on the loop, so `probed` is
            // touched by this thread alone and needs no lock.
            reader.Report([&probed, read] { probed = read; });
        });
        // The first Ctrl+C only raises the flag; the loop still waits for the reader to return and
        // report.
        loop.Run([&probed] { return probed.has_value(); },
                 [&](int signals) { end.Interrupt(signals, [&stop] { stop = true; }); });
    } else {
        probed = ProbeFile(input, loop, end);
    }
    // Looked at before the result, so a probe that the user stopped shows no error box.
    if (end.Interrupted()) return kExitStopped;
    if (!*probed) {
        out.ShowMessage({MsgKind::Error, probed->Error(), kOk});
        return kExitFailed;
    }
    // The first star opens the optional, the second the Result, which was found to hold a value
    // above.
    json description = **probed;
    description["input"] = input;
    std::cout << (command.job.json ? description.dump(2) + "\n" : ProbeText(description))
              << std::flush;
    // The stream turns false when a write or the flush failed, as on a full disk, so output that
    // was lost is not reported as done.
    return std::cout ? kExitDone : kExitFailed;
}

}  // namespace velmora::console
