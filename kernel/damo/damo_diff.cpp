/*
 * Collects difference lines per key in diff_tree_, then merges them into the data files. add_diff
 * splits each line, builds its key and leaves the text to process_single_diff. update joins the
 * texts of a key into one LF-separated string in result_tree_, streams the data files past it,
 * lets add_inserts or add_remaining write the new lines, and has close_outputs rename the results.
 * In the joined string an empty part stands for a deletion. current_file picks input and output
 * alike, and key_attach_ holds keys and texts. Files and differences must be added before update,
 * which empties diff_tree_.
 */
#include "kernel/damo/damo_diff.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "kernel/ace/ace_exception.h"

namespace {

// Stands as an extra field in front of the record, so with 3 fields a marked deletion line has 4
// and each key field sits one place further right.
constexpr const char* kDel = "<del>";
constexpr int kBuffer = 100000;

// A difference or data file must be read to its end: a reader that stopped short (an I/O
// error) would silently lose records.
void check_read_whole(AceFileInput* input, const char* path, const char* what) {
  struct stat st;
  // Only a regular file has a size to compare the position with; a pipe or device skips the test.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (input->get_pos() < st.st_size)
    throw AceException("Cannot read file whole", "%s '%s' stopped at byte %lld of %lld", what, path,
                       input->get_pos(), static_cast<long long>(st.st_size));
}

// A directory opens as a stream but reads as nothing; refuse it before it passes for empty.
void check_readable(const char* path, const char* what) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    throw AceException("Cannot read file whole", "%s '%s' is a directory", what, path);
}

}  // namespace

char* DifKey::print(AceAttach* arena) const {
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (i) joined += '\t';
    joined += values[i];
  }
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

// Fields are compared one by one, and when one key is a prefix of the other the shorter orders
// first: (a) before (a, b). Both trees sort with this, so insert and search agree only while it
// stays a consistent order.
int DifKey::cmp(const DifKey* a, const DifKey* b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  int n = a->count < b->count ? a->count : b->count;
  for (int i = 0; i < n; ++i) {
    int c = std::strcmp(a->values[i], b->values[i]);
    if (c) return c < 0 ? -1 : 1;
  }
  return a->count == b->count ? 0 : (a->count < b->count ? -1 : 1);
}

