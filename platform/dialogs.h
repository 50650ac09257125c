#pragma once
// Message boxes and pickers, reached through this interface so that tests can answer them
// and record what was shown.

#include <optional>
#include <string>

namespace velmora {

enum class MsgKind { Warning, Error, Information, Confirmation };

// The title of a box of `kind`, as the window and the command line show it.
inline const char* TitleOf(MsgKind kind) {
    static const char* const titles[] = {"Warning", "Error", "Information", "Confirm"};
    return titles[static_cast<int>(kind)];
}

// Buttons of a box, combined as flags; ShowMessage answers with one of them.
enum MsgButton : unsigned {
    kNone = 0,  // the box was closed without a button
    kOk = 1,
    kYes = 2,
    kNo = 4,
    kCancel = 8,
    kRetry = 16,
};

struct MessageRequest {
    MsgKind kind = MsgKind::Information;
    std::string text;  // lines separated by "\r\n"
    unsigned buttons = kOk;
};

struct FileRequest {
    std::string title;
    std::string filter;  // "Name (*.a);;Other (*.b)"; the first entry is selected
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MsgButton ShowMessage(const MessageRequest& box) = 0;
    // The chosen folder, or nothing when the picker was cancelled.
    virtual std::optional<std::string> PickFolder(const std::string& title) = 0;
    // The chosen existing file, or nothing when the picker was cancelled.
    virtual std::optional<std::string> PickOpenFile(const FileRequest& request) = 0;
};

}  // namespace velmora
