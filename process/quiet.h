// Whether a set of processes has nothing in flight: every thread asleep,
// and none woken in between. Messages between them wake the receiver at
// once, so two looks that find every thread asleep and none run between
// them show that, at a moment between the looks, no message was on its way
// from one to another.
#pragma once

#include <sys/types.h>

#include <vector>

// `roots` and every process below them (children, recursively).
std::vector<pid_t> process_tree(const std::vector<pid_t>& roots);
// Two looks at every thread of `processes`; false as soon as one is
// running or runnable, or ran between the looks (a process that has gone
// is left out).
bool processes_quiet(const std::vector<pid_t>& processes);
