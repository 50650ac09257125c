#pragma once
// The tracks of a master playlist that a conversion takes: which variant, and which audio and
// subtitle renditions of its groups. Pure; the mirror fetches what is chosen.

#include <string>
#include <vector>

#include "core/Result.h"
#include "playlist/PlaylistReader.h"

namespace velmora::playlist {

// What the user asks for, in the forms of the command line.
struct TrackRequest {
    std::string variant = "best";   // "best", or "HEIGHTp" ("360p"): the best of that height
    std::string audio = "default";  // "default", "all", or languages as the playlist writes them
                                    // ("en,de")
    std::string subs = "none";      // "none", "all", or languages as for audio
};

// The audio or subtitle renditions that a request's form takes of a group: all of them ("all"),
// its default alone ("default", audio only), none ("none", subtitles only), or those in the
// languages of a list ("en,de").
struct TrackList {
    bool all = false;
    bool byDefault = false;
    std::vector<std::string> languages{};  // lower case, in the order given; empty for the others
    // Whether it takes a rendition in `language` that is, or is not, the group's default.
    bool Takes(const std::string& language, bool isDefault) const;
};
TrackList AudioList(const TrackRequest& request);
TrackList SubtitleList(const TrackRequest& request);

// Whether the request has one of its forms; the failure names the option and the form.
Result<void> CheckTrackRequest(const TrackRequest& request);

struct TrackChoice {
    int variant = -1;          // index into Playlist::variants
    std::vector<int> audio;    // indexes into Playlist::renditions, the default one first; empty
                               // when the variant has no audio group (its own audio is taken)
    std::vector<int> leftOut;  // the audio renditions of the group that were not chosen
    // The subtitle renditions of the variant's SUBTITLES group that were chosen, in the order of
    // the playlist, and those that were not.
    std::vector<int> subtitles, subtitlesLeftOut;
};

// The tracks of `master` that `request` asks for. The default audio is the rendition marked
// DEFAULT=YES, else the group's first; among those chosen it comes first, else the first one
// asked for. Fails, naming what the playlist has, when it has no variant of the height, or no
// audio or subtitles in a language asked for.
Result<TrackChoice> ChooseTracks(const Playlist& master, const TrackRequest& request);

// The ISO 639-2 code an MP4 carries for a language as a playlist writes it (RFC 5646, "en",
// "pt-BR", "deu"): the two-letter codes of ISO 639-1 become the three-letter terminology codes,
// three-letter codes stay; "und" for anything else.
std::string Iso639Part2(const std::string& language);

}  // namespace velmora::playlist
