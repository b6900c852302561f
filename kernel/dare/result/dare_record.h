#pragma once
// One record of a session result: its field strings, per-field infos and qualities, a record
// info and an overall quality, all in the record's own arena, so a record is copied, moved
// between results and freed as one piece.
//
// `total_len` is the size of the joined record (`get_full_string` plus its NUL), kept up to date
// by every setter, so a caller sizes the joined text without walking the fields.
//
//   DastRecord record("main|12|berlin", '|', 3);
//   record.set_quality(230);
//   record.set_string(1, "14");            // copied into the record's arena
//   char* line = record.get_full_string(',', &arena);  // "main,14,berlin"

#include <cstdint>

#include "kernel/ace/ace_attach.h"

// Nothing throws but allocation; failures come back by value.
class DastRecord {
 public:
  // Records have at most this many fields (the count is one byte).
  static constexpr int kMaxFields = 255;

  // `n` fields without strings, infos or qualities. Throws AceException for n outside 0..255.
  explicit DastRecord(int n);
  // The line copied and split at `separator` into at most `max_fields` strings; text after the
  // last kept string is dropped. Throws for max_fields outside 0..255.
  DastRecord(const char* line, char separator, int max_fields);
  // `n` fields from `values` (null entries stay missing). With `borrow` the strings are used in
  // place and must outlive the record; otherwise they are copied. Throws for n outside 0..255.
  DastRecord(const char* const* values, int n, bool borrow);
  // Deep copy.
  DastRecord(const DastRecord& other);
  DastRecord& operator=(const DastRecord&) = delete;
  ~DastRecord() = default;

  int get_num_fields() const { return num_strings_; }
  // Whether any string, field quality or field info was ever stored.
  bool has_strings() const { return strings_ != nullptr; }
  bool has_qualities() const { return qualities_ != nullptr; }
  bool has_field_infos() const { return field_infos_ != nullptr; }
  // The string and quality arrays themselves (null when none was stored), for readers that keep
  // them while the record stays as it is.
  const char* const* strings() const { return strings_; }
  const uint8_t* qualities() const { return qualities_; }
  // Null for a bad index or a record without strings, "" for a missing string.
  [[nodiscard]] const char* get_field(int i) const;
  const char* operator[](int i) const { return get_field(i); }
  // Stores a copy of `text` (null makes the string missing); -1 for a bad index.
  [[nodiscard]] int set_string(int i, const char* text);
  // Stores `text` itself; for kernel code whose text already lives in `arena()` or outlives the
  // record. -1 for a bad index.
  [[nodiscard]] int set_string_ref(int i, const char* text);

  int get_quality() const { return quality_; }
  // The quality, or -1 unless 0..255.
  [[nodiscard]] int set_quality(int q);
  // The field's quality; -1 for a bad index, 0 when none was set.
  [[nodiscard]] int get_field_quality(int i) const;
  // -1 for a bad index or q outside 0..255.
  [[nodiscard]] int set_quality(int i, int q);

  // Null for a bad index, "" when missing.
  [[nodiscard]] const char* get_field_info(int i) const;
  // Copies; -1 for a bad index.
  [[nodiscard]] int set_field_info(int i, const char* text);
  // "" when none.
  const char* get_record_info() const { return record_info_ ? record_info_ : ""; }
  bool has_record_info() const { return record_info_ && *record_info_; }
  int set_record_info(const char* text);
  // An empty text changes nothing; a present info becomes "old new"; else the text is copied.
  int append_record_info(const char* text);

  // Remove the first or the last field; -1 when there is none.
  [[nodiscard]] int drop_head();
  [[nodiscard]] int drop_tail();

  // The fields joined by `separator` in `arena`; a missing string adds nothing between its
  // separators.
  [[nodiscard]] char* get_full_string(char separator, AceAttach* arena) const;
  unsigned get_total_len() const { return total_len_; }
  AceAttach* arena() { return &arena_; }

 private:
  bool valid(int i) const { return i >= 0 && i < num_strings_; }
  void ensure_strings();
  void recount();

  AceAttach arena_;
  const char** strings_ = nullptr;
  const char** field_infos_ = nullptr;
  uint8_t* qualities_ = nullptr;
  uint8_t num_strings_ = 0;
  const char* record_info_ = nullptr;
  uint8_t quality_ = 0;
  unsigned total_len_ = 1;
};
