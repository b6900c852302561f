#pragma once
// The directories and the Java class path a scripting holder derives from the library's path
// (hidden; header only, so that tests check them without starting an engine). Layout: the
// library in <root>/<upper>/<dir>/, the archives in <upper>/lib, the resources in
// <root>/resources, the Tcl auto path <root>/interface/tpi, the face's archive in
// <root>/interface/jpi/jpi.jar.

#include <sys/stat.h>

#include <string>

#pragma GCC visibility push(default)
#include "kernel/ace/ace_attach.h"
#include "support/vesk/vesk_file.h"
#pragma GCC visibility pop

struct PlScriptPaths {
  std::string upper, root, resources, auto_path, lib, class_path;
};

// The text before the last '/', "" when there is none.
inline std::string pl_dir_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline std::string pl_join(const std::string& a, const std::string& b) {
  return a + "/" + b;
}

// Below a derived directory; "" below none, so that a library path without directories names
// no directory at the file system's root.
inline std::string pl_below(const std::string& dir, const std::string& part) {
  return dir.empty() ? std::string() : pl_join(dir, part);
}

inline PlScriptPaths pl_script_paths(const char* library_path, const char* data_dir,
                                     const char* const* files, int count, const char* const* extra,
                                     int extra_count, const char* extra_entry) {
  PlScriptPaths p;
  p.upper = pl_dir_part(pl_dir_part(library_path ? library_path : ""));
  p.root = pl_dir_part(p.upper);
  p.resources = pl_below(p.root, "resources");
  p.auto_path = pl_below(pl_below(p.root, "interface"), "tpi");
  p.lib = pl_below(p.upper, "lib");
  const std::string data = data_dir ? data_dir : "";
  auto add = [&](const std::string& entry) {
    if (!p.class_path.empty()) p.class_path += ':';
    p.class_path += entry;
  };
  for (int i = 0; files && i < count; ++i)
    if (files[i]) add(pl_join(data, files[i]));
  if (extra_entry && *extra_entry) add(extra_entry);
  for (int i = 0; extra && i < extra_count; ++i)
    if (extra[i]) add(pl_join(data, extra[i]));
  AceAttach arena;
  char** jars = nullptr;
  const int n = p.lib.empty() ? 0 : VeskFile::list_directory(p.lib.c_str(), "*.jar", &jars, &arena);
  for (int i = 0; i < n; ++i) add(pl_join(p.lib, jars[i]));
  const std::string jpi = pl_below(pl_below(pl_below(p.root, "interface"), "jpi"), "jpi.jar");
  struct stat st;
  if (!jpi.empty() && stat(jpi.c_str(), &st) == 0) add(jpi);
  return p;
}