char* StrList::to_string(AceAttach* arena) const {
  std::string joined;
  for (const char* t : texts) joined += t;
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

// is_key_ mirrors key_ids as one flag per field, so is_delete can test a field without searching
// the list. The order of key_ids is the order in which key values compare. A count of 0 is
// accepted; the lines then all share one empty key. The trees take the address of compare_, which
// is declared, and so constructed, ahead of them.
DamoDiff::DamoDiff(const int32_t* id_list, int32_t count, int32_t num_fields, int32_t purge,
                   int32_t implicit_delete)
    : num_fields(num_fields),
      implicit_delete(implicit_delete),
      purge(purge),
      compare_([](DifKey* a, DifKey* b) { return DifKey::cmp(a, b); }),
      diff_tree_(&compare_, nullptr),
      result_tree_(&compare_, nullptr) {
  if (count < 0 || (count > 0 && !id_list))
    throw AceException("Invalid key field index", "%d key fields", count);
  is_key_.assign(num_fields > 0 ? num_fields : 0, 0);
  for (int i = 0; i < count; ++i) {
    // A key index outside the record would read past the split fields.
    if (id_list[i] < 0 || id_list[i] >= num_fields)
      throw AceException("Invalid key field index", "Index %d for %d fields", id_list[i],
                         num_fields);
    key_ids.push_back(id_list[i]);
    is_key_[id_list[i]] = 1;
  }
}

DamoDiff::~DamoDiff() {
  diff_tree_.root->action([](DifKey*, StrList** list) {
    // The lists left are those update has not freed; it nulls each slot it frees, and deleting
    // null does nothing.
    delete *list;
    *list = nullptr;
    return 0LL;
  });
  // Outputs still open here belong to a run that did not finish: they must not stay behind.
  Output* all[kMaxFiles + 2];
  int n = outputs(all);
  for (int i = 0; i < n; ++i) {
    // close_outputs nulls the stream of each output it closes, so a finished run removes nothing
    // here.
    if (!all[i]->stream) continue;
    std::fclose(all[i]->stream);
    std::remove(all[i]->temp.c_str());
  }
}

// The array needs room for kMaxFiles + 2 entries. A slot may be listed without a file: a deletion
// output never set has a null stream and an empty temp, and callers skip it on that.
int DamoDiff::outputs(Output** all) {
  int n = 0;
  for (int i = 0; i < num_files; ++i) all[n++] = &data_out_[i];
  all[n++] = &del_file_;
  all[n++] = &explicit_del_file_;
  return n;
}

int DamoDiff::open_output(Output* out, const char* path, const char* cond) {
  out->path = path ? path : "";
  out->temp = out->path + ".partial";
  // No earlier file under the final name may pass for this run's result.
  std::remove(out->path.c_str());
  out->stream = path ? std::fopen(out->temp.c_str(), "wb") : nullptr;
  if (!out->stream) throw AceException(cond, "File name: '%s'", path ? path : "");
  return 0;
}

int DamoDiff::add_file(const char* data_in, const char* data_out) {
  if (num_files >= kMaxFiles)
    throw AceException("Maximum number of file parts exceeded in FileIO::insert", "Maximum=%d",
                       kMaxFiles);
  if (!data_in)
    throw AceException("Couldn't open input file in FileIO constructor", "File name: '%s'", "");
  // The data file is opened first: an output at the same path replaces it only at the end.
  check_readable(data_in, "Data file");
  auto input = std::make_unique<AceFileInput>(data_in, kBuffer);
  open_output(&data_out_[num_files], data_out, "Couldn't open output file in FileIO constructor");
  data_in_[num_files] = std::move(input);
  // Raised last, so an output that fails to open leaves no half-added pair for update or outputs
  // to visit.
  ++num_files;
  return 0;
}

int DamoDiff::set_deletion(Output* out, const char* path, const char* cond) {
  if (out->stream) return 1;
  return open_output(out, path, cond);
}

int DamoDiff::set_del_file(const char* path) {
  return set_deletion(&del_file_, path, "Couldn't open delete output file in FileIO constructor");
}

int DamoDiff::set_explicit_del_file(const char* path) {
  return set_deletion(&explicit_del_file_, path,
                      "Couldn't open explicit delete output file in FileIO constructor");
}

// Writes NUL over each TAB, so the fields point into text and live no longer than it. Splitting
// stops at max and the rest, TABs included, stays in the last field; callers allow more fields
// than they accept, to notice a record that is too long. Empty text gives one empty field.
int DamoDiff::split(char* text, char** fields, int max) {
  int n = 0;
  fields[n++] = text;
  for (char* p = text; *p && n < max; ++p) {
    if (*p != '\t') continue;
    *p = '\0';
    fields[n++] = p + 1;
  }
  return n;
}

// An unmarked line of exact length is a deletion when all its non-key fields are empty: with 3
// fields and key field 0, a 7 followed by two empty fields deletes 7. If every field is a key
// field, nothing is left to test and each such line counts as a deletion.
int DamoDiff::is_delete(char** fields, int count) const {
  if (count == num_fields + 1 && std::strcmp(fields[0], kDel) == 0) return 1;
  if (count != num_fields) return 0;
  for (int i = 0; i < num_fields; ++i)
    if (!is_key_[i] && fields[i][0]) return 0;
  return 1;
}

void DamoDiff::key_fields(char** fields, int count, char** values) const {
  static char empty[1] = {'\0'};
  // For key ids {0, 2} a marked deletion line is read at 1 and 3.
  int shift = count > 0 && std::strcmp(fields[0], kDel) == 0 ? 1 : 0;
  for (size_t i = 0; i < key_ids.size(); ++i) {
    int at = key_ids[i] + shift;
    // A "<del>" first field in a record of exact length leaves the last key field missing.
    values[i] = at < count ? fields[at] : empty;
  }
}

DifKey* DamoDiff::create_key(char** fields, int count, AceAttach* arena) const {
  auto* key = static_cast<DifKey*>(arena->alloc(sizeof(DifKey)));
  key->count = static_cast<int32_t>(key_ids.size());
  key->values = arena->alloc_array<char*>(key->count > 0 ? key->count : 1);
  key_fields(fields, count, key->values);
  // The key goes into a tree and outlives the line, so the pointers into the split buffer are
  // replaced by copies in the arena.
  for (int i = 0; i < key->count; ++i) key->values[i] = arena->attach(key->values[i]);
  return key;
}

void DamoDiff::process_diff(DiffStructure* diff, AceReporter*) {
  diff->key = create_key(diff->fields, diff->num_fields, &key_attach_);
  process_single_diff(diff);
}

// Keeps the history of a key in the form update reads back. A deletion discards what came before
// and leaves one empty text. With implicit_delete a line replaces the earlier texts, so the last
// one wins. Without it lines add up, joined by LF: A then B gives "A\nB", while a deletion then A
// gives "\nA", whose leading LF records that the old records go.
void DamoDiff::process_single_diff(DiffStructure* diff) {
  StrList** slot = diff_tree_.insert(diff->key);
  if (!*slot) *slot = new StrList();
  StrList* t = *slot;
  if (diff->is_delete) {
    t->texts.assign(1, "");
    return;
  }
  // The text comes from a reader that add_diff gives up on return, while the list stores only the
  // pointer; hence the copy in key_attach_.
  const char* line = key_attach_.attach(diff->line);
  if (implicit_delete) {
    t->texts.assign(1, line);
    return;
  }
  if (!t->texts.empty()) t->texts.push_back("\n");
  t->texts.push_back(line);
}

// Needs diff->key, which process_diff sets. update clears the tree searched here, so ask before it
// runs.
char* DamoDiff::get_line(DiffStructure* diff) {
  StrList** slot = diff_tree_.search(diff->key);
  return slot && *slot ? (*slot)->to_string(&key_attach_) : nullptr;
}

int DamoDiff::add_diff(const char* path, AceReporter* reporter) {
  if (!path) throw AceException("Diff name is null in add_diff\n");
  AceReporter* rep = AceReporter::of(reporter);
  check_readable(path, "Difference file");
  AceFileInput input(path, kBuffer);
  long long sizek = input.get_sizek();
  rep->pscale(sizek, "Reading difference file");
  // One more than the longest valid line, the marked deletion with num_fields + 1. With 3 fields
  // max is 5, so a marked line of 5 or more fields counts as 5 and is ignored; at a max of 4 it
  // would pass as a deletion.
  const int max = num_fields + 2 > 1 ? num_fields + 2 : 1;
  std::vector<char*> fields(max);
  std::string copy;
  const char* text = nullptr;
  long long number = 0;
  long long lines = 0;
  long long length;
  while ((length = input.read_line(&text, &number)) >= 0) {
    ++lines;
    // split writes into this copy, since text has to stay whole for diff.line.
    copy.assign(text, static_cast<size_t>(length));
    int count = split(copy.data(), fields.data(), max);
    int del = 0;
    if (count == num_fields + 1 && std::strcmp(fields[0], kDel) == 0) {
      del = 1;
    } else if (count != num_fields) {
      rep->ev_wprintf("Ignored record %lld in dif file %s: %d fields instead of %d expected\n",
                      number, path, count, num_fields);
      continue;
    } else {
      del = is_delete(fields.data(), count);
    }
    DiffStructure diff;
    diff.fields = fields.data();
    diff.num_fields = count;
    diff.is_delete = del;
    diff.line = text;
    process_diff(&diff, reporter);
    if (lines % 10000 == 0) rep->pset(input.get_pos() / 1024, "");
  }
  check_read_whole(&input, path, "Difference file");
  rep->printf("Added %lld difference lines from file '%s'\n", lines, path);
  return 0;
}

// Hands out the count from before this call, so the first record is number 0 and the numbering
// runs on across the data files.
long long DamoDiff::read_line(const char** text, long long* read_number) {
  if (read_number) *read_number = read_count;
  ++read_count;
  return data_in_[current_file]->read_line(text, nullptr);
}

long long DamoDiff::get_sizek() {
  long long k = 0;
  for (int i = 0; i < num_files; ++i) k += data_in_[i]->get_sizek();
  return k;
}

int DamoDiff::print_line(const char* text, long long length) {
  FILE* f = data_out_[current_file].stream;
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  if (std::fwrite(text, 1, n, f) != n || std::fputc('\n', f) == EOF) return -1;
  return 0;
}

namespace {
// A deletion file that was not set has no stream; 0 is not negative, so add_remaining takes the
// skipped write for a success.
int vwrite(FILE* f, const char* format, va_list args) {
  if (!f) return 0;
  return std::vfprintf(f, format, args);
}
}  // namespace

int DamoDiff::fprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vwrite(data_out_[current_file].stream, format, args);
  va_end(args);
  return rc;
}

