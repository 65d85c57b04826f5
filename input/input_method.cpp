/*
 * Starts ibus or fcitx5 on a private D-Bus session bus inside a private folder, then drives it by
 * running gdbus as a child command. start_input_method makes the folders and starts the bus
 * through start_bus. For fcitx5 it also writes a profile. It then launches the daemon and polls
 * until the XIM_SERVERS property names its server and a D-Bus call answers.
 * set_input_method_layout and focused_input_context rely on the addresses that start_input_method
 * stores in the run. call_failed turns their errors into "ended during the run" when the daemon or
 * the bus has exited.
 */
#include "input_method.h"

#include <X11/Xatom.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "command.h"
#include "files.h"
#include "quiet.h"
#include "text.h"

// InputMethod::none breaks out of the switch and gets "", so callers building install hints get an
// empty package name.
const char* input_method_package(InputMethod im) {
    switch (im) {
    case InputMethod::ibus: return "ibus";
    case InputMethod::fcitx5: return "fcitx5";
    case InputMethod::none: break;
    }
    return "";
}

// Checks the daemon, dbus-daemon and gdbus in that order and reports only the first one
// find_program cannot locate.
std::string input_method_missing(InputMethod im) {
    if (im == InputMethod::none) return "";
    const std::pair<const char*, const char*> needs[] = {
        {im == InputMethod::ibus ? "ibus-daemon" : "fcitx5", input_method_package(im)}, {"dbus-daemon", "dbus"}, {"gdbus", "libglib2.0-bin"}};
    for (const auto& [program, package] : needs) {
        if (find_program(program).empty()) {
            return std::string(input_method_name(im)) + " needs " + program + ", which is not installed (install the Debian package " +
                   package + ")";
        }
    }
    return "";
}


