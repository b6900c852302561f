#include "kernel/ace/ace_error.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

int ace_error_msg(const char* file, int line, const char* text, int code) {
  AceReporter::use_default()->printf("%s:%d: ERROR in %s, error code %d\n",
                                     AceFile::get_filename(file ? file : ""), line,
                                     text ? text : "", code);
  return 0;
}

void* ace_error(const char* file, int line, const char* text, int code, int, void* value) {
  ace_error_msg(file, line, text, code);
  return value;
}

int ace_error(const char* file, int line, const char* text, int code, int, int value) {
  ace_error_msg(file, line, text, code);
  return value;
}

unsigned int ace_error(const char* file, int line, const char* text, int code, int,
                       unsigned int value) {
  ace_error_msg(file, line, text, code);
  return value;
}

int ace_report(const char* file, int line, const char* text, int code) {
  AceReporter::use_default()->ev_wprintf("%s:%d: WARNING in %s, error code %d\n",
                                         file ? file : "", line, text ? text : "", code);
  return 0;
}

char* ace_strerror(int errnum, char* buffer, unsigned long size) {
  if (!buffer || size == 0) return buffer;
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, size);
  if (!text || !*text) {
    std::snprintf(buffer, size, "Error retrieving description for error %d", errnum);
  } else if (text != buffer) {
    std::snprintf(buffer, size, "%s", text);
  }
  return buffer;
}
