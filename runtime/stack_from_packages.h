// Making a runtime's whole stack from packages, wherever they came from (a
// folder of .deb files): unpacked, with only what a keymon run can load
// kept, mixed across releases where asked, identified, and put in its
// place whole.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime.h"
#include "stack.h"

// One release's packages: its SDL 1.2 runtime and everything that depends on.
struct PackageSet {
    std::string name;   // how a mix and the stack's notes name it: "unstable"
    std::string title;  // "Debian unstable"
    std::vector<std::string> debs;  // the package files
};
// The .deb files of `folder`, in order of their names, as release `name`'s
// packages. "" or what is wrong (there are none).
[[nodiscard]] std::string packages_in_folder(const std::string& folder, const std::string& name, const std::string& title,
                                             PackageSet& packages);

// The layers a mix may take from another release, by the library each is.
struct StackLayer {
    const char* name;
    const char* soname;
};
inline constexpr StackLayer stack_layers[] = {{"sdl12", sdl12_soname}, {"sdl2", sdl2_soname}, {"sdl3", sdl3_soname}};
// nullptr if there is no layer of that name.
const StackLayer* stack_layer_named(std::string_view name);

// A stack to make: a release's packages, and each layer a mix takes from
// another's.
struct StackRecipe {
    std::string name;  // the runtime's
    const PackageSet* base = nullptr;
    std::vector<std::pair<const StackLayer*, const PackageSet*>> layers;
};

// Makes the stack `recipe` names into folder `place`: each set of packages
// unpacked under `work`, the base's stack gathered, each layer put in from
// its own release, and the newest C library among them under all of it;
// notes beside it, and what its libraries report checked. Made in a hidden
// folder beside `place`, which it replaces only once it is whole.
// `summary`: what it made. "" or what went wrong (nothing half made is
// left in `place` then).
[[nodiscard]] std::string make_stack(const StackRecipe& recipe, const std::string& work, const std::string& place,
                                     std::string& summary);

// Why a mix that took `layers_taken` ("sdl2", ...) from other releases
// cannot work, given what its libraries report: "" if it can.
std::string mix_problem(const RuntimeIdentity& identity, const std::vector<std::string>& layers_taken);
