/*
 * Parses keymon-compare's arguments into one CommandLine and builds the --help text, both from
 * option_table. long_options and short_options give getopt_long its tables; option_id maps each
 * value getopt_long returns back to its spec; take_option stores the value under the spec's long
 * name. parse_command_line then takes the remaining words as keys and picks the mode from what was
 * given. usage_text folds each mode's synopsis and lines up each option's help. Every mistake
 * comes back as one message string, and "" means the line is good.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "archive.h"
#include "text.h"

namespace {

// Help text starts in this column; an option's own column wider than it
// leaves two blanks.
constexpr std::size_t help_column = 23;
// A synopsis line is folded before an item that would take it past this many characters.
constexpr std::size_t synopsis_width = 100;
// A left column longer than help_column minus two, but no longer than this, keeps its help on the
// same line after two blanks. For example, "      --every-layout[=LAYOUTS]" is 30 characters, so
// its help follows on the same line; any longer left column puts the help on the next line at
// help_column.
constexpr std::size_t wide_option = 30;

// "--keymon PATH" for a required value, "--every-layout[=LAYOUTS]" for an optional one, and the
// bare long name when there is no value. The bracket and '=' show that getopt_long only takes an
// optional value joined to the option.
std::string option_with_value(const OptionSpec& spec) {
    std::string text = std::string("--") + spec.long_name;
    if (spec.argument == Argument::required) text += std::string(" ") + spec.value;
    if (spec.argument == Argument::optional) text += std::string("[=") + spec.value + "]";
    return text;
}

// "-k|--keymon PATH", "--every-layout[=LAYOUTS]".
std::string synopsis_item(const OptionSpec& spec) {
    // The "-k|" prefix appears only for options with a short name; long-only options start at
    // "--".
    return (spec.short_name ? std::string("-") + spec.short_name + "|" : std::string()) + option_with_value(spec);
}

// One usage line per mode: "keymon-compare" and its items, folded under
// the first item past the width.
std::string synopsis_line(const char* lead, const std::vector<std::string>& items) {
    // text collects every folded line, while line holds only the current one, so the width test
    // measures just the line being filled.
    std::string text = lead, line = lead;
    const std::string indent(std::strlen(lead), ' ');
    for (const std::string& item : items) {
        // The second test forbids a fold while the line holds nothing but the lead or the indent.
        // An item wider than the limit therefore sits alone after the indent instead of leaving an
        // empty line. This is also why a single joined item, as for the cache and info modes, is
        // never folded.
        if (line.size() + 1 + item.size() > synopsis_width && line.size() > indent.size()) {
            text += "\n" + indent;
            line = indent;
        }
        text += " " + item;
        line += " " + item;
    }
    return text + "\n";
}

// Returns pointers into option_table, in table order; the table is static, so the pointers stay
// valid after this returns.
std::vector<const OptionSpec*> options_of(Mode mode) {
    std::vector<const OptionSpec*> found;
    for (const OptionSpec& spec : option_table) {
        if (spec.mode == mode) found.push_back(&spec);
    }
    return found;
}

// The jobs a survey runs at once when --jobs is not given: a job spends
// most of its time waiting on round trips and keymon, so eight a
// processor keep the processors busy.
long default_jobs() { return std::min(long{max_jobs}, 8L * static_cast<long>(std::max(1u, std::thread::hardware_concurrency()))); }

// Takes one option's value into the line; "" or the usage error.
std::string take_option(int id, const char* value, CommandLine& line) {
    // value is null for an option with no argument, and for an optional one given without '='. In
    // both cases arg is "".
    const std::string arg = value ? value : "";
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : option_table) {
        if (option_id(candidate) == id) spec = &candidate;
    }
    // An id that matches no spec is passed over silently.
    if (!spec) return "";
    // The branches compare long names, so the short and long spellings of an option reach the same
    // branch.
    const std::string_view name = spec->long_name;
    if (name == "keymon") {
        // keymon_given is kept apart from keymon so that an empty "--keymon=" can be refused after
        // the loop, rather than read as "not given".
        line.keymon = arg, line.keymon_given = true;
    } else if (name == "runtime") {
        RuntimeRequest request;
        if (std::string error = parse_runtime_option(arg, request); !error.empty()) return error;
        for (const RuntimeRequest& given : line.runtimes) {
            // Names must be unique across --runtime options, whatever their paths.
            if (given.name == request.name) return "runtime " + request.name + " is given twice";
        }
        line.runtimes.push_back(request);
    } else if (name == "session") {
        // Sessions keep the order of first mention; a repeat, as in "x11,x11", is dropped rather
        // than refused.
        for (const std::string& session_name : split_commas(arg)) {
            if (session_name != "x11" && session_name != "wayland") return "unknown session '" + session_name + "': x11 or wayland";
            const SessionKind session = session_name == "x11" ? SessionKind::x11 : SessionKind::wayland;
            if (std::find(line.sessions.begin(), line.sessions.end(), session) == line.sessions.end()) line.sessions.push_back(session);
        }
    } else if (name == "layout") {
        line.layouts.push_back(arg);
    } else if (name == "option") {
        for (const std::string& option : split_commas(arg)) {
            // Each comma-separated piece must be non-empty and free of blanks, and repeats are
            // dropped. The message quotes the whole argument.
            if (option.empty() || option.find_first_of(" \t\n") != std::string::npos) return "unknown XKB option '" + arg + "'";
            if (std::find(line.xkb_options.begin(), line.xkb_options.end(), option) == line.xkb_options.end()) {
                line.xkb_options.push_back(option);
            }
        }
    } else if (name == "every-layout") {
        // The flag is set even with no value; only "--every-layout=de,fr" fills the list, and each
        // piece must pass plausible_layout.
        line.every_layout = true;
        if (value) {
            for (const std::string& layout : split_commas(arg)) {
                if (!plausible_layout(layout)) return "unknown XKB layout '" + layout + "' in --every-layout";
                line.every_layout_only.push_back(layout);
            }
        }
    } else if (name == "every-option") {
        line.every_option = true;
        if (value) {
            for (const std::string& group : split_commas(arg)) {
                if (group.empty()) return "an empty option group in --every-option";
                line.every_option_groups.push_back(group);
            }
        }
    } else if (name == "jobs") {
        char* end = nullptr;
        // strtol leaves end at the first character it did not read, so "12x" fails on *end. "",
        // "0" and negative numbers fail the range test, which runs from 1 to max_jobs. A valid
        // value replaces the default set in parse_command_line.
        line.jobs = std::strtol(arg.c_str(), &end, 10);
        if (*end || arg.empty() || line.jobs < 1 || line.jobs > max_jobs) {
            return "--jobs takes a number from 1 to " + std::to_string(max_jobs) + ", not '" + arg + "'";
        }
    } else if (name == "locale") {
        // A locale name must be non-empty and contain no blanks or '/'.
        if (arg.empty() || arg.find_first_of(" \t\n/") != std::string::npos) return "--locale takes a locale's name, not '" + arg + "'";
        line.environment.locale = arg;
    } else if (name == "im") {
        for (const std::string& im_name : split_commas(arg)) {
            InputMethod im;
            // parse_input_method decides which names are known; repeats are dropped, keeping the
            // first.
            if (!parse_input_method(im_name, im)) return "unknown input method '" + im_name + "': none, ibus or fcitx5";
            std::vector<InputMethod>& ims = line.environment.input_methods;
            if (std::find(ims.begin(), ims.end(), im) == ims.end()) ims.push_back(im);
        }
    } else if (name == "env") {
        // NAME=VALUE is stored as written and is not split or checked here.
        line.environment.settings.push_back(arg);
    } else if (name == "ignore-environment") {
        line.environment.ignore_environment = true;
    } else if (name == "explain") {
        line.explain = true;
    } else if (name == "all") {
        line.all = true;
    } else if (name == "markdown") {
        line.markdown = true;
    } else if (name == "json") {
        line.json = true;
    } else if (name == "html") {
        // A required value can still be empty, as in "--html=", so emptiness is refused here. The
        // same holds for --fetch-runtime.
        if (arg.empty()) return "option '--html' needs a file name";
        line.html_file = arg;
    } else if (name == "fetch-runtime") {
        if (arg.empty()) return "option '--fetch-runtime' needs a name: " + known_releases();
        line.fetches.push_back(arg);
    } else if (name == "list-runtimes") {
        line.list_runtimes = true;
    } else if (name == "remove-runtime") {
        // Removal names are not checked here.
        line.removals.push_back(arg);
    } else if (name == "help") {
        // Setting the mode is enough; parse_command_line stops reading at once after --help or
        // --version.
        line.mode = Mode::help;
    } else if (name == "version") {
        line.mode = Mode::version;
    }
    return "";
}

}  // namespace

// Example: "us,de" passes. "us,,de", ",de", "de," and "de fr" fail. Whether the names are real
// layouts is not checked.
bool plausible_layout(const std::string& layout) {
    if (layout.empty() || layout.find_first_of(" \t\n") != std::string::npos) return false;
    return layout.front() != ',' && layout.back() != ',' && layout.find(",,") == std::string::npos;
}

std::vector<option> long_options() {
    std::vector<option> options;
    for (const OptionSpec& spec : option_table) {
        // has_arg is Argument's value, which equals getopt's constants. The flag is null, so
        // getopt_long returns val, which is option_id.
        options.push_back({spec.long_name, static_cast<int>(spec.argument), nullptr, option_id(spec)});
    }
    // getopt_long finds the end of the array by this all-zero entry.
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// The leading ':' makes getopt_long return ':' for a missing value instead of '?'. ':' marks a
// required value and "::" an optional one. With the table as given, the result is
// ":k:r:s:l:o:J:e:iamjhV".
std::string short_options() {
    std::string text = ":";
    for (const OptionSpec& spec : option_table) {
        if (!spec.short_name) continue;
        text += spec.short_name;
        if (spec.argument == Argument::required) text += ":";
        if (spec.argument == Argument::optional) text += "::";
    }
    return text;
}

std::string usage_text() {
    std::vector<std::string> compare_items, fetch_items, cache_items, info_items;
    for (const OptionSpec* spec : options_of(Mode::compare)) {
        // Compare options are all optional, so they are bracketed; "..." marks one that may be
        // repeated.
        compare_items.push_back("[" + synopsis_item(*spec) + "]" + (spec->repeats ? "..." : ""));
    }
    compare_items.insert(compare_items.end(), {"[--]", "[KEY ...]"});
    // Fetch options are not bracketed, because this mode needs at least one of them.
    for (const OptionSpec* spec : options_of(Mode::fetch)) fetch_items.push_back(synopsis_item(*spec) + (spec->repeats ? "..." : ""));
    for (const OptionSpec* spec : options_of(Mode::cache)) cache_items.push_back(synopsis_item(*spec));
    for (Mode mode : {Mode::help, Mode::version}) {
        for (const OptionSpec* spec : options_of(mode)) info_items.push_back(synopsis_item(*spec));
    }
    std::string text = synopsis_line("usage: keymon-compare", compare_items);
    text += synopsis_line("       keymon-compare", fetch_items);
    // The cache options become one item joined by " | ", so they read as alternatives and are
    // never folded apart. The help and version options are joined the same way.
    text += synopsis_line("       keymon-compare", {join(cache_items, " | ")});
    text += synopsis_line("       keymon-compare", {join(info_items, " | ")});
    text +=
        "Types the same keys into keymon on several SDL 1.2 runtimes (by default the classic one and\n"
        "the SDL2-based one), in a private Xorg with a real XKB layout, and shows where they differ.\n";
    for (const OptionSpec& spec : option_table) {
        // Options with no short name get four blanks in place of "-k, ", so all long names line
        // up.
        std::string left = std::string("  ") + (spec.short_name ? std::string("-") + spec.short_name + ", " : "    ") + option_with_value(spec);
        // Too wide to share a line with its help: the help goes below it.
        left += left.size() + 2 <= help_column ? std::string(help_column - left.size(), ' ')
                : left.size() <= wide_option        ? "  "
                                                    : "\n" + std::string(help_column, ' ');
        std::string help_text = spec.help;
        for (const auto& [field, value] : {std::pair<std::string, std::string>{"{releases}", known_releases()},
                                           {"{max_jobs}", std::to_string(max_jobs)}}) {
            // find replaces only the first occurrence of each placeholder in the help text.
            if (const std::size_t at = help_text.find(field); at != std::string::npos) help_text.replace(at, field.size(), value);
        }
        std::string_view help = help_text;
        // The first help line follows the left column; each later line starts at help_column.
        for (bool first = true; !help.empty(); first = false) {
            const std::size_t end = std::min(help.find('\n'), help.size());
            text += (first ? left : std::string(help_column, ' ')) + std::string(help.substr(0, end)) + "\n";
            // The min keeps remove_prefix within bounds on the last line, which has no trailing
            // '\n'.
            help.remove_prefix(std::min(end + 1, help.size()));
        }
    }
    text +=
        "KEY: an X keysym name, with modifiers joined by '+' (a, shift+a, KP_Enter, ISO_Level3_Shift+e);\n"
        "with no KEY, a built-in set covering every class of key and the layout's own keys.\n"
        "Exit status: 0 all agree, 1 some key differs, 2 trouble.\n";
    return text;
}

std::string parse_command_line(int argc, char** argv, CommandLine& line) {
    // Starts from a fresh record, so nothing carries over from an earlier call.
    line = CommandLine{};
    // The job default is set before the loop, so --jobs overrides it.
    line.jobs = default_jobs();
    const std::vector<option> options = long_options();
    const std::string shorts = short_options();
    opterr = 0;  // the one message comes from here
    // Starts getopt's scan at argv[1], so the parse can run again on a new argv.
    optind = 1;
    for (int id; (id = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr)) != -1;) {
        // At this point optind has moved past the option, so argv[optind - 1] is the word that
        // lacked a value.
        if (id == ':') return std::string("option '") + argv[optind - 1] + "' needs a value";
        // optopt is nonzero for an unknown short option. For an unknown long option it is 0, and
        // the word itself is quoted instead.
        if (id == '?') return "unknown option '" + (optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1])) + "'";
        if (std::string error = take_option(id, optarg, line); !error.empty()) return error;
        // Anything after --help or --version is not looked at, even if it is wrong.
        if (line.mode == Mode::help || line.mode == Mode::version) return "";
    }
    if (line.keymon_given && line.keymon.empty()) return "option '--keymon' needs a program";
    // GNU getopt_long moves the words that are not options to the end, and stops at "--". So
    // whatever follows optind is the keys, wherever they stood on the line.
    line.keys.assign(argv + optind, argv + argc);
    // Cache mode wins over fetch mode, and fetch wins over compare. For example, "--fetch-runtime
    // x --list-runtimes" only lists. The survey conflicts are checked only in compare mode.
    if (!line.removals.empty() || line.list_runtimes) {
        line.mode = Mode::cache;
    } else if (!line.fetches.empty()) {
        line.mode = Mode::fetch;
    } else {
        if (line.every_layout && !line.layouts.empty()) return "--every-layout and --layout cannot be given together";
        if (line.every_layout && line.every_option) return "--every-layout and --every-option cannot be given together";
        if (line.every_option && line.layouts.size() > 1) return "--every-option takes one --layout";
    }
    return "";
}
