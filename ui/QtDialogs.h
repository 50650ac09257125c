/*
 * Shows the program's message boxes and pickers through Qt; each opens over the active modal
 * window, or over the stored parent when no modal window is open.
 */
#pragma once
// The real message boxes and pickers.

#include "platform/dialogs.h"

class QWidget;

namespace velmora {

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    MsgButton ShowMessage(const MessageRequest& box) override;
    std::optional<std::string> PickFolder(const std::string& title) override;
    std::optional<std::string> PickOpenFile(const FileRequest& request) override;

private:
    QWidget* parent_;
};

}  // namespace velmora
