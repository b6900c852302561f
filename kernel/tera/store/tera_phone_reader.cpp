/*
 * Hands out one part of a coded line per call and codes the next source line only when no part is
 * left, so the arena is released just then.
 */
#include "kernel/tera/store/tera_phone_reader.h"

#include <cstring>

int PhoneReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (!rest_) {
    const char* line;
    long long where;
    int rc = lines_->get_line(&line, &id_, &where);
    if (rc <= 0) return rc;
    arena_.release();
    rest_ = transform_->code(line, &arena_);
    if (!rest_) return -1;
  }
  char* part = rest_;
  char* bar = std::strchr(part, '|');
  if (bar) {
    *bar = 0;
    rest_ = bar + 1;
  } else {
    rest_ = nullptr;
  }
  *string = part;
  *id = id_;
  *position = parts_++;
  return 1;
}
