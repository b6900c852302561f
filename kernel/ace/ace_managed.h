#pragma once
// Managed files: resource files given to the library under an access name instead of a path.
// Whoever registers a file (the data manager for the files a load description lists, or a
// script) gives its run-time path and access name; whoever later needs the file asks for the
// access name and gets the path. Until the first registration the registry passes names
// through: a name is then itself a path, returned when such a file can be opened.
//
// A host that asks for a name gets it back when the file opens (a relative one resolved inside
// the configured root, the current directory when none is set). A name the kernel read from a
// template is confined further: absolute names and ".." segments are refused unless
// `set_allow_outside_root(1)` says otherwise, with the reason for the caller's message.
//
// No lock: registrations happen while a description or script is processed, lookups after.

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"

class AceManagedFiles {
 public:
  // The process-wide registry, made on first use. Other objects are independent registries.
  static AceManagedFiles& instance();
  AceManagedFiles() = default;
  AceManagedFiles(const AceManagedFiles&) = delete;
  AceManagedFiles& operator=(const AceManagedFiles&) = delete;

  // Registers `access_name` for `runtime_path`, replacing the path of a known name; the number
  // of names registered, -1 when either is null or empty.
  [[nodiscard]] int add_file(const char* runtime_path, const char* access_name);
  // The registered path of `access_name` (null when unknown); in pass-through mode the name
  // (inside the root, when set and the name is relative) when such a file can be opened (a
  // folder is none). Null for a null or empty name.
  [[nodiscard]] const char* get_file(const char* access_name);
  // As `get_file`, for a name read from a template: in pass-through mode an absolute name or
  // one with a ".." segment is refused (unless allowed), `*refusal` (when given) then saying so.
  [[nodiscard]] const char* get_template_file(const char* access_name, const char** refusal);

  // Pass-through mode ends with the first registration through ace_add_managed_file.
  bool pass_through() const { return pass_through_; }
  void end_pass_through() { pass_through_ = false; }

  // Directory inside which passed-through names are resolved (null: the current directory).
  void set_root(const char* root);
  const char* get_root() const { return root_; }
  // Non-zero: absolute names and ".." segments are passed through as they are.
  void set_allow_outside_root(int allow) { allow_outside_root_ = allow != 0; }

  int count() const { return map_.count; }

 private:
  AceAttach arena_;
  StrAvlTree<const char*> map_{nullptr};
  bool pass_through_ = true;
  bool allow_outside_root_ = false;
  char* root_ = nullptr;
};

// Ends pass-through mode (also when the registration fails) and registers the pair.
[[nodiscard]] int ace_add_managed_file(const char* runtime_path, const char* access_name);
// AceManagedFiles::instance().get_file(access_name).
const char* ace_get_managed_file(const char* access_name);
// AceManagedFiles::instance().get_template_file(access_name, refusal).
const char* ace_get_template_managed_file(const char* access_name, const char** refusal);
