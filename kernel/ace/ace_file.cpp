#include "kernel/ace/ace_file.h"

#include <cstring>

const char* AceFile::get_filename(const char* path) {
  if (!path) return nullptr;
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
