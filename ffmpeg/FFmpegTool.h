#pragma once
// The ffmpeg program: where it is found and the conversion command lines it is given.
//
// Every command is an argument vector whose first element is the ffmpeg path; each placeholder
// fills exactly one argument, so no file name can split or add arguments.

#include <cstdint>
#include <string>
#include <vector>

#include "core/RequestOptions.h"

namespace velmora {

using Command = std::vector<std::string>;

// The end of a command that writes an MP4 whose index stands before its media, so that it plays
// while it is still being read: "-movflags +faststart" and the output.
void AddMp4Output(Command& command, const std::string& output);
// The picture encoded to H.264 by libx264 at `preset` ("-c:v libx264 -preset PRESET").
void AddH264(Command& command, const std::string& preset);

// Conversion (main window).
Command CmdRemuxPlaylist(const std::string& ffmpeg, const std::string& input,
                         const std::string& output);
// The remux of MPEG-TS read from standard input: a stream handed over as it arrives.
Command CmdRemuxTsStream(const std::string& ffmpeg, const std::string& output);
Command CmdRemuxFile(const std::string& ffmpeg, const std::string& input,
                     const std::string& output);
Command CmdEncodePlaylist(const std::string& ffmpeg, const std::string& input,
                          const std::string& output);
Command CmdEncodeFile(const std::string& ffmpeg, const std::string& input,
                      const std::string& output);
Command CmdFetchToTs(const std::string& ffmpeg, const std::string& url, const std::string& ts);
// The fetch template on a remote address that the downloader leaves to ffmpeg (a live playlist,
// one it cannot read). Only network protocols are allowed, so that whatever the playlist names,
// ffmpeg never opens a local file, and no https connection goes unchecked:
// - an http address is read over http alone (kPlainProtocols);
// - an https address over https alone (kSecureProtocols), its server's certificate checked
//   against `caFile` (-tls_verify 1 -ca_file), and only as a format of one resource
//   (kOneResourceFormats): ffmpeg 5.1 gives the playlist demuxers' own requests (segments,
//   keys, variants) neither option, so it would take any certificate there.
// A read or write that waits kReadTimeoutMicroseconds fails (-rw_timeout), so that a server that
// never answers does not hold ffmpeg for ever.
inline constexpr long kReadTimeoutMicroseconds = 15'000'000;
Command CmdFetchAddressToTs(const std::string& ffmpeg, const std::string& url,
                            const std::string& ts, const std::string& caFile);
// `command`, which reads an http(s) address, with the request headers that every host may get as
// options of its input: -user_agent and -referer. The headers given and the cookies are never
// handed to ffmpeg: its arguments can be read by every local user, and it would send them to
// every host that its input leads to.
Command WithRequestHeaders(Command command, const RequestHeaders& headers);
// The fetch template on a local master that names several audio renditions: every video and
// audio stream goes into the TS, in the order of the playlists (ffmpeg alone takes one audio
// stream).
Command CmdFetchTracksToTs(const std::string& ffmpeg, const std::string& url,
                           const std::string& ts);
// An audio track of an MP4: its ISO 639-2 language and its title (the name of its handler,
// which players show as the track's name).
struct AudioTag {
    std::string language;
    std::string title;
};
// `command`, which writes an MP4 (its last argument), taking the input's video and its first
// audio streams in order, each with its language and title; the first is flagged default, the
// others not.
Command WithAudioTracks(Command command, const std::vector<AudioTag>& audio);
// A subtitle track of an MP4 made from a WebVTT file: its ISO 639-2 language and its title.
struct SubtitleTag {
    std::string file;
    std::string language;
    std::string title;
};
// `command`, which reads one input and writes an MP4 (its last argument), with each WebVTT file
// read as a further input and made a text track (mov_text) with its language and title. (The MP4
// muxer enables the first track of each kind, which readers take for the default.) The first
// input's video and audio streams are taken as `command` maps them,
// or all of them when it maps none.
Command WithSubtitleTracks(Command command, const std::vector<SubtitleTag>& subtitles);
// The protocols and formats that CmdFetchAddressToTs allows.
inline constexpr const char* kPlainProtocols = "http,tcp,crypto,httpproxy";
inline constexpr const char* kSecureProtocols = "https,tls,tcp,httpproxy";
inline constexpr const char* kOneResourceFormats =
    "mpegts,mov,matroska,flv,avi,mpeg,mp3,aac,ogg,wav,asf";

// A file path as ffmpeg is given it: absolute, so that a name beginning with "-" is never read
// as an option and a run's working folder cannot change what the path names.
std::string AbsolutePath(const std::string& path);

// Where ffmpeg and ffprobe are looked for; FindFFmpeg and FindFFprobe fill it from the running
// process.
struct FFmpegSearch {
    std::string programDir;  // with a trailing "/"
    std::string pathVar;     // $PATH
    std::string home;        // $HOME
};

// The first candidate that exists, for `tool` "ffmpeg" or "ffprobe": programDir + tool; the first
// executable of that name in a $PATH folder, by its full path; $HOME/.local/bin/tool;
// /opt/ffmpeg/bin/tool; /usr/local/bin/tool. Empty when there is none.
std::string FindToolIn(const std::string& tool, const FFmpegSearch& where);
std::string FindFFmpegIn(const FFmpegSearch& where);

// Look the tool up afresh at every call; nothing is cached.
std::string FindFFmpeg();
std::string FindFFprobe();

}  // namespace velmora
