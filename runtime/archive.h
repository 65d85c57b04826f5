// Where a release's packages come from: Debian's archive, reached with apt
// itself (signatures checked) under a private configuration, with nothing
// installed. It hands over a folder of .deb files and cares about nothing
// after that.
#pragma once

#include <string>

#include "stack_from_packages.h"

// The releases it knows, joined: "classic, debian12, debian13, testing, unstable, experimental".
std::string known_releases();
// Whether it knows release `name`.
bool release_known(const std::string& name);

// Downloads the SDL 1.2 runtime that release `name` installs, with the
// whole closure of its Depends, into `dir` (apt's own folders under it),
// and names the packages it got in `packages`. Says on a terminal how far
// it is. "" or what went wrong.
[[nodiscard]] std::string download_release(const std::string& name, const std::string& dir, PackageSet& packages);
