// What decides a key's report besides the server and its keymap: the
// locale, the input method and the settings the runtime layers read. The
// environment keymon runs in is declared here, from the desktop's values or
// fixed, and named in every report; nothing else of the caller's
// environment reaches keymon.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

enum class InputMethod { none, ibus, fcitx5 };
inline constexpr InputMethod input_methods[] = {InputMethod::none, InputMethod::ibus, InputMethod::fcitx5};
const char* input_method_name(InputMethod im);
// "none", "ibus" or "fcitx5"; false for anything else.
bool parse_input_method(std::string_view name, InputMethod& im);

// How keymon-compare treats a variable of the caller's environment.
enum class Passing {
    locale,        // read for the locale, which keymon gets as LC_ALL
    input_method,  // read for the input method, which is run in the session
    setting,       // passed on as it is, and named
    owned,         // keymon-compare's own to give (the display, the bus); never passed on
};

// A variable that a runtime layer reads and that changes key events or text.
struct EnvironmentVariable {
    const char* name;
    const char* layers;  // who reads it
    Passing passing;
    const char* effect;
};

inline constexpr EnvironmentVariable environment_table[] = {
    {"LC_ALL", "libX11 (classic SDL 1.2, SDL2, SDL3 on X11), SDL2 and SDL3 on Wayland", Passing::locale,
     "the first of the three set picks the Compose table and what XLookupString encodes"},
    {"LC_CTYPE", "libX11, SDL2 and SDL3 on Wayland", Passing::locale, "as LC_ALL"},
    {"LANG", "libX11, SDL2 and SDL3 on Wayland", Passing::locale, "as LC_ALL"},
    {"XMODIFIERS", "libX11 (classic SDL 1.2, SDL3), SDL2", Passing::input_method,
     "the XIM server to connect to; SDL2 picks IBus or Fcitx over D-Bus from it"},
    {"SDL_IM_MODULE", "SDL2, SDL3 on Wayland without text-input", Passing::setting, "ibus or fcitx: the input method SDL talks to"},
    {"XCOMPOSEFILE", "libX11, libxkbcommon (SDL2 and SDL3 on Wayland)", Passing::setting, "the Compose table in place of the locale's"},
    {"XCOMPOSECACHE", "libX11", Passing::setting, "where compiled Compose tables are cached"},
    {"XLOCALEDIR", "libX11", Passing::setting, "where the locales' Compose tables are looked up"},
    {"_XKB_CHARSET", "libX11", Passing::setting, "the character set XLookupString encodes to"},
    {"SDL_DISABLE_LOCK_KEYS", "classic SDL 1.2", Passing::setting, "Caps Lock and Num Lock as ordinary keys (down and up)"},
    {"SDL12COMPAT_USE_KEYBOARD_LAYOUT", "sdl12-compat", Passing::setting, "0: key symbols of the US layout, not of the keymap"},
    {"SDL_KEYCODE_OPTIONS", "SDL3 3.2.0 and later", Passing::setting,
     "none: keycodes of the keymap, without the Latin letters and French digits"},
    {"SDL_IME_INTERNAL_EDITING", "SDL2, sdl2-compat", Passing::setting, "1: the input method's plain context (no preedit UI)"},
    {"SDL_IME_IMPLEMENTED_UI", "SDL3", Passing::setting, "which input method UI SDL draws itself"},
    {"SDL_IME_SUPPORT_EXTENDED_TEXT", "SDL2", Passing::setting, "long compositions in one event"},
    {"SDL_GRAB_KEYBOARD", "SDL2, SDL3", Passing::setting, "system keys taken while grabbed"},
    {"SDL_ALLOW_ALT_TAB_WHILE_GRABBED", "SDL2, SDL3", Passing::setting, "Alt+Tab while grabbed"},
    {"SDL_RETURN_KEY_HIDES_IME", "SDL2, SDL3", Passing::setting, "Return ends text input"},
    {"SDL_VIDEODRIVER", "classic SDL 1.2, sdl12-compat, SDL2", Passing::owned, "the target's window system"},
    {"SDL_VIDEO_DRIVER", "SDL3", Passing::owned, "the target's window system"},
    {"SDL_WINDOWID", "classic SDL 1.2, sdl12-compat", Passing::owned, "draws into another window: keymon's must be its own"},
    {"DISPLAY", "libX11", Passing::owned, "the session's X server"},
    {"WAYLAND_DISPLAY", "SDL2, SDL3", Passing::owned, "the session's compositor"},
    {"LD_LIBRARY_PATH", "the loader", Passing::owned, "the runtime"},
    {"DBUS_SESSION_BUS_ADDRESS", "SDL2 and SDL3 (IBus, Fcitx)", Passing::owned,
     "the session bus: the private session's own, never the desktop's"},
    {"IBUS_ADDRESS", "SDL2, SDL3", Passing::owned, "the desktop's ibus-daemon"},
    {"HOME", "libX11 (~/.XCompose), libxkbcommon, SDL2 (the ibus address)", Passing::owned,
     "a private folder; ~/.XCompose is passed as XCOMPOSEFILE"},
    {"XDG_CONFIG_HOME", "libxkbcommon, SDL2 (the ibus address)", Passing::owned, "as HOME"},
};

