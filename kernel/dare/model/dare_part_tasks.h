#pragma once
// The parts of a fixed-form evaluation run side by side: one registered kernel thread per part
// but the last, which runs on the calling thread. Every part's thread registers with the kernel
// for the part's run only, so it gives back its thread-local allocator pools and its time
// analysis timeline when the part ends. (Pooled workers stay registered while idle, which would
// keep the caller's time analysis in thread mode after the first parallel evaluation.)
//
//   std::vector<int> rc;
//   dare_run_part_tasks(parts, [&](int p) { return walk(p); }, &rc);

#include <functional>
#include <vector>

// Runs `work(p)` for every p in [0, n) and returns when all have ended. A part whose thread
// cannot be started runs on the calling thread. `rc` (resized to n) takes each part's answer;
// a part that throws reports the exception and answers -1. 0, or -1 when any part answered
// less than 0.
[[nodiscard]] int dare_run_part_tasks(int n, const std::function<int(int)>& work,
                                      std::vector<int>* rc);
