/*
 * Builds the clip window's controls, passes user actions to the editor and the preview, and
 * carries out what those two ask of the window. A click or key goes to a method of FEditor or
 * FPreview, which answers through the ClipView and PreviewView overrides below. The timeline strip
 * reads the editor's frames and segments directly, so changes to the segment rows only ask it to
 * repaint. The enabled state of the controls also decides which keys and strip gestures take
 * effect.
 */
#include "clip/window/uClip.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "clip/window/TimelineStrip.h"
#include "platform/paths.h"
#include "ui/Controls.h"
#include "ui/Placement.h"
#include "ui/QtPost.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect geometry) {
    auto* button = Place(new QPushButton(caption, parent), name, geometry);
    // Enter in a text box must not press a button of the window.
    button->setAutoDefault(false);
    return button;
}

constexpr int kClientWidth = 857;
constexpr int kClientHeight = 876;
// Where the window opens when the screen has room for it.
constexpr QPoint kDesignedPlace(829, 0);
constexpr int kPanel1Height = 426;
// The timeline strip, in a band of its own that the window grows by, under the design's controls.
constexpr int kStripHeight = 120;
// The band starts at 876 + 4 = 880 and is 108 high, which leaves 8 pixels below it in the
// 996-pixel client area.
constexpr QRect kStripDesign{8, kClientHeight + 4, kClientWidth - 16, kStripHeight - 12};
// PanelPreview's margins to the right and bottom edges of the client area, kept on resizing.
constexpr QRect kPreviewDesign{8, 46, 801, 364};
// 48 pixels to the right and 586 below. The lower margin takes in the strip's band, so at the
// designed size the preview keeps its 364 pixels of height.
constexpr int kPreviewRight = kClientWidth - 8 - 801;
constexpr int kPreviewBottom = kClientHeight + kStripHeight - 46 - 364;
constexpr int kFrameDelayMs = 500;
constexpr int kPlayPollMs = 500;
constexpr int kProgressSteps = 1000;

}  // namespace

// The picture is kept at its own size and scaled in paintEvent, so resizing the window doesn't
// lose detail step by step.
void TPreviewImage::SetPicture(const QImage& image) {
    picture_ = image;
    update();
}

void TPreviewImage::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (picture_.isNull()) return;
    // A 1920x1080 picture in 801x364 is bound by the height: it becomes 647x364 and starts at x =
    // (801 - 647) / 2 = 77. Smaller pictures are enlarged in the same way.
    QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}

