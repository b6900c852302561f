/*
 * Supplies index builds with strings and synonym pairs, one per call, from word lists, split
 * lines, sorted files, string tables and alias files. Readers are stacked: each pulls a line from
 * its source, works on it and keeps the result in an arena, a merge string or the source's own
 * buffer until a later call replaces it. Readers that turn one line into several results keep a
 * cursor into that line and read on only when it is used up, so their rewinds must drop the cursor
 * too. Consumers treat a negative result as one failed line and stop at 0, except the alias tree
 * fill, which throws.
 */
#include "kernel/tera/store/tera_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/store/tera_big_tree.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

// ---- generic operations ------------------------------------------------------------------

int TeraReader::fill_tree(AceBigTree<AceBulk::List*>* tree, AceBulk* pool, int* max_len,
                          bool id_from_position, bool byte_length, AceReporter* reporter) {
  AceReporter* out = AceReporter::of(reporter);
  out->printf("Reading strings\n");
  TimerScope section("TERA_READING");
  long long different = 0;
  long long scanned = 0;
  auto report = [&]() {
    if (out->printf("READ %lld different strings\n", different) < 0)
      return ace_error(__FILE__, __LINE__, "reporter->printf(\"READ ...\")", -1, -1);
    if (out->printf("After %lld scanned strings\n", scanned) < 0)
      return ace_error(__FILE__, __LINE__, "reporter->printf(\"After ...\")", -1, -1);
    return 0;
  };
  const char* string;
  uint32_t id;
  long long position;
  for (int rc; (rc = get_line(&string, &id, &position)) != 0;) {
    // A failed line was reported by the reader and holds nothing; the build goes on.
    if (rc < 0) continue;
    if (id_from_position) id = static_cast<uint32_t>(position);
    if (!string || !*string) continue;
    if (max_len) {
      int length = byte_length ? -1 : tera_real_len(string);
      // An open "[" has no position count; its byte length still bounds it.
      if (length < 0) length = static_cast<int>(std::strlen(string));
      *max_len = std::max(*max_len, length);
    }
    AceBulk::List** slot = tree->insert(string);
    if (!slot) return ace_error(__FILE__, __LINE__, "tree->insert(string)", -1, -1);
    // The slot is still null only for a string not met before, so this test must come before the
    // id is added.
    if (!*slot) ++different;
    if (!pool->inc(slot, id)) return ace_error(__FILE__, __LINE__, "pool->inc(slot, id)", -1, -1);
    if (++scanned % kFillReportEvery == 0 && report() < 0) return -1;
  }
  // With 250000 strings the loop reports at 100000 and 200000 and this line adds the rest; with
  // exactly 200000 the last report is already out. An empty input still gets its two lines.
  if (scanned % kFillReportEvery != 0 || scanned == 0) return report();
  return 0;
}

// Failed lines are left out of the file. An exception on the way closes and removes the file
// before it travels on, so no partial list stays behind.
int TeraReader::dump_file(const char* path) {
  (void)rewind();  // a reader that cannot rewind is written from where it is
  FILE* file = path ? std::fopen(path, "wb") : nullptr;
  if (!file) return ace_error(__FILE__, __LINE__, "fopen(path, \"wb\")", errno, -1);
  const char* string;
  uint32_t id;
  long long position;
  try {
    for (int rc; (rc = get_line(&string, &id, &position)) != 0;)
      if (rc > 0) tera_simple_print(file, id, string);
  } catch (...) {
    std::fclose(file);
    std::remove(path);
    throw;
  }
  // Buffered output may reach the disk only at the close, so a failed write can first show up
  // here.
  if (std::fclose(file) != 0) {
    std::remove(path);
    return ace_error(__FILE__, __LINE__, "fclose(file)", errno, -1);
  }
  return 0;
}

