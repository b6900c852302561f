#include "kernel/ace/ace_managed.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_file.h"

namespace {

// True when `name` names a file inside the directory it is resolved in: not absolute and
// without a ".." segment.
bool stays_inside(const char* name) {
  if (name[0] == '/') return false;
  for (const char* p = name; *p;) {
    const char* end = std::strchr(p, '/');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

}  // namespace

AceManagedFiles& AceManagedFiles::instance() {
  static AceManagedFiles* registry = new AceManagedFiles();  // lives until exit
  return *registry;
}

int AceManagedFiles::add_file(const char* runtime_path, const char* access_name) {
  if (!runtime_path || !*runtime_path || !access_name || !*access_name) return -1;
  map_.insert(access_name)->value = arena_.attach(runtime_path);
  return map_.count;
}

const char* AceManagedFiles::get_file(const char* access_name) {
  if (!access_name || !*access_name) return nullptr;
  if (!pass_through_) return map_.get(access_name);
  if (!allow_outside_root_ && !stays_inside(access_name)) return nullptr;
  const char* path = access_name;
  if (root_ && access_name[0] != '/') {
    // Resolved copies stay in the arena until exit, as registered paths do.
    AceAttach scratch;
    path = arena_.attach(AceFile::join_path(root_, access_name, &scratch));
  }
  FILE* stream = AceFile::open(path, "r");
  if (!stream) return nullptr;
  std::fclose(stream);
  return path;
}

void AceManagedFiles::set_root(const char* root) {
  root_ = root && *root ? arena_.attach(root) : nullptr;
}

int ace_add_managed_file(const char* runtime_path, const char* access_name) {
  AceManagedFiles& registry = AceManagedFiles::instance();
  registry.end_pass_through();
  return registry.add_file(runtime_path, access_name);
}

const char* ace_get_managed_file(const char* access_name) {
  return AceManagedFiles::instance().get_file(access_name);
}
