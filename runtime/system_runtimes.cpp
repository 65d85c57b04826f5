/*
 * Picks between the classic and the SDL2-based SDL 1.2 runtime from the environment, and reads a
 * process's /proc maps to list the shared objects it has mapped.
 */
#include "system_runtimes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "text.h"

SystemRuntime runtime_from_env() {
    const char* name = std::getenv("KEYMON_RUNTIME");
    // Only the exact value "compat" picks compat; unset or any other value, "Compat" included,
    // gives classic.
    return name && std::strcmp(name, "compat") == 0 ? SystemRuntime::compat : SystemRuntime::classic;
}

const char* runtime_name(SystemRuntime runtime) { return runtime == SystemRuntime::compat ? "compat" : "classic"; }

std::string runtime_libdir(SystemRuntime runtime) {
    if (runtime == SystemRuntime::classic) return "";
    const char* dir = std::getenv("KEYMON_COMPAT_LIBDIR");
    // The environment overrides the built-in folder, even when it is set to an empty value.
    return dir ? dir : KEYMON_COMPAT_LIBDIR;
}

std::vector<std::string> mapped_objects(pid_t pid) {
    std::vector<std::string> objects;
    std::string maps;
    if (!read_file("/proc/" + std::to_string(pid) + "/maps", maps)) return objects;
    for (std::string_view line : lines_of(maps)) {
        // The path starts at the line's first '/'; anonymous mappings have none and are skipped.
        const std::size_t at = line.find('/');
        if (at == std::string_view::npos) continue;
        std::string path(line.substr(at));
        // A library maps several segments, each on its own line, so duplicates are dropped and
        // first-seen order is kept.
        if (path.find(".so") != std::string::npos && std::find(objects.begin(), objects.end(), path) == objects.end()) {
            objects.push_back(std::move(path));
        }
    }
    return objects;
}

std::string mapped_sdl_library(pid_t pid) {
    for (const std::string& object : mapped_objects(pid)) {
        if (object.find("libSDL-1.2.so") != std::string::npos) return object;
    }
    return "";
}