int TeraAliasReader::add_to_tree(TeraBigTree<AceBulk::List*>* tree, AceReporter* reporter) {
  if (reporter) reporter->pscale(-5000, "");
  const char* source;
  const char* target;
  int64_t position = 0;
  // Null for the quality means an alias file's quality column is not parsed, so a malformed one
  // does not end the fill. The position is set even for a failed entry, which lets the exception
  // name the line.
  for (int rc; (rc = read_entry(&source, &target, nullptr, &position)) != 0;) {
    if (rc < 0)
      throw AceException("Error in alias reader", "Line %lld", static_cast<long long>(position));
    if (reporter) reporter->ppset(position, "");
    if (source && !tree->search(source)) tree->insert(source);
    tree->insert(target);
  }
  return 0;
}

// ---- word lists --------------------------------------------------------------------------

namespace {

// INT_MAX for a character that is no digit lies at or above the base, so the caller's one
// comparison stops at it just as at a digit too large, such as 'g' (16) in base 16.
int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return INT_MAX;
}

}  // namespace

// In base 16, "1f\tabc" gives id 1 * 16 + 15 = 31 and the string "abc"; "1x\tabc" stops at the x
// with id 1. The result points into `line`, so it lives no longer than the line does.
const char* TeraStandardReader::scan(const char* line, uint32_t* id, int base) {
  const char* tab = std::strchr(line, '\t');
  if (!tab) {
    *id = 0;
    return line;
  }
  uint64_t value = 0;
  for (const char* p = line; p < tab; ++p) {
    int d = digit_value(static_cast<unsigned char>(*p));
    if (d >= base) break;
    // The value is at most UINT32_MAX before each step, so one more digit cannot overflow 64 bits
    // and the check after the step is enough.
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // An id beyond 32 bits would wrap onto the id of another line.
    if (value > UINT32_MAX) {
      *id = 0;
      return nullptr;
    }
  }
  *id = static_cast<uint32_t>(value);
  return tab + 1;
}

int TeraStandardReader::get_line(const char** string, uint32_t* id, long long* position) {
  const char* line = nullptr;
  long long number = 0;
  if (source_->read_line(&line, &number) < 0) return 0;
  // A null line with a length that is not negative is a line that failed, not the end of the
  // source.
  if (!line) {
    AceReporter::use_default()->printf("Error reading tera file, line %lld: %s\n", number, "");
    return -1;
  }
  if (number > estimate_) estimate_ = number;
  *string = scan(line, id, base_);
  // A null string comes only from an id that is too large, which needs a TAB, so the search below
  // finds one.
  if (!*string) {
    const char* tab = std::strchr(line, '\t');
    AceReporter::use_default()->printf(
        "Error reading tera file, line %lld: id '%.*s' does not fit in 32 bits\n", number,
        static_cast<int>(tab - line), line);
    return -1;
  }
  if (*id == 0 || *id == 0xFFFFFFFFu) *id = static_cast<uint32_t>(number);
  *position = number;
  return 1;
}

int TeraStandardReader::rewind() {
  return source_->rewind();
}

// ---- mapped and transformed lines --------------------------------------------------------

int TeraMappedReader::get_line(const char** string, uint32_t* id, long long* position) {
  int rc = source_->get_line(string, id, position);
  if (rc < 1 || !map_) return rc;
  // Released only after the source has delivered, since the string of the previous call lives
  // here. Without a map the source's own string passes through and the arena stays unused.
  arena_.release();
  *string = reinterpret_cast<const char*>(map_->convert(*string, no_glob_, &arena_));
  return 1;
}

int TeraMappedReader::rewind() {
  return source_->rewind();
}

long long TeraMappedReader::get_estimate() {
  return source_->get_estimate();
}

