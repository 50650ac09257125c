/*
 * Turns a master playlist into a variant box and two checkable lists, and the user's ticks back
 * into a TrackRequest made of short words such as "720p", "all", "default", "none" or "en,fr".
 * Choose runs the cycle: Fill rebuilds the widgets, the dialog runs modally, and Chosen reads the
 * widgets. What Chosen must know of a rendition travels in the data roles of its list item, so the
 * playlist is not consulted again after Fill.
 */
#include "app/uTracks.h"

#include <QComboBox>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <set>

#include "ui/Controls.h"
#include "ui/QtText.h"

namespace velmora {
namespace {

// Both roles are written in Fill and read back when the choice is collected; they must stay
// distinct, or one value would overwrite the other.
constexpr int kLanguageRole = Qt::UserRole;
constexpr int kDefaultRole = Qt::UserRole + 1;

// "English (en), default"
QString RenditionText(const playlist::Rendition& rendition, const std::string& unnamed) {
    std::string text = rendition.name.empty() ? unnamed : rendition.name;
    if (!rendition.language.empty()) text += " (" + rendition.language + ")";
    if (rendition.isDefault) text += ", default";
    return ToQt(text);
}

// The languages of the checked items, and how many are checked.
std::string CheckedLanguages(const QListWidget* list, int& checked) {
    std::string languages;
    checked = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        if (item->checkState() != Qt::Checked) continue;
        // Counted before the language is looked at, so a ticked item without one still counts:
        // "en", none and "fr" give "en,fr" with checked at 3.
        ++checked;
        const std::string language = ToStd(item->data(kLanguageRole).toString());
        if (!language.empty()) languages += (languages.empty() ? "" : ",") + language;
    }
    return languages;
}

}  // namespace

TTracksDialog::TTracksDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("TracksDialog");
    setWindowTitle("Tracks");
    CmbVariant = new QComboBox(this);
    CmbVariant->setObjectName("CmbVariant");
    LstAudio = new QListWidget(this);
    LstAudio->setObjectName("LstAudio");
    LstSubs = new QListWidget(this);
    LstSubs->setObjectName("LstSubs");
    const DialogButtons buttons = AddDialogButtons(this);
    BtnOk = buttons.ok;
    BtnCancel = buttons.cancel;

    auto* grid = new QGridLayout(this);
    grid->addWidget(NewLabel("Video:", this), 0, 0);
    grid->addWidget(CmbVariant, 0, 1);
    grid->addWidget(NewLabel("Audio:", this), 1, 0, Qt::AlignTop);
    grid->addWidget(LstAudio, 1, 1);
    grid->addWidget(NewLabel("Subtitles:", this), 2, 0, Qt::AlignTop);
    grid->addWidget(LstSubs, 2, 1);
    grid->addLayout(buttons.row, 3, 0, 1, 2);
    resize(480, 380);
}

std::optional<playlist::TrackRequest> TTracksDialog::Choose(const playlist::Playlist& master,
                                                            const playlist::TrackRequest& current) {
    // Refilled on every call, so ticks from a cancelled session do not linger. The result is only
    // returned; FRequest changes through SetRequest alone.
    Fill(master, current);
    if (exec() != QDialog::Accepted) return std::nullopt;
    return Chosen();
}

void TTracksDialog::Fill(const playlist::Playlist& master, const playlist::TrackRequest& current) {
    CmbVariant->clear();
    // The result indexes variants directly, so the master must hold at least one variant.
    const int best = playlist::ChooseVariant(master);
    const playlist::Variant& top = master.variants[best];
    CmbVariant->addItem(
        ToQt("Best (" + std::to_string(top.width) + "x" + std::to_string(top.height) + ")"),
        "best");
    std::set<std::uint64_t> heights;
    for (const playlist::Variant& variant : master.variants) {
        // insert().second is false for a height already seen, so variants of 1080, 720 and 720
        // give one "1080p" and one "720p" entry, the latter with the width of the first 720
        // variant. A height of 0 gets no entry.
        if (variant.height == 0 || !heights.insert(variant.height).second) continue;
        const std::string height = std::to_string(variant.height) + "p";
        CmbVariant->addItem(ToQt(height + " (" + std::to_string(variant.width) + "x" +
                                 std::to_string(variant.height) + ")"),
                            ToQt(height));
    }
    // findData gives -1 for a variant this master does not offer; max turns that into index 0, the
    // "Best" entry.
    CmbVariant->setCurrentIndex(std::max(0, CmbVariant->findData(ToQt(current.variant))));

    LstAudio->clear();
    const playlist::TrackList audio = playlist::AudioList(current);
    const int fallback = playlist::ChooseAudio(master, top.audioGroup);
    for (int i = 0; i < static_cast<int>(master.renditions.size()); ++i) {
        const playlist::Rendition& rendition = master.renditions[i];
        if (rendition.type != "AUDIO" || rendition.groupId != top.audioGroup) continue;
        auto* item = new QListWidgetItem(RenditionText(rendition, "Audio"), LstAudio);
        item->setData(kLanguageRole, ToQt(rendition.language));
        // Marks the rendition ChooseAudio picked, which is decided apart from the isDefault flag
        // that the label shows.
        item->setData(kDefaultRole, i == fallback);
        const bool chosen = audio.Takes(rendition.language, i == fallback);
        item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }

    LstSubs->clear();
    const playlist::TrackList subs = playlist::SubtitleList(current);
    for (const playlist::Rendition& rendition : master.renditions) {
        if (rendition.type != "SUBTITLES" || rendition.groupId != top.subtitleGroup) continue;
        auto* item = new QListWidgetItem(RenditionText(rendition, "Subtitles"), LstSubs);
        item->setData(kLanguageRole, ToQt(rendition.language));
        // No subtitle is passed as the default one, unlike the audio above.
        const bool chosen = subs.Takes(rendition.language, false);
        item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

playlist::TrackRequest TTracksDialog::Chosen() const {
    playlist::TrackRequest request;
    request.variant = ToStd(CmbVariant->currentData().toString());
    std::string languages;
    int checked = 0;
    // Stays true only while the fallback track is ticked and the others are not; a ticked extra or
    // an unticked fallback clears it.
    bool defaultOnly = true;
    for (int i = 0; i < LstAudio->count(); ++i) {
        const QListWidgetItem* item = LstAudio->item(i);
        const bool isDefault = item->data(kDefaultRole).toBool();
        if (item->checkState() != Qt::Checked) {
            defaultOnly = defaultOnly && !isDefault;
            continue;
        }
        ++checked;
        defaultOnly = defaultOnly && isDefault;
        const std::string language = ToStd(item->data(kLanguageRole).toString());
        if (!language.empty()) languages += (languages.empty() ? "" : ",") + language;
    }
    // With a single track, "all" is passed over, so ticking just the fallback gives "default". Two
    // tracks both ticked give "all", even if neither has a language.
    if (checked == LstAudio->count() && checked > 1) {
        request.audio = "all";
    } else if (checked == 0 || defaultOnly || languages.empty()) {
        // Unticking everything also ends here, so the request always names some audio.
        request.audio = "default";
    } else {
        request.audio = languages;
    }
    int subs = 0;
    const std::string subLanguages = CheckedLanguages(LstSubs, subs);
    // Zero is tested first because an empty list would otherwise match its own count and give
    // "all". One subtitle, ticked, does give "all", since there is no minimum as for audio.
    request.subs = subs == 0                  ? "none"
                   : subs == LstSubs->count() ? "all"
                   : subLanguages.empty()     ? "none"
                                              : subLanguages;
    return request;
}

}  // namespace velmora
