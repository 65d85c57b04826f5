// What both sessions do alike: keymon's environment there, and the input
// method it runs.
#include "session.h"

#include "phases.h"

std::string open_session(SessionKind kind, const SessionInput& input, const std::string& keymap, const std::vector<Runtime>& runtimes,
                         Session& session) {
    std::string error = kind == SessionKind::x11 ? open_x_session(runtimes, session) : open_wayland_session(keymap, runtimes, session);
    if (!error.empty()) return error;
    session.im = input.im;
    session.targets = session_targets(kind, input.im, input.named, runtimes);
    // keymon gets nothing of this process's environment but what is declared:
    // the locale, the settings, and the input method's bus and home.
    std::vector<std::string>& variables = session.launch.extra_env;
    session.launch.inherit_environment = false;
    if (input.im == InputMethod::none) {
        variables.push_back("HOME=/nonexistent");  // no ~/.XCompose but the one declared
    } else {
        const PhaseTimer timed{Phase::input_method_start};
        session.input_method = std::make_unique<InputMethodRun>();
        error = start_input_method(input.im, session.launch.display, session.ops->x_connection(session.servers), *session.input_method);
        if (!error.empty()) return error;
        session.input_method->relays = {session.ops->server_process(session.servers)};
        variables.insert(variables.end(), session.input_method->client_variables.begin(), session.input_method->client_variables.end());
    }
    for (std::string& variable : keymon_variables(*input.environment, input.im)) variables.push_back(std::move(variable));
    return "";
}
