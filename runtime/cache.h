// The user's cache of fetched runtimes (runtime_cache(), which runtime.h
// gives: a runtime is looked up there): what it holds, and taking one out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One fetched runtime in the cache.
struct CachedRuntime {
    std::string name;
    std::string release;   // as fetched: "Debian 13 (trixie)"
    std::string versions;  // what its libraries report, or why they cannot load
    std::uintmax_t bytes = 0;
};
// The fetched runtimes, by name.
std::vector<CachedRuntime> cached_runtimes();
// Them as a table, one line each: name, release, versions, size.
std::string runtime_listing(const std::vector<CachedRuntime>& runtimes);
// Takes runtime `name` out of the cache, whole. "" or what went wrong.
[[nodiscard]] std::string remove_runtime(const std::string& name);

// The bytes of the files under `folder`, links not followed.
std::uintmax_t folder_bytes(const std::string& folder);
// "26.3 MB".
std::string megabytes(std::uintmax_t bytes);
