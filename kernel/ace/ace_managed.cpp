/*
 * Resolves access names to file paths, either from a map of registered pairs or, in pass-through
 * mode, by trying the name itself as a path. Names from templates go through an extra check before
 * they join the common lookup. The free functions work on one process-wide registry, and the first
 * registration through them switches it from trying paths to the map.
 */
#include "kernel/ace/ace_managed.h"

#include <sys/stat.h>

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
    // Only a segment of exactly two dots counts: "a/../b" is refused, while "..a/b" has a first
    // segment of length 3 and passes.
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

const char* AceManagedFiles::get_template_file(const char* access_name, const char** refusal) {
  if (refusal) *refusal = nullptr;
  // Outside pass-through mode the name is only a key of the map, so its spelling is not restricted
  // there.
  if (access_name && *access_name && pass_through_ && !allow_outside_root_ &&
      !stays_inside(access_name)) {
    if (refusal)
      *refusal =
          "a file a template names stays inside the working folder while files are "
          "passed through (no absolute name, no '..')";
    return nullptr;
  }
  return get_file(access_name);
}

const char* AceManagedFiles::get_file(const char* access_name) {
  if (!access_name || !*access_name) return nullptr;
  if (!pass_through_) return map_.get(access_name);
  const char* path = access_name;
  if (root_ && access_name[0] != '/') {
    // Resolved copies stay in the arena until exit, as registered paths do.
    AceAttach scratch;
    // The joined path is attached to the registry's arena because `scratch` ends with this block,
    // while the path is still opened and returned below.
    path = arena_.attach(AceFile::join_path(root_, access_name, &scratch));
  }
  // Opening the file tests existence and read permission in one step; the stream is closed again
  // and only the path is handed out.
  FILE* stream = AceFile::open(path, "r");
  if (!stream) return nullptr;
  // A folder opens too, but is no file to read.
  struct stat st;
  const bool folder = fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
  std::fclose(stream);
  return folder ? nullptr : path;
}

void AceManagedFiles::set_root(const char* root) {
  root_ = root && *root ? arena_.attach(root) : nullptr;
}

int ace_add_managed_file(const char* runtime_path, const char* access_name) {
  AceManagedFiles& registry = AceManagedFiles::instance();
  // The mode ends before the arguments are checked, so a refused pair still leaves later lookups
  // to the map alone.
  registry.end_pass_through();
  return registry.add_file(runtime_path, access_name);
}

const char* ace_get_managed_file(const char* access_name) {
  return AceManagedFiles::instance().get_file(access_name);
}

const char* ace_get_template_managed_file(const char* access_name, const char** refusal) {
  return AceManagedFiles::instance().get_template_file(access_name, refusal);
}