int TeraTransformReader::get_line(const char** string, uint32_t* id, long long* position) {
  // A null `pending_` means that a new line is due. With `first_only_` the leftover alternatives
  // are ignored and each call reads a new line.
  if (first_only_ || !pending_) {
    const char* line;
    int rc = source_->get_line(&line, &id_, &position_);
    if (rc < 1) return rc < 0 ? rc : 0;
    arena_.release();
    pending_ = transform_->code(line, &arena_);
    if (!pending_) return -1;
  }
  char* text = pending_;
  char* bar = std::strchr(text, '|');
  if (bar) *bar = '\0';
  // "ab|cd" delivers "ab" and leaves "cd" for the next call. After a trailing bar an empty string
  // is left, not null, so an empty alternative is still delivered.
  pending_ = bar ? bar + 1 : nullptr;
  *string = text;
  *id = id_;
  *position = position_;
  return 1;
}

int TeraTransformReader::rewind() {
  id_ = 0;
  position_ = 0;
  // Otherwise the alternatives left from the old line would come before the first line.
  pending_ = nullptr;
  return source_->rewind();
}

long long TeraTransformReader::get_estimate() {
  return source_->get_estimate();
}

// ---- words of lines ----------------------------------------------------------------------

SingleWordReader::SingleWordReader(AceReader* source, const char* separators) : source_(source) {
  words_.reserve(kInitialWords);
  separator_[static_cast<unsigned char>(' ')] = true;
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  for (const char* p = separators; p && *p; ++p) separator_[static_cast<unsigned char>(*p)] = true;
}

// Each line is copied and cut in place, and the calls then step through the word pointers. "a  b"
// gives "a", "" and "b"; an empty line gives one empty word, so a line read always ends the loop.
int SingleWordReader::get_line(const char** string, uint32_t* id, long long* position) {
  while (next_word_ >= words_.size()) {
    const char* line = nullptr;
    long long length = source_->read_line(&line, &position_);
    if (length < 0) return 0;
    arena_.release();
    words_.clear();
    next_word_ = 0;
    char* word = arena_.attach(line ? line : "", line ? length : 0);
    words_.push_back(word);
    // Writing the terminator does not end the loop, because `p` moves on before the next test.
    for (char* p = word; *p; ++p) {
      if (!separator_[static_cast<unsigned char>(*p)]) continue;
      *p = '\0';
      words_.push_back(p + 1);
    }
  }
  *string = words_[next_word_++];
  *id = next_id_++;
  *position = position_;
  return 1;
}

int SingleWordReader::rewind() {
  words_.clear();
  next_word_ = 0;
  return source_->rewind();
}

// ---- merged sorted lists -----------------------------------------------------------------

struct MultiStreamReader::PendingStream {
  PendingStream(FILE* file, int number, const TeraMap* map, bool no_glob)
      : input("pending", 10000, 0, file), standard(&input, 16), number(number) {
    if (map) mapped = std::make_unique<TeraMappedReader>(&standard, map, no_glob);
    reader = mapped ? static_cast<TeraReader*>(mapped.get()) : &standard;
  }

  // Reads on to the next good line; false at the end.
  bool next() {
    int rc;
    while ((rc = reader->get_line(&string, &id, &position)) < 0) {
    }
    if (rc == 0) string = nullptr;
    return rc > 0;
  }

  // Byte order of b's string against a's, then a's number minus b's: below 0 when a's line
  // comes first.
  static int cmp(const PendingStream* a, const PendingStream* b) {
    // The operands are swapped to get descending order: for a = "b" and b = "a" the result is
    // negative, so "b" comes first.
    int c = std::strcmp(b->string ? b->string : "", a->string ? a->string : "");
    return c != 0 ? c : a->number - b->number;
  }

  AceInput input;
  TeraStandardReader standard;
  std::unique_ptr<TeraMappedReader> mapped;
  TeraReader* reader;
  const char* string = nullptr;
  uint32_t id = 0;
  long long position = 0;
  int number;
};

namespace {

// std heap order puts the greatest on top; the greatest here is the line that comes first.
struct ComesLater {
  template <class P>
  bool operator()(const P* a, const P* b) const {
    return P::cmp(a, b) > 0;
  }
};

}  // namespace

