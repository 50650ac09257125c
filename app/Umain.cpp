#include "app/Umain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <cmath>
#include <functional>
#include <future>
#include <memory>

#include "app/uHeaders.h"
#include "app/uTracks.h"
#include "clip/window/uClip.h"
#include "core/Text.h"
#include "core/Version.h"
#include "feedback/window/uFeedback.h"
#include "platform/signals.h"
#include "ui/Controls.h"
#include "ui/Placement.h"
#include "ui/QtPost.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

QFrame* MakePanel(QWidget* parent, const char* name, const QColor& colour, QRect geometry) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette);
    panel->setGeometry(geometry);
    return panel;
}

// Calls onto the UI thread from the start-up task's thread, skipped once `window` is gone. A
// call that waits for its answer (the release prompt) runs once no work of the window runs: a
// box opened during a run would sit in front of it.
UiThread UiThreadOf(TForm2* window) {
    QPointer<TForm2> alive(window);
    return {[alive](std::function<void()> call) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [alive, call = std::move(call)] {
                        if (alive) call();
                    },
                    Qt::QueuedConnection);
            },
            [alive](const std::function<void()>& call) {
                auto answered = std::make_shared<std::promise<void>>();
                std::future<void> done = answered->get_future();
                // No application (the program is ending): nothing to ask any more. A call
                // dropped unrun (the window went first) breaks the promise, which ends the wait.
                if (!QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [alive, call, answered] {
                            if (!alive) return;
                            alive->WhenIdle([call, answered] {
                                call();
                                answered->set_value();
                            });
                        },
                        Qt::QueuedConnection))
                    return;
                done.wait();
            }};
}

// Where the window opens when the screen has room for it.
constexpr QPoint kDesignedPlace(685, 164);
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
// The progress bar counts hundredths of the units the actions give it, so that a batch item's
// fraction shows.
constexpr int kProgressSteps = 100;
const QColor kRed(0xFF, 0x00, 0x00);

}  // namespace

QString VersionLine() {
    return QStringLiteral("\u00A9 2026 Velmora Software. All rights reserved.  v") +
           ToQt(FileVersionText());
}

