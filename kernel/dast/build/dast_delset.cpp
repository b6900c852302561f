/*
 * Turns a text list of identifying values into a sorted binary set of record ids and reads such a
 * set back as a record list. When compiling, a line is cut into values, get_record_ids resolves
 * them to records, the ids gather in one ordered set, and the bytes replace the target file in one
 * step. When loading, the whole file is read into memory and parsed, and the result lives in the
 * caller's arena. get_del_ids is a separate path from values to records: it takes values by field
 * number and compares single values under the field's collation, where get_record_ids compares
 * whole strings byte for byte.
 */
#include "kernel/dast/build/dast_delset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/dast/records/dast_info_list.h"

namespace {

// Appends the low byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02
// 01 and get_word restores the same number on another machine.
void put_word(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The bytes are widened before the shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit. Reading bytewise also means `p` needs no alignment, but four bytes must be
// readable.
uint32_t get_word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return -1;
}

// Writes `bytes` to `path` through a private scratch file renamed over it, so that a failed
// write never leaves a short set that would load as a whole one.
bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The scratch name lies in the target's directory and so on its file system, which rename needs
  // to replace the target in one step.
  std::string scratch = path + ".XXXXXX";
  // mkstemp fills in the six X in place, so the string must be writable and `scratch` names the
  // real file afterwards.
  const int fd = mkstemp(scratch.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop resumes at `done`. An interrupted call
    // is repeated; another error or a zero result leaves `done` short, which fails the size test
    // below.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is forced out before the rename, so that the target name does not come to stand for
  // content still waiting in a cache.
  const bool ok = done == bytes.size() && fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released on failure too, and
  // rename is reached only when writing, syncing and closing worked. Otherwise the scratch file
  // goes and the old target stays as it was.
  if (close(fd) != 0 || !ok || std::rename(scratch.c_str(), path.c_str()) != 0) {
    unlink(scratch.c_str());
    return false;
  }
  return true;
}

// Sorted intersection of `a` with `b`, into `a`.
void keep_common(std::vector<uint32_t>* a, const uint32_t* b, int n) {
  // `a` must be ascending already, as set_intersection needs both sides sorted; `b` may come in
  // any order because its copy is sorted here. With `a` = {2, 5, 9} and `b` = {9, 2, 4} the result
  // is {2, 9}.
  std::vector<uint32_t> other(b, b + n);
  std::sort(other.begin(), other.end());
  std::vector<uint32_t> out;
  std::set_intersection(a->begin(), a->end(), other.begin(), other.end(), std::back_inserter(out));
  a->swap(out);
}

}  // namespace

// Writes the layout that dast_parse_delset checks: ids {3, 7} become the words 2, 0, 3, 7, which
// is 16 bytes or 8 + 4 * 2, while an empty set is the count word alone. The ids are not sorted
// here, and the parser refuses a set whose ids are out of order.
std::vector<uint8_t> dast_delset_bytes(const std::vector<uint32_t>& ids) {
  std::vector<uint8_t> out;
  put_word(&out, static_cast<uint32_t>(ids.size()));
  if (ids.empty()) return out;
  put_word(&out, 0);
  for (uint32_t id : ids) put_word(&out, id);
  return out;
}

// The checks go from the count to the size to the ids, so the pad and the ids are not read before
// the size proves they are there. `*out` is assigned after the last check; ids copied before a
// refusal stay in the arena until it is released.
int dast_parse_delset(const uint8_t* data, size_t size, uint32_t num_records, AceAttach* arena,
                      DastInfoList* out, std::string* why) {
  if (!arena || !out) return refuse(why, "no arena or output");
  if (size < 4 || (size > 4 && !data)) return refuse(why, "shorter than its count");
  // Read as signed, so a word of 2147483648 or more shows up as a negative count and is refused.
  const auto n = static_cast<int32_t>(get_word(data));
  if (n < 0) return refuse(why, "negative count");
  if (n == 0) {
    if (size != 4) return refuse(why, "an empty set is 4 bytes long");
    *out = DastInfoList(0, nullptr, false);
    return 0;
  }
  // Computed in 64 bits: in 32 bits a count of 1073741824 would make 4 * n wrap to 0, and a file
  // of 8 bytes would pass for a huge set.
  if (size != 8 + 4 * static_cast<uint64_t>(n))
    return refuse(why, "size differs from 8 + 4 * count");
  if (get_word(data + 4) != 0) return refuse(why, "pad word not zero");
  // The 8 spare bytes leave room to round the address up by at most 7 and still fit n ids behind
  // the aligned start.
  auto* ids = static_cast<uint32_t*>(arena->alloc(4 * static_cast<int64_t>(n) + 8));
  // The arena's blocks are 8-aligned; the ids start on the next 8-byte boundary.
  ids = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(ids) + 7) & ~uintptr_t{7});
  for (int32_t i = 0; i < n; ++i) {
    ids[i] = get_word(data + 8 + 4 * static_cast<size_t>(i));
    // Valid ids run from 1 to num_records - 1: with 10 records, 0 and 10 are refused and 9 passes.
    if (ids[i] == 0 || ids[i] >= num_records) return refuse(why, "id outside the records");
    // Demanding a strict rise also rules out duplicates: 4, 4 fails just as 5, 4 does.
    if (i > 0 && ids[i] <= ids[i - 1]) return refuse(why, "ids not ascending");
  }
  *out = DastInfoList(n, ids, false);
  return 0;
}

