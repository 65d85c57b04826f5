/*
 * Decides whether a set of processes is idle by reading /proc twice. process_tree widens the roots
 * to every descendant through each thread's children list; processes_quiet then takes two
 * snapshots with look, each failing if any thread is not sleeping, and compares every thread's run
 * count between them.
 */
#include "quiet.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"

namespace {

// One thread in one snapshot; runs is the third field of its schedstat, so an unchanged value
// means it was not scheduled between the looks.
struct ThreadLook {
    pid_t tid;
    unsigned long long runs;  // times it was put on a processor
};

// Each thread's look, false if one is not asleep.
bool look(const std::vector<pid_t>& processes, std::vector<ThreadLook>& looks) {
    looks.clear();
    for (pid_t pid : processes) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) continue;  // it has ended
        bool asleep = true;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + entry->d_name;
            std::string stat, schedstat;
            // A thread whose files cannot be read has ended since the listing and is skipped.
            if (!read_file(task + "/stat", stat) || !read_file(task + "/schedstat", schedstat)) continue;
            // The state follows the command's closing parenthesis.
            const std::size_t close = stat.rfind(')');
            // In "12 (sh) S 1 ...", close+1 is the blank and close+2 the state; anything but S, a
            // too-short line included, counts as awake.
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
                asleep = false;
                break;
            }
            unsigned long long on_cpu = 0, waiting = 0, runs = 0;
            if (std::sscanf(schedstat.c_str(), "%llu %llu %llu", &on_cpu, &waiting, &runs) != 3) continue;
            looks.push_back({static_cast<pid_t>(std::atoi(entry->d_name)), runs});
        }
        closedir(dir);
        if (!asleep) return false;
    }
    return true;
}

}  // namespace

std::vector<pid_t> process_tree(const std::vector<pid_t>& roots) {
    std::vector<pid_t> tree = roots;
    // tree grows while it is walked, so each appended child is searched for children of its own in
    // turn.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const std::string tasks = "/proc/" + std::to_string(tree[i]) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) continue;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string children;
            if (!read_file(tasks + "/" + entry->d_name + "/children", children)) continue;
            const char* at = children.c_str();
            char* end = nullptr;
            // strtol returns 0 at the end of the blank-separated list, which ends the loop.
            for (long child; (child = std::strtol(at, &end, 10)) > 0; at = end) tree.push_back(static_cast<pid_t>(child));
        }
        closedir(dir);
    }
    return tree;
}

bool processes_quiet(const std::vector<pid_t>& processes) {
    std::vector<ThreadLook> first, second;
    if (!look(processes, first) || !look(processes, second)) return false;
    for (const ThreadLook& after : second) {
        bool seen = false;
        for (const ThreadLook& before : first) {
            if (after.tid != before.tid) continue;
            if (after.runs != before.runs) return false;
            seen = true;
        }
        // A thread only in the first look (it ended) is not checked, since only the second is
        // walked.
        if (!seen) return false;  // a thread started between the looks
    }
    return true;
}
