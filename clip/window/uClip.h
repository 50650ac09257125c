#pragma once
// The clip editor's window: a still frame or the video playing, the track bar, the delete
// segments and the export. The actions live in ClipEditor, playback in ClipPreview over a
// TVLCPlayer; the window builds the controls and connects them to both.

#include <QDialog>
#include <QImage>
#include <QLabel>

#include "clip/logic/ClipEditor.h"
#include "clip/logic/ClipPreview.h"
#include "clip/logic/StripMaker.h"
#include "player/uVLCPlayer.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;

namespace velmora {

class TTimelineStrip;

// Shows a picture stretched in proportion into its whole area.
class TPreviewImage : public QLabel {
public:
    explicit TPreviewImage(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void SetPicture(const QImage& image);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class TClipForm : public QDialog, private ClipView, private PreviewView {
    Q_OBJECT

public:
    // `vlc` says where the player looks for libVLC; tests give their own places.
    explicit TClipForm(Dialogs& dialogs, VlcLocations vlc = DefaultVlcLocations(),
                       QWidget* parent = nullptr);
    ~TClipForm() override;

    // Controls, named as in the design.
    QLineEdit* EdtClip;
    QPushButton* BtnOpen;
    TPreviewImage* ImgPreview;
    QWidget* PanelPreview;
    QWidget* Panel1;
    QSlider* TrackBar1;
    QLabel* LblTime;
    QPushButton* BtnStart;
    QPushButton* BtnEnd;
    QPushButton* BtnDel;
    QPushButton* BtnClear;
    QPushButton* BtnPlay;
    QTreeWidget* LvSegs;
    QLineEdit* EdtOut;
    QPushButton* BtnOut;
    QPushButton* BtnExport;
    // Beside Export: one joined file, a file per kept stretch, or joined with chapters.
    QComboBox* CbExportShape;
    // Below Export: how far an export has come (busy while a file loads), and its Stop, which
    // works only while an export runs. Esc stops an export too.
    QProgressBar* ProgressExport;
    QPushButton* BtnStopExport;
    QLabel* LblVideoSize;
    QLabel* LblCrop;
    QLineEdit* EdtCrop;
    QLabel* LblStatus;
    QTimer* FTimer;
    QTimer* FTimerPlay;
    // Below the design's controls: the timeline strip, and what makes its pictures.
    TTimelineStrip* Strip;
    const StripMaker& StripPictures() const { return FStrip; }

    ClipEditor& Editor() { return FEditor; }
    // Loads `file` as if picked with Open (velmora --clip FILE).
    void OpenClip(const std::string& file) { FPreview.OpenFile(file); }
    // The player the preview made on the first Play; none before.
    TVLCPlayer* Player() const;
    bool Playing() const { return FPreview.Playing(); }

signals:
    // The editor's load or export has ended.
    void WorkEnded();

protected:
    // Every way of closing passes through FormClose.
    void done(int result) override;
    // Closing with delete segments marked asks first; Esc never closes.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The editing keys of the track bar and the preview.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormClose();
    // The strip's keys: , and . a frame, Ctrl+Left/Right key frames, + and - zoom.
    bool StripKey(const QKeyEvent& key);
    void MarkByDrag(std::int64_t fromUs, std::int64_t toUs);

    // ClipView, PreviewView
    void SetControlsEnabled(bool enabled) override;
    void SetStatus(const std::string& text) override;
    void SetVideoSizeText(const std::string& text) override;
    void SetTimeText(const std::string& text) override;
    int TrackPosition() const override;
    void ResetTrack(int max) override;
    std::string OutputText() const override;
    void SetOutputText(const std::string& text) override;
    std::string CropText() const override;
    void ShowImage(const Image& image) override;
    void AddSegmentRow(const std::string& caption, const std::string& duration) override;
    void RemoveSegmentRow(int row) override;
    void ClearSegmentRows() override;
    int SelectedSegmentRow() const override;
    void StopPreview() override;
    void ShowProgress(double fraction, const std::string& text) override;
    void SetExporting(bool exporting) override;
    void ActionEnded() override;
    void ShowVideoPanel(bool show) override;
    std::uintptr_t VideoSurface() override;
    void SetPlayCaption(const std::string& caption) override;
    void SetClipPath(const std::string& path) override;
    void SetTrackPosition(int second) override;
    void RestartFrameTimer() override;
    void StopFrameTimer() override;
    void StartPlayTimer() override;
    void StopPlayTimer() override;
    bool Showing() const override;

    ClipEditor FEditor;
    ClipPreview FPreview;
    StripMaker FStrip;
    // The caption without an export's figures.
    QString FCaption;
};

}  // namespace velmora
