#pragma once
// The texts of the main window's status line and boxes that a conversion's end builds: pure
// functions of what the run left, so that each text reads whole in one place.

#include <cstdint>
#include <optional>
#include <string>

#include "convert/RunOutcome.h"
#include "platform/dialogs.h"
#include "playlist/Mirror.h"

namespace velmora {

// The status of a click refused because an action is running.
inline constexpr const char* kBusyStatus = "A conversion is running - press Stop to end it";
inline constexpr const char* kNoFFmpegStatus = "ffmpeg not found";
inline constexpr const char* kNoFFmpegBox =
    "ffmpeg not found. Please install ffmpeg and add it to PATH";
// Why an address that the downloader leaves to ffmpeg is not fetched with the headers given.
inline constexpr const char* kSecretsKeptText =
    "The request headers and cookies given are sent by the downloader only, never by ffmpeg; "
    "the downloader cannot take this address.";

// A box: its kind and its text.
struct BoxText {
    MsgKind kind = MsgKind::Information;
    std::string text;
};

// A download folder kept for the next try, and the bytes of its files.
struct KeptFolder {
    std::string path;
    std::uintmax_t bytes = 0;
};

// The download's figures on the progress bar: "15/120 segments - 34.5 MB - 4.2 MB/s", or for a
// live recording "Recording 12:34 - 240 MB".
std::string DownloadText(const playlist::MirrorProgress& progress);

// A failure box's text, followed by what a playlist run left out and, when ffmpeg still wrote
// the MP4 `output`, that file named as incomplete; otherwise what ffmpeg said last.
std::string FailureText(std::string text, const RunOutcome& outcome,
                        const std::string& output = {});

// The line that names a mirror kept after a failure or a stop, with its size; empty when there
// is none. A recording's mirror holds it whole, as a playlist that Convert takes.
std::string KeptMirrorText(const std::optional<KeptFolder>& mirror, bool recording);

// The lines a failure box ends with when the output folder was the cause. A run that found no
// space removed what it wrote; what resumes the download (`mirror`) stays, and the box says
// where.
std::string FolderCauseText(FailureCause cause, const std::string& folder,
                            const std::optional<KeptFolder>& mirror = {});

// The line of a success box that names the audio and subtitle tracks of a master left out, and
// how to add them; empty when none was.
std::string LeftOutText(const RunOutcome& fetched);

// The line of a success box that says how much of the playlist the stream declared absent
// (EXT-X-GAP); empty when nothing was.
std::string GapText(const RunOutcome& fetched);

// What a box says of ffmpeg on an https address refusing a playlist (CmdFetchAddressToTs);
// empty for any other failure.
std::string RefusedFormatText(const RunOutcome& outcome);

// Why a batch item failed: what it left out, that there was no ffmpeg, or what ffmpeg said last;
// empty when nothing says more than the code.
std::string CauseLine(const RunOutcome& outcome);

// "Conversion failed (exit=N)".
std::string ConversionFailedStatus(int code);

// The end of a single conversion into `outPath`: the success box (a recording's figures and
// gaps, then `more`), or the failure box.
BoxText ConversionDoneBox(const std::string& outPath, const RunOutcome& outcome,
                          const std::string& more);
std::string ConversionFailedBox(const std::string& outPath, const RunOutcome& outcome);

// A download into `tsPath` that failed: the status says what became of the TS (`removed` after
// a full device), the box why it failed and what is kept for the next try.
std::string DownloadFailedStatus(int code, TsWrite ts, bool removed);
std::string DownloadFailedBox(const RunOutcome& fetched, const std::string& tsPath, TsWrite ts,
                              const std::optional<KeptFolder>& mirror);

// The conversion of a downloaded TS into `outPath` that failed: the TS stays for another try,
// unless the device is full; the mirror, which can make it again, stays either way.
std::string RemoteConversionFailedBox(const RunOutcome& converted, const std::string& tsPath,
                                      const std::string& outPath,
                                      const std::optional<KeptFolder>& mirror);

// The status of a remote conversion that Stop ended: what it keeps.
std::string RemoteStoppedStatus(const std::optional<KeptFolder>& mirror, bool recording);

}  // namespace velmora
