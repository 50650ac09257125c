/*
 * Turns the track options of a request into indexes into a master playlist's variants and
 * renditions. ChooseTracks settles the variant first, because its group names decide which
 * subtitle and audio renditions can be chosen at all; the helpers then filter a group by language
 * and collect what is left over. HeightOf and Languages read the text forms, both for choosing and
 * for CheckTrackRequest, which refuses malformed options. Iso639Part2 stands apart and maps
 * language tags to three-letter codes.
 */
#include "playlist/Tracks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "core/Text.h"

namespace velmora::playlist {
namespace {

// The height of "360p"; 0 when `text` is not of that form.
std::uint64_t HeightOf(const std::string& text) {
    if (text.size() < 2 || text.back() != 'p') return 0;
    std::string digits = text.substr(0, text.size() - 1);
    // At most five digits, so that std::stoull cannot overflow. "0p" passes and gives 0 too, which
    // CheckTrackRequest treats as malformed.
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return 0;
    return std::stoull(digits);
}

// "en, ,DE" becomes "en" and "de": entries are trimmed and lower-cased, blank ones dropped.
// Repeated languages stay in the list; InLanguages takes care of them.
std::vector<std::string> Languages(const std::string& list) {
    std::vector<std::string> languages;
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        if (!Trim(part).empty()) languages.push_back(AsciiLower(Trim(part)));
    }
    return languages;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
    return joined.empty() ? "none" : joined;
}

// Among the variants of the wanted height the highest bandwidth wins. `wanted` is expected to have
// passed CheckTrackRequest: a malformed one reads as height 0, the height of variants without a
// RESOLUTION.
Result<int> ChooseVariantOf(const Playlist& master, const std::string& wanted) {
    if (wanted == "best") return ChooseVariant(master);
    const std::uint64_t height = HeightOf(wanted);
    int best = -1;
    std::vector<std::string> heights;
    for (int i = 0; i < static_cast<int>(master.variants.size()); ++i) {
        const Variant& v = master.variants[i];
        std::string name = std::to_string(v.height) + "p";
        // The heights are gathered for the failure text only, each once and without the 0 of an
        // unknown height.
        if (v.height > 0 && std::find(heights.begin(), heights.end(), name) == heights.end())
            heights.push_back(name);
        // The strict comparison keeps the earlier variant when bandwidths are equal.
        if (v.height == height && (best < 0 || v.bandwidth > master.variants[best].bandwidth))
            best = i;
    }
    if (best < 0)
        return Failure{"the playlist has no " + wanted + " variant (it has " + Joined(heights) +
                       ")"};
    return best;
}

// The renditions of `type` in `group`.
std::vector<int> GroupOf(const Playlist& master, const std::string& type,
                         const std::string& group) {
    std::vector<int> inGroup;
    // A variant that names no group gets nothing, even if some rendition has an empty group id as
    // well.
    if (group.empty()) return inGroup;
    for (int i = 0; i < static_cast<int>(master.renditions.size()); ++i) {
        const Rendition& r = master.renditions[i];
        if (r.type == type && r.groupId == group) inGroup.push_back(i);
    }
    return inGroup;
}

// Those of `inGroup` in `languages`, in their order, each once; fails naming what the group has,
// as `what` ("audio", "subtitles").
Result<std::vector<int>> InLanguages(const Playlist& master, const std::vector<int>& inGroup,
                                     const std::vector<std::string>& languages,
                                     const std::string& what) {
    std::vector<int> chosen;
    std::vector<std::string> had;
    for (int i : inGroup) had.push_back(master.renditions[i].language);
    for (const std::string& language : languages) {
        // Takes the first rendition in each language; further ones in the same language stay
        // unchosen. The whole tag has to match, so "en" does not find "en-US". Only the playlist's
        // side is lower-cased here, since Languages has already done so for the request.
        auto found = std::find_if(inGroup.begin(), inGroup.end(), [&](int i) {
            return AsciiLower(master.renditions[i].language) == language;
        });
        if (found == inGroup.end())
            return Failure{"the playlist has no " + what + " in " + language + " (it has " +
                           Joined(had) + ")"};
        // A language given twice, as in "en,en", finds the same rendition again, which must not be
        // listed twice.
        if (std::find(chosen.begin(), chosen.end(), *found) == chosen.end())
            chosen.push_back(*found);
    }
    return chosen;
}

std::vector<int> NotIn(const std::vector<int>& all, const std::vector<int>& chosen) {
    std::vector<int> rest;
    for (int i : all) {
        if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) rest.push_back(i);
    }
    return rest;
}

