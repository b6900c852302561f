/*
 * Reads the process's memory figures from the proc file system and converts times to local
 * broken-down time.
 */
#include "kernel/ace/ace_memory.h"

#include <unistd.h>

#include <cstdio>

#include "kernel/ace/ace_attach.h"

int ace_mem_info(int64_t* size, int64_t* resident, int64_t* shared) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(getpid()));
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  long long v[6];
  int n =
      std::fscanf(f, "%lld %lld %lld %lld %lld %lld ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  std::fclose(f);
  // Nothing is stored until all six fields have been read, so a failure leaves the caller's values
  // untouched.
  if (n < 6) return -1;
  // The file counts pages: 250 pages of 4096 bytes become 1024000 bytes.
  int64_t page = sysconf(_SC_PAGESIZE);
  if (size) *size = v[0] * page;
  if (resident) *resident = v[1] * page;
  if (shared) *shared = v[2] * page;
  return 0;
}

int64_t ace_max_working_set() {
  return -1;
}

struct tm* ace_localtime(time_t t, struct tm* result) {
  // `localtime_r` need not read the time zone from the environment itself, so it is set up first.
  tzset();
  return localtime_r(&t, result);
}

struct tm* ace_localtime(time_t t, AceAttach* arena) {
  auto* result = static_cast<struct tm*>(arena->calloc(sizeof(struct tm)));
  return ace_localtime(t, result);
}
