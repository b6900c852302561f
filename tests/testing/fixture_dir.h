#pragma once
// The "data" folder beside a test's source file, given the test's __FILE__.

#include <filesystem>
#include <system_error>

// The compiler may name the source relative to the build folder, so the folders above the test
// program are tried in turn.
inline std::filesystem::path fixture_dir(const char* source_file) {
  std::filesystem::path source(source_file);
  if (source.is_absolute()) return source.parent_path() / "data";
  std::error_code ec;
  for (auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
       !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
    if (std::filesystem::exists(dir / source)) return (dir / source).parent_path() / "data";
  return source.parent_path() / "data";
}
