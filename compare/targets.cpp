/*
 * Builds the list of Target records keymon is run as, per session kind and per runtime. The
 * Wayland session adds SDL2-based runtimes on the Wayland backend. The input-method overloads
 * stamp each target with its method and, when a run has several, extend its id and labels. The
 * classic and compat runtimes get fixed display labels; every other runtime is shown by its own
 * name.
 */
#include "targets.h"

// Any kind other than wayland reads as "x11".
const char* session_name(SessionKind session) { return session == SessionKind::wayland ? "wayland" : "x11"; }

namespace {

// classic and compat keep the names they have always had; any other
// runtime is called by its own.
std::string heading(const Runtime& runtime) {
    if (runtime.name == "classic") return "classic SDL 1.2";
    if (runtime.name == "compat") return "SDL2-based SDL 1.2";
    return runtime.name;
}

std::string short_name(const Runtime& runtime) {
    if (runtime.name == "classic") return "classic";
    if (runtime.name == "compat") return "SDL2-based";
    return runtime.name;
}

// "classic (Xwayland)" with ibus: "classic (Xwayland, ibus)"; "classic": "classic (ibus)".
std::string with_note(const std::string& text, const std::string& note) {
    // Only a trailing ')' is checked, so any text ending in a parenthesis takes the note inside
    // it.
    if (!text.empty() && text.back() == ')') return text.substr(0, text.size() - 1) + ", " + note + ")";
    return text + " (" + note + ")";
}

}  // namespace

// The brace initialisers fill the fields in declaration order: id, name, short_name, runtime,
// session, server, video_driver, window, qualifier. For example, classic and compat under Wayland
// give classic_xwayland, compat_xwayland, then compat_wayland with SDL_VIDEODRIVER "wayland". X11
// targets have an empty qualifier and an empty video driver.
std::vector<Target> session_targets(SessionKind session, const std::vector<Runtime>& runtimes) {
    std::vector<Target> targets;
    if (session == SessionKind::x11) {
        for (const Runtime& runtime : runtimes) {
            targets.push_back({runtime.name, heading(runtime), short_name(runtime), runtime, session, "Xorg", "", WindowKind::x11, ""});
        }
        return targets;
    }
    for (const Runtime& runtime : runtimes) {
        const std::string name = short_name(runtime) + ", Xwayland";
        targets.push_back({runtime.name + "_xwayland", name, short_name(runtime) + " (Xwayland)", runtime, session, "Xwayland", "",
                           WindowKind::xwayland, " (" + name + ")"});
    }
    for (const Runtime& runtime : runtimes) {
        if (runtime.identity.kind != RuntimeKind::sdl2_based) continue;  // classic has no Wayland backend
        const std::string name = short_name(runtime) + ", Wayland";
        targets.push_back({runtime.name + "_wayland", name, short_name(runtime) + " (Wayland)", runtime, session, "sway", "wayland",
                           WindowKind::wayland, " (" + name + ")"});
    }
    return targets;
}

std::vector<Target> targets_of(const std::vector<SessionKind>& sessions, const std::vector<Runtime>& runtimes) {
    std::vector<Target> targets;
    for (SessionKind session : sessions) {
        for (Target& target : session_targets(session, runtimes)) targets.push_back(std::move(target));
    }
    return targets;
}

// Every target gets `im`, but renaming happens only when named and not none. For a method named N,
// compat_xwayland becomes compat_xwayland_N with qualifier " (SDL2-based, Xwayland, N)".
std::vector<Target> session_targets(SessionKind session, InputMethod im, bool named, const std::vector<Runtime>& runtimes) {
    std::vector<Target> targets = session_targets(session, runtimes);
    for (Target& target : targets) {
        target.im = im;
        if (!named || im == InputMethod::none) continue;
        const std::string name = input_method_name(im);
        target.id += "_" + name;
        target.name += ", " + name;
        target.short_name = with_note(target.short_name, name);
        // An X11 target's empty qualifier becomes " (N)".
        target.qualifier = target.qualifier.empty() ? " (" + name + ")" : with_note(target.qualifier, name);
    }
    return targets;
}

std::vector<Target> targets_of(const std::vector<SessionKind>& sessions, const std::vector<InputMethod>& ims,
                               const std::vector<Runtime>& runtimes) {
    std::vector<Target> targets;
    for (SessionKind session : sessions) {
        // Naming applies whenever there are two or more methods, yet targets under none keep their
        // plain names.
        for (InputMethod im : ims) {
            for (Target& target : session_targets(session, im, ims.size() > 1, runtimes)) targets.push_back(std::move(target));
        }
    }
    return targets;
}

// Only compat is marked sdl2_based, so only compat gets a Wayland target. All other fields keep
// their defaults.
std::vector<Runtime> named_system_runtimes() {
    Runtime classic, compat;
    classic.name = "classic";
    compat.name = "compat";
    compat.identity.kind = RuntimeKind::sdl2_based;
    return {classic, compat};
}
