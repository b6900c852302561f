/*
 * Cuts text into lines and fields, counts what the fields hold and prints the counts as a text
 * file. Text enters through add_line, which passes one line at a time to add_values; a line with
 * the right number of fields is then taken apart into values and aliases, and do_field_stats
 * counts lengths, words, flags and characters of an alias. The counts live in one FieldStats per
 * field, whose count tables allocate memory as new keys turn up. write_file changes none of this
 * state, so it may run between two add_line calls.
 */
#include "kernel/damo/damo_statistic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/text/tera_utf.h"

// The added group gives max_key itself a slot: 16777216 / 65536 is exactly 256, so 257 groups are
// needed. The zeroed array matters, as a null pointer is what marks a group as not yet allocated.
DamoCountTable::DamoCountTable(int64_t max_key) {
  groups_ = max_key / (kPage * kPage) + 1;
  top_ = arena_.calloc_array<int64_t**>(groups_);
}

// Key 70000 lies on page 273 (70000 / 256), which is page 17 of group 1, and takes counter 112
// there. The key is not checked against the range, so callers cap it first.
int64_t& DamoCountTable::slot(int64_t key) {
  int64_t page = key / kPage;
  int64_t*** group = &top_[page / kPage];
  if (!*group) *group = arena_.calloc_array<int64_t*>(kPage);
  int64_t** p = &(*group)[page % kPage];
  if (!*p) *p = arena_.calloc_array<int64_t>(kPage);
  return (*p)[key % kPage];
}

// Allocates nothing, unlike slot, so asking for a key never counted leaves the table as small as
// it was.
int64_t DamoCountTable::get(int64_t key) const {
  int64_t page = key / kPage;
  int64_t** group = top_[page / kPage];
  if (!group || !group[page % kPage]) return 0;
  return group[page % kPage][key % kPage];
}

struct DamoStatistic::FieldStats {
  explicit FieldStats(bool utf)
      : strlen_distr(kMaxKey),
        words_distr(kMaxKey),
        flags_distr(kMaxKey),
        alias_distr(kMaxKey),
        character_distr(utf ? kMaxChar : 256) {}

  // Holds the bytes of last_value and nothing else; last_value is null until the field has its
  // first non-empty value.
  AceAttach value_arena;
  int64_t num_empty = 0;
  DamoCountTable strlen_distr;
  DamoCountTable words_distr;
  DamoCountTable flags_distr;
  DamoCountTable alias_distr;
  DamoCountTable character_distr;
  const char* last_value = nullptr;
  int64_t last_length = 0;
  int64_t num_intervals = 0;
  int64_t num_aliases = 0;
};

DamoStatistic::DamoStatistic(int n, int utf, int separator, const char* const* names)
    : is_utf(utf), sep(separator), num_fields(n < 0 ? 0 : n) {
  fieldnames = attach.calloc_array<char*>(num_fields ? num_fields : 1);
  for (int i = 0; i < num_fields; ++i)
    fieldnames[i] = attach.attach(names && names[i] ? names[i] : "");
  field_stats = std::make_unique<std::unique_ptr<FieldStats>[]>(num_fields ? num_fields : 1);
  for (int i = 0; i < num_fields; ++i) field_stats[i] = std::make_unique<FieldStats>(is_utf);
}

// Defined here because the unique_ptr members need the complete FieldStats type to destroy it.
DamoStatistic::~DamoStatistic() = default;

int DamoStatistic::add_line(const char* text) {
  if (!text || !*text) return 0;
  const char* line = text;
  for (;;) {
    // LF separates lines rather than ending them: "a\nb\n" counts as three lines, the last one
    // empty.
    const char* lf = std::strchr(line, '\n');
    const char* end = lf ? lf : line + std::strlen(line);
    ++num_lines;
    add_values(line, end);
    if (!lf) break;
    line = lf + 1;
  }
  return 0;
}

