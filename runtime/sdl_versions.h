// Facts of the SDL libraries a runtime is made of, shared by keymon-compare
// and its probe (which links the C library alone and is built in the
// compiler's own default language: nothing here needs more).
#pragma once

// The SDL libraries, by the names their loaders ask for.
constexpr const char* sdl12_soname = "libSDL-1.2.so.0";
constexpr const char* sdl2_soname = "libSDL2-2.0.so.0";
constexpr const char* sdl3_soname = "libSDL3.so.0";

// Classic SDL 1.2 ended at 1.2.15; the SDL2-based runtime numbers its
// releases from 1.2.50 on.
constexpr unsigned first_sdl2_based_patch = 50;
