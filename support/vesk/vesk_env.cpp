/*
 * Reads and changes environment variables, with results copied into the caller's arena. A value
 * can also come from a file that a companion variable names, in which case the content is gathered
 * completely before anything is attached, so a failed read hands out nothing.
 */
#include "support/vesk/vesk_env.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "support/vesk/vesk_file.h"

char* vesk_getenv(const char* name, AceAttach* arena) {
  if (!name || !arena) return nullptr;
  return arena->attach(std::getenv(name));
}

char* vesk_fileenv(const char* name, AceAttach* arena) {
  if (!name || !arena) return nullptr;
  std::string companion = std::string(name) + "_FILE";
  const char* value = std::getenv(name);
  const char* file = std::getenv(companion.c_str());
  // Tested for being set, not for content: X="" together with X_FILE="" already throws.
  if (value && file) {
    throw AceException("Cannot read environment variable",
                       "Both %s and %s are set (but are exclusive)", name, companion.c_str());
  }
  // An empty companion counts as no file; the value is null then, as both being set was ruled out
  // above.
  if (!file || !*file) return arena->attach(value);
  if (!VeskFile::file_exists(file)) {
    throw AceException("File does not exist", "File referenced by %s does not exist",
                       companion.c_str());
  }
  FILE* stream = std::fopen(file, "rbe");
  std::string content;
  bool failed = !stream;
  if (stream) {
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stream)) > 0) content.append(block, n);
    // fread returns 0 at the end and on an error alike. Without this test a partly read file would
    // pass as complete; a directory, for one, can be opened but fails here.
    failed = std::ferror(stream) != 0;
    std::fclose(stream);
  }
  if (failed) {
    throw AceException("File cannot be opened", "File referenced by %s could not be opened",
                       companion.c_str());
  }
  return arena->attach(content.data(), static_cast<int64_t>(content.size()));
}

int vesk_setenv(const char* name, const char* value, int overwrite) {
  return setenv(name, value, overwrite);
}

int vesk_usetenv(const char* name) {
  return unsetenv(name);
}
