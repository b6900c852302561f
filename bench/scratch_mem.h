/*
 * Creates the directory before the memory that maps a file inside it, and tears the two down in
 * reverse order.
 */
#pragma once
// A fresh file-mapped memory in its own temporary directory, removed at scope end.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kernel/ace/ace_file_map_mem.h"

struct ScratchMem {
  explicit ScratchMem(uint32_t first_units = 1u << 20) {
    std::string pattern = (std::filesystem::temp_directory_path() / "plbench-XXXXXX").string();
    dir = mkdtemp(pattern.data()) ? pattern : std::string();
    mem = new AceFileMapMem((dir + "/m").c_str(), first_units);
  }
  ~ScratchMem() {
    delete mem;
    // Filesystem errors land in ec; an exception leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchMem(const ScratchMem&) = delete;
  ScratchMem& operator=(const ScratchMem&) = delete;
  std::string dir;
  AceFileMapMem* mem;
};
