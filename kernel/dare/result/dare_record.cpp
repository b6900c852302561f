#include "kernel/dare/result/dare_record.h"

#include <cstring>

#include "kernel/ace/ace_exception.h"

namespace {

uint8_t checked_fields(int n) {
  if (n < 0 || n > DastRecord::kMaxFields)
    throw AceException("DastRecord", "A record holds 0 to %d fields, not %d",
                       DastRecord::kMaxFields, n);
  return static_cast<uint8_t>(n);
}

unsigned length_of(const char* s) {
  return s ? static_cast<unsigned>(std::strlen(s)) : 0;
}

}  // namespace

DastRecord::DastRecord(int n) : num_strings_(checked_fields(n)) {
  recount();
}

DastRecord::DastRecord(const char* line, char separator, int max_fields) {
  uint8_t max = checked_fields(max_fields);
  if (!line || max == 0) {
    recount();
    return;
  }
  char* copy = arena_.attach(line);
  strings_ = arena_.calloc_array<const char*>(max);
  int n = 0;
  char* p = copy;
  while (n < max) {
    strings_[n++] = p;
    char* end = std::strchr(p, separator);
    if (!end) break;
    *end = '\0';
    p = end + 1;
  }
  num_strings_ = static_cast<uint8_t>(n);
  recount();
}

DastRecord::DastRecord(const char* const* values, int n, bool borrow)
    : num_strings_(checked_fields(n)) {
  if (values && n > 0) {
    // Even a borrowed record has its own pointer array: setters must not write into the
    // caller's array.
    strings_ = arena_.calloc_array<const char*>(n);
    if (borrow) {
      std::memcpy(strings_, values, sizeof(const char*) * static_cast<size_t>(n));
    } else {
      int64_t bytes = 0;
      for (int i = 0; i < n; ++i)
        if (values[i]) bytes += length_of(values[i]) + 1;
      char* block = static_cast<char*>(arena_.alloc(bytes > 0 ? bytes : 1));
      for (int i = 0; i < n; ++i) {
        if (!values[i]) continue;
        size_t len = std::strlen(values[i]);
        std::memcpy(block, values[i], len + 1);
        strings_[i] = block;
        block += len + 1;
      }
    }
  }
  recount();
}

DastRecord::DastRecord(const DastRecord& other)
    : num_strings_(other.num_strings_), quality_(other.quality_), total_len_(other.total_len_) {
  int n = num_strings_;
  if (other.strings_ && n > 0) {
    strings_ = arena_.calloc_array<const char*>(n);
    int64_t bytes = 0;
    for (int i = 0; i < n; ++i)
      if (other.strings_[i]) bytes += length_of(other.strings_[i]) + 1;
    char* block = static_cast<char*>(arena_.alloc(bytes > 0 ? bytes : 1));
    for (int i = 0; i < n; ++i) {
      if (!other.strings_[i]) continue;
      size_t len = std::strlen(other.strings_[i]);
      std::memcpy(block, other.strings_[i], len + 1);
      strings_[i] = block;
      block += len + 1;
    }
  }
  if (other.field_infos_ && n > 0) {
    field_infos_ = arena_.calloc_array<const char*>(n);
    for (int i = 0; i < n; ++i) field_infos_[i] = arena_.attach(other.field_infos_[i]);
  }
  if (other.qualities_ && n > 0) {
    qualities_ = arena_.alloc_array<uint8_t>(n);
    std::memcpy(qualities_, other.qualities_, static_cast<size_t>(n));
  }
  record_info_ = arena_.attach(other.record_info_);
}

// The joined record: every string, one separator between neighbours, and the NUL.
void DastRecord::recount() {
  unsigned total = 1;
  for (int i = 0; i < num_strings_; ++i) total += (strings_ ? length_of(strings_[i]) : 0) + (i > 0);
  total_len_ = total;
}

void DastRecord::ensure_strings() {
  if (!strings_ && num_strings_ > 0) strings_ = arena_.calloc_array<const char*>(num_strings_);
}

const char* DastRecord::get_field(int i) const {
  if (!valid(i) || !strings_) return nullptr;
  return strings_[i] ? strings_[i] : "";
}

int DastRecord::set_string_ref(int i, const char* text) {
  if (!valid(i)) return -1;
  ensure_strings();
  total_len_ = total_len_ - length_of(strings_[i]) + length_of(text);
  strings_[i] = text;
  return 0;
}

int DastRecord::set_string(int i, const char* text) {
  if (!valid(i)) return -1;
  return set_string_ref(i, arena_.attach(text));
}

int DastRecord::set_quality(int q) {
  if (q < 0 || q > 255) return -1;
  quality_ = static_cast<uint8_t>(q);
  return q;
}

int DastRecord::get_field_quality(int i) const {
  if (!valid(i)) return -1;
  return qualities_ ? qualities_[i] : 0;
}

int DastRecord::set_quality(int i, int q) {
  if (!valid(i) || q < 0 || q > 255) return -1;
  if (!qualities_) qualities_ = arena_.calloc_array<uint8_t>(num_strings_);
  qualities_[i] = static_cast<uint8_t>(q);
  return 0;
}

const char* DastRecord::get_field_info(int i) const {
  if (!valid(i)) return nullptr;
  return field_infos_ && field_infos_[i] ? field_infos_[i] : "";
}

int DastRecord::set_field_info(int i, const char* text) {
  if (!valid(i)) return -1;
  if (!field_infos_) field_infos_ = arena_.calloc_array<const char*>(num_strings_);
  field_infos_[i] = arena_.attach(text);
  return 0;
}

int DastRecord::set_record_info(const char* text) {
  record_info_ = arena_.attach(text);
  return 0;
}

int DastRecord::append_record_info(const char* text) {
  if (!text || !*text) return 0;
  if (!has_record_info()) return set_record_info(text);
  size_t a = std::strlen(record_info_), b = std::strlen(text);
  char* joined = static_cast<char*>(arena_.alloc(static_cast<int64_t>(a + b + 2)));
  std::memcpy(joined, record_info_, a);
  joined[a] = ' ';
  std::memcpy(joined + a + 1, text, b + 1);
  record_info_ = joined;
  return 0;
}

int DastRecord::drop_head() {
  if (num_strings_ == 0) return -1;
  size_t rest = static_cast<size_t>(num_strings_ - 1);
  if (strings_) std::memmove(strings_, strings_ + 1, rest * sizeof(*strings_));
  if (field_infos_) std::memmove(field_infos_, field_infos_ + 1, rest * sizeof(*field_infos_));
  if (qualities_) std::memmove(qualities_, qualities_ + 1, rest);
  --num_strings_;
  recount();
  return 0;
}

int DastRecord::drop_tail() {
  if (num_strings_ == 0) return -1;
  --num_strings_;
  recount();
  return 0;
}

char* DastRecord::get_full_string(char separator, AceAttach* arena) const {
  if (!arena) return nullptr;
  // Sized from the strings as they are now: a borrowed string may have changed since it was
  // stored.
  int64_t size = 1;
  for (int i = 0; i < num_strings_; ++i) size += (strings_ ? length_of(strings_[i]) : 0) + (i > 0);
  char* out = static_cast<char*>(arena->alloc(size));
  char* p = out;
  for (int i = 0; i < num_strings_; ++i) {
    if (i > 0) *p++ = separator;
    if (strings_ && strings_[i]) {
      size_t len = std::strlen(strings_[i]);
      std::memcpy(p, strings_[i], len);
      p += len;
    }
  }
  *p = '\0';
  return out;
}