// FEditor, FPreview and FStrip are built before the control pointers are set, so their
// constructors must not call back into the window. FEditor has to come before FPreview, which
// takes a reference to it; the order of the members in the class decides that.
TClipForm::TClipForm(Dialogs& dialogs, VlcLocations vlc, QWidget* parent)
    : QDialog(parent),
      FEditor(*this, dialogs, PostTo(this)),
      FPreview(*this, FEditor, dialogs,
               [vlc = std::move(vlc)]() -> std::unique_ptr<VideoPlayer> {
                   return std::make_unique<TVLCPlayer>(vlc);
               }),
      FStrip(PostTo(this), [this] { Strip->PicturesChanged(); }) {
    setObjectName("ClipForm");
    setWindowTitle("Morvex - MP4 Clip (mark segments to delete, stitch the rest)");
    FCaption = windowTitle();
    setWindowIcon(QIcon(":/icons/velmora-32.png"));
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    // The window is still hidden, so Qt holds the resize event back until it is shown. By then the
    // controls that resizeEvent lays out exist.
    resize(kClientWidth, kClientHeight + kStripHeight);
    PlaceOnScreen(this, kDesignedPlace);

    EdtClip = Place(new QLineEdit(this), "EdtClip", {8, 17, 537, 23});
    BtnOpen = Button(this, "BtnOpen", "Open MP4...", {565, 13, 100, 28});
    ImgPreview = Place(new TPreviewImage(this), "ImgPreview", kPreviewDesign);
    // A native child window of its own, which the player draws into.
    PanelPreview = Place(new QWidget(this), "PanelPreview", kPreviewDesign);
    PanelPreview->setAttribute(Qt::WA_NativeWindow);
    // Without this Qt would make the panel's parents native windows too.
    PanelPreview->setAttribute(Qt::WA_DontCreateNativeAncestors);
    PanelPreview->setAutoFillBackground(true);
    QPalette black = PanelPreview->palette();
    black.setColor(QPalette::Window, Qt::black);
    PanelPreview->setPalette(black);
    // The panel lies exactly over ImgPreview; ShowVideoPanel shows one and hides the other.
    PanelPreview->hide();

    Panel1 = Place(new QWidget(this), "Panel1",
                   {0, kClientHeight - kPanel1Height, kClientWidth, kPanel1Height});
    TrackBar1 = Place(new QSlider(Qt::Horizontal, Panel1), "TrackBar1", {1, 0, 519, 30});
    // A placeholder range; ResetTrack sets the real maximum when a video has loaded.
    TrackBar1->setRange(0, 100);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    LblTime = PlaceLabel(Panel1, "LblTime", "00:00 / 00:00", {541, 11});
    BtnStart = Button(Panel1, "BtnStart", "Mark start", {26, 36, 100, 30});
    BtnEnd = Button(Panel1, "BtnEnd", "Mark end", {174, 36, 100, 30});
    BtnDel = Button(Panel1, "BtnDel", "Remove marks", {298, 36, 110, 30});
    BtnClear = Button(Panel1, "BtnClear", "Clear", {424, 36, 80, 30});
    BtnPlay = Button(Panel1, "BtnPlay", "Play", {526, 36, 80, 30});
    LvSegs = Place(new QTreeWidget(Panel1), "LvSegs", {11, 72, 612, 149});
    LvSegs->setHeaderLabels({"Delete segment (start-end)", "Duration"});
    LvSegs->setColumnWidth(0, 380);
    LvSegs->setColumnWidth(1, 100);
    LvSegs->setRootIsDecorated(false);
    LvSegs->setSelectionBehavior(QAbstractItemView::SelectRows);
    LvSegs->setSelectionMode(QAbstractItemView::SingleSelection);
    LvSegs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvSegs->header()->setSectionsMovable(false);
    EdtOut = Place(new QLineEdit(Panel1), "EdtOut", {11, 227, 500, 23});
    BtnOut = Button(Panel1, "BtnOut", "Output dir...", {541, 227, 100, 28});
    BtnExport = Button(Panel1, "BtnExport", "Export (stitch everything except deleted segments)",
                       {11, 261, 630, 36});
    // Right of Export, in the panel's free space; the designed controls stay put.
    CbExportShape = Place(new QComboBox(Panel1), "CbExportShape", {651, 265, 196, 28});
    // The position in this list is cast straight to ExportShape, so the entries must stay in the
    // order of that enum.
    CbExportShape->addItems(
        {"One joined file", "Each kept stretch as a file", "Joined, with chapters"});
    CbExportShape->setToolTip("What Export makes of the kept stretches");
    // In the free band between Export and the crop box; the designed controls stay put.
    ProgressExport = Place(new QProgressBar(Panel1), "ProgressExport", {11, 307, 530, 16});
    ProgressExport->setRange(0, kProgressSteps);
    ProgressExport->setValue(0);
    ProgressExport->setTextVisible(false);
    ProgressExport->setAlignment(Qt::AlignCenter);
    BtnStopExport = Button(Panel1, "BtnStopExport", "Stop export", {551, 302, 90, 26});
    // SetExporting alone switches this button; SetControlsEnabled leaves it out.
    BtnStopExport->setEnabled(false);
    BtnStopExport->setToolTip("Stop the running export (Esc)");
    LblVideoSize = PlaceLabel(Panel1, "LblVideoSize", "Video: -", {10, 351});
    LblCrop = PlaceLabel(Panel1, "LblCrop", "Crop (optional)", {187, 351});
    EdtCrop = Place(new QLineEdit(Panel1), "EdtCrop", {274, 343, 108, 23});
    EdtCrop->setToolTip("W:H:x:y e.g. 1280:720:0:0 (crop requires re-encode)");
    // A font wider than the designed one would run the caption under the crop box: it then
    // ends just before the box instead.
    int cropGap = EdtCrop->x() - 4 - (LblCrop->x() + LblCrop->width());
    // The caption may reach to 274 - 4 = 270. From x = 187 a width of 83 just fits; a width of 95
    // gives -12 and moves it to 175.
    if (cropGap < 0) LblCrop->move(LblCrop->x() + cropGap, LblCrop->y());
    LblStatus = PlaceLabel(Panel1, "LblStatus", "Ready - open MP4 to start clipping", {10, 392});

    Strip = Place(new TTimelineStrip(this), "Strip", kStripDesign);
    // The strip keeps these addresses and reads through them at each paint, so edits to the
    // segments need a repaint but no second call.
    Strip->SetSources(&FEditor.Frames(), &FEditor.Segments(), &FStrip);

    BtnPlay->setToolTip("Play / pause (Space)");
    BtnStart->setToolTip("Mark start (I)");
    BtnEnd->setToolTip("Mark end (O)");
    BtnDel->setToolTip("Remove the selected mark (Delete)");
    TrackBar1->setToolTip("Move 1 s: Left / Right; 10 s: Shift+Left / Shift+Right");
    // A click on the preview gives it the keys.
    for (QWidget* keys : {static_cast<QWidget*>(TrackBar1), PanelPreview,
                          static_cast<QWidget*>(ImgPreview), static_cast<QWidget*>(Strip)}) {
        if (keys != TrackBar1) keys->setFocusPolicy(Qt::ClickFocus);
        // The filter sees keys before the widget does; otherwise the slider would act on the arrow
        // keys itself.
        keys->installEventFilter(this);
    }

    FTimer = new QTimer(this);
    // Both timers are only set up here; the PreviewView calls start and stop them.
    FTimer->setInterval(kFrameDelayMs);
    FTimerPlay = new QTimer(this);
    FTimerPlay->setInterval(kPlayPollMs);

    connect(BtnOpen, &QPushButton::clicked, this, [this] { FPreview.BtnOpenClick(); });
    connect(BtnPlay, &QPushButton::clicked, this, [this] { FPreview.BtnPlayClick(); });
    connect(BtnStart, &QPushButton::clicked, this, [this] { FEditor.BtnStartClick(); });
    connect(BtnEnd, &QPushButton::clicked, this, [this] { FEditor.BtnEndClick(); });
    connect(BtnDel, &QPushButton::clicked, this, [this] { FEditor.BtnDelClick(); });
    connect(BtnClear, &QPushButton::clicked, this, [this] { FEditor.BtnClearClick(); });
    connect(BtnOut, &QPushButton::clicked, this, [this] { FEditor.BtnOutClick(); });
    connect(BtnExport, &QPushButton::clicked, this, [this] { FEditor.BtnExportClick(); });
    connect(BtnStopExport, &QPushButton::clicked, this, [this] { FEditor.Stop(); });
    connect(CbExportShape, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when nothing is selected, which counts as the first shape.
        FEditor.SetExportShape(static_cast<ExportShape>(std::max(index, 0)));
    });
    // Undo and redo of the marks; a text box with the focus undoes its own typing instead.
    auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this);
    connect(undo, &QShortcut::activated, this, [this] { FEditor.Undo(); });
    connect(redo, &QShortcut::activated, this, [this] { FEditor.Redo(); });
    FEditor.SetKeepProject(true);
    // valueChanged also fires when the program moves the slider, so SetTrackPosition reaches
    // TrackBarChange as a user's move does. ResetTrack blocks the signal for that reason.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { FPreview.TrackBarChange(); });
    connect(FTimer, &QTimer::timeout, this, [this] { FPreview.TimerTick(); });
    connect(FTimerPlay, &QTimer::timeout, this, [this] { FPreview.PlayTick(); });
    connect(Strip, &TTimelineStrip::SeekRequested, this, [this](std::int64_t us) {
        // The slider's enabled state is the window's test for whether seeking is allowed; the key
        // handlers ask the same.
        if (TrackBar1->isEnabled()) FPreview.SeekTo(us);
    });
    connect(Strip, &TTimelineStrip::MarkRequested, this,
            [this](std::int64_t fromUs, std::int64_t toUs) { MarkByDrag(fromUs, toUs); });

    // Must come after the controls are built, since it goes through their pointers.
    SetControlsEnabled(false);
}

