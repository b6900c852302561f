#pragma once
// Process memory figures, recorded by the time analysis and reported by script commands, and
// the conversion of a time to local broken-down time.

#include <cstdint>
#include <ctime>

class AceAttach;

// Program size, resident size and shared size in bytes, each stored where its pointer is not
// null. 0, or -1 with nothing stored when the process memory status cannot be read.
[[nodiscard]] int ace_mem_info(int64_t* size, int64_t* resident, int64_t* shared);
// Not available here: -1.
[[nodiscard]] int64_t ace_max_working_set();
// Local broken-down time of `t`, after the time zone was set from the environment.
struct tm* ace_localtime(time_t t, struct tm* result);
// The same into a record allocated in `arena`.
struct tm* ace_localtime(time_t t, AceAttach* arena);
