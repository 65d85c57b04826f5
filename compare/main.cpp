// keymon-compare: types the same keys into keymon on several SDL 1.2
// runtimes, in private servers with a real XKB layout, and shows key by key
// where their reports differ. Exit status as diff's: 0 all agree, 1 some
// key differs, 2 trouble. main parses the command line and hands it to its
// mode: a comparison (or survey), a fetch, the cache, or the help.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <X11/Xlib.h>

#include "children.h"
#include "command_line.h"
#include "elf_links.h"
#include "desktop.h"
#include "cache.h"
#include "fetch.h"
#include "files.h"
#include "formats.h"
#include "input_method.h"
#include "phases.h"
#include "explain.h"
#include "runner.h"
#include "stack.h"
#include "standard_streams.h"
#include "survey.h"
#include "xserver.h"

namespace {

constexpr int status_trouble = 2;

// A mistake on the command line: one message, and where to read more.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "keymon-compare: %s\nTry 'keymon-compare --help' for more information.\n", message.c_str());
    return status_trouble;
}

std::atomic<bool> interrupted{false};

int trouble(const std::string& message) {
    // A child the signal thread has just ended fails the main thread's
    // work: that is no trouble of its own to report.
    if (interrupted) {
        for (;;) pause();
    }
    std::fprintf(stderr, "keymon-compare: %s\n", message.c_str());
    return status_trouble;
}

// The signals that interrupt a run are blocked in every thread and taken
// here: stop every child (the X server, keymon and whatever it started),
// remove the private folders, and end as an interrupted command does. It
// takes no lock, so no state of the main thread's can hold it up.
void watch_signals(sigset_t signals) {
    int signal = 0;
    sigwait(&signals, &signal);
    interrupted = true;
    end_all_children(milliseconds(700));
    std::fprintf(stderr, "keymon-compare: interrupted; the X server and keymon are stopped\n");
    _exit(128 + signal);
}

// The connection breaks when an interrupt stops the server under the main
// thread's feet: leave the end to the signal thread then.
int on_lost_server(Display*) {
    if (interrupted) {
        for (;;) pause();
    }
    end_all_children(milliseconds(700));
    std::fprintf(stderr, "keymon-compare: lost the connection to the X server\n");
    _exit(status_trouble);
}

// keymon built beside this program (in the same folder once installed, in
// the sibling folder of the build tree), else the one on PATH.
std::string default_keymon() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const auto& candidate : {self.parent_path() / "keymon", self.parent_path().parent_path() / "keymon" / "keymon"}) {
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return find_program("keymon");
}

// Writes all of `text` to standard output and flushes it; "" or why it failed.
std::string write_out(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return std::string("write error: ") + std::strerror(errno);
    }
    return "";
}

// Writes the page into the file opened for it at the start, and closes it.
// "" or why it failed.
std::string write_page(std::FILE* page, const std::string& name, const std::string& html) {
    const bool written = ftruncate(fileno(page), 0) == 0 && std::fwrite(html.data(), 1, html.size(), page) == html.size() &&
                         std::fflush(page) == 0;
    const int error = errno;
    if (std::fclose(page) != 0 || !written) return "cannot write '" + name + "': " + std::strerror(written ? errno : error);
    return "";
}

LayoutReport layout_to_compare(const std::string& layout, const std::string& source) {
    LayoutReport report;
    report.layout = layout;
    report.source = source;
    return report;
}



// --list-runtimes and --remove-runtime: the removals first, then the list.
int cache_mode(const CommandLine& line) {
    signal(SIGPIPE, SIG_IGN);
    for (const std::string& name : line.removals) {
        if (const std::string error = remove_runtime(name); !error.empty()) return trouble(error);
    }
    if (!line.list_runtimes) return 0;
    const std::string error = write_out(runtime_listing(cached_runtimes()));
    return error.empty() ? 0 : trouble(error);
}

// --fetch-runtime: each stack in turn, a line for each.
int fetch_mode(const CommandLine& line) {
    signal(SIGPIPE, SIG_IGN);
    for (const std::string& name : line.fetches) {
        std::string summary;
        if (const std::string error = fetch_runtime(name, summary); !error.empty()) return trouble(error);
        if (const std::string error = write_out("fetched " + summary + "\n"); !error.empty()) return trouble(error);
    }
    return 0;
}

// What a comparison runs: keymon, the runtimes, the keymaps and the
// sessions, each checked before anything starts. "" or the trouble.
struct Comparison {
    std::string keymon;
    std::vector<Runtime> runtimes;
    std::vector<KeyComparison> named;
    std::vector<Keymap> keymaps;  // a survey's keymaps or options
    std::vector<std::string> layouts;
    std::string default_source, desktop_keymap;
    std::vector<SessionKind> sessions;
    InputEnvironment environment;
};