// Reads the first line of each file so that the heap can compare them. An empty file stays out of
// the heap but is kept in `streams_` for a rewind. Numbers follow the index in `files`, so a
// skipped null leaves the order of the others as it was.
MultiStreamReader::MultiStreamReader(int count, FILE** files, const TeraMap* map, bool no_glob) {
  streams_.reserve(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) {
    // A missing file would make the line reader open a file named like the stream.
    if (!files[i]) {
      ace_error(__FILE__, __LINE__, "files[i]", i, -1);
      continue;
    }
    streams_.push_back(std::make_unique<PendingStream>(files[i], i, map, no_glob));
    if (streams_.back()->next()) push(streams_.back().get());
  }
}

MultiStreamReader::~MultiStreamReader() = default;

void MultiStreamReader::push(PendingStream* stream) {
  heap_.push_back(stream);
  std::push_heap(heap_.begin(), heap_.end(), ComesLater());
}

MultiStreamReader::PendingStream* MultiStreamReader::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), ComesLater());
  PendingStream* top = heap_.back();
  heap_.pop_back();
  return top;
}

// The heap compares only the current line of each file, so the output is in order only if each
// file is. Files holding "b", "a" and "b" give "b" from the first, "b" from the second, then "a".
int MultiStreamReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (heap_.empty()) return 0;
  PendingStream* top = pop();
  // Copied because `next` below reads on in the same stream, which ends the life of its string.
  last_.assign(top->string);
  *string = last_.c_str();
  *id = top->id;
  *position = delivered_++;
  // A stream at its end is not pushed again; the merge is over when the heap is empty.
  if (top->next()) push(top);
  return 1;
}

int MultiStreamReader::rewind() {
  // Emptied first, since a stream still in the heap would otherwise be pushed twice. A stream that
  // cannot rewind stays out while the others start again.
  heap_.clear();
  delivered_ = 0;
  int rc = 0;
  for (auto& stream : streams_) {
    if (stream->reader->rewind() < 0) {
      rc = ace_error(__FILE__, __LINE__, "stream->reader->rewind()", -1, -1);
      continue;
    }
    if (stream->next()) push(stream.get());
  }
  return rc;
}

// ---- string tables -----------------------------------------------------------------------

int TeraIndexReader::get_line(const char** string, uint32_t* id, long long* position) {
  arena_.release();
  if (next_ >= index_->numEntry) return 0;
  *string = index_->get_line(next_, &arena_);
  *id = next_;
  // Unlike the other readers here, this one accepts a null `position`.
  if (position) *position = next_;
  ++next_;
  return 1;
}

// ---- alias files -------------------------------------------------------------------------