// Each TAB that ends a value is overwritten with a zero byte, so the pointers hold while `line`
// lives unchanged. With `expected` 2, a line of one value gives 1 and a line of four gives 3,
// which is enough for the caller to see the mismatch. An empty line is one empty value; a null
// line is none.
int dast_split_delset_line(char* line, int expected, std::vector<const char*>* values) {
  values->clear();
  if (!line) return 0;
  char* p = line;
  while (true) {
    values->push_back(p);
    if (static_cast<int>(values->size()) > expected) break;
    char* tab = std::strchr(p, '\t');
    if (!tab) break;
    *tab = '\0';
    p = tab + 1;
  }
  return static_cast<int>(values->size());
}

// A null value is looked up as the empty string. The field's answer is passed on unchanged, so a
// caller that needs sorted, distinct ids or cannot use the record 0 of a frequent value has to
// tidy the list itself.
int DastBase::get_records_by_id(int field, const char* value, uint32_t** ids, AceAttach* arena,
                                AceReporter* rep) const {
  const DastBaseField* f = get_base_field(field);
  if (!f) return ACE_ERROR("get_base_field(field)", field, -1);
  return f->get_records_by_string(value ? value : "", ids, arena, rep);
}

// Resolves one tuple of id values to its records, ascending. `values` lists the primary values
// first, so values[num_primary + k] belongs to secondary[k]. The first primary value supplies the
// candidates and the other fields can only shrink them. A result of 0 means no match, and `*ids`
// is set only when records were found.
int DastBase::get_record_ids(const char* const* values, int num_primary, const int* primary,
                             int num_secondary, const int* secondary, uint32_t** ids,
                             AceAttach* arena, AceReporter* rep) const {
  if (!values || num_primary < 1 || !primary || !ids || !arena)
    return ACE_ERROR("values && num_primary >= 1 && ids && arena", num_primary, -1);
  const uint32_t num_records = get_num_records();
  // Records of `field` whose string (all values shown) is `want`, among `records`.
  auto keep_equal = [&](int field, const char* want, std::vector<uint32_t>* records) {
    const DastBaseField* f = get_base_field(field);
    if (!f) return false;
    std::vector<uint32_t> kept;
    for (uint32_t r : *records) {
      const char* s = f->get_string_by_recordid(r, nullptr, nullptr, arena,
                                                static_cast<int>(AliasDisplay::ALL));
      // Null and empty count as equal, and a field showing several values matches when `want`
      // spells the whole text the same way.
      if (std::strcmp(s ? s : "", want ? want : "") == 0) kept.push_back(r);
    }
    records->swap(kept);
    return true;
  };
  // The field's records of `value`, ascending. A frequent value does not list its records (the
  // lookup gives record 0 for them): those are found by their strings.
  auto records_of = [&](int field, const char* value, std::vector<uint32_t>* out) {
    uint32_t* found = nullptr;
    const int n = get_records_by_id(field, value, &found, arena, rep);
    if (n <= 0) return n;
    out->assign(found, found + n);
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    // After sorting, a marker 0 can only stand in front. The list is then rebuilt from records 1
    // to num_records - 1, at the cost of one string read per record.
    if (out->front() == 0) {
      out->clear();
      for (uint32_t r = 1; r < num_records; ++r) out->push_back(r);
      if (!keep_equal(field, value, out)) return -1;
    }
    // The list is sorted, so ids outside the base form its tail: with 10 records, {3, 9, 10, 12}
    // becomes {3, 9}.
    out->erase(std::lower_bound(out->begin(), out->end(), num_records), out->end());
    return static_cast<int>(out->size());
  };
  std::vector<uint32_t> records, more;
  const int n = records_of(primary[0], values[0], &records);
  if (n <= 0) return n;
  // Fields with a value narrow by their own lookup; the empty ones and the secondary fields by
  // the strings the candidates hold.
  for (int k = 1; k < num_primary && !records.empty(); ++k) {
    if (!values[k] || !*values[k]) continue;
    const int m = records_of(primary[k], values[k], &more);
    // A filled value without records settles the tuple as no match (0), and a negative result is
    // passed on as the failure it is.
    if (m <= 0) return m;
    keep_common(&records, more.data(), m);
  }
  for (int k = 1; k < num_primary && !records.empty(); ++k)
    if ((!values[k] || !*values[k]) && !keep_equal(primary[k], "", &records))
      return ACE_ERROR("get_base_field(primary)", primary[k], -1);
  for (int k = 0; k < num_secondary && !records.empty(); ++k)
    if (!keep_equal(secondary[k], values[num_primary + k], &records))
      return ACE_ERROR("get_base_field(secondary)", secondary ? secondary[k] : -1, -1);
  if (records.empty()) return 0;
  *ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(records.size()));
  std::copy(records.begin(), records.end(), *ids);
  return static_cast<int>(records.size());
}

