// Writes the data set of the host_search example: seeded person records from the installed word
// lists, built into a base with EDIT fields, the session template "default" and the load
// description "people.ldb", all in one directory.
//
//   host_search_data <dir> [records]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/record_base.h"
#include "bench/record_file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: host_search_data <dir> [records]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const size_t records = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  const std::string build = dir + "/build";
  std::error_code ec;
  std::filesystem::create_directories(build, ec);
  if (ec || !record_file::write(build + "/records.txt", records)) {
    std::fprintf(stderr, "cannot write the records into %s\n", build.c_str());
    return 1;
  }
  if (!record_base::build_records(build, build + "/records.txt")) {
    std::fprintf(stderr, "the base does not build\n");
    return 1;
  }
  if (!record_base::write_load_set(build, dir)) {
    std::fprintf(stderr, "cannot write the data set into %s\n", dir.c_str());
    return 1;
  }
  std::printf("data set of %zu records in %s\n", records, dir.c_str());
  return 0;
}