void DamoStatistic::add_values(const char* line, const char* end) {
  int parts = 1;
  // The whole line is checked before a field counter changes, so a bad line leaves no trace in the
  // field statistics.
  for (const char* p = line; p < end; ++p) parts += *p == static_cast<char>(sep);
  if (parts != num_fields) {
    ++num_bad_lines;
    return;
  }
  const char* v = line;
  for (int j = 0; j < num_fields; ++j) {
    const char* e = static_cast<const char*>(std::memchr(v, sep, end - v));
    if (!e) e = end;
    int64_t length = e - v;
    FieldStats& f = *field_stats[j];
    if (length == 0) {
      ++f.num_empty;
    } else {
      // A run goes on while the value repeats. Empty values do not reach this test, so "a", "",
      // "a" is one interval.
      if (!f.last_value || f.last_length != length || std::memcmp(f.last_value, v, length) != 0) {
        ++f.num_intervals;
        f.value_arena.release();
        f.last_value = f.value_arena.attach(v, length);
        f.last_length = length;
      }
      int64_t aliases = 1 + std::count(v, e, '|');
      // The cap keeps the key inside the table; num_aliases below adds the uncapped number.
      f.alias_distr.count(std::min(aliases, kMaxKey));
      f.num_aliases += aliases;
      // Empty aliases count too: "a||b" gives three calls, the middle one with length 0.
      for (const char* a = v;;) {
        const char* bar = static_cast<const char*>(std::memchr(a, '|', e - a));
        const char* a_end = bar ? bar : e;
        do_field_stats(j, a, a_end - a);
        if (!bar) break;
        a = bar + 1;
      }
    }
    v = e + 1;
  }
}

int DamoStatistic::do_field_stats(int j, const char* value) {
  return value ? do_field_stats(j, value, static_cast<int64_t>(std::strlen(value))) : 0;
}

int DamoStatistic::do_field_stats(int j, const char* value, int64_t length) {
  if (!value) return 0;
  FieldStats& f = *field_stats[j];
  const char* end = value + length;
  // Words are spaces plus one, so "red car" counts under 2 and an empty alias under 1. Capping
  // before the addition makes kMaxKey the largest key.
  f.words_distr.count(std::min<int64_t>(std::count(value, end, ' '), kMaxKey - 1) + 1);
  f.flags_distr.count(std::min<int64_t>(std::count(value, end, '&'), kMaxKey - 1) + 1);
  int64_t chars = 0;
  if (is_utf) {
    // A sequence never runs past the value: its separators are no continuation bytes.
    for (const char* p = value; p < end; ++chars) {
      uint32_t code = 0;
      p += TeraUtf::to_uni(&code, p);
      f.character_distr.count(code);
    }
  } else {
    for (const char* p = value; p < end; ++p)
      f.character_distr.count(static_cast<unsigned char>(*p));
    chars = length;
  }
  // In UTF mode the length is in characters, otherwise in bytes.
  f.strlen_distr.count(std::min(chars, kMaxKey));
  return 0;
}

int DamoStatistic::write_file(const char* path) const {
  if (!path || !*path) return 0;
  FILE* out = std::fopen(path, "w");
  if (!out) return ACE_ERROR("out = fopen(path, \"w\")", -1, -1);
  std::fprintf(out, "# General statistics\n");
  std::fprintf(out, "NUM_LINES\t%lld\n", static_cast<long long>(num_lines));
  std::fprintf(out, "NUM_BAD_LINES\t%lld\n", static_cast<long long>(num_bad_lines));
  std::fprintf(out, "\n# List of build field names\nFIELD_NAMES\t{");
  for (int i = 0; i < num_fields; ++i) std::fprintf(out, i ? " %s" : "%s", fieldnames[i]);
  std::fprintf(out, "}\n\n");
  for (int i = 0; i < num_fields; ++i) {
    const char* name = fieldnames[i];
    const FieldStats& f = *field_stats[i];
    std::fprintf(out, "# Statistics for field no. %d (%s)\n", i, name);
    std::fprintf(out, "%s.NUM_EMPTY\t%lld\n", name, static_cast<long long>(f.num_empty));
    std::fprintf(out, "%s.NUM_INTERVALS\t%lld\n", name, static_cast<long long>(f.num_intervals));
    std::fprintf(out, "%s.NUM_ALIASES\t%lld\n", name, static_cast<long long>(f.num_aliases));
    struct Table {
      const char* label;
      const DamoCountTable* table;
    };
    const Table tables[] = {{"STRLEN_DISTR", &f.strlen_distr},
                            {"WORDS_DISTR", &f.words_distr},
                            {"FLAGS_DISTR", &f.flags_distr},
                            {"ALIAS_DISTR", &f.alias_distr},
                            {"CHARACTER_DISTR", &f.character_distr}};
    for (const Table& t : tables)
      t.table->for_each([&](int64_t key, int64_t count) {
        std::fprintf(out, "%s.%s.%lld\t%lld\n", name, t.label, static_cast<long long>(key),
                     static_cast<long long>(count));
      });
    std::fprintf(out, "\n");
  }
  // The stream keeps its error flag, so one test covers the prints above. Buffered data may first
  // fail to reach the disk in fclose, so its result counts as well.
  bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0) failed = true;
  if (failed) {
    // A cut file must not pass for a whole one; a device or pipe is left alone.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
    return ACE_ERROR("statistics file written whole", -1, -1);
  }
  return 0;
}
