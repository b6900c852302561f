#pragma once
// This run's own folder under the temporary directory: benchmarks put their files and bases under
// it by a fixed name, and two benchmarks (or two runs of one) at once never share a file. A run
// that removed or rewrote another run's mapped base made that one stop silently mid-run.
//
//   const std::string dir = (bench_dir::run() / "pl_x_bench").string();
//
// Made on first use (a mkdtemp name with the process id), removed with its contents at exit.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench_dir {

class RunDir {
 public:
  RunDir() = default;
  ~RunDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;

  const std::filesystem::path& get() {
    if (path_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() /
                             ("pl_bench_" + std::to_string(getpid()) + "_XXXXXX"))
                                .string();
      if (!mkdtemp(pattern.data())) {
        // Nothing of the run could be written: stop here rather than measure failures.
        std::perror(pattern.c_str());
        std::exit(2);
      }
      path_ = pattern;
    }
    return path_;
  }

 private:
  std::filesystem::path path_;
};

// Constructed before main, so destroyed after every benchmark's function-local statics (the
// bases mapped from the folder) are gone.
inline RunDir run_dir;

inline const std::filesystem::path& run() {
  return run_dir.get();
}

}  // namespace bench_dir