int DamoDiff::d_fprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vwrite(del_file_.stream, format, args);
  va_end(args);
  return rc;
}

int DamoDiff::ed_fprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vwrite(explicit_del_file_.stream, format, args);
  va_end(args);
  return rc;
}

int DamoDiff::update(AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  if (num_files == 0) {
    rep->printf("No input/output files configured in DamoDiff::update\n");
    throw AceException("No input/output files configured in DamoDiff::update");
  }
  // Each list is joined once here, so the lookup per data line finds a ready string.
  diff_tree_.root->action([&](DifKey* key, StrList** list) {
    if (!key || !*list) return 0LL;
    *result_tree_.insert(key) = (*list)->to_string(&key_attach_);
    delete *list;
    *list = nullptr;
    return 0LL;
  });
  diff_tree_.clear();
  rep->pscale(get_sizek(), "");
  // One spare field is enough to see that a record is too long: with 3 fields, any longer line
  // counts as 4 and is left out.
  const int max = num_fields + 1 > 1 ? num_fields + 1 : 1;
  std::vector<char*> fields(max);
  std::string copy;
  long long kept_bytes = 0;
  std::vector<char*> key_values(key_ids.size() + 1);
  DifKey lookup;
  lookup.values = key_values.data();
  lookup.count = static_cast<int32_t>(key_ids.size());
  for (; current_file < num_files; ++current_file) {
    AceFileInput* input = data_in_[current_file].get();
    const char* text = nullptr;
    long long number = 0;
    long long length;
    // Empty lines are skipped rather than taken for the end, so no record after one is lost.
    while ((length = read_line(&text, &number)) >= 0) {
      if (length == 0) continue;
      copy.assign(text, static_cast<size_t>(length));
      int count = split(copy.data(), fields.data(), max);
      if (count != num_fields) {
        rep->printf(
            "Wrong number of fields found in record %lld when applying diffs (found %d, "
            "expected %d)\n",
            number, count, num_fields);
        continue;
      }
      // The lookup key points into the split copy: nothing is allocated per data line.
      key_fields(fields.data(), count, key_values.data());
      char** joined = result_tree_.search(&lookup);
      // A record without differences stays. With implicit_delete, one whose key has any goes.
      // Otherwise the joined text decides: "A" keeps the old record beside the new one, while ""
      // (deleted) and "\nA" (deleted, then inserted) drop it.
      bool keep = !joined || (!implicit_delete && (*joined)[0] && (*joined)[0] != '\n');
      if (!keep) continue;
      if (print_line(text, length) < 0) {
        rep->printf("Cannot write record to file '%s'\n", data_out_[current_file].path.c_str());
        throw AceException("Cannot write record to file in applying diffs");
      }
      kept_bytes += length + 1;
      rep->ppset(kept_bytes / 1024, "");
    }
    check_read_whole(input, input->get_path(), "Data file");
    rep->printf("Updated %lld lines from input '%s' to output '%s'\n", number, input->get_path(),
                data_out_[current_file].path.c_str());
  }
  // The loop leaves current_file one past the last output. next moves on before each write, so
  // with 3 files the new lines go to 1, 2, 0, 1 and so on.
  current_file = 0;
  // With purge only new lines are written; deletion files that were set stay empty but still take
  // their final names.
  long long n = purge ? add_inserts() : add_remaining();
  rep->printf("Processed %d remaining difference lines\n", static_cast<int>(n));
  close_outputs();
  return 0;
}