std::string prepare_comparison(const CommandLine& line, Comparison& run) {
    for (const std::string& layout : line.layouts) {
        if (!plausible_layout(layout)) return "unknown XKB layout '" + layout + "'";
    }
    for (const std::string& key : line.keys) {
        KeyComparison result;
        if (const std::string error = parse_key_spec(key, result.spec); !error.empty()) return error;
        run.named.push_back(result);
    }
    run.keymon = line.keymon.empty() ? default_keymon() : line.keymon;
    if (run.keymon.empty()) return "no keymon found beside keymon-compare or on PATH; name it with --keymon";
    std::error_code not_regular;
    if (!std::filesystem::is_regular_file(run.keymon, not_regular) || access(run.keymon.c_str(), X_OK) != 0) {
        return "keymon '" + run.keymon + "' is not an executable file";
    }
    // Each runtime identified before anything starts: a wrong one costs no server.
    std::vector<RuntimeRequest> requests = line.runtimes;
    if (requests.empty()) requests = {{"classic", ""}, {"compat", ""}};
    for (const RuntimeRequest& request : requests) {
        Runtime runtime;
        if (const std::string error = resolve_runtime(request, runtime); !error.empty()) return error;
        // A stack's loader runs programs, not scripts: a wrapper would run
        // its interpreter on this system's libraries.
        ElfLinks links;
        if (holds_stack(runtime.folder) && !read_elf_links(run.keymon, links).empty()) {
            return "keymon '" + run.keymon + "' is not a program, and runtime " + runtime.name +
                   " runs it through its own loader; name keymon itself with --keymon";
        }
        run.runtimes.push_back(std::move(runtime));
    }
    // An option XKB does not list would be dropped by the rules without a word.
    if (!line.xkb_options.empty()) {
        std::vector<Keymap> known;
        if (const std::string error = registry_options({}, known); !error.empty()) return error;
        for (const std::string& option : line.xkb_options) {
            if (std::none_of(known.begin(), known.end(), [&](const Keymap& k) { return k.variant == option; })) {
                return "unknown XKB option '" + option + "'";
            }
        }
    }
    run.layouts = line.layouts;
    if (line.every_layout) {
        if (const std::string error = registry_keymaps(line.every_layout_only, run.keymaps); !error.empty()) return error;
    } else if (line.every_option) {
        if (const std::string error = registry_options(line.every_option_groups, run.keymaps); !error.empty()) return error;
        if (run.layouts.empty()) run.layouts.push_back("us");
    } else if (run.layouts.empty() && !line.xkb_options.empty()) {
        run.layouts.push_back("us");  // options go with a layout; the desktop's keymap has its own
    } else if (run.layouts.empty()) {
        const Desktop desktop = desktop_keymap();
        run.layouts.push_back(desktop.layout);
        run.default_source = desktop.source;
        run.desktop_keymap = desktop.keymap;
    }
    run.sessions = line.sessions;
    if (run.sessions.empty()) {
        run.sessions.push_back(wayland_display_answers(std::getenv("WAYLAND_DISPLAY")) ? SessionKind::wayland : SessionKind::x11);
    }
    std::sort(run.sessions.begin(), run.sessions.end());  // the Xorg session's targets first, in every run
    if (std::string error = declare_environment(line.environment, process_environment(), run.environment); !error.empty()) return error;
    // No input method first: the others are told against it.
    std::sort(run.environment.input_methods.begin(), run.environment.input_methods.end());
    for (InputMethod im : run.environment.input_methods) {
        if (std::string missing = input_method_missing(im); !missing.empty()) return missing;
    }
    return "";
}

// Signals end the run from a thread of their own; a lost server ends it too.
void watch_the_run() {
    // Output into a closed pipe is an error to report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    adopt_orphans();
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(watch_signals, signals).detach();
    XSetIOErrorHandler(on_lost_server);
}

// The survey's reports written; its status: 2 if a keymap failed, else 1
// if a key differs anywhere, else 0.
int end_survey(const CommandLine& line, const Comparison& run, const std::vector<Target>& targets,
               std::vector<LayoutReport>& reports, std::FILE* page) {
    std::vector<SurveyEntry> entries;
    for (std::size_t i = 0; i < run.keymaps.size(); ++i) entries.push_back({run.keymaps[i], std::move(reports[i])});
    if (page) {
        const std::string html = format_survey_html(targets, run.environment, entries);
        if (const std::string error = write_page(page, line.html_file, html); !error.empty()) return trouble(error);
    }
    const std::string out = line.json       ? format_survey_json(targets, run.environment, entries)
                            : line.markdown ? format_survey_markdown(targets, run.environment, entries)
                                            : format_survey_text(targets, run.environment, entries);
    if (const std::string error = write_out(out); !error.empty()) return trouble(error);
    if (std::getenv("KEYMON_COMPARE_TIMES")) std::fprintf(stderr, "keymon-compare: times: %s\n", phase_times().c_str());
    bool failed = false, differ = false;
    for (const SurveyEntry& entry : entries) {
        failed = failed || !entry.report.failure.empty();
        differ = differ || keys_differing(entry.report.keys) > 0;
    }
    return failed ? status_trouble : differ ? 1 : 0;
}

