#pragma once
// The request headers of remote conversions: a small dialog of the main window where the user
// gives a Referer, a User-Agent, a cookie file and any other headers. Its controls keep what was
// given until the program ends; nothing of it is saved.

#include <QDialog>

#include "core/RequestOptions.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velmora {

class Dialogs;

class THeadersDialog : public QDialog {
    Q_OBJECT

public:
    THeadersDialog(Dialogs& dialogs, QWidget* parent);

    QLineEdit* EdtReferer;
    QLineEdit* EdtUserAgent;  // empty: the default, shown greyed
    QLineEdit* EdtCookies;
    QPushButton* BtnCookies;
    QPlainTextEdit* MemHeaders;  // "Name: value", one a line
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

    // What the controls hold; blank lines and surrounding blanks left out.
    RequestOptions Requests() const;
    void SetRequests(const RequestOptions& requests);
    // Shows the dialog; Cancel puts back what the controls held before.
    void Edit();

private:
    void BtnCookiesClick();

    Dialogs& FDialogs;
};

}  // namespace velmora
