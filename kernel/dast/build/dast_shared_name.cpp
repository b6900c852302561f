/*
 * Checks a name by its path text alone, first for ".." parts and then against the access
 * directory.
 */
#include "kernel/dast/build/dast_shared_name.h"

#include <filesystem>
#include <system_error>

const char* dast_shared_name_refusal(const char* access_dir, const char* name) {
  namespace fs = std::filesystem;
  const fs::path path(name ? name : "");
  for (const fs::path& part : path)
    if (part == "..") return "A shared-memory name may not climb with \"..\":";
  if (!access_dir || !*access_dir) return nullptr;
  std::error_code ec;
  const fs::path inside = fs::absolute(fs::path(access_dir), ec).lexically_normal();
  const fs::path relative = fs::absolute(path, ec).lexically_normal().lexically_relative(inside);
  // For "/data", the name "/data/x/seg" gives "x/seg" and passes, while "/tmp/seg" gives
  // "../tmp/seg" and is refused.
  if (ec || relative.empty() || *relative.begin() == "..")
    return "A shared-memory name outside the base's access directory:";
  return nullptr;
}