TClipForm::~TClipForm() = default;

// QDialog's accept and reject both end here, and its closeEvent calls reject, so the preview is
// closed down whichever way the dialog ends, before the base class hides it.
void TClipForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TClipForm::FormClose() { FPreview.FormClose(); }

void TClipForm::closeEvent(QCloseEvent* event) {
    // A running export is stopped, and the window stays.
    if (FEditor.Exporting()) {
        // The close request is used up by stopping the export; the window has to be closed again
        // afterwards.
        FEditor.Stop();
        event->ignore();
        return;
    }
    // Reached only with no export running. A refusal keeps the window and its marks.
    if (!FEditor.FormCloseQuery()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TClipForm::keyPressEvent(QKeyEvent* event) {
    // A dialog closes on Esc; the editor would lose its marks. Esc stops an export instead.
    if (event->matches(QKeySequence::Cancel)) {
        // The key is used up whether or not an export runs, so it can't reach QDialog, which would
        // reject the dialog.
        FEditor.Stop();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Returning true swallows the key, false leaves it to the watched widget. StripKey goes first
// because it takes Ctrl with an arrow, which the arrow branch below would hand back to the slider.
bool TClipForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (StripKey(*key)) return true;
    // Keypad keys carry a modifier of their own; dropping it lets them work like the main ones.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
        if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier) return false;
        int step = modifiers == Qt::ShiftModifier ? 10 : 1;
        // With the slider disabled nothing moves, but the key is still swallowed.
        if (TrackBar1->isEnabled()) FPreview.StepTrack(key->key() == Qt::Key_Left ? -step : step);
        return true;
    }
    const std::pair<int, QPushButton*> presses[] = {{Qt::Key_Space, BtnPlay},
                                                    {Qt::Key_I, BtnStart},
                                                    {Qt::Key_O, BtnEnd},
                                                    {Qt::Key_Delete, BtnDel}};
    auto press = std::find_if(std::begin(presses), std::end(presses),
                              [&](const auto& entry) { return entry.first == key->key(); });
    if (press == std::end(presses)) return false;
    QPushButton* button = press->second;
    // Shift+Space or Ctrl+I, for example, is not a button press and stays with the widget.
    if (modifiers != Qt::NoModifier) return false;
    // As a press of the button: nothing while it is disabled, once for a held key.
    if (!key->isAutoRepeat()) button->click();
    // Repeats of a held key are swallowed too, so the widget doesn't act on them.
    return true;
}

// Returns true for a key it has dealt with, even when the disabled slider keeps it from having an
// effect, so that eventFilter looks no further.
bool TClipForm::StripKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = modifiers == Qt::ControlModifier;
    if (ctrl && (key.key() == Qt::Key_Left || key.key() == Qt::Key_Right)) {
        if (TrackBar1->isEnabled()) FPreview.JumpToKey(key.key() == Qt::Key_Right);
        return true;
    }
    // Shift is let through because many keyboard layouts need it for plus. Key_Equal below serves
    // the same key pressed without Shift.
    if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier) return false;
    switch (key.key()) {
        case Qt::Key_Comma:
        case Qt::Key_Period:
            if (TrackBar1->isEnabled()) FPreview.StepFrames(key.key() == Qt::Key_Comma ? -1 : 1);
            return true;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            // Doubling here and halving on minus undo each other, except where the zoom meets its
            // limits.
            Strip->Zoom(2);
            return true;
        case Qt::Key_Minus:
            Strip->Zoom(0.5);
            return true;
        default:
            return false;
    }
}

