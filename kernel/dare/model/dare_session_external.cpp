#include "kernel/dare/model/dare_session_external.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "kernel/ace/ace_file.h"

DareSessionExternal::~DareSessionExternal() {
  objects_.remove([](const char*, ExternalObj* entry) {
    delete entry;
    return 0;
  });
}

int DareSessionExternal::unref() {
  int left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// A plain search: the tree's own lookups move its cursor, and readers may run concurrently.
const DareSessionExternal::ExternalObj* DareSessionExternal::find(const char* name) const {
  if (!name) return nullptr;
  auto* node =
      StrAvlTree<ExternalObj*>::Node::search(objects_.root, name, &StrAvlTree<ExternalObj*>::cmp);
  return node ? node->value : nullptr;
}

int DareSessionExternal::add(const char* name, const char* path) {
  if (!name || !path) return -1;
  if (find(name)) return -1;
  // Only regular files: a directory gives nothing to read and a pipe could block the load.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return -1;
  const char* class_name = nullptr;
  std::unique_ptr<AceWrap> object;
  {
    AceFile file;
    if (file.prep(path, nullptr) < 0) return -1;
    // Reads the stamp and offers the file to every registered class; a reader that fails
    // leaves no object behind.
    object = AceWrap::factory_owned(&file, &class_name);
  }
  if (!object || !class_name) return -1;
  auto entry = std::make_unique<ExternalObj>(ExternalObj{std::move(object), class_name});
  auto* node = objects_.insert(name);
  if (!node) return -1;
  node->value = entry.release();
  return 0;
}

AceWrap* DareSessionExternal::get(const char* name, const char* class_name) const {
  const ExternalObj* entry = find(name);
  if (!entry || !class_name || std::strcmp(entry->class_name, class_name) != 0) return nullptr;
  return entry->object.get();
}

const char* DareSessionExternal::get_class_name(const char* name) const {
  const ExternalObj* entry = find(name);
  return entry ? entry->class_name : nullptr;
}
