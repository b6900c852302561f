/*
 * Makes the directory with mkdtemp, throwing on failure; the destructor's error code keeps a
 * failed removal from throwing.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pltest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
