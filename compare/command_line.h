// keymon-compare's command line: one table of its options, from which the
// getopt_long table and the usage text are made, and the parse into one
// record that main dispatches on.
#pragma once

#include <getopt.h>

#include <string>
#include <string_view>
#include <vector>

#include "environment.h"
#include "runner.h"
#include "runtime.h"
#include "targets.h"

// What a run does; each option belongs to one.
enum class Mode { compare, fetch, cache, help, version };

enum class Argument { none = no_argument, required = required_argument, optional = optional_argument };

struct OptionSpec {
    const char* long_name;
    char short_name;    // 0: long only
    Argument argument;
    const char* value;  // the argument's name in the usage text
    bool repeats;       // may be given again
    Mode mode;
    // Lines joined by '\n'; {releases}: the releases a fetch knows,
    // {max_jobs}: the most jobs a survey runs.
    const char* help;
};

inline constexpr OptionSpec option_table[] = {
    {"keymon", 'k', Argument::required, "PATH", false, Mode::compare,
     "the keymon to run (a wrapper script will do, except on a fetched\n"
     "stack); by default the one beside keymon-compare, else keymon on PATH"},
    {"runtime", 'r', Argument::required, "NAME[=PATH]", true, Mode::compare,
     "an SDL 1.2 runtime to run keymon on, NAME its column; may be given\n"
     "again, in the order shown. PATH: a folder holding libSDL-1.2.so.0 (and the\n"
     "libSDL2-2.0.so.0 and libSDL3.so.0 it should load), or the library file.\n"
     "classic and compat alone are the system's; another NAME alone, the one\n"
     "fetched under that name. Default: classic and compat"},
    {"session", 's', Argument::required, "SESSION", true, Mode::compare,
     "x11 (a private Xorg) or wayland (a private sway: every runtime\n"
     "through Xwayland and each SDL2-based one on SDL2's Wayland backend);\n"
     "may be given again or joined by commas; by default wayland when\n"
     "$WAYLAND_DISPLAY names a compositor that answers, else x11"},
    {"layout", 'l', Argument::required, "LAYOUT", true, Mode::compare,
     "an XKB layout (de, fr, de(nodeadkeys), us,de); may be given again\n"
     "for more layouts in one run; by default the keymap of the desktop\n"
     "(Wayland's, else the X display's), else us"},
    {"option", 'o', Argument::required, "OPT", true, Mode::compare,
     "an XKB option (caps:swapescape, compose:ralt) with each layout, as\n"
     "setxkbmap -option takes it; may be given again or joined by commas;\n"
     "with no --layout, on us"},
    {"every-layout", 0, Argument::optional, "LAYOUTS", false, Mode::compare,
     "every layout and variant the XKB registry lists (only those of\n"
     "LAYOUTS, joined by commas, when given), with a report per keymap"},
    {"every-option", 0, Argument::optional, "GROUPS", false, Mode::compare,
     "every option the XKB registry lists (only those of GROUPS,\n"
     "joined by commas, when given), each alone on the --layout given (us)"},
    {"jobs", 'J', Argument::required, "N", false, Mode::compare,
     "with --every-layout or --every-option, N private servers at once\n"
     "(default: 8 for each processor, at most {max_jobs})"},
    {"locale", 0, Argument::required, "NAME", false, Mode::compare,
     "the locale keymon runs in (C.UTF-8, de_DE.UTF-8), one installed here;\n"
     "by default the desktop's (LC_ALL, LC_CTYPE or LANG), else C.UTF-8"},
    {"im", 0, Argument::required, "IM", true, Mode::compare,
     "an input method run for real in each session: none, ibus or fcitx5;\n"
     "may be given again or joined by commas, each a set of columns of its\n"
     "own; by default the one the desktop's XMODIFIERS names, else none"},
    {"env", 'e', Argument::required, "NAME=VALUE", true, Mode::compare,
     "a setting in keymon's environment (SDL_KEYCODE_OPTIONS=none); may be\n"
     "given again. By default the desktop's SDL_* and SDL12COMPAT_* settings,\n"
     "XCOMPOSEFILE and ~/.XCompose are passed on; nothing else of it is"},
    {"ignore-environment", 'i', Argument::none, "", false, Mode::compare,
     "take none of the desktop's values: locale C.UTF-8, no input method,\n"
     "no settings, and what --locale, --im and --env set"},
    {"explain", 0, Argument::none, "", false, Mode::compare,
     "type each key that differs again with one thing changed (a setting\n"
     "the runtime's layers read, the locale, a layer of another fetched\n"
     "stack) and name each change that makes it agree with the reference"},
    {"all", 'a', Argument::none, "", false, Mode::compare, "show the keys that agree too"},
    {"markdown", 'm', Argument::none, "", false, Mode::compare, "a Markdown table instead of text"},
    {"json", 'j', Argument::none, "", false, Mode::compare, "the whole result as one JSON document instead of text"},
    {"html", 0, Argument::required, "FILE", false, Mode::compare, "also write a self-contained page with each layout's keyboard"},
    {"fetch-runtime", 0, Argument::required, "NAME[=BASE,LAYER=RELEASE,...]", true, Mode::fetch,
     "fetch a release's whole stack (its SDL 1.2, SDL2, SDL3, C library\n"
     "and loader) from Debian's archive into ~/.cache/keymon/runtimes/NAME and\n"
     "stop: {releases};\n"
     "NAME=BASE,LAYER=RELEASE,... mixes layers (sdl12, sdl2, sdl3) across them"},
    {"list-runtimes", 0, Argument::none, "", false, Mode::cache,
     "list the fetched runtimes (name, release, size, versions) and stop"},
    {"remove-runtime", 0, Argument::required, "NAME", true, Mode::cache, "take a fetched runtime out of the cache and stop"},
    {"help", 'h', Argument::none, "", false, Mode::help, "show this text and stop"},
    {"version", 'V', Argument::none, "", false, Mode::version, "show keymon-compare's version and stop"},
};

// The value getopt_long returns for an option: its short name, else one
// past every character.
constexpr int option_id(const OptionSpec& spec) {
    return spec.short_name ? spec.short_name : 256 + static_cast<int>(&spec - option_table);
}

// getopt_long's tables, made from option_table: the long options (ending
// in the zero entry) and the short ones (leading ':' so a missing value is
// told apart).
std::vector<option> long_options();
std::string short_options();
// --help's text: the synopsis of each mode, then each option and its help.
std::string usage_text();

// A whole command line, parsed.
struct CommandLine {
    Mode mode = Mode::compare;
    std::string keymon;
    bool keymon_given = false;
    std::vector<RuntimeRequest> runtimes;
    std::vector<SessionKind> sessions;
    std::vector<std::string> layouts;
    std::vector<std::string> xkb_options;
    bool every_layout = false;
    std::vector<std::string> every_layout_only;  // --every-layout=de,fr
    bool every_option = false;
    std::vector<std::string> every_option_groups;
    long jobs = 0;  // 0: the default for this machine
    EnvironmentRequest environment;
    bool explain = false;
    bool all = false, markdown = false, json = false;
    std::string html_file;
    std::vector<std::string> fetches, removals;
    bool list_runtimes = false;
    std::vector<std::string> keys;  // after the options
};

// "" and the line, or the one message of a mistake in it (a usage error).
// --help and --version end the parse where they stand, as GNU tools do.
[[nodiscard]] std::string parse_command_line(int argc, char** argv, CommandLine& line);
// An XKB layout list as setxkbmap takes it: groups joined by commas, none
// empty, no blanks.
bool plausible_layout(const std::string& layout);