// A single comparison's report written; 1 if a key differs, else 0.
int end_comparison(const CommandLine& line, const Comparison& run, const std::vector<Target>& targets,
                   const std::vector<LayoutReport>& reports, std::FILE* page) {
    for (const LayoutReport& report : reports) {
        if (report.failure.empty()) continue;
        // A keymap read from the desktop says where it came from.
        return trouble(run.default_source.rfind("keymap", 0) == 0 ? "the " + run.default_source + ": " + report.failure
                                                                   : report.failure);
    }
    bool differ = false;
    for (const LayoutReport& report : reports) differ = differ || keys_differing(report.keys) > 0;
    if (page) {
        if (const std::string error = write_page(page, line.html_file, format_html(targets, run.environment, reports, line.all)); !error.empty()) {
            return trouble(error);
        }
    }
    const std::string out = line.json       ? format_json(targets, run.environment, reports)
                            : line.markdown ? format_run_markdown(targets, run.environment, reports, line.all)
                                            : format_run_text(targets, run.environment, reports, line.all);
    if (const std::string error = write_out(out); !error.empty()) return trouble(error);
    return differ ? 1 : 0;
}

// The comparison, or the survey of every keymap or option.
int compare_mode(const CommandLine& line) {
    Comparison run;
    if (const std::string error = prepare_comparison(line, run); !error.empty()) return trouble(error);
    // The page is written at the end; a place it cannot be written to is
    // found now, before the run. The file is left as it was until then.
    std::FILE* page = nullptr;
    if (!line.html_file.empty()) {
        page = std::fopen(line.html_file.c_str(), "a");
        if (!page) return trouble("cannot write '" + line.html_file + "': " + std::strerror(errno));
    }
    watch_the_run();

    RunPlan plan;
    plan.sessions = run.sessions;
    plan.runtimes = run.runtimes;
    plan.environment = run.environment;
    plan.base = LayoutTyping{run.keymon, "", {}, run.desktop_keymap, run.named, line.keys.empty(), page != nullptr};
    std::vector<Target> targets;
    std::vector<LayoutReport> reports;
    const bool survey = line.every_layout || line.every_option;
    if (survey) {
        plan.jobs = static_cast<int>(line.jobs);
        plan.progress = isatty(2) == 1;
        plan.stop_at_failure = false;
    }
    if (line.every_layout) {
        for (const Keymap& keymap : run.keymaps) reports.push_back(layout_to_compare(keymap_spec(keymap), keymap.description));
    } else if (line.every_option) {
        // Each option alone, on the one layout.
        for (const Keymap& option : run.keymaps) {
            reports.push_back(layout_to_compare(run.layouts.front(), option.description));
            reports.back().options = {option.variant};
        }
    } else {
        for (const std::string& layout : run.layouts) {
            reports.push_back(layout_to_compare(layout, run.default_source.empty() ? "from --layout" : run.default_source));
            reports.back().options = line.xkb_options;
        }
    }
    if (const std::string error = run_comparison(plan, targets, reports); !error.empty()) return trouble(error);
    if (line.explain) {
        if (const std::string error = explain_differences(plan, targets, reports, static_cast<int>(line.jobs)); !error.empty()) {
            return trouble(error);
        }
    }
    return survey ? end_survey(line, run, targets, reports, page) : end_comparison(line, run, targets, reports, page);
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_streams();
    XInitThreads();  // a survey's jobs each talk to servers of their own
    CommandLine line;
    if (const std::string error = parse_command_line(argc, argv, line); !error.empty()) return usage_error(error);
    switch (line.mode) {
    case Mode::help: {
        const std::string error = write_out(usage_text());
        return error.empty() ? 0 : trouble(error);
    }
    case Mode::version: {
        const std::string error = write_out(std::string("keymon-compare ") + KEYMON_VERSION + "\n");
        return error.empty() ? 0 : trouble(error);
    }
    case Mode::cache: return cache_mode(line);
    case Mode::fetch: return fetch_mode(line);
    case Mode::compare: return compare_mode(line);
    }
    return status_trouble;
}
