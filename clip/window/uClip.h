#pragma once
// The clip editor's window: a still frame or the video playing, the track bar, the delete
// segments and the export. The actions live in ClipEditor; playback goes through TVLCPlayer.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <memory>

#include "ClipEditor.h"
#include "uVLCPlayer.h"

class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;

namespace velmora {

// Shows a picture stretched in proportion into its whole area.
class TPreviewImage : public QLabel {
public:
    using QLabel::QLabel;
    void SetPicture(const QImage& image);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class TClipForm : public QDialog, private ClipView {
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
    QLabel* LblVideoSize;
    QLabel* LblCrop;
    QLineEdit* EdtCrop;
    QLabel* LblStatus;
    QTimer* FTimer;
    QTimer* FTimerPlay;

    ClipEditor& Editor() { return editor_; }
    TVLCPlayer* Player() const { return FVLC.get(); }
    bool Playing() const { return FPlaying; }

    void LoadFile(const std::string& Fn) { editor_.LoadFile(Fn); }
    void BtnOpenClick();
    void BtnPlayClick();
    void TrackBarChange();
    void TimerTick();
    void PlayTick();

protected:
    // Every way of closing (the close button, Esc) passes through FormClose.
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormClose();
    void ShowVideoPanel(bool show);

    // ClipView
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
    void ProcessMessages() override;

    Dialogs& dialogs_;
    VlcLocations vlcWhere_;
    ClipEditor editor_;
    bool FPlaying = false;
    bool FSyncing = false;
    std::unique_ptr<TVLCPlayer> FVLC;
};

}  // namespace velmora