namespace {

// Bounds both the bus printing its address and the daemon coming up, and also the engine retries
// in set_input_method_layout.
constexpr milliseconds start_limit{15000};
constexpr milliseconds call_limit{5000};
// Pause between readiness checks; it is spent in child_exited, so a daemon that exits ends the
// pause early.
constexpr milliseconds poll_interval{20};

// The first group of an XKB layout list, and its variant: "de(nodeadkeys),us"
// gives de and nodeadkeys.
void first_group(const std::string& layout, std::string& name, std::string& variant) {
    // Without a comma, find gives npos and substr keeps the whole list; for "de(nodeadkeys)" open
    // is 2 and ')' is at 13, so the variant is 13-2-1 = 10 characters.
    const std::string group = layout.substr(0, layout.find(','));
    const std::size_t open = group.find('(');
    name = group.substr(0, open);
    variant = open == std::string::npos ? "" : group.substr(open + 1, group.find(')') - open - 1);
}

// One call over D-Bus on the bus at `address`; "" and what it returned, or
// what went wrong.
std::string dbus_call(const std::string& address, const char* dest, const char* path, const std::string& method,
                      const std::vector<std::string>& args, std::string& reply) {
    // The extra arguments follow verbatim, so each must already be in gdbus's GVariant text form.
    std::vector<std::string> argv = {"gdbus", "call", "--address", address, "--dest", dest, "--object-path", path, "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = run_command(argv, reply, call_limit);
    // 127, the usual exit code when a command cannot be run, is reported as gdbus being absent.
    if (status == 127) return "gdbus is missing (install the Debian package libglib2.0-bin)";
    if (status != 0) {
        // Trailing newlines are dropped so gdbus's complaint fits at the end of a one-line
        // message.
        std::string message = reply;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return method + " failed: " + message;
    }
    return "";
}

// Whether the X display announces `server` ("@server=ibus") among its XIM servers.
bool xim_server_announced(Display* conn, const std::string& server) {
    // With only_if_exists True, an atom no client ever interned comes back None, and then no
    // server can have been announced.
    const Atom servers = XInternAtom(conn, "XIM_SERVERS", True);
    if (servers == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Xlib returns 32-bit format items as an array of long-sized values, which is why the data is
    // read as an Atom array.
    if (XGetWindowProperty(conn, DefaultRootWindow(conn), servers, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            char* name = XGetAtomName(conn, atoms[i]);
            found = name && server == name;
            if (name) XFree(name);
        }
    }
    if (data) XFree(data);
    return found;
}

// The daemon's complaint when it ended early, once its output is whole.
std::string ended(InputMethodRun& run, const char* program) {
    // Waiting reaps the daemon and joins its reader, so the stderr read next is complete rather
    // than cut off mid-stream.
    wait_child(*run.daemon, milliseconds(1000));
    const std::string err = child_errors(*run.daemon);
    const auto lines = lines_of(err);
    // Only the last stderr line is quoted, trimmed, as the reason; no output gives just "ended as
    // it started".
    const std::string last = lines.empty() ? "" : ": " + std::string(trim(lines.back()));
    return std::string(program) + " ended as it started" + last;
}

// ibus writes its own bus's address into a file under the clients'
// configuration, named for the machine and the display.
bool read_ibus_address(InputMethodRun& run) {
    std::error_code none;
    // The error_code form turns a missing folder into an empty loop, so the caller simply polls
    // again.
    for (const auto& entry : std::filesystem::directory_iterator(run.dir.path() + "/config/ibus/bus", none)) {
        std::string text;
        if (!read_file(entry.path(), text)) continue;
        for (std::string_view line : lines_of(text)) {
            // 13 is the length of "IBUS_ADDRESS="; the size test skips a line with an empty value.
            if (line.rfind("IBUS_ADDRESS=", 0) == 0 && line.size() > 13) {
                run.ibus_address = std::string(line.substr(13));
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> ibus_engines() {
    std::vector<std::string> engines;
    // Each match keeps only the name captured between the tags, so every entry starts with "xkb:".
    const std::regex name("<name>(xkb:[^<]*)</name>");
    std::error_code none;
    // The engines come in directory order, and ibus_engine_for takes the first that fits; a
    // missing folder gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/ibus/component", none)) {
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (auto match = std::sregex_iterator(text.begin(), text.end(), name); match != std::sregex_iterator(); ++match) {
            engines.push_back((*match)[1]);
        }
    }
    return engines;
}

std::string fcitx5_profile(const std::string& layout) {
    const std::string im = fcitx5_keyboard_for(layout);
    // Drops the 9 characters of "keyboard-", so "keyboard-de-nodeadkeys" gives "de-nodeadkeys" as
    // the group's default layout.
    const std::string group_layout = im.substr(std::string("keyboard-").size());
    return "[Groups/0]\nName=Default\nDefault Layout=" + group_layout + "\nDefaultIM=" + im + "\n\n[Groups/0/Items/0]\nName=" + im +
           "\nLayout=\n\n[GroupOrder]\n0=Default\n";
}

std::string start_bus(InputMethodRun& run) {
    const std::string socket = run.dir.path() + "/bus";
    LaunchOptions options;
    options.output = Output::pipe;
    options.inherit_environment = false;
    // --nofork keeps the daemon as this Child; --print-address writes the bus address and a
    // newline on the piped output.
    options.args = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket, "--print-address"};
    const std::string daemon = find_program("dbus-daemon");
    if (daemon.empty()) return "dbus-daemon is missing (install the Debian package dbus)";
    if (const std::string error = launch_child(*run.bus, daemon, options); !error.empty()) return "dbus-daemon: " + error;
    // Done at the first newline; if the daemon ends before printing one, wait_output returns
    // false.
    if (!wait_output(*run.bus, [](const std::string& out) { return out.find('\n') != std::string::npos; }, start_limit)) {
        return "the private D-Bus session bus did not start";
    }
    const std::string printed = child_output(*run.bus);
    run.bus_address = std::string(trim(printed));
    return "";
}

// A call that failed because the daemon or its bus is going says so: its
// connections break as it exits, a moment before its end is seen.
std::string call_failed(InputMethodRun& run, const std::string& error) {
    if (error.empty()) return "";
    // The daemon gets up to a second to be seen exiting; the bus is only checked as it stands.
    const bool gone = child_exited(*run.daemon, milliseconds(1000)) || child_exited(*run.bus, milliseconds(0));
    return gone ? std::string(input_method_name(run.im)) + " ended during the run" : error;
}

}  // namespace

std::string ibus_engine_for(const std::vector<std::string>& engines, const std::string& layout) {
    std::string name, variant;
    first_group(layout, name, variant);
    // For "de" the prefix is "xkb:de::", which matches "xkb:de::ger" but not
    // "xkb:de:nodeadkeys:ger".
    const std::string prefix = "xkb:" + name + ":" + variant + ":";
    const auto found = std::find_if(engines.begin(), engines.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    return found == engines.end() ? "" : *found;
}

std::string fcitx5_keyboard_for(const std::string& layout) {
    std::string name, variant;
    first_group(layout, name, variant);
    return "keyboard-" + name + (variant.empty() ? "" : "-" + variant);
}

std::string start_input_method(InputMethod im, const std::string& display, Display* conn, InputMethodRun& run) {
    // Stored before anything can fail, so later calls know which input method the run holds.
    run.im = im;
    run.display = display;
    const char* program = im == InputMethod::ibus ? "ibus-daemon" : "fcitx5";
    const std::string binary = find_program(program);
    if (binary.empty()) {
        return std::string(input_method_name(im)) + " is not installed (install the Debian package " + input_method_package(im) + ")";
    }
    if (const std::string error = run.dir.make("keymon-im"); !error.empty()) return error;
    const std::string& dir = run.dir.path();
    // Parents come before their subfolders, because mkdir creates one level at a time; each folder
    // is 0700.
    for (const char* sub : {"/home", "/config", "/cache", "/run", "/config/fcitx5", "/config/fcitx5/conf"}) {
        if (mkdir((dir + sub).c_str(), 0700) != 0) return errno_text("mkdir");
    }
    if (const std::string error = start_bus(run); !error.empty()) return error;
    // The daemon gets the same variables as its clients, so they find the same bus and the same
    // address file under the same home.
    run.client_variables = {"DBUS_SESSION_BUS_ADDRESS=" + run.bus_address, "HOME=" + dir + "/home", "XDG_CONFIG_HOME=" + dir + "/config",
                            "XDG_CACHE_HOME=" + dir + "/cache", "XDG_RUNTIME_DIR=" + dir + "/run"};

    LaunchOptions options;
    options.display = display;
    options.output = Output::pipe;
    options.inherit_environment = false;
    options.extra_env = run.client_variables;
    if (im == InputMethod::ibus) {
        // No panel (it would set the server's keymap when engines switch),
        // no settings daemon; the engines' list read afresh into the private cache.
        options.args = {"--xim", "--panel=disable", "--config=disable", "--emoji-extension=disable", "--cache=refresh"};
    } else {
        // Only what a keyboard layout needs, and the server's keymap left alone.
        for (const auto& [file, text] : {std::pair<std::string, std::string>{"/config/fcitx5/profile", fcitx5_profile("us")},
                                         {"/config/fcitx5/conf/xcb.conf", "Allow Overriding System XKB Settings=False\n"}}) {
            // The profile is written before launch so fcitx5 starts with the us keyboard and one
            // group named Default, which set_input_method_layout later replaces.
            if (const std::string error = write_file(dir + file, text); !error.empty()) return error;
        }
        options.args = {"--disable=all", "--enable=xcb,xim,keyboard,dbus,dbusfrontend"};
    }
    if (const std::string error = launch_child(*run.daemon, binary, options); !error.empty()) return std::string(program) + ": " + error;

    // Ready once its XIM server is announced on the display and it answers
    // on its bus.
    const std::string xim = im == InputMethod::ibus ? "@server=ibus" : "@server=fcitx";
    const auto deadline = Clock::now() + start_limit;
    for (;;) {
        // Checked every round, so a daemon that crashes reports its stderr at once instead of
        // after the 15 s limit.
        if (child_exited(*run.daemon, milliseconds(0))) return ended(run, program);
        if (xim_server_announced(conn, xim)) {
            std::string reply;
            if (im == InputMethod::ibus) {
                // The address file may appear after the XIM announcement, so it is read again each
                // round until the deadline.
                if (read_ibus_address(run) &&
                    dbus_call(run.ibus_address, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.DBus.Peer.Ping", {}, reply)
                        .empty()) {
                    return "";
                }
            } else if (dbus_call(run.bus_address, "org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1.CurrentInputMethod", {},
                                 reply)
                           .empty()) {
                return "";
            }
        }
        if (Clock::now() >= deadline) return std::string(program) + " did not come up on display " + display;
        // Doubles as the 20 ms sleep between rounds.
        child_exited(*run.daemon, poll_interval);
    }
}

std::string set_input_method_layout(InputMethodRun& run, const std::string& layout) {
    // A repeated layout costs no call; run.layout changes only after a successful call, so a
    // failed layout is tried again next time.
    if (run.im == InputMethod::none || run.layout == layout) return "";
    std::string reply;
    if (run.im == InputMethod::fcitx5) {
        const std::string im = fcitx5_keyboard_for(layout);
        // For "de" this sends group "Default", layout "de" and the list [('keyboard-de', '')] of
        // input method and layout pairs.
        if (const std::string error = dbus_call(run.bus_address, "org.fcitx.Fcitx5", "/controller",
                                                "org.fcitx.Fcitx.Controller1.SetInputMethodGroupInfo",
                                                {"Default", im.substr(9), "[('" + im + "', '')]"}, reply);
            !error.empty()) {
            return call_failed(run, "fcitx5: " + error);
        }
        run.layout = layout;
        return "";
    }
    // The component files are read once per process and shared by every later run.
    static const std::vector<std::string> engines = ibus_engines();
    std::string engine = ibus_engine_for(engines, layout);
    // A layout without its own engine falls back to the us engine.
    if (engine.empty()) engine = ibus_engine_for(engines, "us");
    // The engines are known once the daemon has read its components.
    const auto deadline = Clock::now() + start_limit;
    // The daemon refuses SetGlobalEngine until it has read its components, so the call is retried
    // until the deadline.
    for (;;) {
        const std::string error =
            dbus_call(run.ibus_address, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus.SetGlobalEngine", {engine}, reply);
        if (error.empty()) break;
        if (!input_method_running(run)) return "ibus ended during the run";
        if (Clock::now() >= deadline) return call_failed(run, "ibus: " + error);
        child_exited(*run.daemon, poll_interval);
    }
    run.layout = layout;
    return "";
}

bool input_method_running(const InputMethodRun& run) {
    // A run with no input method counts as running, so callers need not treat none separately.
    return run.im == InputMethod::none || (!child_exited(*run.daemon, milliseconds(0)) && !child_exited(*run.bus, milliseconds(0)));
}

bool input_method_quiet(const InputMethodRun& run) {
    if (run.im == InputMethod::none) return true;
    // The relays, the daemon and the bus are the roots; process_tree gathers the processes under
    // them, and all must be quiet.
    std::vector<pid_t> roots = run.relays;
    roots.push_back(run.daemon->pid);
    roots.push_back(run.bus->pid);
    return processes_quiet(process_tree(roots));
}

namespace {

// Declared ahead so focused_input_context can pass its result through call_failed.
std::string look_at_focus(InputMethodRun& run, std::string& context);

}  // namespace

std::string focused_input_context(InputMethodRun& run, std::string& context) {
    return call_failed(run, look_at_focus(run, context));
}

namespace {

std::string look_at_focus(InputMethodRun& run, std::string& context) {
    // Cleared first, so every path that finds no focused context leaves it empty.
    context.clear();
    if (run.im == InputMethod::none) return "";
    const char* program = input_method_name(run.im);
    if (!input_method_running(run)) return std::string(program) + " ended during the run";
    std::string reply;
    if (run.im == InputMethod::ibus) {
        const std::string error = dbus_call(run.ibus_address, "org.freedesktop.IBus", "/org/freedesktop/IBus",
                                            "org.freedesktop.IBus.CurrentInputContext", {}, reply);
        // ibus reports having no focus as an error, and that error is taken as an answer of
        // "none".
        if (!error.empty()) return error.find("No focused input context") != std::string::npos ? "" : "ibus: " + error;
        // The text between the first and the last single quote of gdbus's reply is taken as the
        // context's name.
        const std::size_t open = reply.find('\''), close = reply.rfind('\'');
        if (open != std::string::npos && close > open) context = reply.substr(open + 1, close - open - 1);
        return "";
    }
    if (const std::string error = dbus_call(run.bus_address, "org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1.DebugInfo", {},
                                            reply);
        !error.empty()) {
        return "fcitx5: " + error;
    }
    // "  IC [uuid] program:keymon frontend:xim cap:... focus:1", lines
    // escaped as \n in gdbus's reply.
    const std::regex focused(R"(IC \[([0-9a-f]+)\][^\\]*focus:1)");
    std::smatch match;
    // Without a match, context stays "" and the call still succeeds.
    if (std::regex_search(reply, match, focused)) context = match[1];
    return "";
}

}  // namespace
