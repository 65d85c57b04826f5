/*
 * Carries out --fetch-runtime. parse_fetch turns the value into a name, a base release and any
 * layers taken from other releases, each checked against the known releases and layers.
 * fetch_runtime then downloads every distinct release once into its own subfolder of a private
 * work folder and ties the base's and each layer's package sets into a StackRecipe. make_stack
 * builds the stack at runtime_cache()/NAME.
 */
#include "fetch.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "archive.h"
#include "cache.h"
#include "children.h"
#include "stack_from_packages.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// What --fetch-runtime asks for: a release, or NAME=BASE,LAYER=RELEASE,...
struct FetchRequest {
    std::string name;
    std::string base;
    std::vector<std::pair<const StackLayer*, std::string>> layers;  // each layer's release
};

std::string parse_fetch(const std::string& value, FetchRequest& request) {
    // Reset first, so a failed parse leaves no layers from an earlier call.
    request = FetchRequest{};
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos) {
        request.name = request.base = value;
        if (!release_known(value)) return "no runtime to fetch called '" + value + "': it knows " + known_releases();
        return "";
    }
    request.name = value.substr(0, equals);
    if (!valid_runtime_name(request.name)) return "'" + request.name + "' is not a runtime's name (letters, digits, '_', '-' and '.')";
    // For 'mix=unstable,sdl3=experimental': the name is mix, the base unstable, and there is one
    // layer, sdl3 from experimental.
    const std::vector<std::string> parts = split_commas(std::string_view(value).substr(equals + 1));
    request.base = parts[0];
    if (!release_known(request.base)) {
        return "mix " + request.name + ": no release called '" + parts[0] + "' to build on: it knows " + known_releases();
    }
    if (parts.size() < 2) return "mix " + request.name + ": name a layer to take from another release (sdl12=RELEASE, sdl2=..., sdl3=...)";
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t at = parts[i].find('=');
        // A part without '=' leaves from empty, which release_known then refuses.
        const std::string layer_name = parts[i].substr(0, at), from = at == std::string::npos ? "" : parts[i].substr(at + 1);
        const StackLayer* layer = stack_layer_named(layer_name);
        if (!layer) return "mix " + request.name + ": no layer called '" + layer_name + "': sdl12, sdl2 or sdl3";
        for (const auto& [given, unused] : request.layers) {
            if (given == layer) return "mix " + request.name + ": layer " + layer_name + " is given twice";
        }
        if (!release_known(from)) {
            return "mix " + request.name + ": no release called '" + from + "' for " + layer_name + ": it knows " + known_releases();
        }
        request.layers.push_back({layer, from});
    }
    return "";
}

}  // namespace

std::string fetch_runtime(const std::string& value, std::string& summary) {
    FetchRequest request;
    if (std::string wrong = parse_fetch(value, request); !wrong.empty()) return wrong;
    const std::string cache = runtime_cache();
    std::error_code error;
    fs::create_directories(cache, error);
    if (error) return "cannot make " + cache + ": " + error.message();

    // The archive's work goes to /tmp; the stack is made beside its place
    // in the cache.
    PrivateDir work;
    if (std::string failed = work.make("keymon-fetch"); !failed.empty()) return failed;
    // Each release the runtime takes a part from, downloaded once.
    std::vector<std::string> releases = {request.base};
    for (const auto& [layer, release] : request.layers) {
        if (std::find(releases.begin(), releases.end(), release) == releases.end()) releases.push_back(release);
    }
    // Held through unique_ptr so each PackageSet keeps its address as the vector grows, because
    // the recipe keeps raw pointers to them.
    std::vector<std::unique_ptr<PackageSet>> sets;
    for (const std::string& release : releases) {
        sets.push_back(std::make_unique<PackageSet>());
        // Each release goes into work/RELEASE, and the first failure ends the fetch before
        // anything reaches the cache.
        if (std::string failed = download_release(release, work.path() + "/" + release, *sets.back()); !failed.empty()) return failed;
    }
    StackRecipe recipe{request.name, sets.front().get(), {}};
    for (const auto& [layer, release] : request.layers) {
        // Every layer's release is in releases, so find gives its index into sets: with releases
        // [unstable, experimental], sdl3=experimental takes sets[1].
        recipe.layers.push_back({layer, sets[std::find(releases.begin(), releases.end(), release) - releases.begin()].get()});
    }
    return make_stack(recipe, work.path(), cache + "/" + request.name, summary);
}
