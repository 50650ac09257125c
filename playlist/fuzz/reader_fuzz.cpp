// Feeds arbitrary bytes to the playlist reader as a playlist, and to the reader of ffmpeg's
// output. A playlist that reads is copied as the mirror copies it (local names for everything
// it names, the best variant of a master) and the copy is read again: it must name the same
// number of segments, keys and initialization sections, each by its local name, and a local
// master must name exactly the chosen variant. Any difference aborts the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Completeness.h"
#include "LocalPlaylist.h"
#include "PlaylistReader.h"
#include "SegmentScanner.h"

namespace {

using namespace velmora::playlist;
using velmora::Result;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

void CheckMedia(const Playlist& media) {
    LocalNames names;
    for (std::size_t i = 0; i < media.segments.size(); ++i)
        names.segments.push_back("s" + std::to_string(i) + ".ts");
    for (std::size_t i = 0; i < media.keys.size(); ++i)
        names.keys.push_back("k" + std::to_string(i) + ".key");
    for (std::size_t i = 0; i < media.initSections.size(); ++i)
        names.initSections.push_back("i" + std::to_string(i) + ".mp4");
    Result<Playlist> copy = ReadPlaylist(WriteLocalMedia(media, names));
    Require(copy.Ok(), "the local copy reads");
    const Playlist& local = *copy;
    Require(local.segments.size() == media.segments.size(), "same segments");
    Require(local.keys.size() == media.keys.size(), "same keys");
    Require(local.initSections.size() == media.initSections.size(), "same sections");
    Require(local.endList == media.endList, "same end");
    for (std::size_t i = 0; i < local.segments.size(); ++i) {
        Require(local.segments[i].uri == names.segments[i], "segment named locally");
        Require(!local.segments[i].range, "no range left");
        Require(local.segments[i].key == media.segments[i].key, "same key");
        Require(local.segments[i].initSection == media.segments[i].initSection, "same section");
    }
    for (std::size_t i = 0; i < local.keys.size(); ++i)
        Require(local.keys[i].uri == names.keys[i], "key named locally");
    for (std::size_t i = 0; i < local.initSections.size(); ++i) {
        Require(local.initSections[i].uri == names.initSections[i], "section named locally");
        Require(!local.initSections[i].range, "no section range left");
    }
}

void CheckMaster(const Playlist& master) {
    int variant = ChooseVariant(master);
    Require(variant >= 0, "a master has a variant");
    int audio = ChooseAudio(master, master.variants[variant].audioGroup);
    Result<Playlist> copy =
        ReadPlaylist(WriteLocalMaster(master, {variant, "video.m3u8", audio, "a.m3u8"}));
    Require(copy.Ok(), "the local master reads");
    Require(copy->variants.size() == 1, "one variant");
    Require(copy->variants[0].uri == "video.m3u8", "the variant named locally");
    Require(copy->renditions.size() == (audio >= 0 ? 1u : 0u), "at most the audio");
}

void CheckUris(const Playlist& playlist) {
    const std::string base = "https://cdn.example/a/b/index.m3u8?sig=1";
    auto check = [&](const std::string& uri) {
        std::string resolved = ResolveUri(base, uri);
        std::string scheme = SchemeOf(uri);
        Require(SchemeOf(resolved) == (scheme.empty() ? "https" : scheme), "scheme kept");
        LocalExtension(uri, ".ts");
    };
    for (const auto& segment : playlist.segments) check(segment.uri);
    for (const auto& key : playlist.keys) check(key.uri);
    for (const auto& variant : playlist.variants) check(variant.uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    velmora::FirstSegmentFailure(text);
    if (auto list = ReadAttributes(text)) {
        auto again = ReadAttributes(WriteAttributes(*list));
        Require(again && again->size() == list->size(), "attributes written back read alike");
    }
    Result<Playlist> read = ReadPlaylist(text);
    if (!read) return 0;
    CheckUris(*read);
    if (read->master) {
        CheckMaster(*read);
    } else {
        CheckMedia(*read);
    }
    return 0;
}