// A drag on the strip marks as Mark start at its one end and Mark end at the other do.
void TClipForm::MarkByDrag(std::int64_t fromUs, std::int64_t toUs) {
    // While Mark start is disabled a drag does nothing, as a click on the button would.
    if (!BtnStart->isEnabled()) return;
    // Each mark is set after its own seek, so the four calls must stay in this order. Taking the
    // smaller time first makes the direction irrelevant: a drag from 8 s back to 5 s seeks to 5,
    // marks the start, seeks to 8 and marks the end.
    FPreview.SeekTo(std::min(fromUs, toUs));
    FEditor.BtnStartClick();
    FPreview.SeekTo(std::max(fromUs, toUs));
    FEditor.BtnEndClick();
}

// A null player stays null through the cast, so callers must be ready for that before the first
// Play.
TVLCPlayer* TClipForm::Player() const {
    // The window's player factory makes nothing else.
    return static_cast<TVLCPlayer*>(FPreview.Player());
}

// Extra room goes to the preview, while Panel1 and the strip keep their heights and move with the
// bottom edge. A client area 1000 wide and 1096 high gives a preview of 944x464, Panel1 at y = 550
// and a strip 984 wide at y = 980.
void TClipForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    QRect preview(kPreviewDesign.left(), kPreviewDesign.top(),
                  width() - kPreviewDesign.left() - kPreviewRight,
                  height() - kPreviewDesign.top() - kPreviewBottom);
    PanelPreview->setGeometry(preview);
    ImgPreview->setGeometry(preview);
    Panel1->setGeometry(0, height() - kStripHeight - kPanel1Height, width(), kPanel1Height);
    Strip->setGeometry(kStripDesign.left(), height() - kStripHeight + 4,
                       width() - kClientWidth + kStripDesign.width(), kStripDesign.height());
}

void TClipForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring from minimised, and must
    // not move a window the user has placed.
    if (!event->spontaneous()) PlaceOnScreen(this, kDesignedPlace);  // the frame is known now
}

void TClipForm::ShowVideoPanel(bool show) {
    // The keys stay with the preview when the video and the still frame change places.
    bool previewFocused = PanelPreview->hasFocus() || ImgPreview->hasFocus();
    // Focus has to be read before this, since hiding a widget takes the focus away from it.
    PanelPreview->setVisible(show);
    ImgPreview->setVisible(!show);
    if (previewFocused) (show ? PanelPreview : static_cast<QWidget*>(ImgPreview))->setFocus();
}

// The panel is a native window, so this handle stands for the preview area alone and not the whole
// dialog.
std::uintptr_t TClipForm::VideoSurface() { return PanelPreview->winId(); }

void TClipForm::SetPlayCaption(const std::string& caption) { BtnPlay->setText(ToQt(caption)); }

void TClipForm::SetClipPath(const std::string& path) { EdtClip->setText(ToQt(path)); }

void TClipForm::SetTrackPosition(int second) { TrackBar1->setValue(second); }

// A new call within the 500 ms starts the wait over, so a run of quick calls gives one tick after
// the last. The timer isn't single-shot: it goes on ticking until StopFrameTimer.
void TClipForm::RestartFrameTimer() { FTimer->start(); }  // restarts a running timer
void TClipForm::StopFrameTimer() { FTimer->stop(); }
void TClipForm::StartPlayTimer() { FTimerPlay->start(); }
void TClipForm::StopPlayTimer() { FTimerPlay->stop(); }

bool TClipForm::Showing() const { return isVisible(); }

void TClipForm::StopPreview() { FPreview.StopPreview(); }

// BtnOpen and EdtClip are left out, so a file can still be opened while the rest is disabled.
// Disabling TrackBar1 and BtnStart also turns off the seeking keys and marking by drag.
void TClipForm::SetControlsEnabled(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             BtnStart, BtnEnd, BtnDel, BtnClear, BtnPlay, BtnExport, BtnOut, TrackBar1, EdtOut,
             EdtCrop, LvSegs, CbExportShape, Strip}) {
        control->setEnabled(enabled);
    }
}

void TClipForm::SetStatus(const std::string& text) {
    LblStatus->setText(ToQt(text));
    // No layout manages these labels; without this a longer text would be cut off at the old size.
    LblStatus->adjustSize();
}

void TClipForm::SetVideoSizeText(const std::string& text) {
    LblVideoSize->setText(ToQt(text));
    LblVideoSize->adjustSize();
}