namespace {

// The '|'-separated alternatives of `column` cut in place into `out`, at most `max`; their
// number, `*dropped` the number left out.
int split_alternatives(char* column, char** out, int max, int* dropped) {
  // "a||b" gives three alternatives, the middle one empty, and an empty column gives one. With 66
  // alternatives and a `max` of 64 the result is 64 and `*dropped` is 2.
  int n = 0;
  *dropped = 0;
  for (char* p = column;;) {
    char* bar = std::strchr(p, '|');
    if (bar) *bar = '\0';
    if (n < max)
      out[n++] = p;
    else
      ++*dropped;
    if (!bar) break;
    p = bar + 1;
  }
  return n;
}

// A whole decimal int with optional sign; false for anything else.
bool parse_quality(const char* text, int* value) {
  // strtol would skip leading blanks, so they are refused first. Text without digits fails below
  // because `end` then stays at its start.
  if (!*text || std::isspace(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

// `owned_` is declared before `input_`, so it is already set when its pointer is taken.
TeraAliasFileReader::TeraAliasFileReader(const char* path)
    : owned_(std::make_unique<AceInput>(path, 10000, 0)), input_(owned_.get()) {}

TeraAliasFileReader::TeraAliasFileReader(AceReader* input) : input_(input) {}

TeraAliasFileReader::~TeraAliasFileReader() = default;

int TeraAliasFileReader::split_line(char* line, bool want_quality) {
  char* columns[3] = {line, nullptr, nullptr};
  int num_columns = 1;
  for (char* p = line; num_columns < 3 && (p = std::strchr(p, '\t'));) {
    *p++ = '\0';
    columns[num_columns++] = p;
  }
  // Columns after the third stay attached to it until cut here.
  if (num_columns == 3) {
    if (char* tab = std::strchr(columns[2], '\t')) *tab = '\0';
  }
  char* source_column = num_columns >= 2 ? columns[0] : nullptr;
  // The targets are in the last of up to three columns: "x" has only targets, "a\tx" puts them
  // second and "a\t5\tx" third, with 5 as the quality.
  char* target_column = columns[num_columns == 3 ? 2 : num_columns - 1];
  if (want_quality && num_columns == 3 && !parse_quality(columns[1], &quality_)) {
    AceReporter::use_default()->printf(
        "Error in alias file, line %lld: quality \"%s\" is no decimal integer\n", line_number_,
        columns[1]);
    return -1;
  }
  int dropped_sources = 0;
  int dropped_targets = 0;
  num_sources_ = source_column ? split_alternatives(source_column, sources_, kMaxAlternatives,
                                                    &dropped_sources)
                               : 0;
  num_targets_ = split_alternatives(target_column, targets_, kMaxAlternatives, &dropped_targets);
  if (dropped_sources + dropped_targets > 0)
    AceReporter::use_default()->ev_wprintf(
        "Alias file line %lld: only the first %d alternatives of a column are used, %d left "
        "out\n",
        line_number_, kMaxAlternatives, dropped_sources + dropped_targets);
  next_source_ = 0;
  next_target_ = 0;
  return 0;
}

// Converted strings share the arena with the line copy, so they stay until the next line is read.
// A null source stays null.
const char* TeraAliasFileReader::deliver(const char* text) {
  if (!map_ || !text) return text;
  if (normalize_) return map_->normalize(text, true, &arena_);
  return reinterpret_cast<const char*>(map_->convert(text, true, &arena_));
}

int TeraAliasFileReader::read_entry(const char** source, const char** target, int* quality,
                                    int64_t* position) {
  // A line that splits has at least one target, so one good line ends the loop.
  while (next_target_ >= num_targets_) {
    const char* line = nullptr;
    long long number = 0;
    long long length;
    do {
      length = input_->read_line(&line, &number);
    } while (length == 0);
    if (length < 0) {
      num_targets_ = next_target_ = 0;
      return 0;
    }
    line_number_ = number;
    arena_.release();
    // Cleared before anything can fail, so that after an error the next call goes on to a new
    // line.
    num_sources_ = num_targets_ = next_source_ = next_target_ = 0;
    quality_ = 0;
    if (position) *position = number;
    if (!line) {
      AceReporter::use_default()->printf("Error in alias file, line %lld: no text\n", number);
      return -1;
    }
    // Splitting writes terminators into the text, hence the copy.
    if (split_line(arena_.attach(line, length), quality != nullptr) < 0) {
      num_targets_ = 0;
      return -1;
    }
  }
  const char* from = num_sources_ > 0 ? sources_[next_source_] : nullptr;
  const char* to = targets_[next_target_];
  // Steps like a two-digit counter: "a|b\tx|y" gives a-x, b-x, a-y, b-y. Without sources each
  // target comes once, with a null source.
  if (num_sources_ == 0 || ++next_source_ >= num_sources_) {
    next_source_ = 0;
    ++next_target_;
  }
  *source = deliver(from);
  *target = deliver(to);
  if (quality) *quality = quality_;
  if (position) *position = line_number_;
  return 1;
}

int TeraAliasFileReader::rewind() {
  // No targets left makes the next call read a line instead of finishing the old one.
  num_sources_ = num_targets_ = next_source_ = next_target_ = 0;
  arena_.release();
  return input_->rewind();
}
