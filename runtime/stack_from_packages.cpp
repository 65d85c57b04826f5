/*
 * Builds a runtime's stack folder from Debian package files. packages_in_folder collects one
 * release's .deb files. unpack_release extracts a set with dpkg-deb on a few threads and records
 * its package list, its C library's version and the names of that library's own files. make_stack
 * gathers the base release's stack, lays each mixed-in SDL layer over it and puts the newest C
 * library among the parts beneath it all. It then writes notes, checks what the libraries report,
 * and only after that swaps the result into place.
 */
#include "stack_from_packages.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cache.h"
#include "children.h"
#include "command.h"
#include "files.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// "name version" of a package file saved as NAME_VERSION_ARCH.deb.
std::pair<std::string, std::string> package_of(const fs::path& deb) {
    // The stem drops ".deb", and an epoch saved as "%3a" becomes a colon again, so
    // foo_1%3a2.0-1_amd64.deb gives foo and 1:2.0-1.
    std::string base = deb.stem().string();
    for (std::size_t at; (at = base.find("%3a")) != std::string::npos;) base.replace(at, 3, ":");
    const std::size_t first = base.find('_'), last = base.rfind('_');
    // With fewer than two underscores the whole stem is the name and the version is empty.
    if (first == std::string::npos || last == first) return {base, ""};
    return {base.substr(0, first), base.substr(first + 1, last - first - 1)};
}

// The first line of what a failed command printed.
std::string first_line(const std::string& printed) {
    const std::vector<std::string_view> lines = lines_of(trim(printed));
    return lines.empty() ? "" : std::string(trim(lines.front()));
}

// Unpacks every package file into `tree`, a few at once.
std::string unpack_all(const std::vector<std::string>& debs, const std::string& tree) {
    // Each worker claims the next index from the shared counter, so every file is unpacked by
    // exactly one thread. The mutex guards only the failure text, which keeps the first failure
    // while the other workers go on with the rest.
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::string failure;
    const auto work = [&] {
        for (std::size_t i; (i = next++) < debs.size();) {
            std::string printed;
            if (run_command({"dpkg-deb", "-x", debs[i], tree}, printed, milliseconds(300000)) != 0) {
                const std::lock_guard<std::mutex> held(lock);
                if (failure.empty()) failure = "cannot unpack " + fs::path(debs[i]).filename().string() + " (" + first_line(printed) + ")";
            }
        }
    };
    std::vector<std::thread> workers;
    // Two to four threads: a machine reporting 8 gets 4, and one reporting 0 (unknown) gets 2.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return failure;
}

// One release's packages, unpacked.
struct ReleaseTree {
    const PackageSet* packages = nullptr;
    std::string tree;      // the packages unpacked
    std::string listed;    // "libc6 2.43-1, libsdl1.2debian 1.2.78-1, ..."
    std::vector<std::string> libc_files;  // the names of the C library's own files
    // Compared across the parts of a mix to find the newest; 0 means no libc6 was found.
    unsigned glibc = 0;    // its C library's version, as 2 * 1000 + 43
};

std::string unpack_release(const PackageSet& packages, const std::string& tree, ReleaseTree& unpacked) {
    // Reset first, so nothing from an earlier release survives a failure.
    unpacked = ReleaseTree{&packages, tree, "", {}, 0};
    std::error_code error;
    fs::create_directories(tree, error);
    if (error) return tree + ": " + error.message();
    // Progress goes to stderr only when stderr is a terminal.
    if (isatty(2)) std::fprintf(stderr, "keymon-compare: unpacking %zu packages of %s\n", packages.debs.size(), packages.name.c_str());
    if (std::string failed = unpack_all(packages.debs, tree); !failed.empty()) return failed;
    for (const std::string& deb : packages.debs) {
        const auto [package, version] = package_of(deb);
        append_item(unpacked.listed, package + " " + version);
        if (package != "libc6") continue;
        unsigned major = 0, minor = 0;
        // A version such as 2.43-1 scans as 2 and 43, giving 2043. One that does not begin with
        // digits leaves 0, and the release is then refused below as holding no C library.
        std::sscanf(version.c_str(), "%u.%u", &major, &minor);
        unpacked.glibc = major * 1000 + minor;
        std::string printed;
        // The last space-separated field of each listed line is the path. Names holding ".so" are
        // kept, so make_stack knows which of the stack's files belong to the C library.
        run_command({"dpkg-deb", "-c", deb}, printed, milliseconds(60000));
        for (std::string_view line : lines_of(printed)) {
            const std::string name = fs::path(std::string(line.substr(line.rfind(' ') + 1))).filename().string();
            if (name.find(".so") != std::string::npos) unpacked.libc_files.push_back(name);
        }
    }
    if (unpacked.glibc == 0) return packages.name + "'s packages hold no C library (libc6)";
    return "";
}

}  // namespace

std::string packages_in_folder(const std::string& folder, const std::string& name, const std::string& title,
                               PackageSet& packages) {
    packages = PackageSet{name, title, {}};
    std::error_code error;
    // If the folder cannot be read, the loop does not run and the error is reported after it.
    for (const auto& deb : fs::directory_iterator(folder, error)) {
        if (deb.path().extension() == ".deb") packages.debs.push_back(deb.path().string());
    }
    if (error) return folder + ": " + error.message();
    // Sorted because the directory's order is unspecified, so the package list comes out the same
    // on each run.
    std::sort(packages.debs.begin(), packages.debs.end());
    if (packages.debs.empty()) return folder + " holds no package (.deb) of " + name;
    return "";
}

const StackLayer* stack_layer_named(std::string_view name) {
    for (const StackLayer& layer : stack_layers) {
        if (name == layer.name) return &layer;
    }
    return nullptr;
}

