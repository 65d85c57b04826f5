/*
 * Builds the environment keymon runs in. declare_environment starts from fixed defaults and,
 * unless told to ignore them, takes the locale, the input method and the setting variables from
 * the caller's NAME=VALUE entries. It then applies --locale, --im and --env on top, so
 * command-line values win. environment_table and the SDL prefixes decide how each variable is
 * treated. environment_summary renders the result for reports, and keymon_variables turns it into
 * the NAME=VALUE list for one input method.
 */
#include "environment.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

extern char** environ;

// The switch has no default, so none and any value outside the enum fall through to "none".
const char* input_method_name(InputMethod im) {
    switch (im) {
    case InputMethod::ibus: return "ibus";
    case InputMethod::fcitx5: return "fcitx5";
    case InputMethod::none: break;
    }
    return "none";
}

// Names are matched exactly and case-sensitively against input_methods; on false, im is left
// unchanged.
bool parse_input_method(std::string_view name, InputMethod& im) {
    for (InputMethod candidate : input_methods) {
        if (name == input_method_name(candidate)) {
            im = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// Linear search by exact name; null for a variable the table does not list.
const EnvironmentVariable* table_entry(std::string_view name) {
    for (const EnvironmentVariable& variable : environment_table) {
        if (name == variable.name) return &variable;
    }
    return nullptr;
}

// A table entry decides first: a listed variable counts as a setting only if it is marked so,
// which keeps the owned SDL_VIDEODRIVER out even though it starts with SDL_. A name the table does
// not list counts as a setting when it starts with one of the prefixes.
bool is_setting_name(std::string_view name) {
    if (const EnvironmentVariable* entry = table_entry(name)) return entry->passing == Passing::setting;
    return std::any_of(std::begin(setting_prefixes), std::end(setting_prefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// Accepts letters, digits and underscores without a leading digit, so "2X" and "A-B" are rejected.
bool valid_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The value of `name` in NAME=VALUE entries, and whether it is there.
bool lookup(const std::vector<std::string>& entries, std::string_view name, std::string& value) {
    for (const std::string& entry : entries) {
        // The '=' must come right after the name, so "LANG" does not match "LANGUAGE=fr". The size
        // check keeps the index in range. The first matching entry wins.
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0) {
            value = entry.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

// A setting with the same name is replaced in place, keeping its position; otherwise the new one
// is appended. This lets later sources, such as --env, override earlier ones.
void set_setting(std::vector<Setting>& settings, Setting setting) {
    for (Setting& present : settings) {
        if (present.name == setting.name) {
            present = std::move(setting);
            return;
        }
    }
    settings.push_back(std::move(setting));
}

// The input method XMODIFIERS names ("@im=ibus"), as a desktop's clients
// read it.
void input_method_of_desktop(const std::vector<std::string>& caller, InputEnvironment& environment) {
    std::string modifiers;
    // From here on input_method_from names XMODIFIERS even when the value holds no @im= or names
    // an input method that is not run; input_methods then stays at its default.
    if (!lookup(caller, "XMODIFIERS", modifiers)) return;
    const std::size_t at = modifiers.find("@im=");
    // The name runs from after "@im=" to the next '@' or the end. For "@im=fcitx", at is 0 and
    // find returns npos, so substr(4, huge) clamps and yields "fcitx".
    const std::string name = at == std::string::npos ? "" : modifiers.substr(at + 4, modifiers.find('@', at + 1) - at - 4);
    environment.input_method_from = "XMODIFIERS";
    if (name == "ibus") {
        environment.input_methods = {InputMethod::ibus};
    } else if (name == "fcitx" || name == "fcitx5") {
        environment.input_methods = {InputMethod::fcitx5};
    } else if (!name.empty() && name != "none" && name != "local") {
        environment.input_method_note = "XMODIFIERS=" + modifiers + " names an input method not run here";
    }
}

}  // namespace

// Only tries to create an LC_CTYPE locale object and frees it; the process's own locale is not
// changed.
bool locale_installed(const std::string& locale) {
    const locale_t handle = newlocale(LC_CTYPE_MASK, locale.c_str(), static_cast<locale_t>(nullptr));
    if (!handle) return false;
    freelocale(handle);
    return true;
}

std::vector<std::string> process_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::string declare_environment(const EnvironmentRequest& request, const std::vector<std::string>& caller,
                                InputEnvironment& environment) {
    // Reset first, so nothing from an earlier call survives.
    environment = InputEnvironment{};
    if (!request.ignore_environment) {
        // The locale's category for characters, as the C library decides it.
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            std::string value;
            if (lookup(caller, name, value) && !value.empty()) {
                environment.locale = value;
                environment.locale_from = name;
                environment.locale_installed = locale_installed(value);
                break;
            }
        }
        input_method_of_desktop(caller, environment);
        for (const std::string& entry : caller) {
            const std::string name = entry.substr(0, entry.find('='));
            // Entries without '=' are skipped.
            if (entry.find('=') != std::string::npos && is_setting_name(name)) {
                set_setting(environment.settings, {name, entry.substr(name.size() + 1), "the environment"});
            }
        }
        // The desktop's own Compose table goes with its other values; keymon's
        // home is a private folder.
        std::string home;
        std::error_code unreadable;
        // ~/.XCompose is added only when it is a regular file and the environment gave no
        // XCOMPOSEFILE. The error_code overload makes an unreadable path count as absent instead
        // of throwing.
        if (lookup(caller, "HOME", home) && !home.empty() &&
            std::filesystem::is_regular_file(home + "/.XCompose", unreadable) &&
            std::none_of(environment.settings.begin(), environment.settings.end(),
                         [](const Setting& s) { return s.name == "XCOMPOSEFILE"; })) {
            set_setting(environment.settings, {"XCOMPOSEFILE", home + "/.XCompose", "~/.XCompose"});
        }
    }
    // Unlike the desktop's locale, a requested one must be installed, or the whole declaration
    // fails.
    if (!request.locale.empty()) {
        if (!locale_installed(request.locale)) {
            return "locale '" + request.locale + "' is not installed here (locale -a lists those that are); add it with " +
                   "dpkg-reconfigure locales, or localedef -i LANGUAGE_TERRITORY -f UTF-8 " + request.locale;
        }
        environment.locale = request.locale;
        environment.locale_from = "--locale";
        environment.locale_installed = true;
    }
    // --im replaces the desktop's list outright and drops any XMODIFIERS note.
    if (!request.input_methods.empty()) {
        environment.input_methods = request.input_methods;
        environment.input_method_from = "--im";
        environment.input_method_note.clear();
    }
    // Entries apply in order, so a later NAME replaces an earlier one. The first malformed or
    // refused entry returns at once, with the entries before it already applied. Variables of the
    // input_method class, such as XMODIFIERS, and unlisted names are accepted.
    for (const std::string& entry : request.settings) {
        const std::size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (equals == std::string::npos || !valid_name(name)) return "--env takes NAME=VALUE, not '" + entry + "'";
        const EnvironmentVariable* known = table_entry(name);
        if (known && known->passing == Passing::locale) return "--env " + name + ": the locale is set with --locale";
        if (known && known->passing == Passing::owned) {
            return "--env " + name + ": keymon-compare gives keymon its " + name + " itself (" + known->effect + ")";
        }
        set_setting(environment.settings, {name, entry.substr(equals + 1), "--env"});
    }
    return "";
}

std::string environment_summary(const InputEnvironment& environment) {
    std::string text = "locale " + environment.locale;
    // An empty locale_from means the fixed default, which is shown without a source.
    if (!environment.locale_from.empty()) {
        text += " (from " + environment.locale_from +
                (environment.locale_installed ? ")" : "; not installed here, so libX11 works as in the C locale)");
    }
    text += environment.input_methods.size() > 1 ? ", input methods " : ", input method ";
    for (std::size_t i = 0; i < environment.input_methods.size(); ++i) {
        text += (i ? ", " : "") + std::string(input_method_name(environment.input_methods[i]));
    }
    if (!environment.input_method_from.empty()) text += " (from " + environment.input_method_from + ")";
    if (!environment.input_method_note.empty()) text += " (" + environment.input_method_note + ")";
    for (const Setting& setting : environment.settings) text += ", " + setting.name + "=" + setting.value + " (from " + setting.from + ")";
    return text;
}

// LC_ALL comes first, then XMODIFIERS for ibus or fcitx5, then the settings in order, each through
// set_setting. An --env XMODIFIERS therefore replaces the input method's value in place. LC_ALL
// cannot be overridden: environment settings never include it, and --env refuses it.
std::vector<std::string> keymon_variables(const InputEnvironment& environment, InputMethod im) {
    std::vector<Setting> variables;
    set_setting(variables, {"LC_ALL", environment.locale, ""});
    // As a desktop running the input method tells its clients.
    if (im == InputMethod::ibus) set_setting(variables, {"XMODIFIERS", "@im=ibus", ""});
    if (im == InputMethod::fcitx5) set_setting(variables, {"XMODIFIERS", "@im=fcitx", ""});
    for (const Setting& setting : environment.settings) set_setting(variables, setting);
    std::vector<std::string> entries;
    for (const Setting& variable : variables) entries.push_back(variable.name + "=" + variable.value);
    return entries;
}
