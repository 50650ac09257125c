#pragma once
// The tracks of a master playlist: a small dialog of the main window that shows its variants,
// audio and subtitle renditions (with language and name) and lets the user pick a variant and
// the audio and subtitles to take. It keeps the choice, with the address it was made for, until
// the program ends.

#include <QDialog>
#include <optional>

#include "convert/Converter.h"
#include "playlist/PlaylistReader.h"
#include "playlist/Tracks.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace velmora {

class TTracksDialog : public QDialog {
    Q_OBJECT

public:
    explicit TTracksDialog(QWidget* parent);

    QComboBox* CmbVariant;  // "best", then each height the master has
    QListWidget* LstAudio;  // the audio renditions of the best variant's group, checkable
    QListWidget* LstSubs;   // the subtitle renditions of its group, checkable
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

    // The choice and its address: the command line's, or the last one made here.
    const AddressTracks& Request() const { return FRequest; }
    void SetRequest(const AddressTracks& request) { FRequest = request; }
    // Shows the tracks of `master` with `current` chosen; the choice, or nothing on Cancel.
    std::optional<playlist::TrackRequest> Choose(const playlist::Playlist& master,
                                                 const playlist::TrackRequest& current);

private:
    void Fill(const playlist::Playlist& master, const playlist::TrackRequest& current);
    playlist::TrackRequest Chosen() const;

    AddressTracks FRequest;
};

}  // namespace velmora
