/*
 * Declares the feedback dialog, which is both the window and, privately, the view that its own
 * FSender works on.
 */
#pragma once
// The feedback window: a message and an address for the reply, sent to the maker.

#include <QDialog>

#include "feedback/logic/Feedback.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace velmora {

class TFormFeedback : public QDialog, private FeedbackView {
    Q_OBJECT

public:
    TFormFeedback(Dialogs& dialogs, FeedbackPoster post, QWidget* parent = nullptr);

    // Made in the constructor as children of this window or of PnlBottom, so Qt deletes them; do
    // not delete them by hand.
    QLabel* LblTitle;
    QLabel* LblHint;
    QLabel* LblEmail;
    QLineEdit* EdtEmail;
    QLabel* LblMessage;
    QPlainTextEdit* MemoMessage;
    QLabel* LblStatus;
    QWidget* PnlBottom;
    QPushButton* BtnSend;
    QPushButton* BtnClose;

    bool Sending() const { return FSender.Sending(); }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();

    // FeedbackView
    std::string EmailText() const override;
    std::string MessageText() const override;
    void SetStatus(const std::string& text) override;
    void SetButtonsEnabled(bool enabled) override;
    void FocusMessage() override;
    void FocusEmail() override;
    void ClearAndClose() override;

    // Destroyed before the QDialog base deletes the child widgets, and its worker drops late
    // reports, so none reaches a deleted widget.
    FeedbackSender FSender;
};

}  // namespace velmora
