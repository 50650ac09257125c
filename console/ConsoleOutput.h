#pragma once
// What a job run from the terminal writes: its progress and status on standard error (one line
// rewritten in place on a terminal, else a plain line at most every second), the window's boxes
// on standard error as "Title: text", and the path of every file written on standard output.
// The boxes are answered as Dialogs with their safe choice, for no one is there to click.

#include <chrono>
#include <string>

#include "platform/dialogs.h"

namespace velmora::console {

class ConsoleOutput : public Dialogs {
public:
    // `quiet`: no progress and no status lines; the boxes and the paths stay.
    explicit ConsoleOutput(bool quiet);

    // The running step's figures ("42% - 1:23 left - 3.1x"); empty once it has ended.
    void Progress(const std::string& text);
    // A line of its own on standard error, such as the status line's text.
    void Status(const std::string& text);
    // A file written: its path on standard output.
    void Written(const std::string& path);

    // The box as "Title: text" (its further lines indented), answered with OK, else Cancel,
    // else No: nothing is overwritten, discarded or chosen for the user.
    MsgButton ShowMessage(const MessageRequest& box) override;
    // The pickers are cancelled.
    std::optional<std::string> PickFolder(const std::string& title) override;
    std::optional<std::string> PickOpenFile(const FileRequest& request) override;

    // Whether a box of `kind` has been shown.
    bool Shown(MsgKind kind) const { return (shown_ & (1u << static_cast<int>(kind))) != 0; }

private:
    // Ends the line rewritten in place, so that what follows starts on a line of its own.
    void EndProgressLine();

    const bool quiet_;
    const bool terminal_;
    bool progressShown_ = false;  // the terminal's last line is a progress line
    std::string lastStatus_;
    std::chrono::steady_clock::time_point lastPlain_{};
    unsigned shown_ = 0;
};

}  // namespace velmora::console
