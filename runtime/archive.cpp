/*
 * Downloads a release's SDL 1.2 runtime and its whole Depends closure as .deb files from Debian's
 * archive, running apt-get under a private configuration. download_release looks the release up in
 * the fixed table and takes a mirror from the system's apt sources. It then builds apt's folders,
 * sources.list and empty status file under the target folder, and runs apt-get update and a
 * download-only install through PrivateApt. Any failure comes back as one message, with apt's own
 * reason picked out by apt_reason.
 */
#include "archive.h"

#include <glob.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "command.h"
#include "files.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// Each release's SDL 1.2 runtime, as that release installs it: apt brings
// the rest of the stack (SDL2 or sdl2-compat, SDL3, the C library) as its
// Depends. libX11 loads libXcursor by name, which classic's Depends lack.
// Classic SDL 1.2 last shipped in Debian 12.
struct Release {
    const char* name;
    // The Debian suite written into the private sources.list, so two releases may share one:
    // classic and debian12 both take bookworm.
    const char* suite;
    const char* title;
    // Handed to apt-get install as they stand; an entry such as libsdl3-0/experimental asks apt
    // for that package from that suite.
    std::vector<const char*> packages;
    const char* extra_suite = nullptr;  // a suite whose packages are taken only where named
};
const std::array<Release, 6> releases = {{
    {"classic", "bookworm", "Debian 12", {"libsdl1.2debian", "libxcursor1"}},
    {"debian12", "bookworm", "Debian 12", {"libsdl1.2-compat", "libxcursor1"}},
    {"debian13", "trixie", "Debian 13", {"libsdl1.2debian", "libxcursor1"}},
    {"testing", "testing", "Debian testing", {"libsdl1.2debian", "libxcursor1"}},
    {"unstable", "sid", "Debian unstable", {"libsdl1.2debian", "libxcursor1"}},
    {"experimental", "sid", "Debian experimental", {"libsdl1.2debian", "libxcursor1", "libsdl3-0/experimental"}, "experimental"},
}};

// Linear search of the fixed table, nullptr for any unknown name; the pointer is into a static
// array and stays valid.
const Release* release_named(const std::string& name) {
    for (const Release& release : releases) {
        if (name == release.name) return &release;
    }
    return nullptr;
}

// Named as signed-by on every private sources line, and download_release refuses to start without
// it.
constexpr const char* keyring = "/usr/share/keyrings/debian-archive-keyring.gpg";

// apt's own word on why it failed: the line that names the failure, else its last.
std::string apt_reason(const std::string& printed) {
    // The outer loop runs over phrases, so their order sets priority: a 'Failed to fetch' line is
    // returned even when a NO_PUBKEY line comes earlier in the output.
    for (const char* failure : {"Could not connect", "Could not resolve", "Failed to fetch", "Unable to locate", "NO_PUBKEY",
                                "Unable to correct problems", "but it is not installable", "but it is not going to be installed"}) {
        for (std::string_view line : lines_of(printed)) {
            if (line.find(failure) != std::string_view::npos) return std::string(trim(line));
        }
    }
    const std::vector<std::string_view> lines = lines_of(trim(printed));
    return lines.empty() ? "" : std::string(lines.back());
}

// The first Debian mirror the system's apt sources name (not the security
// archive), as one-line entries or deb822 ones.
std::string system_mirror() {
    // The main list is read first, then each glob's matches in glob's sorted order, so the first
    // usable entry in that order wins.
    std::vector<std::string> files = {"/etc/apt/sources.list"};
    glob_t found{};
    for (const char* pattern : {"/etc/apt/sources.list.d/*.list", "/etc/apt/sources.list.d/*.sources"}) {
        if (glob(pattern, 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) files.push_back(found.gl_pathv[i]);
        }
        globfree(&found);
    }
    for (const std::string& file : files) {
        std::string text;
        if (!read_file(file, text)) continue;
        for (std::string_view entry : lines_of(text)) {
            std::string line(entry), uri;
            if (line.rfind("URIs:", 0) == 0) {
                uri = line.substr(5);
            } else if (line.rfind("deb ", 0) == 0) {
                line = line.substr(4);
                if (line.rfind("[", 0) == 0) line = line.substr(line.find(']') + 1);
                uri = line;
            }
            uri = std::string(trim(uri));
            // The URI ends at the first blank or tab: 'MIRROR bookworm main' gives 'MIRROR'.
            uri = uri.substr(0, uri.find_first_of(" \t"));
            // Only http and https URIs count, so file: or cdrom: sources are passed over, and any
            // URI containing security is skipped.
            if (uri.rfind("http", 0) == 0 && uri.find("security") == std::string::npos) return uri;
        }
    }
    return "";
}