// The subtitles of the chosen variant's group that `request` asks for.
Result<void> ChooseSubtitles(const Playlist& master, const TrackRequest& request,
                             TrackChoice& choice) {
    const std::vector<int> inGroup =
        GroupOf(master, "SUBTITLES", master.variants[choice.variant].subtitleGroup);
    const TrackList list = SubtitleList(request);
    if (list.all) {
        // With "none" neither branch runs: nothing is chosen, and the whole group ends up in
        // subtitlesLeftOut.
        choice.subtitles = inGroup;
    } else if (!list.languages.empty()) {
        Result<std::vector<int>> chosen = InLanguages(master, inGroup, list.languages, "subtitles");
        if (!chosen) return chosen.Fail();
        choice.subtitles = *chosen;
    }
    choice.subtitlesLeftOut = NotIn(inGroup, choice.subtitles);
    return {};
}

}  // namespace

bool TrackList::Takes(const std::string& language, bool isDefault) const {
    if (all) return true;
    if (byDefault) return isDefault;
    // The list is in lower case, so the rendition's language has to be lowered to match. An empty
    // list, as "none" gives, takes nothing.
    return std::find(languages.begin(), languages.end(), AsciiLower(language)) != languages.end();
}

TrackList AudioList(const TrackRequest& request) {
    TrackList list;
    list.all = request.audio == "all";
    list.byDefault = request.audio == "default";
    // The keywords must not reach Languages, which would read "all" as the name of a language.
    if (!list.all && !list.byDefault) list.languages = Languages(request.audio);
    return list;
}

// "none" leaves all fields at their defaults. There is no default form for subtitles: the word
// "default" would be looked up as a language.
TrackList SubtitleList(const TrackRequest& request) {
    TrackList list;
    list.all = request.subs == "all";
    if (!list.all && request.subs != "none") list.languages = Languages(request.subs);
    return list;
}

Result<void> CheckTrackRequest(const TrackRequest& request) {
    if (request.variant != "best" && HeightOf(request.variant) == 0)
        return Failure{"--variant is best or a height such as 360p, not '" + request.variant + "'"};
    // The keywords pass as lists of one entry, so this catches only text without any entry, such
    // as "" or " , ". Whether the playlist has the languages shows later, in ChooseTracks.
    if (Languages(request.audio).empty())
        return Failure{"--audio is default, all or languages such as en,de"};
    if (Languages(request.subs).empty())
        return Failure{"--subs is none, all or languages such as en,de"};
    return {};
}

Result<TrackChoice> ChooseTracks(const Playlist& master, const TrackRequest& request) {
    TrackChoice choice;
    Result<int> variant = ChooseVariantOf(master, request.variant);
    if (!variant) return variant.Fail();
    choice.variant = *variant;
    // Subtitles come before audio because the function returns early when the variant has no audio
    // group.
    if (Result<void> subtitles = ChooseSubtitles(master, request, choice); !subtitles)
        return subtitles.Fail();
    const std::string& group = master.variants[choice.variant].audioGroup;
    const int fallback = ChooseAudio(master, group);
    // Without a rendition to fall back on, the audio option is not looked at, so asking for a
    // language does not fail here.
    if (fallback < 0) return choice;
    const std::vector<int> inGroup = GroupOf(master, "AUDIO", group);
    const TrackList list = AudioList(request);
    if (list.byDefault) {
        choice.audio = {fallback};
    } else if (list.all) {
        choice.audio = inGroup;
    } else {
        Result<std::vector<int>> chosen = InLanguages(master, inGroup, list.languages, "audio");
        if (!chosen) return chosen.Fail();
        choice.audio = *chosen;
    }
    auto defaultOne = std::find(choice.audio.begin(), choice.audio.end(), fallback);
    // Moves the default to the front and keeps the order of the others: with 7 as the default, 4,
    // 2, 7 becomes 7, 4, 2. If the default was not chosen, the order stays as it is.
    if (defaultOne != choice.audio.end())
        std::rotate(choice.audio.begin(), defaultOne, defaultOne + 1);
    choice.leftOut = NotIn(inGroup, choice.audio);
    return choice;
}