namespace {
// Calls f(part, length) for every LF-separated part of `joined`, empty parts included.
template <class F>
void for_each_part(const char* joined, F&& f) {
  // A string without LF, even an empty one, has one part: "" yields a part of length 0, and "\nA"
  // yields one of length 0 and then A. add_remaining relies on this to see deletions.
  for (const char* part = joined;;) {
    const char* end = std::strchr(part, '\n');
    f(part, static_cast<int>(end ? end - part : std::strlen(part)));
    if (!end) return;
    part = end + 1;
  }
}
}  // namespace

long long DamoDiff::add_inserts() {
  return result_tree_.root->action([&](DifKey* key, char** joined) {
    if (!key || !*joined) return 0LL;
    long long n = 0;
    for_each_part(*joined, [&](const char* part, int len) {
      // An empty part stands for a deletion, which has nothing to insert.
      if (!len) return;
      next();
      if (fprintf("%.*s\n", len, part) < 0)
        throw AceException("Cannot write record to file in applying diffs");
      ++n;
    });
    return n;
  });
}

// An empty part is an explicit deletion and puts the key into both deletion files. A new line
// under implicit_delete replaces the old records, so its key goes to the general deletion file
// alone. Keys are written whether or not a data file held them.
long long DamoDiff::add_remaining() {
  return result_tree_.root->action([&](DifKey* key, char** joined) {
    if (!key || !*joined) return 0LL;
    long long n = 0;
    AceAttach scratch;
    const char* key_line = key->print(&scratch);
    for_each_part(*joined, [&](const char* part, int len) {
      int rc = 0;
      if (!len) {
        if (ed_fprintf("%s\n", key_line) < 0 || d_fprintf("%s\n", key_line) < 0) rc = -1;
      } else {
        if (implicit_delete && d_fprintf("%s\n", key_line) < 0) rc = -1;
        next();
        if (fprintf("%.*s\n", len, part) < 0) rc = -1;
      }
      if (rc < 0) throw AceException("Cannot write record to file in applying diffs");
      ++n;
    });
    return n;
  });
}

void DamoDiff::close_outputs() {
  Output* all[kMaxFiles + 2];
  int n = outputs(all);
  // Every output must reach the disk whole before any takes its final name.
  for (int i = 0; i < n; ++i) {
    if (!all[i]->stream) continue;
    int bad = std::ferror(all[i]->stream) | std::fclose(all[i]->stream);
    // Marks the file as closed, so neither the cleanup below nor the destructor closes it again.
    all[i]->stream = nullptr;
    if (bad) {
      for (int j = 0; j < n; ++j) {
        if (all[j]->stream) std::fclose(all[j]->stream);
        all[j]->stream = nullptr;
        // Covers outputs already closed without error too: one bad file discards the whole set.
        if (!all[j]->temp.empty()) std::remove(all[j]->temp.c_str());
      }
      throw AceException("Cannot write record to file in applying diffs");
    }
  }
  for (int i = 0; i < n; ++i) {
    // A deletion file that was never set has nothing to rename.
    if (all[i]->temp.empty()) continue;
    if (std::rename(all[i]->temp.c_str(), all[i]->path.c_str()) != 0)
      throw AceException("Cannot write record to file in applying diffs", "File name: '%s'",
                         all[i]->path.c_str());
  }
}
