// --fetch-runtime: a release's whole stack, its packages downloaded from
// Debian's archive and made into a stack in the user's cache.
#pragma once

#include <string>

// Fetches the stack `value` names into runtime_cache()/NAME, replacing
// what was there only once the new one is whole, and says on a terminal
// how far it is. `value`: a release ("unstable"), or a mix,
// NAME=BASE,LAYER=RELEASE,... (LAYER sdl12, sdl2 or sdl3): BASE's stack
// with each LAYER's library from RELEASE's, under the newest C library
// among them. `summary`: what it fetched. "" or what went wrong (nothing
// half made is left in the cache then).
[[nodiscard]] std::string fetch_runtime(const std::string& value, std::string& summary);
