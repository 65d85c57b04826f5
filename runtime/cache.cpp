/*
 * Lists and removes the runtimes kept in the user's cache. cached_runtimes scans the cache's
 * visible subfolders, identifies each through identify_runtime and sizes it with folder_bytes.
 * runtime_listing formats the result as an aligned table. remove_runtime takes a runtime out of
 * its place with a single rename into a hidden folder.
 */
#include "cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "children.h"
#include "runtime.h"

namespace fs = std::filesystem;

std::uintmax_t folder_bytes(const std::string& folder) {
    std::uintmax_t bytes = 0;
    std::error_code error;
    // Errors are absorbed through error, so a missing folder gives 0; symlinked files are left out
    // because is_regular_file follows links, and linked folders are not entered.
    for (const auto& file : fs::recursive_directory_iterator(folder, error)) {
        if (file.is_regular_file(error) && !file.is_symlink(error)) bytes += file.file_size(error);
    }
    return bytes;
}

std::string megabytes(std::uintmax_t bytes) {
    char text[32];
    // Decimal megabytes: 26,300,000 bytes gives "26.3 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::vector<CachedRuntime> cached_runtimes() {
    std::vector<CachedRuntime> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime_cache(), error)) {
        const std::string name = entry.path().filename().string();
        // A runtime being made or replaced is a hidden folder beside it.
        if (name.empty() || name[0] == '.' || !entry.is_directory(error)) continue;
        CachedRuntime runtime{name, runtime_note_field(entry.path().string(), "release"), "", 0};
        RuntimeIdentity identity;
        const std::string failed = identify_runtime(entry.path().string(), identity);
        // A runtime that fails to load is still listed, with the reason in place of its versions.
        runtime.versions = failed.empty() ? describe(identity) : "does not load: " + failed;
        runtime.bytes = folder_bytes(entry.path().string());
        found.push_back(runtime);
    }
    std::sort(found.begin(), found.end(), [](const CachedRuntime& a, const CachedRuntime& b) { return a.name < b.name; });
    return found;
}

std::string runtime_listing(const std::vector<CachedRuntime>& runtimes) {
    if (runtimes.empty()) return "no runtime fetched yet (the cache is " + runtime_cache() + ")\n";
    // The widths start at the header words' lengths, name 4 and release 7, so the header always
    // fits.
    std::size_t widths[2] = {4, 7};
    for (const CachedRuntime& runtime : runtimes) {
        widths[0] = std::max(widths[0], runtime.name.size());
        widths[1] = std::max(widths[1], runtime.release.size());
    }
    const auto row = [&](const std::string& name, const std::string& release, const std::string& size, const std::string& versions) {
        // Name and release are padded to their widths plus two; size is right-aligned in nine
        // columns, so "26.3 MB" gets two leading spaces.
        return name + std::string(widths[0] + 2 - name.size(), ' ') + release + std::string(widths[1] + 2 - release.size(), ' ') +
               std::string(size.size() < 9 ? 9 - size.size() : 0, ' ') + size + "  " + versions + "\n";
    };
    std::string text = row("name", "release", "size", "versions");
    for (const CachedRuntime& runtime : runtimes) text += row(runtime.name, runtime.release, megabytes(runtime.bytes), runtime.versions);
    return text + "in " + runtime_cache() + "\n";
}

std::string remove_runtime(const std::string& name) {
    // Checked first, so a name such as .. cannot reach outside the cache.
    if (!valid_runtime_name(name)) return "'" + name + "' is not a runtime's name";
    const std::string place = runtime_cache() + "/" + name;
    std::error_code error;
    if (!fs::is_directory(place, error)) {
        return "no runtime called '" + name + "' in " + runtime_cache() + "; --list-runtimes lists them";
    }
    // Out of its place in one step, so a run never finds half of it.
    PrivateDir going;
    if (std::string failed = going.make(("." + name).c_str(), runtime_cache()); !failed.empty()) return failed;
    // The runtime moves into going, made from a dot-prefixed name, so cached_runtimes skips it
    // from then on.
    fs::rename(place, going.path() + "/" + name, error);
    if (error) return "cannot remove " + place + ": " + error.message();
    return "";
}
