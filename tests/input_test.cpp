// The input environment keymon runs in, declared from the desktop's values
// or fixed; the input methods' engines; the look at processes that tells an
// input method has nothing in flight.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.h"
#include "input_method.h"
#include "quiet.h"

namespace {

bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A desktop's environment full of what keymon must not take as it is.
const std::vector<std::string> noisy_desktop = {
    "LANG=C", "LC_CTYPE=C.UTF-8", "XMODIFIERS=@im=ibus", "GTK_IM_MODULE=ibus", "QT_IM_MODULE=fcitx",
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", "IBUS_ADDRESS=unix:abstract=/tmp/nowhere", "SDL_KEYCODE_OPTIONS=none",
    "SDL12COMPAT_USE_KEYBOARD_LAYOUT=0", "SDL_VIDEODRIVER=dummy", "SDL_WINDOWID=42", "DISPLAY=:99", "HOME=/nonexistent", "TERM=xterm"};

TEST(InputEnvironment, EachValueComesFromItsPlaceAndIsNamedThere) {
    const struct {
        std::vector<std::string> desktop;
        EnvironmentRequest request;
        const char* summary;
        std::vector<std::string> keymon_gets;  // among keymon's variables under the first input method
    } cases[] = {
        {{}, {}, "locale C.UTF-8, input method none", {"LC_ALL=C.UTF-8"}},
        {{"LANG=C"}, {}, "locale C (from LANG), input method none", {"LC_ALL=C"}},
        // The first of LC_ALL, LC_CTYPE and LANG decides, as in the C library.
        {{"LANG=C", "LC_CTYPE=C.UTF-8"}, {}, "locale C.UTF-8 (from LC_CTYPE), input method none", {"LC_ALL=C.UTF-8"}},
        {{"LANG=xx_YY.UTF-8"}, {}, "locale xx_YY.UTF-8 (from LANG; not installed here, so libX11 works as in the C locale), input method none",
         {"LC_ALL=xx_YY.UTF-8"}},
        {{"XMODIFIERS=@im=ibus"}, {}, "locale C.UTF-8, input method ibus (from XMODIFIERS)", {"XMODIFIERS=@im=ibus"}},
        {{"XMODIFIERS=@im=fcitx"}, {}, "locale C.UTF-8, input method fcitx5 (from XMODIFIERS)", {"XMODIFIERS=@im=fcitx"}},
        {{"XMODIFIERS=@im=uim"}, {}, "locale C.UTF-8, input method none (from XMODIFIERS) (XMODIFIERS=@im=uim names an input method not run here)",
         {}},
        {{"SDL_KEYCODE_OPTIONS=none", "SDL_SOME_HINT=1", "SDL_VIDEO_DRIVER=x11"}, {},
         "locale C.UTF-8, input method none, SDL_KEYCODE_OPTIONS=none (from the environment), SDL_SOME_HINT=1 (from the environment)",
         {"SDL_KEYCODE_OPTIONS=none", "SDL_SOME_HINT=1"}},
        // The options win over the desktop's values.
        {{"LANG=C", "XMODIFIERS=@im=ibus", "SDL_KEYCODE_OPTIONS=none"},
         {"C.UTF-8", {InputMethod::none, InputMethod::fcitx5}, {"SDL_KEYCODE_OPTIONS=french_numbers", "XMODIFIERS=@im=ibus"}, false},
         "locale C.UTF-8 (from --locale), input methods none, fcitx5 (from --im), SDL_KEYCODE_OPTIONS=french_numbers (from --env), "
         "XMODIFIERS=@im=ibus (from --env)",
         {"SDL_KEYCODE_OPTIONS=french_numbers", "XMODIFIERS=@im=ibus"}},
        {noisy_desktop, {"", {}, {}, true}, "locale C.UTF-8, input method none", {"LC_ALL=C.UTF-8"}},
        {noisy_desktop, {"", {}, {"SDL_KEYCODE_OPTIONS=none"}, true}, "locale C.UTF-8, input method none, SDL_KEYCODE_OPTIONS=none (from --env)",
         {"SDL_KEYCODE_OPTIONS=none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        InputEnvironment environment;
        ASSERT_EQ(declare_environment(c.request, c.desktop, environment), "");
        EXPECT_EQ(environment_summary(environment), c.summary);
        const std::vector<std::string> variables = keymon_variables(environment, environment.input_methods.front());
        for (const std::string& variable : c.keymon_gets) EXPECT_TRUE(holds(variables, variable)) << variable;
        // Never the display, the bus, the driver or the desktop's own window.
        for (const std::string& variable : variables) {
            const std::string name = variable.substr(0, variable.find('='));
            for (const char* owned : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "IBUS_ADDRESS", "SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER",
                                      "SDL_WINDOWID", "HOME", "LANG", "LC_CTYPE", "GTK_IM_MODULE"}) {
                EXPECT_NE(name, owned);
            }
        }
    }
}

TEST(InputEnvironment, IgnoringTheDesktopGivesWhatAnEmptyEnvironmentGives) {
    InputEnvironment from_noise, from_nothing;
    ASSERT_EQ(declare_environment({"", {}, {"SDL_IME_INTERNAL_EDITING=1"}, true}, noisy_desktop, from_noise), "");
    ASSERT_EQ(declare_environment({"", {}, {"SDL_IME_INTERNAL_EDITING=1"}, false}, {}, from_nothing), "");
    EXPECT_EQ(environment_summary(from_noise), environment_summary(from_nothing));
    for (InputMethod im : input_methods) EXPECT_EQ(keymon_variables(from_noise, im), keymon_variables(from_nothing, im));
}

TEST(InputEnvironment, MistakesAreRefusedWithOneMessageEach) {
    const struct {
        EnvironmentRequest request;
        const char* message;
    } cases[] = {
        {{"", {}, {"SDL_KEYCODE_OPTIONS"}, false}, "--env takes NAME=VALUE, not 'SDL_KEYCODE_OPTIONS'"},
        {{"", {}, {"=none"}, false}, "--env takes NAME=VALUE, not '=none'"},
        {{"", {}, {"1SDL=x"}, false}, "--env takes NAME=VALUE, not '1SDL=x'"},
        {{"", {}, {"LANG=de_DE.UTF-8"}, false}, "--env LANG: the locale is set with --locale"},
        {{"", {}, {"DISPLAY=:0"}, false}, "--env DISPLAY: keymon-compare gives keymon its DISPLAY itself (the session's X server)"},
        {{"", {}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/x"}, false},
         "--env DBUS_SESSION_BUS_ADDRESS: keymon-compare gives keymon its DBUS_SESSION_BUS_ADDRESS itself (the session bus: the private "
         "session's own, never the desktop's)"},
        {{"xx_YY.UTF-8", {}, {}, false},
         "locale 'xx_YY.UTF-8' is not installed here (locale -a lists those that are); add it with dpkg-reconfigure locales, or "
         "localedef -i LANGUAGE_TERRITORY -f UTF-8 xx_YY.UTF-8"},
    };
    for (const auto& c : cases) {
        InputEnvironment environment;
        EXPECT_EQ(declare_environment(c.request, {}, environment), c.message);
    }
}

TEST(InputMethod, EachLayoutGetsItsOwnKeyboardEngine) {
    const std::vector<std::string> engines = {"xkb:us::eng", "xkb:us:intl:eng", "xkb:de::ger", "xkb:de:nodeadkeys:ger", "xkb:ru::rus",
                                              "xkb:ru:phonetic:rus"};
    const struct {
        const char* layout;
        const char* ibus;
        const char* fcitx5;
    } cases[] = {
        {"de", "xkb:de::ger", "keyboard-de"},
        {"de(nodeadkeys)", "xkb:de:nodeadkeys:ger", "keyboard-de-nodeadkeys"},
        {"us(intl)", "xkb:us:intl:eng", "keyboard-us-intl"},
        {"ru,us", "xkb:ru::rus", "keyboard-ru"},  // the first group is the one typed
        {"ru(phonetic),de", "xkb:ru:phonetic:rus", "keyboard-ru-phonetic"},
        {"jp", "", "keyboard-jp"},  // none listed: the caller falls back
        {"r", "", "keyboard-r"},    // a prefix of a layout is not that layout
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ibus_engine_for(engines, c.layout), c.ibus) << c.layout;
        EXPECT_EQ(fcitx5_keyboard_for(c.layout), c.fcitx5) << c.layout;
    }
}

pid_t start(const char* script) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the shell `pid` has its one child (it has exec'd and forked
// it), at most 10 s.
bool has_its_child(pid_t pid) {
    for (int look = 0; look < 10000; ++look) {
        if (process_tree({pid}).size() == 2) return true;
        usleep(1000);
    }
    return false;
}

// Ends the whole tree: a child left behind would hold the test's output open.
void end(pid_t pid) {
    for (pid_t member : process_tree({pid})) kill(member, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Quiet, ASleepingTreeIsQuietAndOneWithABusyChildNeverIs) {
    // sh waits for its sleeping child: both asleep, once started.
    const pid_t sleeping = start("sleep 60; :");
    ASSERT_TRUE(has_its_child(sleeping));
    bool quiet = false;
    for (int look = 0; look < 2000 && !quiet; ++look) {
        quiet = processes_quiet(process_tree({sleeping}));
        if (!quiet) usleep(1000);
    }
    EXPECT_TRUE(quiet) << "a shell waiting for its sleeping child";
    end(sleeping);

    // A busy child keeps the tree from ever being quiet, once it runs.
    const pid_t busy = start("(while :; do :; done) & wait");
    ASSERT_TRUE(has_its_child(busy));
    int quiet_looks = 0;
    for (int look = 0; look < 200; ++look) quiet_looks += processes_quiet(process_tree({busy}));
    EXPECT_EQ(quiet_looks, 0);
    end(busy);
}

}  // namespace
