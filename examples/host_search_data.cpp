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

namespace {

bool write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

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
  // The base and the access files under the names the description gives them.
  std::string ldb = "main_pld\tpeople.pld\nmain_plfs";
  std::filesystem::copy_file(build + "/base.bin", dir + "/people.pld",
                             std::filesystem::copy_options::overwrite_existing, ec);
  for (const char* field : record_file::kNames) {
    const std::string from = build + "/" + field + ".acc";
    if (!std::filesystem::exists(from)) continue;
    const std::string to = std::string("people.") + field + ".tera.bin";
    std::filesystem::copy_file(from, dir + "/" + to,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ldb += "\t" + to;
  }
  ldb += "\nses\tdefault.ses\n";
  if (ec || !write(dir + "/default.ses", record_base::kSessionTemplate) ||
      !write(dir + "/people.ldb", ldb)) {
    std::fprintf(stderr, "cannot write the data set into %s\n", dir.c_str());
    return 1;
  }
  std::printf("data set of %zu records in %s\n", records, dir.c_str());
  return 0;
}
