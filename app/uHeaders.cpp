/*
 * Holds the extra request settings in the dialog's own widgets, so no second copy has to be kept
 * in step. Requests reads them out trimmed, and SetRequests writes a whole set back, replacing
 * what was there. Edit relies on that pair to undo a cancelled session.
 */
#include "app/uHeaders.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <sstream>

#include "core/Text.h"
#include "platform/dialogs.h"
#include "ui/Controls.h"
#include "ui/QtText.h"

namespace velmora {

THeadersDialog::THeadersDialog(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), FDialogs(dialogs) {
    setObjectName("HeadersDialog");
    setWindowTitle("Request headers");
    EdtReferer = new QLineEdit(this);
    EdtReferer->setObjectName("EdtReferer");
    EdtUserAgent = new QLineEdit(this);
    EdtUserAgent->setObjectName("EdtUserAgent");
    // A placeholder is not part of text(), so an untouched box makes Requests return an empty
    // userAgent, not this default.
    EdtUserAgent->setPlaceholderText(ToQt(DefaultUserAgent()));
    EdtCookies = new QLineEdit(this);
    EdtCookies->setObjectName("EdtCookies");
    EdtCookies->setPlaceholderText("cookies.txt exported from a browser");
    BtnCookies = new QPushButton("Browse...", this);
    BtnCookies->setObjectName("BtnCookies");
    MemHeaders = new QPlainTextEdit(this);
    MemHeaders->setObjectName("MemHeaders");
    MemHeaders->setPlaceholderText("Name: value (one a line)");
    const DialogButtons buttons = AddDialogButtons(this);
    BtnOk = buttons.ok;
    BtnCancel = buttons.cancel;

    auto* grid = new QGridLayout(this);
    grid->addWidget(NewLabel("Referer:", this), 0, 0);
    grid->addWidget(EdtReferer, 0, 1, 1, 2);
    grid->addWidget(NewLabel("User-Agent:", this), 1, 0);
    grid->addWidget(EdtUserAgent, 1, 1, 1, 2);
    grid->addWidget(NewLabel("Cookie file:", this), 2, 0);
    grid->addWidget(EdtCookies, 2, 1);
    grid->addWidget(BtnCookies, 2, 2);
    grid->addWidget(NewLabel("Other headers:", this), 3, 0, Qt::AlignTop);
    grid->addWidget(MemHeaders, 3, 1, 1, 2);
    grid->addLayout(buttons.row, 4, 0, 1, 3);
    resize(560, 300);

    connect(BtnCookies, &QPushButton::clicked, this, &THeadersDialog::BtnCookiesClick);
}

RequestOptions THeadersDialog::Requests() const {
    RequestOptions requests;
    requests.referer = Trim(ToStd(EdtReferer->text()));
    requests.userAgent = Trim(ToStd(EdtUserAgent->text()));
    requests.cookieFile = Trim(ToPath(EdtCookies->text()));
    std::istringstream lines(ToStd(MemHeaders->toPlainText()));
    for (std::string line; std::getline(lines, line);) {
        // Lines are split and trimmed but not checked for a colon: "A: 1", a blank line and "  B:
        // 2" give the two headers "A: 1" and "B: 2".
        if (!Trim(line).empty()) requests.headers.push_back(Trim(line));
    }
    return requests;
}

void THeadersDialog::SetRequests(const RequestOptions& requests) {
    EdtReferer->setText(ToQt(requests.referer));
    EdtUserAgent->setText(ToQt(requests.userAgent));
    EdtCookies->setText(ToQt(requests.cookieFile));
    std::string headers;
    // The newline after the last header leaves an empty final line in the box, which Requests
    // skips, so the list survives the round trip.
    for (const std::string& line : requests.headers) headers += line + "\n";
    MemHeaders->setPlainText(ToQt(headers));
}

void THeadersDialog::Edit() {
    const RequestOptions before = Requests();
    // Escape and the window's close button also end exec() without Accepted, so they restore the
    // snapshot too.
    if (exec() != QDialog::Accepted) SetRequests(before);
}

void THeadersDialog::BtnCookiesClick() {
    auto chosen =
        FDialogs.PickOpenFile({"Select cookie file", "Cookie files (*.txt);;All files (*)"});
    // No choice leaves the path already in the box.
    if (chosen) EdtCookies->setText(ToQt(*chosen));
}

}  // namespace velmora
