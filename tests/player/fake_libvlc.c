/* Stands in for libvlc.so.5 in the player tests: logs every call with its arguments, one line
 * each, so that the tests can check what the player calls and in which order. Built whole, with
 * only the four required entry points (FAKE_MINIMAL), or without libvlc_media_player_play
 * (FAKE_BROKEN). Objects are small numbered tokens: instance I1, players P1.., media M1.. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the entry points visible to a lookup by name even when the library is built with hidden
   symbols. */
#define EXPORT __attribute__((visibility("default")))

/* Lives as long as the library stays loaded, like all the state below; loading it afresh starts
   with an empty log and numbers from 1. */
static char log_text[65536];
/* Holds a single name, so naming another entry point lets the earlier one work again, and an empty
   name matches none. */
static char fail_name[64];
static char tokens[64][8];
static int token_count;
static int playing;
static int64_t time_ms;

/* Appends to the log; text beyond the buffer's end is cut off. The format must take exactly two
   strings, so callers with one value pass an empty second one. */
static void note(const char* fmt, const char* a, const char* b) {
    size_t used = strlen(log_text);
    snprintf(log_text + used, sizeof log_text - used, fmt, a, b);
}

/* The object handed out is a pointer to its own printed name, which is how later calls can log it.
   Each kind counts for itself, so the first player is P1 even after I1. */
static void* token(char kind) {
    static int numbers[128];
    char* t = tokens[token_count++ % 64];
    snprintf(t, sizeof tokens[0], "%c%d", kind, ++numbers[(int)kind]);
    return t;
}

static const char* name(void* object) { return object ? (const char*)object : "0"; }

EXPORT const char* fake_log(void) { return log_text; }
/* Empties the log only: numbering, the play state, the time and the failing name stay, so a media
   made after a clear can be M2. */
EXPORT void fake_clear(void) { log_text[0] = 0; }
/* The entry point named here answers null from now on. */
EXPORT void fake_fail(const char* entry) { snprintf(fail_name, sizeof fail_name, "%s", entry); }

EXPORT void* libvlc_new(int argc, const char* const* argv) {
    char args[512] = "";
    for (int i = 0; i < argc; ++i) {
        strncat(args, argv[i], sizeof args - strlen(args) - 2);
        strcat(args, " ");
    }
    /* Read at the moment the instance is made, so the log shows which plugin folder was in force
       then. */
    const char* plugins = getenv("VLC_PLUGIN_PATH");
    note("new %s| plugins=%s\n", args, plugins ? plugins : "");
    return strcmp(fail_name, "libvlc_new") == 0 ? NULL : token('I');
}

/* A refused call is logged as "-> 0" and uses up no number, so the next player made is still
   numbered without a gap. */
EXPORT void* libvlc_media_player_new(void* instance) {
    void* player = strcmp(fail_name, "libvlc_media_player_new") == 0 ? NULL : token('P');
    note("player_new %s -> %s\n", name(instance), name(player));
    return player;
}

EXPORT void libvlc_media_player_set_media(void* player, void* media) {
    note("set_media %s %s\n", name(player), name(media));
}

#ifndef FAKE_BROKEN
/* Takes effect at once and never ends by itself, so a test that waits for the end of playback runs
   into its limit. */
EXPORT int libvlc_media_player_play(void* player) {
    note("play %s%s\n", name(player), "");
    playing = 1;
    return 0;
}
#endif

#if !defined(FAKE_MINIMAL) && !defined(FAKE_BROKEN)
EXPORT void libvlc_release(void* instance) { note("release %s%s\n", name(instance), ""); }

EXPORT void* libvlc_media_new_path(void* instance, const char* path) {
    void* media = strcmp(fail_name, "libvlc_media_new_path") == 0 ? NULL : token('M');
    /* Written in two pieces, because the line has three values and a note takes two. */
    note("media_new_path %s %s", name(instance), path);
    note(" -> %s%s\n", name(media), "");
    return media;
}

EXPORT void libvlc_media_release(void* media) { note("media_release %s%s\n", name(media), ""); }

EXPORT void libvlc_media_player_release(void* player) {
    note("player_release %s%s\n", name(player), "");
}

EXPORT void libvlc_media_player_pause(void* player) {
    note("pause %s%s\n", name(player), "");
    playing = 0;
}

EXPORT void libvlc_media_player_stop(void* player) {
    note("stop %s%s\n", name(player), "");
    playing = 0;
}

EXPORT void libvlc_media_player_set_xwindow(void* player, uint32_t window) {
    char id[16];
    snprintf(id, sizeof id, "%u", window);
    note("set_xwindow %s %s\n", name(player), id);
}

EXPORT int64_t libvlc_media_player_get_length(void* player) {
    (void)player;
    return 4000;
}

EXPORT void libvlc_media_player_set_time(void* player, int64_t ms) {
    char value[32];
    snprintf(value, sizeof value, "%lld", (long long)ms);
    note("set_time %s %s\n", name(player), value);
    time_ms = ms;
}

/* The last time set, whether playing or not: it does not advance and outlives a stop. */
EXPORT int64_t libvlc_media_player_get_time(void* player) {
    (void)player;
    return time_ms;
}

EXPORT int libvlc_media_player_is_playing(void* player) {
    (void)player;
    return playing;
}
#endif