std::string Iso639Part2(const std::string& language) {
    // ISO 639-1 and the ISO 639-2/T code of each language.
    static const char* const kCodes[][2] = {
        {"aa", "aar"}, {"ab", "abk"}, {"af", "afr"}, {"ak", "aka"}, {"am", "amh"}, {"an", "arg"},
        {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"}, {"ba", "bak"},
        {"be", "bel"}, {"bg", "bul"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"}, {"bo", "bod"},
        {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"}, {"co", "cos"},
        {"cr", "cre"}, {"cs", "ces"}, {"cu", "chu"}, {"cv", "chv"}, {"cy", "cym"}, {"da", "dan"},
        {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"}, {"ee", "ewe"}, {"el", "ell"}, {"en", "eng"},
        {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"ff", "ful"},
        {"fi", "fin"}, {"fj", "fij"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"},
        {"gd", "gla"}, {"gl", "glg"}, {"gn", "grn"}, {"gu", "guj"}, {"gv", "glv"}, {"ha", "hau"},
        {"he", "heb"}, {"hi", "hin"}, {"ho", "hmo"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"},
        {"hy", "hye"}, {"hz", "her"}, {"ia", "ina"}, {"id", "ind"}, {"ie", "ile"}, {"ig", "ibo"},
        {"ii", "iii"}, {"ik", "ipk"}, {"io", "ido"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},
        {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kg", "kon"}, {"ki", "kik"}, {"kj", "kua"},
        {"kk", "kaz"}, {"kl", "kal"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"kr", "kau"},
        {"ks", "kas"}, {"ku", "kur"}, {"kv", "kom"}, {"kw", "cor"}, {"ky", "kir"}, {"la", "lat"},
        {"lb", "ltz"}, {"lg", "lug"}, {"li", "lim"}, {"ln", "lin"}, {"lo", "lao"}, {"lt", "lit"},
        {"lu", "lub"}, {"lv", "lav"}, {"mg", "mlg"}, {"mh", "mah"}, {"mi", "mri"}, {"mk", "mkd"},
        {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"},
        {"na", "nau"}, {"nb", "nob"}, {"nd", "nde"}, {"ne", "nep"}, {"ng", "ndo"}, {"nl", "nld"},
        {"nn", "nno"}, {"no", "nor"}, {"nr", "nbl"}, {"nv", "nav"}, {"ny", "nya"}, {"oc", "oci"},
        {"oj", "oji"}, {"om", "orm"}, {"or", "ori"}, {"os", "oss"}, {"pa", "pan"}, {"pi", "pli"},
        {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"rm", "roh"}, {"rn", "run"},
        {"ro", "ron"}, {"ru", "rus"}, {"rw", "kin"}, {"sa", "san"}, {"sc", "srd"}, {"sd", "snd"},
        {"se", "sme"}, {"sg", "sag"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sm", "smo"},
        {"sn", "sna"}, {"so", "som"}, {"sq", "sqi"}, {"sr", "srp"}, {"ss", "ssw"}, {"st", "sot"},
        {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"},
        {"th", "tha"}, {"ti", "tir"}, {"tk", "tuk"}, {"tl", "tgl"}, {"tn", "tsn"}, {"to", "ton"},
        {"tr", "tur"}, {"ts", "tso"}, {"tt", "tat"}, {"tw", "twi"}, {"ty", "tah"}, {"ug", "uig"},
        {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"ve", "ven"}, {"vi", "vie"}, {"vo", "vol"},
        {"wa", "wln"}, {"wo", "wol"}, {"xh", "xho"}, {"yi", "yid"}, {"yo", "yor"}, {"za", "zha"},
        {"zh", "zho"}, {"zu", "zul"},
    };
    // Only the part before the first hyphen counts: "pt-BR" becomes "pt" and then "por". Without a
    // hyphen, find gives npos and substr takes the whole text.
    const std::string primary = AsciiLower(language.substr(0, language.find('-')));
    // Any three letters are returned in lower case without a look at the table, so an unknown code
    // of that length stays as well.
    if (primary.size() == 3 &&
        std::all_of(primary.begin(), primary.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return primary;
    for (const auto& code : kCodes) {
        if (primary == code[0]) return code[1];
    }
    return "und";
}

}  // namespace velmora::playlist
