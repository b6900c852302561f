#pragma once
// The parts of a fixed-form evaluation as tasks on the process's pooled worker threads, so that
// a search does not start one new thread per part and phase. Every task registers with the
// kernel for its run (and so gives back its thread-local allocator pools when it ends).
//
//   std::vector<int> rc;
//   dare_run_part_tasks(parts, [&](int p) { return walk(p); }, &rc);

#include <functional>
#include <vector>

// Runs `work(p)` for every p in [0, n) and returns when all have ended. A part whose worker
// cannot be had runs on the calling thread. `rc` (resized to n) takes each part's answer; a
// part that throws reports the exception and answers -1. 0, or -1 when any part answered less
// than 0.
int dare_run_part_tasks(int n, const std::function<int(int)>& work, std::vector<int>* rc);
