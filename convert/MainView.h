#pragma once
// What the main window's logic reads from and writes to the window.

#include <optional>
#include <string>

#include "core/RequestOptions.h"
#include "playlist/Mirror.h"
#include "playlist/Tracks.h"

namespace velmora {

struct RunOutcome;

// A choice of the tracks of a master playlist, and the address it was made for.
struct AddressTracks {
    std::string address;
    playlist::TrackRequest tracks{};
};
// The tracks a remote conversion of `address` takes: those chosen for it, else the automatic
// choice.
playlist::TrackRequest TracksFor(const AddressTracks& chosen, const std::string& address);

// The part of the progress bar that a running step fills, in the bar's units, and the words
// before its figures.
struct BarStep {
    double from = 0;
    double to = 0;
    std::string label;
};

class MainView;
// Shows on the bar how far `step` has come (a fraction, held between 0 and 1) and its figures.
void ShowStep(MainView& view, const BarStep& step, double fraction, const std::string& figures);

// What the actions read from and write to the main window.
class MainView {
public:
    virtual ~MainView() = default;
    virtual std::string InputText() const = 0;
    // Puts a path into the input or root box; the box's change handler runs.
    virtual void SetInputText(const std::string& text) = 0;
    virtual std::string OutputText() const = 0;
    virtual void SetOutputText(const std::string& folder) = 0;
    virtual std::string RootText() const = 0;
    virtual void SetRootText(const std::string& text) = 0;
    virtual bool FastMode() const = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetConvertCaption(const std::string& caption) = 0;
    virtual void SetButtonsEnabled(bool convert, bool batch) = 0;
    virtual void SetProgressMax(int max) = 0;
    // Between 0 and the maximum; a fraction shows how far the running item has come.
    virtual void SetProgressPosition(double position) = 0;
    // The bar moves without a position (ffmpeg has started but given no figure yet) until the
    // next position is set or the action ends.
    virtual void SetProgressBusy() = 0;
    // The running step's figures ("42% - 1:23 left - 3.1x"), shown on the progress bar and in
    // the window title; empty once the action has ended.
    virtual void SetProgressText(const std::string& text) = 0;
    // An action has begun (true) or ended (false): Stop works only in between.
    virtual void SetRunning(bool running) = 0;
    // How the download of a remote playlist goes: called on the owner's thread while it runs, at
    // most every 100 ms and once at its end. The window shows nothing of it unless it says so.
    virtual void SetDownloadProgress(const playlist::MirrorProgress&) {}
    // What every request of a remote conversion carries besides the address (headers, cookies).
    virtual RequestOptions Requests() const { return {}; }
    // The variant, audio and subtitle tracks chosen of a master playlist, and for which address.
    virtual AddressTracks Tracks() const { return {}; }
    virtual void SetTracks(const AddressTracks&) {}
    // Shows the variants, audio and subtitle renditions of `master`, `current` chosen; the user's
    // choice, or nothing when the user cancelled.
    virtual std::optional<playlist::TrackRequest> ChooseTracks(
        const playlist::Playlist& /*master*/, const playlist::TrackRequest& /*current*/) {
        return std::nullopt;
    }
    // The name of the MP4 that Convert makes of `input` in the output folder: the window's own
    // (OutputNameFor); the command line may name it.
    virtual std::string OutputName(const std::string& input) const;
    // The MP4 of a conversion or a batch item at `path` has ended as `outcome` says: made (code
    // 0), kept with a gap (incompleteOutput), or not made. The command line names the files.
    virtual void OutputEnded(const std::string& /*path*/, const RunOutcome& /*outcome*/) {}
};

}  // namespace velmora