constexpr bool same_name(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool each_variable_once() {
    for (std::size_t i = 0; i < std::size(environment_table); ++i) {
        for (std::size_t j = i + 1; j < std::size(environment_table); ++j) {
            if (same_name(environment_table[i].name, environment_table[j].name)) return false;
        }
    }
    return true;
}
static_assert(each_variable_once(), "a variable is read one way");

// Any other variable with one of these prefixes is an SDL hint or a
// setting of the SDL2-based runtime, and passed on as a setting.
inline constexpr const char* setting_prefixes[] = {"SDL_", "SDL12COMPAT_"};

// The locale keymon runs in when the desktop gives none, or none is taken.
inline constexpr const char* fixed_locale = "C.UTF-8";

// What the command line asks for.
struct EnvironmentRequest {
    std::string locale;                     // --locale; "" takes the desktop's
    std::vector<InputMethod> input_methods; // --im; empty takes the desktop's
    std::vector<std::string> settings;      // --env NAME=VALUE, in order
    bool ignore_environment = false;        // take none of the desktop's values
};

// A variable keymon gets, and where it came from ("the environment",
// "--env", "~/.XCompose").
struct Setting {
    std::string name, value, from;
};

// The environment keymon runs in; `from` fields name the source, "" for
// the fixed default.
struct InputEnvironment {
    std::string locale = fixed_locale;
    std::string locale_from;
    bool locale_installed = true;
    std::vector<InputMethod> input_methods{InputMethod::none};
    std::string input_method_from;
    std::string input_method_note;  // an XMODIFIERS that named an input method not run here
    std::vector<Setting> settings;
};

// Declares the environment from the request and `caller` (NAME=VALUE
// entries, as environ holds them). "" or the one message of a mistake: a
// malformed or owned --env, a locale not installed.
[[nodiscard]] std::string declare_environment(const EnvironmentRequest& request, const std::vector<std::string>& caller,
                                              InputEnvironment& environment);
// The caller's own environment, as declare_environment takes it.
std::vector<std::string> process_environment();
// Whether the C library has `locale` (as locale -a lists it).
bool locale_installed(const std::string& locale);

// "locale C.UTF-8, input method ibus (from XMODIFIERS), SDL_KEYCODE_OPTIONS=none (from the environment)".
std::string environment_summary(const InputEnvironment& environment);
// keymon's variables under `im`, besides the session's own (display, bus,
// private home): the locale and the settings, and what the input method
// needs a client to have.
std::vector<std::string> keymon_variables(const InputEnvironment& environment, InputMethod im);
