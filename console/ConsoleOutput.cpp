/*
 * Writes a job's progress, statuses and boxes to standard error and keeps standard output for the
 * paths of written files, so a script can read those alone. Progress on a terminal leaves its line
 * open, which is why a status or a box closes it first.
 */
#include "console/ConsoleOutput.h"

#include <iostream>

#include "platform/console.h"

namespace velmora::console {

ConsoleOutput::ConsoleOutput(bool quiet) : quiet_(quiet), terminal_(platform::IsTerminal(2)) {}

void ConsoleOutput::Progress(const std::string& text) {
    if (quiet_ || text.empty()) return;
    if (terminal_) {
        // Back to the line's start, the figures, and the rest of the old line cleared.
        std::cerr << '\r' << text << "\x1b[K" << std::flush;
        progressShown_ = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Figures that come within a second of the last printed line are dropped, not kept for later.
    if (now - lastPlain_ < std::chrono::seconds(1)) return;
    lastPlain_ = now;
    std::cerr << text << '\n' << std::flush;
}

void ConsoleOutput::EndProgressLine() {
    if (!progressShown_) return;
    std::cerr << '\n';
    progressShown_ = false;
}

void ConsoleOutput::Status(const std::string& text) {
    if (quiet_ || text.empty() || text == lastStatus_) return;
    lastStatus_ = text;
    EndProgressLine();
    std::cerr << text << '\n' << std::flush;
}

void ConsoleOutput::Written(const std::string& path) { std::cout << path << '\n' << std::flush; }

MsgButton ConsoleOutput::ShowMessage(const MessageRequest& box) {
    // One bit for each kind, kept to the end of the job; RunCut reads them to learn that an export
    // went wrong.
    shown_ |= 1u << static_cast<int>(box.kind);
    EndProgressLine();
    std::string text = box.text;
    // The replacement is three characters long, so the search goes on just behind it.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 3)
        text.replace(at, 2, "\n  ");
    std::cerr << TitleOf(box.kind) << ": " << text << '\n' << std::flush;
    for (MsgButton safe : {kOk, kCancel, kNo}) {
        if (box.buttons & safe) return safe;
    }
    return kNone;
}

std::optional<std::string> ConsoleOutput::PickFolder(const std::string&) { return std::nullopt; }

std::optional<std::string> ConsoleOutput::PickOpenFile(const FileRequest&) { return std::nullopt; }

}  // namespace velmora::console