TForm2::TForm2(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      FDialogs(dialogs),
      FConverter(*this, FDialogs, PostTo(this)),
      FRecordingOffer(FDialogs, PostTo(this), FConverter),
      // The program ends once the release prompt has handed over to the updater.
      FStartup(*this, FDialogs, UiThreadOf(this), [this] {
          close();
          QCoreApplication::quit();
      }) {
    setObjectName("Form2");
    setWindowTitle("Orvanta");
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    resize(933, 722);
    PlaceOnScreen(this, kDesignedPlace);

    pnlSingle =
        MakePanel(this, "pnlSingle", palette().color(QPalette::Highlight), {8, 8, 917, 225});
    LblInput =
        PlaceLabel(pnlSingle, "LblInput", "M3U8 URL (local file path or http(s) link):", {12, 16});
    EdtInput = Place(new QLineEdit(pnlSingle), "EdtInput", {12, 38, 740, 23});
    BtnBrowse = Place(new QPushButton("Browse...", pnlSingle), "BtnBrowse", {760, 38, 145, 28});
    // Above Browse, beside the input's label: the headers go with the address.
    BtnHeaders = Place(new QPushButton("Headers...", pnlSingle), "BtnHeaders", {760, 7, 145, 28});
    BtnHeaders->setToolTip("Referer, User-Agent, cookies and other headers of remote conversions");
    FormHeaders = new THeadersDialog(FDialogs, this);
    // Beside it, over the input box's right end.
    BtnTracks = Place(new QPushButton("Tracks...", pnlSingle), "BtnTracks", {607, 7, 145, 28});
    BtnTracks->setToolTip("The variant and audio tracks of a master playlist at the address");
    FormTracks = new TTracksDialog(this);
    EdtOutput = Place(new QLineEdit(pnlSingle), "EdtOutput", {12, 80, 740, 23});
    BtnOutput = Place(new QPushButton("Output dir...", pnlSingle), "BtnOutput", {760, 80, 145, 28});
    ChkFast = Place(new QCheckBox("Fast mode (stream copy, no re-encode, recommended)", pnlSingle),
                    "ChkFast", {12, 120, 760, 24});
    ChkFast->setChecked(true);
    BtnConvert =
        Place(new QPushButton("Convert single", pnlSingle), "BtnConvert", {12, 152, 893, 40});

    pnlBatch = MakePanel(this, "pnlBatch", kSkyBlue, {8, 256, 917, 217});
    LblRoot = PlaceLabel(pnlBatch, "LblRoot", "Root folder (batch scan all subfolders):", {12, 16});
    EdtRoot = Place(new QLineEdit(pnlBatch), "EdtRoot", {12, 38, 740, 23});
    BtnRoot = Place(new QPushButton("Root...", pnlBatch), "BtnRoot", {760, 38, 145, 28});
    BtnBatch = Place(new QPushButton("Batch Convert ", pnlBatch), "BtnBatch", {12, 80, 893, 40});
    // Shortened to make room for Stop at its right.
    ProgressBar1 = Place(new QProgressBar(pnlBatch), "ProgressBar1", {12, 140, 793, 18});
    FProgressMax = 100 * kProgressSteps;
    ProgressBar1->setRange(0, FProgressMax);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    BtnStop = Place(new QPushButton("Stop", pnlBatch), "BtnStop", {813, 135, 92, 28});
    BtnStop->setEnabled(false);
    BtnStop->setToolTip("Stop the running conversion (Esc)");
    // Below the progress bar, inside the panel, so that the notice can be read.
    LblVersion = Place(NewLabel({}, pnlBatch), "LblVersion", {12, 180, 893, 15});
    LblVersion->setAlignment(Qt::AlignCenter);

    Panel2 = MakePanel(this, "Panel2", kRed, {8, 488, 917, 89});
    BtnClip = Place(new QPushButton("Edit MP4", Panel2), "BtnClip", {760, 33, 145, 32});

    Panel1 = MakePanel(this, "Panel1", kRed, {8, 587, 913, 127});
    // Long texts wrap within the panel instead of running under the Feedback button.
    LblStatus = Place(NewLabel("Ready", Panel1), "LblStatus", {12, 20, 742, 99});
    LblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LblStatus->setWordWrap(true);
    BtnFeedback = Place(new QPushButton("Feedback", Panel1), "BtnFeedback", {762, 22, 143, 28});

    // The input box first, where typing goes at start; the buttons added to the design after
    // Browse.
    setTabOrder(EdtInput, BtnBrowse);
    setTabOrder(BtnBrowse, BtnTracks);
    setTabOrder(BtnTracks, BtnHeaders);
    setTabOrder(BtnHeaders, EdtOutput);
    setTabOrder(EdtOutput, BtnOutput);
    setTabOrder(BtnOutput, ChkFast);
    setTabOrder(ChkFast, BtnConvert);
    setTabOrder(BtnConvert, EdtRoot);
    setTabOrder(EdtRoot, BtnRoot);
    setTabOrder(BtnRoot, BtnBatch);
    setTabOrder(BtnBatch, BtnStop);
    setTabOrder(BtnStop, BtnFeedback);
    setTabOrder(BtnFeedback, BtnClip);

    connect(EdtInput, &QLineEdit::textChanged, this, [this] { FConverter.EdtInputChange(); });
    EdtInput->installEventFilter(this);
    connect(BtnBrowse, &QPushButton::clicked, this, [this] { FConverter.BtnBrowseClick(); });
    connect(BtnOutput, &QPushButton::clicked, this, [this] { FConverter.BtnOutputClick(); });
    connect(BtnConvert, &QPushButton::clicked, this, [this] { FConverter.BtnConvertClick(); });
    connect(BtnRoot, &QPushButton::clicked, this, [this] { FConverter.BtnRootClick(); });
    connect(BtnBatch, &QPushButton::clicked, this, [this] { FConverter.BtnBatchClick(); });
    connect(BtnClip, &QPushButton::clicked, this, &TForm2::BtnClipClick);
    connect(BtnFeedback, &QPushButton::clicked, this, &TForm2::BtnFeedbackClick);
    connect(BtnStop, &QPushButton::clicked, this, &TForm2::BtnStopClick);
    connect(BtnHeaders, &QPushButton::clicked, this, &TForm2::BtnHeadersClick);
    connect(BtnTracks, &QPushButton::clicked, this, [this] { FConverter.BtnTracksClick(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TForm2::BtnStopClick);
}

TForm2::~TForm2() {
    FSmallIcon = QPixmap();
    FBigIcon = QPixmap();
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only an explicit show; restoring a minimised window is not a new showing.
    if (event->spontaneous()) return;
    PlaceOnScreen(this, kDesignedPlace);  // again, now that the frame is known
    EdtInput->setFocus();
    if (Trim(OutputText()).empty()) SetOutputText(DocumentsDir());
    connect(EdtRoot, &QLineEdit::textChanged, this, &TForm2::EdtRootChange, Qt::UniqueConnection);
    UpdateButtons();
    setWindowTitle("Orvanta  v" + ToQt(FileVersionText()));
    LblVersion->setText(VersionLine());
    FStartup.CheckForUpdateAsync();
    FRecordingOffer.Look(Trim(OutputText()));
    QMetaObject::invokeMethod(this, &TForm2::ApplyIcons, Qt::QueuedConnection);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EdtInput && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Runs even while the button is disabled.
            FConverter.BtnConvertClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm2::closeEvent(QCloseEvent* event) {
    if (FConverter.Busy()) {
        // The window goes once the stopped action has ended; the run goes on behind the box.
        event->ignore();
        if (FDialogs.ShowMessage({MsgKind::Confirmation,
                                  "A conversion is running. Stop it and quit?", kYes | kNo}) !=
            kYes)
            return;
        FCloseAfterRun = true;
        if (FConverter.Busy())
            FConverter.Stop();
        else  // it ended while the box was open
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    QWidget::closeEvent(event);
}

void TForm2::BtnStopClick() { FConverter.Stop(); }

void TForm2::EndOnSignals() {
    const int fd = platform::CatchEndSignals();
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
        while (int signal = platform::TakeEndSignal(fd)) EndBySignal(signal);
    });
}

// Each signal is a Stop (a second one ends the saving of a live recording that the first began);
// the program ends with the first one's code once nothing runs.
void TForm2::EndBySignal(int signal) {
    FConverter.Stop();
    if (FClip) FClip->Editor().Stop();
    if (FDialogs.Ending()) return;
    FDialogs.End();
    // A box or picker open now counts as cancelled; the program's end closes the other windows.
    QWidget* modal = QApplication::activeModalWidget();
    if (qobject_cast<QMessageBox*>(modal) || qobject_cast<QFileDialog*>(modal))
        static_cast<QDialog*>(modal)->reject();
    WhenIdle([signal] { QCoreApplication::exit(128 + signal); });
}

void TForm2::BtnHeadersClick() {
    if (FConverter.Refused()) return;
    FormHeaders->Edit();
}

RequestOptions TForm2::Requests() const { return FormHeaders->Requests(); }

AddressTracks TForm2::Tracks() const { return FormTracks->Request(); }

void TForm2::SetTracks(const AddressTracks& tracks) { FormTracks->SetRequest(tracks); }

std::optional<playlist::TrackRequest> TForm2::ChooseTracks(const playlist::Playlist& master,
                                                           const playlist::TrackRequest& current) {
    return FormTracks->Choose(master, current);
}

void TForm2::ApplyIcons() {
    FSmallIcon = QPixmap(":/icons/velmora-16.png");
    FBigIcon = QPixmap(":/icons/velmora-32.png");
    QIcon icon;
    for (const QPixmap* image : {&FSmallIcon, &FBigIcon}) {
        if (!image->isNull()) icon.addPixmap(*image);
    }
    if (!icon.isNull()) setWindowIcon(icon);
}

void TForm2::UpdateButtons() { FConverter.UpdateButtons(); }

// Attached when the window is shown.
void TForm2::EdtRootChange() { UpdateButtons(); }

void TForm2::BtnClipClick() { OpenClipEditor({}); }

void TForm2::OpenClipEditor(const std::string& file) {
    if (FConverter.Refused()) return;
    // A fresh editor each time, without owner, freed when it closes.
    auto clip = std::make_unique<TClipForm>(FDialogs);
    FClip = clip.get();
    // A release prompt waits for the editor's load or export.
    connect(FClip, &TClipForm::WorkEnded, this, &TForm2::RunIdleCalls);
    if (!file.empty()) clip->OpenClip(file);
    clip->exec();
    FClip = nullptr;
    RunIdleCalls();
}

void TForm2::BtnFeedbackClick() {
    if (FConverter.Refused()) return;
    if (!FormFeedback) {
        FormFeedback = new TFormFeedback(
            FDialogs,
            [server = FFeedbackServer](const std::string& body) {
                return PostFeedback(server, body);
            },
            this);
    }
    FormFeedback->exec();
}

std::string TForm2::InputText() const { return ToPath(EdtInput->text()); }
void TForm2::SetInputText(const std::string& text) { EdtInput->setText(ToQt(text)); }
std::string TForm2::OutputText() const { return ToPath(EdtOutput->text()); }
void TForm2::SetOutputText(const std::string& folder) { EdtOutput->setText(ToQt(folder)); }
std::string TForm2::RootText() const { return ToPath(EdtRoot->text()); }
void TForm2::SetRootText(const std::string& text) { EdtRoot->setText(ToQt(text)); }
bool TForm2::FastMode() const { return ChkFast->isChecked(); }

void TForm2::SetStatus(const std::string& text) { LblStatus->setText(ToQt(text)); }

void TForm2::SetConvertCaption(const std::string& caption) { BtnConvert->setText(ToQt(caption)); }

void TForm2::SetButtonsEnabled(bool convert, bool batch) {
    BtnConvert->setEnabled(convert);
    BtnBatch->setEnabled(batch);
}

void TForm2::SetProgressMax(int max) {
    FProgressMax = max * kProgressSteps;
    ProgressBar1->setMaximum(FProgressMax);
}

void TForm2::SetProgressBusy() { ProgressBar1->setRange(0, 0); }

void TForm2::SetProgressPosition(double position) {
    ProgressBar1->setRange(0, FProgressMax);
    // Like a native progress bar, a position beyond the range is held at its end.
    int value = static_cast<int>(std::lround(position * kProgressSteps));
    ProgressBar1->setValue(std::clamp(value, ProgressBar1->minimum(), ProgressBar1->maximum()));
}

void TForm2::SetProgressText(const std::string& text) {
    ProgressBar1->setFormat(ToQt(text));
    ProgressBar1->setTextVisible(!text.empty());
    setWindowTitle(text.empty() ? FCaption : ToQt(text) + " - " + FCaption);
}

void TForm2::SetRunning(bool running) {
    BtnStop->setEnabled(running);
    if (running) {
        FCaption = windowTitle();
        return;
    }
    ProgressBar1->setRange(0, FProgressMax);
    if (FCloseAfterRun) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    RunIdleCalls();
}

// In the version line: the status line and the caption belong to the conversions, which may run
// meanwhile.
void TForm2::ShowReleaseDownload(const std::string& text) {
    LblVersion->setText(text.empty() ? VersionLine() : ToQt(text));
}

bool TForm2::Idle() const { return !FConverter.Busy() && !(FClip && FClip->Editor().Busy()); }

void TForm2::WhenIdle(std::function<void()> call) {
    FWhenIdle.push_back(std::move(call));
    RunIdleCalls();
}

void TForm2::RunIdleCalls() {
    while (Idle() && !FWhenIdle.empty()) {
        std::function<void()> call = std::move(FWhenIdle.front());
        FWhenIdle.erase(FWhenIdle.begin());
        call();
    }
}

}  // namespace velmora