// The result tells the stage that failed: -1 no primary fields, -2 an unknown primary field, -3
// the secondary fields, -4 the files; 0 is success. Field names are resolved before the file is
// opened, so an unknown name leaves an earlier binary set untouched.
int DastBase::compile_delset(const char* file, int num_primary, const char* const* primary,
                             int num_secondary, const char* const* secondary, AceReporter* rep) {
  AceReporter* out = AceReporter::of(rep);
  if (num_primary < 1 || !primary) {
    out->ev_wprintf("%s", kDelsetNoIdFields);
    return -1;
  }
  if (num_secondary < 0 || (num_secondary > 0 && !secondary))
    return ACE_ERROR("secondary fields", num_secondary, -3);
  std::vector<int> prim(static_cast<size_t>(num_primary));
  std::vector<int> sec(static_cast<size_t>(num_secondary));
  for (int k = 0; k < num_primary; ++k)
    if ((prim[static_cast<size_t>(k)] = get_field_index(primary[k])) < 0) {
      out->printf(kDelsetNoPrimary, primary[k] ? primary[k] : "");
      return -2;
    }
  for (int k = 0; k < num_secondary; ++k)
    if ((sec[static_cast<size_t>(k)] = get_field_index(secondary[k])) < 0) {
      out->printf(kDelsetNoSecondary, secondary[k] ? secondary[k] : "");
      return -3;
    }
  if (!file) return ACE_ERROR("file", -1, -4);
  out->printf(kDelsetProcessing, file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return ACE_ERROR("open(deletion set)", -1, -4);
  const int expected = num_primary + num_secondary;
  // One ordered set for the whole file: a record named by two lines counts once, and iteration
  // yields the ascending, distinct ids that the binary form demands.
  std::set<uint32_t> deleted;
  std::string line;
  std::vector<const char*> values;
  long long number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The line is cut in place and `values` points into it, so the values must be used before the
    // next getline.
    const int found = dast_split_delset_line(line.data(), expected, &values);
    if (found != expected) {
      // A line with the wrong number of values is reported by its 1-based number and passed over;
      // the compilation goes on.
      out->printf(kDelsetSkipping, number, expected, found);
      continue;
    }
    // An arena per line frees the lookup's memory at the end of each round; the ids are copied
    // into `deleted` before that.
    AceAttach arena;
    uint32_t* ids = nullptr;
    const int n = get_record_ids(values.data(), num_primary, prim.data(), num_secondary, sec.data(),
                                 &ids, &arena, rep);
    for (int i = 0; i < n; ++i) deleted.insert(ids[i]);
  }
  // getline ends the loop at the end of the file and on a read error alike. bad() tells them
  // apart, so a half-read list is not written as a full set.
  if (in.bad()) return ACE_ERROR("read(deletion set)", -1, -4);
  const std::vector<uint32_t> sorted(deleted.begin(), deleted.end());
  const std::string target = std::string(file) + ".bin";
  if (!write_whole(target, dast_delset_bytes(sorted)))
    return ACE_ERROR("write(deletion set)", -1, -4);
  out->printf(kDelsetDone, file, static_cast<int>(sorted.size()));
  return 0;
}

// The returned list and its ids both live in `arena`, so the caller must not delete the list and
// must keep the arena as long as it is used. Null stands for a failure; an empty set comes back as
// a list of no records.
DastInfoList* DastBase::load_delset(const char* file, AceAttach* arena, AceReporter* rep) const {
  if (!file || !arena) return ACE_ERROR("file && arena", -1, nullptr);
  std::ifstream in(file, std::ios::binary);
  if (!in) return ACE_ERROR("open(deletion set)", -1, nullptr);
  std::vector<uint8_t> bytes;
  // The stream throws when the path opens but cannot be read (a directory, say).
  try {
    // Read to the end before parsing, because the exact byte count is part of what the parser
    // checks.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return ACE_ERROR("read(deletion set)", -1, nullptr);
  }
  if (in.bad()) return ACE_ERROR("read(deletion set)", -1, nullptr);
  DastInfoList set;
  std::string why;
  if (dast_parse_delset(bytes.data(), bytes.size(), get_num_records(), arena, &set, &why) < 0) {
    AceReporter::of(rep)->printf("Deletion set '%s' refused: %s", file, why.c_str());
    return ACE_ERROR("dast_parse_delset(file)", -1, nullptr);
  }
  auto* list = static_cast<DastInfoList*>(arena->alloc(sizeof(DastInfoList)));
  return new (list) DastInfoList(set);
}