// apt with lists, cache and state of its own under `dir`. Its status file
// is empty: it takes nothing as installed, so it resolves a package's
// whole Depends closure from the release alone.
struct PrivateApt {
    std::string dir;
    // SourceParts and both preference settings point at the empty none folder, so the system's
    // extra sources and pinning are never read; state, status, cache and log all sit under dir,
    // locking is off, apt keeps the caller's user for downloads, and translation indexes are
    // skipped.
    std::vector<std::string> options() const {
        return {"-o", "Dir::Etc::SourceList=" + dir + "/sources.list", "-o", "Dir::Etc::SourceParts=" + dir + "/none",
                "-o", "Dir::Etc::Preferences=" + dir + "/none", "-o", "Dir::Etc::PreferencesParts=" + dir + "/none",
                "-o", "Dir::State=" + dir + "/state", "-o", "Dir::State::status=" + dir + "/status",
                "-o", "Dir::Cache=" + dir + "/cache", "-o", "Dir::Log=" + dir + "/log", "-o", "Debug::NoLocking=1",
                "-o", "APT::Sandbox::User=root", "-o", "Acquire::Languages=none", "-q"};
    }
    // The argv is apt-get, the private options, the command, then args; the output lands in
    // printed, with a 600000 ms (ten-minute) limit.
    int run(const std::string& command, std::vector<std::string> args, std::string& printed) const {
        std::vector<std::string> argv = {"apt-get"};
        for (const std::string& option : options()) argv.push_back(option);
        argv.push_back(command);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, printed, milliseconds(600000));
    }
};

// Returns "" on success, else the first folder that could not be made with its reason, or
// write_file's message.
std::string make_folders(const std::string& dir, const std::string& mirror, const Release& release) {
    std::error_code error;
    for (const char* sub : {"none", "state/lists/partial", "cache/archives/partial", "log"}) {
        fs::create_directories(dir + "/" + sub, error);
        if (error) return dir + "/" + sub + ": " + error.message();
    }
    // For debian13: 'deb [signed-by=KEYRING] MIRROR trixie main'; experimental gets a second such
    // line for its extra suite.
    std::string sources = std::string("deb [signed-by=") + keyring + "] " + mirror + " " + release.suite + " main\n";
    if (release.extra_suite) sources += std::string("deb [signed-by=") + keyring + "] " + mirror + " " + release.extra_suite + " main\n";
    // The empty status makes apt take nothing as installed; sources.list is written only if that
    // succeeded.
    std::string made = write_file(dir + "/status", "");
    if (made.empty()) made = write_file(dir + "/sources.list", sources);
    return made;
}

}  // namespace

std::string known_releases() {
    std::string names;
    for (const Release& release : releases) append_item(names, release.name);
    return names;
}

bool release_known(const std::string& name) { return release_named(name) != nullptr; }

std::string download_release(const std::string& name, const std::string& dir, PackageSet& packages) {
    const Release* found = release_named(name);
    if (!found) return "no runtime to fetch called '" + name + "': it knows " + known_releases();
    const Release& release = *found;
    const std::string mirror = system_mirror();
    if (mirror.empty()) return "this system's apt sources name no Debian mirror to fetch from";
    std::error_code error;
    if (!fs::exists(keyring, error)) return std::string("no Debian archive keyring to check signatures with (") + keyring +
                                            "; Debian package debian-archive-keyring)";
    if (std::string failed = make_folders(dir, mirror, release); !failed.empty()) return failed;
    const PrivateApt apt{dir};
    std::string printed;
    if (isatty(2)) std::fprintf(stderr, "keymon-compare: fetching %s (%s) from %s\n", release.name, release.title, mirror.c_str());
    // --error-on=any turns any failed index fetch into a failed update, so a partial update stops
    // here.
    const int updated = apt.run("update", {"--error-on=any"}, printed);
    if (updated == 127) return "apt-get is not installed";
    if (updated != 0) return "Debian's archive cannot be reached at " + mirror + " (apt-get update: " + apt_reason(printed) + ")";
    // --download-only leaves the system untouched, and --no-install-recommends keeps the closure
    // to Depends.
    std::vector<std::string> args = {"--download-only", "--no-install-recommends", "--yes"};
    args.insert(args.end(), release.packages.begin(), release.packages.end());
    printed.clear();
    if (apt.run("install", args, printed) != 0) {
        return std::string("cannot download ") + release.suite + "'s packages (apt-get install: " + apt_reason(printed) + ")";
    }
    return packages_in_folder(dir + "/cache/archives", release.name, release.title, packages);
}