void TClipForm::SetTimeText(const std::string& text) {
    LblTime->setText(ToQt(text));
    LblTime->adjustSize();
    // The strip's position line is moved from here, so the preview must have its new position
    // before it sets the time text. The view follows only during playback; a seek while paused
    // leaves it where it is.
    Strip->SetPosition(FPreview.PositionUs(), FPreview.Playing());
}

int TClipForm::TrackPosition() const { return TrackBar1->value(); }

// Lowering the maximum can change the slider's value, so the blocker must stand before both calls;
// it lasts to the end of the method.
void TClipForm::ResetTrack(int max) {
    // The load sets the time text and shows the first frame itself.
    QSignalBlocker quiet(TrackBar1);
    TrackBar1->setMaximum(max);
    TrackBar1->setValue(0);
    // A video has loaded: the strip shows all of it, and its pictures are read or made.
    FPreview.ResetPosition();
    // ShowVideo comes before Load so that the strip has dropped the last video's thumbnails when
    // new pictures arrive.
    Strip->ShowVideo(FPreview.EndUs());
    FStrip.Load(FEditor.InFile(), FPreview.EndUs(), platform::UserCacheDir(), FEditor.WorkDir());
}

std::string TClipForm::OutputText() const { return ToStd(EdtOut->text()); }
void TClipForm::SetOutputText(const std::string& text) { EdtOut->setText(ToQt(text)); }
std::string TClipForm::CropText() const { return ToStd(EdtCrop->text()); }

void TClipForm::ShowImage(const Image& image) {
    // The row length is given because QImage otherwise expects rows padded to 4 bytes: a width of
    // 1279 makes rows of 3837 bytes, which are not. This QImage only wraps the bytes of `image`.
    QImage picture(image.rgb.data(), image.width, image.height, image.width * 3,
                   QImage::Format_RGB888);
    // The deep copy lets the picture outlive `image`, whose bytes the wrapper merely borrows.
    ImgPreview->SetPicture(picture.copy());
}

void TClipForm::AddSegmentRow(const std::string& caption, const std::string& duration) {
    // The tree given as parent appends the row and owns it.
    new QTreeWidgetItem(LvSegs, {ToQt(caption), ToQt(duration)});
    // update() only schedules a paint, so the strip reads the segments once control is back in the
    // event loop, with the editor's change complete.
    Strip->update();
}

void TClipForm::RemoveSegmentRow(int row) {
    // takeTopLevelItem hands the row over to the caller, so it must be deleted here. For a row out
    // of range it returns null, and the delete does nothing.
    delete LvSegs->takeTopLevelItem(row);
    Strip->update();
}

void TClipForm::ClearSegmentRows() {
    LvSegs->clear();
    Strip->update();
}

// Gives -1 when nothing is selected. The list allows one selected row at most, so the first is the
// whole selection.
int TClipForm::SelectedSegmentRow() const {
    QList<QTreeWidgetItem*> selected = LvSegs->selectedItems();
    return selected.isEmpty() ? -1 : LvSegs->indexOfTopLevelItem(selected.first());
}

void TClipForm::ShowProgress(double fraction, const std::string& text) {
    if (fraction < 0) {
        // An empty range makes Qt show a moving bar without a figure.
        ProgressExport->setRange(0, 0);  // busy
    } else {
        // The range is restored first, since a busy bar has no room for a value. A fraction of
        // 0.4567 then gives 456 of the 1000 steps.
        ProgressExport->setRange(0, kProgressSteps);
        ProgressExport->setValue(static_cast<int>(fraction * kProgressSteps));
    }
    // QProgressBar replaces %p, %v and %m in a format, so a text holding one of these shows a
    // number in its place.
    ProgressExport->setFormat(ToQt(text));
    ProgressExport->setTextVisible(!text.empty());
    // An empty text ends the display: it hides the bar's text and puts back the plain caption.
    setWindowTitle(text.empty() ? FCaption : ToQt(text) + " - " + FCaption);
}

void TClipForm::SetExporting(bool exporting) { BtnStopExport->setEnabled(exporting); }

void TClipForm::ActionEnded() { emit WorkEnded(); }

}  // namespace velmora