namespace {

// Whether one of the record's values in `field` equals `want` under the field's collation.
bool has_value(const DastBaseField* field, uint32_t record, const char* want, AceAttach* arena) {
  const char* s = field->get_string_by_recordid(record, nullptr, nullptr, arena,
                                                static_cast<int>(AliasDisplay::ALL));
  const std::string all = s ? s : "";
  size_t start = 0;
  for (;;) {
    // Walks the values between bars: "a|b" gives "a" and then "b", and "a||b" has an empty value
    // in the middle.
    const size_t bar = all.find('|', start);
    const std::string value = all.substr(start, bar == std::string::npos ? bar : bar - start);
    // An empty `want` needs an empty part, so a record without text matches it and "a" does not.
    // Other texts go through the collation, under which strings of different bytes may be equal.
    if (*want ? field->compare_collation(want, value.c_str(), 0) == 0 : value.empty()) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

}  // namespace

// `values` is indexed by field number, not by position among the id fields. Filled primary values
// produce the candidates through lookups; the empty primary fields and then the secondary fields
// filter them by what the records hold. Without a filled primary value the result is 0, so a tuple
// of blanks selects no records.
int DastBase::get_del_ids(const char* const* values, uint32_t** ids, AceAttach* arena,
                          AceReporter* rep) const {
  if (!values || !ids || !arena) return ACE_ERROR("values && ids && arena", -1, -1);
  *ids = nullptr;
  // A base that records deletions only has no field extensions: its lookups are the built ones.
  const bool plain = !instant_ || instant_->deletions_only();
  std::vector<uint32_t> records, found;
  bool any = false;
  for (int k = 0; k < get_num_primary(); ++k) {
    const int f = get_primary()[k];
    const char* value = values[f];
    if (!value || !*value) continue;
    const DastBaseField* field = get_base_field(f);
    if (!field) return ACE_ERROR("get_base_field(primary)", f, -1);
    found.clear();
    if (plain) {
      uint32_t* listed = nullptr;
      const int n = field->get_records_by_string(value, &listed, arena, rep);
      if (n < 0) return ACE_ERROR("field->get_records_by_string(value)", n, -1);
      // Record 0 stands for a frequent value, whose records are not listed.
      for (int i = 0; i < n; ++i)
        if (listed[i] != 0) found.push_back(listed[i]);
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
    } else if (field->get_records_by_string_ext(value, &found, rep) < 0) {
      return ACE_ERROR("field->get_records_by_string_ext(value)", -1, -1);
    }
    if (found.empty()) return 0;
    if (!any) {
      // The first filled field supplies the list and later ones intersect it. The list must be
      // ascending here, because keep_common assumes that of its first argument.
      records.swap(found);
      any = true;
    } else {
      keep_common(&records, found.data(), static_cast<int>(found.size()));
      if (records.empty()) return 0;
    }
  }
  if (!any) return 0;
  // Holds the text of one record at a time. Releasing it before each read keeps a long candidate
  // list from piling up strings in the caller's arena.
  AceAttach scratch;
  auto keep = [&](int f, const char* want) {
    const DastBaseField* field = get_base_field(f);
    if (!field) return false;
    std::vector<uint32_t> kept;
    for (uint32_t r : records) {
      scratch.release();
      if (has_value(field, r, want, &scratch)) kept.push_back(r);
    }
    records.swap(kept);
    return true;
  };
  for (int k = 0; k < get_num_primary(); ++k) {
    const int f = get_primary()[k];
    if ((!values[f] || !*values[f]) && !keep(f, ""))
      return ACE_ERROR("get_base_field(primary)", f, -1);
  }
  // An empty secondary value is a condition as well: the record must then have an empty value in
  // that field.
  for (int k = 0; k < get_num_secondary() && !records.empty(); ++k) {
    const int f = get_secondary()[k];
    if (!keep(f, values[f] ? values[f] : "")) return ACE_ERROR("get_base_field(secondary)", f, -1);
  }
  if (records.empty()) return 0;
  *ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(records.size()));
  std::copy(records.begin(), records.end(), *ids);
  return static_cast<int>(records.size());
}