// Returns the first problem in the order of layers_taken: a classic runtime takes no layer but
// sdl12, and sdl3 needs sdl2-compat.
std::string mix_problem(const RuntimeIdentity& identity, const std::vector<std::string>& layers_taken) {
    for (const std::string& layer : layers_taken) {
        if (identity.kind == RuntimeKind::classic && layer != "sdl12") {
            return std::string("classic SDL 1.2 loads no ") + (layer == "sdl2" ? "SDL2" : "SDL3");
        }
        if (layer == "sdl3" && !identity.sdl2_compat) return "SDL3 is loaded by sdl2-compat alone, and its SDL2 is SDL2 " + identity.sdl2 + " itself";
    }
    return "";
}

std::string make_stack(const StackRecipe& recipe, const std::string& work, const std::string& place, std::string& summary) {
    const std::string& name = recipe.name;
    const fs::path parent = fs::path(place).parent_path();
    // Made beside its place and put there whole.
    PrivateDir made;
    // Made in place's parent, so the renames below stay within one folder.
    if (std::string failed = made.make(("." + name).c_str(), parent.string()); !failed.empty()) return failed;
    // Each set of packages the stack takes a part from, unpacked once.
    std::vector<const PackageSet*> parts = {recipe.base};
    // Sets are compared by pointer, so a release that gives two layers is unpacked once, and so is
    // the base.
    for (const auto& [layer, packages] : recipe.layers) {
        if (std::find(parts.begin(), parts.end(), packages) == parts.end()) parts.push_back(packages);
    }
    std::vector<ReleaseTree> trees(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (std::string failed = unpack_release(*parts[i], work + "/" + parts[i]->name + "/tree", trees[i]); !failed.empty()) return failed;
    }
    const auto tree_of = [&](const PackageSet* packages) -> const ReleaseTree& {
        // Every layer's set was put in parts above, so the find always succeeds.
        return trees[std::find(parts.begin(), parts.end(), packages) - parts.begin()];
    };

    const ReleaseTree& base = trees.front();
    if (std::string failed = gather_stack(base.tree, made.path()); !failed.empty()) return name + ": " + failed;
    std::string title = recipe.base->title, layer_note;
    if (!recipe.layers.empty()) {
        // A mix runs under the newest C library among its parts: the older
        // parts run on it, the newer ones need it.
        const ReleaseTree* newest = &base;
        for (const ReleaseTree& tree : trees) {
            // Strictly greater, so on a tie the base keeps its C library; with the base at 2036
            // and a layer at 2043, the layer's C library is used.
            if (tree.glibc > newest->glibc) newest = &tree;
        }
        for (const auto& [layer, packages] : recipe.layers) {
            const ReleaseTree& from = tree_of(packages);
            // Checked before copying, so the message names the release and the layer.
            if (find_in_tree(from.tree, layer->soname).empty()) {
                return "mix " + name + " cannot work: " + packages->name + "'s stack has no " + layer->name + " layer (" + layer->soname + ")";
            }
            // The layer's library replaces the base's copy. What it needs comes from its own
            // release only where the stack lacks that name.
            if (std::string failed = add_to_stack(from.tree, made.path(), layer->soname); !failed.empty()) return "mix " + name + ": " + failed;
            title += std::string(", ") + layer->name + " from " + packages->title;
            append_item(layer_note, std::string(layer->name) + "=" + packages->name);
        }
        if (newest != &base) {
            std::error_code error;
            for (const std::string& file : newest->libc_files) {
                // Only C library files the stack already holds are replaced, plus the loader;
                // files the base never gathered stay out.
                if (!fs::exists(made.path() + "/" + file, error) && file != loader_name()) continue;
                if (std::string failed = add_to_stack(newest->tree, made.path(), file); !failed.empty()) return "mix " + name + ": " + failed;
            }
            // The gconv modules come from the same release as the C library that now runs.
            if (std::string failed = copy_gconv(newest->tree, made.path()); !failed.empty()) return failed;
        }
    }
    std::string listed;
    for (const ReleaseTree& tree : trees) append_item(listed, tree.packages->name + ": " + tree.listed, "; ");
    if (std::string written = write_file(made.path() + "/keymon-runtime.txt", "release: " + title + "\nbase: " + recipe.base->name +
                                                                                  "\nlayers: " + layer_note + "\npackages: " + listed + "\n");
        !written.empty()) {
        return written;
    }
    RuntimeIdentity identity;
    // The finished folder is checked by what its own libraries report, and a mix that fails is
    // said to be unable to work.
    if (std::string failed = identify_runtime(made.path(), identity); !failed.empty()) {
        return (recipe.layers.empty() ? name + ": " : "mix " + name + " cannot work: ") + failed;
    }
    std::vector<std::string> taken;
    for (const auto& [layer, packages] : recipe.layers) taken.push_back(layer->name);
    // Judged by what the libraries reported, not by what the recipe asked for.
    if (std::string problem = mix_problem(identity, taken); !problem.empty()) return "mix " + name + " cannot work: " + problem;
    // The old one goes only once the new one is in its place.
    const std::string old = made.path() + ".old";
    std::error_code error;
    // The previous runtime is moved aside, not deleted, so it can be put back if the next rename
    // fails.
    if (fs::exists(place, error)) fs::rename(place, old, error);
    if (error) return "cannot replace " + place + ": " + error.message();
    fs::rename(made.path(), place, error);
    if (error) {
        // When place held a runtime, it is moved back, so place is not left without one.
        fs::rename(old, place, error);
        return "cannot put the runtime in " + place;
    }
    // made is released only after it has become place; the old runtime is removed last.
    made.release();
    fs::remove_all(old, error);
    summary = name + ": " + describe_whole(identity) + ", " + megabytes(folder_bytes(place)) + ", in " + place;
    return "";
}
