// The data-profiling wizard: value frequencies, entropies, coverage curves and field
// correlations of a separated data file.
#include "kernel/dast/build/dast_base_wizard.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// Term of the entropy sums, x * log2(x): 4 gives 4 * 2 = 8. Both 0 and 1 give 0, so a value that
// occurs once adds nothing to a sum. `load_frequency_list` and `correlate` rely on this when they
// leave such values out.
double xlog2x(uint64_t x) {
  return x > 1 ? static_cast<double>(x) * std::log2(static_cast<double>(x)) : 0.0;
}

// A name that stays one file name inside the temporary directory.
bool safe_name(const std::string& name) {
  // The name becomes part of the paths built by `path_of`, so a slash would lead to another
  // directory. An empty name is refused as well, and ".." is refused anywhere in the name, so
  // "a..b" fails too.
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

// Clipped copy of a line for a message.
std::string shown_line(std::string line, bool utf8) {
  // `clip` writes into its argument and expects a NUL behind it, hence the copy into a vector.
  // Shorter lines come back unchanged.
  if (line.size() > DastBaseWizard::kMaxValue) {
    std::vector<char> copy(line.begin(), line.end());
    copy.push_back('\0');
    DastBaseWizard::Field::clip(copy.data(), utf8);
    line = copy.data();
  }
  return line;
}

// "<digits>\t<value>": the frequency and the value, false for anything else.
bool parse_list_line(char* line, unsigned long long* f, char** value) {
  // The first TAB ends the number, so a value may itself contain TABs. "12\tabc" gives 12 and
  // "abc"; `value` then points into `line` and lives no longer than it does.
  char* tab = std::strchr(line, '\t');
  if (!tab || tab == line) return false;
  unsigned long long n = 0;
  for (char* c = line; c < tab; ++c) {
    if (*c < '0' || *c > '9') return false;
    const unsigned long long digit = static_cast<unsigned long long>(*c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently: n * 10 + digit
    // fits exactly when n <= (UINT64_MAX - digit) / 10.
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  // "0\tabc" and "5\t" are refused: a listed value occurs at least once, and empty values are
  // counted apart from the list. The outputs are set only after this test, so they stay untouched
  // on failure.
  if (n == 0 || !tab[1]) return false;
  *f = n;
  *value = tab + 1;
  return true;
}

}  // namespace

// --- entropy ------------------------------------------------------------------------------------

double DastBaseWizard::Entropy::get() {
  // A negative `h` means not computed yet. Once computed it is kept, so all frequencies must be
  // added before the first `get`; a later `update` changes `s` but not the cached result.
  return h < 0 ? calculate() : h;
}

void DastBaseWizard::Entropy::update(uint64_t f) {
  s += xlog2x(f);
}

// Same result as `count` calls of `update(f)`, in one step. It serves the values that are dumped
// by frequency, where many share the same `f`.
void DastBaseWizard::Entropy::coll_update(uint64_t f, uint64_t count) {
  s += static_cast<double>(count) * xlog2x(f);
}

// Entropy in bits from the running sum: H = (n * log2(n) - s) / n, where `s` is the sum of f *
// log2(f) over the distinct values. With n = 4 and frequencies 2, 1, 1, `s` is 2 and H = (8 - 2) /
// 4 = 1.5. The case n = 0 is taken out first, since log2(0) is not finite.
double DastBaseWizard::Entropy::calculate() {
  if (n == 0) return h = 0;
  const double dn = static_cast<double>(n);
  h = (dn * std::log2(dn) - s) / dn;
  if (h < 0) h = 0;  // rounding of equal terms
  return h;
}

void DastBaseWizard::Entropy::print(FILE* out, const char* name, const char* key) {
  std::fprintf(out, "%s.%s\t%.12Lf\n", name, key, static_cast<long double>(get()));
}

// --- lowest frequencies and coverage
// --------------------------------------------------------------

void DastBaseWizard::Field::FrqLowestStat::add(uint64_t f) {
  // Keeps, in one pass, how many values have each of the `max` lowest frequencies. While there is
  // room, or when `f` is already held, it is simply counted. `covered` is the sum of the held
  // counts; `covered + not_covered` is the number of values seen.
  auto it = counts.find(f);
  if (it != counts.end() || counts.size() < max) {
    ++counts[f];
    ++covered;
    return;
  }
  // The table is full and `f` is new: a lower `f` pushes out the highest one held, whose values
  // move to `not_covered`. A frequency pushed out cannot come back, because it is above everything
  // still held, so the counts that remain are complete.
  auto top = std::prev(counts.end());
  if (f < top->first) {
    covered -= top->second;
    not_covered += top->second;
    counts.erase(top);
    counts[f] = 1;
    ++covered;
    return;
  }
  ++not_covered;
}

double DastBaseWizard::Field::FrqLowestStat::coverage() const {
  const long long all = covered + not_covered;
  return all > 0 ? static_cast<double>(covered) / static_cast<double>(all) : 0.0;
}

// Picks the highest held frequency that enough values share, so that everything up to it can be
// written without sorting. 0 means that no such frequency is worth it. `v` is the number of
// distinct values.
uint64_t DastBaseWizard::Field::FrqLowestStat::get_lowest_threshold(long long v) {
  threshold = 0;
  if (coverage() < 0.05) return 0;
  const long long all = covered + not_covered;
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    // Goes from the highest held frequency down. With 100000 values and counts 4:150, 3:1500,
    // 2:9000, 1:50000, frequency 4 fails (150 is not above 200) and 3 passes, as 1500 is above 200
    // and at least 1% of all values.
    if (it->second > 2000 ||
        (it->second > 200 && static_cast<double>(it->second) >= 0.01 * static_cast<double>(all))) {
      threshold = it->first;
      break;
    }
  }
  if (!threshold) return 0;
  // From here `covered` means the values at or below the threshold, no longer all held ones. In
  // the example above that is 1500 + 9000 + 50000 = 60500, which leaves 39500 for sorting.
  long long c = 0;
  for (const auto& [f, count] : counts)
    if (f <= threshold) c += count;
  covered = c;
  not_covered = v - c;
  return threshold;
}

// Writes a line only when the whole percentage changes, so a percentage that is jumped over has no
// line. An input without records gives 0 instead of a division by zero.
void DastBaseWizard::Field::CoverageStat::write_all(Field* field, FILE* out) {
  const uint64_t all = field->empty + field->not_empty;
  const int p = all ? static_cast<int>(covered_all * 100 / all) : 0;
  if (p != last_all) {
    std::fprintf(out, "%s.FREQUENCY_COVERAGE_PERCENT.%d\t%lld\n", field->name.c_str(), p, values);
    last_all = p;
  }
}

// Takes one value of frequency `f`; calls must come in descending order of frequency, or the curve
// is wrong. With 200 non-empty entries and frequencies 50, 30, 20, the lines are 25% at 1 value,
// 40% at 2 and 50% at 3.
void DastBaseWizard::Field::CoverageStat::update(Field* field, FILE* out, uint64_t f) {
  ++values;
  covered_all += f;
  covered_not_empty += f;
  const int p = field->not_empty ? static_cast<int>(static_cast<double>(covered_not_empty) * 100.0 /
                                                    static_cast<double>(field->not_empty))
                                 : 0;
  if (p != last_not_empty) {
    std::fprintf(out, "%s.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.%d\t%lld\n", field->name.c_str(), p,
                 values);
    last_not_empty = p;
  }
  if (!empty_counted && field->empty > 0 && f < field->empty) {
    // The empty entries stand as one value where their count fits in the descending order.
    empty_counted = true;
    covered_all += field->empty;
    write_all(field, out);
    ++values;
  }
  write_all(field, out);
}

// One `update` for each value, not a single jump, so that the percentages passed on the way get
// their own lines.
void DastBaseWizard::Field::CoverageStat::coll_update(Field* field, FILE* out, uint64_t f,
                                                      uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) update(field, out, f);
}

void DastBaseWizard::Field::CoverageStat::finish(Field* field, FILE* out) {
  ++values;
  if (!empty_counted) {
    empty_counted = true;
    covered_all += field->empty;
    write_all(field, out);
  }
}

namespace {

// Counts `key` once more in `batch`.
void count(DastBaseWizard::Batch* batch, std::string_view key) {
  // The search works on the view; a string is built only for a key that is new to the batch. The
  // copy is needed because the caller's line buffer is released or reused before the batch is
  // handed over.
  auto it = batch->find(key);
  if (it != batch->end())
    ++it->second;
  else
    batch->emplace(std::string(key), 1);
}

// Moves the counts of a batch into the set. A failed key does not stop the others, and the batch
// is emptied either way, so after -1 the counts are incomplete and the caller must give up the
// pass.
int hand_over(DastBaseWizard::Batch* batch, AceBoundedSet* set) {
  int rc = 0;
  for (const auto& [key, count] : *batch)
    if (set->update(key.c_str(), count) < 0) rc = -1;
  batch->clear();
  return rc;
}

}  // namespace

int DastBaseWizard::Field::flush_batch() {
  // Fields without a value set, such as those not selected for frequency, have nothing to flush
  // and count as success.
  return values ? hand_over(&batch, values.get()) : 0;
}

int DastBaseWizard::CorrelationMatrix::FieldPair::flush_batch() {
  return hand_over(&batch, joint.get());
}

int DastBaseWizard::Field::clip(char* value, bool utf8) {
  // Shortens an overlong value in place and returns 1, or returns 0 and leaves it alone. Values
  // that differ only behind the cut become one value in the statistics.
  const size_t length = std::strlen(value);
  if (length <= kMaxValue) return 0;
  // Leaves room for the three dots; the copy of 4 bytes below includes the NUL. If the cut lands
  // on the last byte of a 3-byte character, it moves back two bytes to the lead byte, which the
  // dots then overwrite.
  size_t cut = kMaxValue - 3;
  // A character the cut falls into is dropped whole.
  if (utf8)
    while (cut > 0 && TeraUtf::is_continue(static_cast<unsigned char>(value[cut]))) --cut;
  std::memcpy(value + cut, "...", 4);
  return 1;
}

// --- correlation pairs
// ----------------------------------------------------------------------------

DastBaseWizard::CorrelationMatrix::FieldPair* DastBaseWizard::CorrelationMatrix::pair(size_t i,
                                                                                      size_t j) {
  // Row i holds the pairs (i, i+1) .. (i, n-1).
  const size_t n = fields.size();
  // The rows before `i` hold (n-1) + (n-2) + ... + (n-i) pairs. With n = 4, pair (1, 3) has 4 - 1
  // = 3 pairs before its row and is the second in it, so its index is 4. Requires i < j < n, and
  // `collect_correlation_stats` must append the pairs in this same order.
  const size_t before = i * n - i * (i + 1) / 2;
  return &pairs[before + (j - i - 1)];
}

int DastBaseWizard::CorrelationMatrix::FieldPair::finish(uint64_t records) {
  // `unique` is added to below, so a second run would count the joint values twice.
  if (finished) return 0;
  // The entropy is taken over all records, including those counted in `unique` that never reached
  // the joint set. Each of those is a joint value of frequency 1 and adds 0 to the sum.
  figures.set(records, 0, -1);
  std::unique_ptr<AceSetReader> reader(joint->create_reader());
  if (!reader) return ACE_ERROR("joint->create_reader()", -1, -1);
  unsigned long long x = 0;
  uint64_t distinct = 0;
  try {
    while (const char* key = reader->get_next(&x)) {
      if (!*key && x == 0) continue;  // the set's own empty entry
      ++distinct;
      figures.update(x);
    }
  } catch (const AceException&) {
    return ACE_ERROR("reader->get_next(joint values)", -1, -1);
  }
  // For example, 10 records with a unique joint value plus 3 distinct values in the set give 13
  // pairs.
  unique += distinct;  // NUM_PAIRS: unique records and distinct joint values
  finished = true;
  return 0;
}

// Mutual information as H(a) + H(b) - H(a, b). Both fields need their entropies, and `finish` must
// have filled the joint figures first, since `get` keeps what it computes.
double DastBaseWizard::CorrelationMatrix::FieldPair::mi() {
  return first->figures.get() + second->figures.get() - figures.get();
}

// Runs as a distance: 0 when the fields determine each other, 1 when they share no information.
// With entropies 2 and 1.5 and a joint entropy of 2.5, `mi` is 1 and the result is 1 - 1 / 2 =
// 0.5. Two constant fields have entropy 0 and give 0 without a division.
double DastBaseWizard::CorrelationMatrix::FieldPair::norm_mi() {
  const double top = std::max(first->figures.get(), second->figures.get());
  if (top <= 0) return 0;
  return std::max(0.0, 1.0 - mi() / top);
}

// --- the wizard
// -----------------------------------------------------------------------------------

DastBaseWizard::DastBaseWizard(const char* data_file, bool has_header, bool is_utf, char separator,
                               int num_fields, const char* const* names, const int* flags,
                               const char* stats_file, const char* tmp_dir, AceReporter* reporter)
    : data_path_(data_file ? data_file : ""),
      has_header_(has_header),
      is_utf_(is_utf),
      separator_(separator),
      num_fields_(std::max(num_fields, 0)),
      stats_path_(stats_file ? stats_file : ""),
      tmp_dir_(tmp_dir && *tmp_dir ? tmp_dir : "."),
      rep_(AceReporter::of(reporter)) {
  // Nothing is returned from here: a refused name or an unreadable data file sets `status_` to -1,
  // which the collecting and dumping methods test first.
  rep_->printf("Base fields to analyze:\n");
  int frequency_fields = 0;
  for (int i = 0; i < num_fields_; ++i) {
    const int flag = flags ? flags[i] : 0;
    fields_.push_back(std::make_unique<Field>(i, names && names[i] ? names[i] : "", flag));
    Field* f = fields_.back().get();
    rep_->printf(" %2i %-24s :%s%s%s\n", i, f->name.c_str(), flag & kFrequency ? " +frequency" : "",
                 flag & kCorrelation ? " +correlation" : "",
                 flag & (kFrequency | kCorrelation) ? "" : " (not analyzed)");
    if (!f->frequency()) continue;
    ++frequency_fields;
    if (!safe_name(f->name)) {
      rep_->ev_wprintf("Field name '%s' cannot name a file in %s: field refused", f->name.c_str(),
                       tmp_dir_.c_str());
      status_ = -1;
    }
  }
  // The memory is divided evenly among the frequency fields, which is why they are counted in a
  // first loop and get their sets in a second one.
  const long long share = frequency_fields > 1 ? kMemoryShare / frequency_fields : kMemoryShare;
  for (auto& f : fields_) {
    // After a refused name no further set is created, so no file path is formed from it.
    if (!f->frequency() || status_ < 0) continue;
    f->memory_limit = share;
    f->list_path = path_of(f->name, ".freq.txt");
    f->values = std::make_unique<AceBoundedSet>(path_of(f->name, ".freq").c_str(), share);
  }
  if (data_.prep(data_path_.c_str(), nullptr) < 0) {
    rep_->ev_wprintf("Cannot open data file %s", data_path_.c_str());
    status_ = -1;
  }
}

DastBaseWizard::~DastBaseWizard() {
  // `out_` is still set here only when a dump was left early, since both dumps clear it after
  // closing.
  if (out_) std::fclose(out_);
  data_.close();
}

std::string DastBaseWizard::path_of(const std::string& name, const char* suffix) const {
  return tmp_dir_ + "/" + name + suffix;
}

// Replaces the field's set, so anything counted in the old one is gone; call it before the
// frequency pass. The limit is also stored, because `collect_frequency_stats` creates the sets
// again from it. Unknown or unanalyzed fields are ignored.
void DastBaseWizard::set_memory_limit(int field, long long bytes) {
  if (field < 0 || field >= num_fields_) return;
  Field* f = fields_[static_cast<size_t>(field)].get();
  if (!f->frequency() || status_ < 0) return;
  f->memory_limit = bytes;
  f->values = std::make_unique<AceBoundedSet>(path_of(f->name, ".freq").c_str(), bytes);
}

// The reading loop shared by both passes. Returns the number of accepted records, or -1 on failure
// or when the reporter asks to stop; a read exception is thrown on with the record count added.
// Counts go through small batches into the sets, so memory stays bounded by the sets' limits.
long long DastBaseWizard::collect_stats(Pass pass) {
  if (status_ < 0) return ACE_ERROR("wizard status", status_, -1);
  rep_->pscale(data_.get_size(), "Reading data");
  rep_->printf(pass == kFrequencyPass ? "Reading data to collect frequency statistics\n"
                                      : "Reading data to collect correlation statistics\n");
  if (data_.rewind() < 0) return ACE_ERROR("data.rewind()", -1, -1);
  AceAttach arena;
  long long records = 0;
  std::vector<char*> parts;
  bool first = true;
  try {
    // The arena is released after each line, also on `continue`, so `line` and the pointers in
    // `parts` are valid for one turn only.
    for (char* line = nullptr; data_.get_line(&line, &arena) >= 0; arena.release()) {
      if (first && has_header_) {
        first = false;
        continue;
      }
      first = false;
      // Empty lines are skipped without a message and do not count as records.
      if (!*line) continue;
      parts.clear();
      parts.push_back(line);
      // Splits in place by overwriting the separators with NULs. A line with k separators gives k
      // + 1 parts, so two separators in a row yield an empty value rather than being merged.
      for (char* c = line; (c = std::strchr(c, separator_)); ++c) {
        *c = '\0';
        parts.push_back(c + 1);
      }
      if (static_cast<int>(parts.size()) != num_fields_) {
        // The separators are gone from the line by now, so it is put together again for the
        // message. The record is left out of all counts and the pass goes on.
        std::string joined;
        for (size_t k = 0; k < parts.size(); ++k) {
          if (k) joined += separator_;
          joined += parts[k];
        }
        rep_->printf("Incorrect number of fields in record %d (%d fields, expected %d):\n%s\n",
                     static_cast<int>(records), static_cast<int>(parts.size()), num_fields_,
                     shown_line(joined, is_utf_).c_str());
        continue;
      }
      // Clipping happens in both passes. The frequency list holds clipped values, so an unclipped
      // one would not be found in the second pass and would be taken for a value that occurs once.
      for (int i = 0; i < num_fields_; ++i) {
        Field* f = fields_[static_cast<size_t>(i)].get();
        if (f->frequency() && Field::clip(parts[static_cast<size_t>(i)], is_utf_)) ++f->overlong;
      }
      ++records;
      if (pass == kFrequencyPass) {
        for (int i = 0; i < num_fields_; ++i) {
          Field* f = fields_[static_cast<size_t>(i)].get();
          const char* value = parts[static_cast<size_t>(i)];
          // Empty values are only counted, not stored in the set; the dump adds them back as one
          // value of frequency `empty`.
          if (!*value) {
            ++f->empty;
            continue;
          }
          ++f->not_empty;
          if (!f->values) continue;
          count(&f->batch, value);
          if (f->batch.size() >= kBatch && f->flush_batch() < 0)
            return ACE_ERROR("field->flush_batch()", i, -1);
        }
      } else {
        correlate(parts);
      }
      if (records % 10000 == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Read %d records\n", static_cast<int>(records));
        // A negative result is the request to stop. The batches may still hold counts at this
        // point, which `collect_frequency_stats` clears before it reads again.
        if (rep_->pset(data_.get_position(), text) < 0) {
          ACE_ERROR("progress", static_cast<int>(records), -1);
          return -1;
        }
      }
    }
  } catch (const AceException& e) {
    AceAttach text;
    const char* what = e.what(&text);
    rep_->printf("%s\n", what ? what : "");
    throw AceException("read data file", "%s\nError on line %d\n", what ? what : "",
                       static_cast<int>(records));
  }
  // The last, partly filled batches must be handed over before anyone reads the sets, or their
  // counts would be missing.
  for (auto& f : fields_)
    if (f->flush_batch() < 0) return ACE_ERROR("field->flush_batch()", f->index, -1);
  if (matrix_)
    for (auto& p : matrix_->pairs)
      if (p.flush_batch() < 0) correlation_failed_ = true;
  if (records == 0) {
    rep_->ev_wprintf("No records within the data file.\n");
  } else {
    rep_->printf("Read %d records.\n", static_cast<int>(records));
    // Serves as the n of the entropies in the dumps, so it is set only after a complete pass with
    // at least one record.
    records_ = static_cast<unsigned long long>(records);
  }
  data_.rewind();
  for (auto& f : fields_)
    if (f->overlong)
      rep_->printf("%d overlong entries in field %d (%s) clipped\n", static_cast<int>(f->overlong),
                   f->index, f->name.c_str());
  return records;
}

long long DastBaseWizard::collect_frequency_stats() {
  if (status_ < 0) return ACE_ERROR("wizard status", status_, -1);
  // A pass counts from nothing, also when it runs again.
  for (auto& f : fields_) {
    f->empty = f->not_empty = 0;
    f->overlong = 0;
    f->batch.clear();
    if (f->frequency()) {
      // The old set is destroyed before the new one is created, because both use the same path.
      f->values.reset();
      f->values =
          std::make_unique<AceBoundedSet>(path_of(f->name, ".freq").c_str(), f->memory_limit);
    }
  }
  return collect_stats(kFrequencyPass);
}

int DastBaseWizard::dump_frequency_stats() {
  if (status_ < 0) return ACE_ERROR("wizard status", status_, -1);
  rep_->printf("Preparing frequency statistics\n");
  // Without a statistics file the step succeeds but writes no lists and sets no `has_figures`, so
  // a later correlation step finds its input missing.
  if (stats_path_.empty()) return 0;
  // Starts the file anew, while `dump_correlation_stats` appends to it; the frequency dump
  // therefore has to come first.
  out_ = std::fopen(stats_path_.c_str(), "wb");
  if (!out_) {
    rep_->ev_wprintf("Cannot open statistics file %s: %s", stats_path_.c_str(),
                     std::strerror(errno));
    return -1;
  }
  std::fprintf(out_, "\n# List of build field names with frequency statistics generated\n");
  std::fprintf(out_, "FIELD_NAMES_FREQUENCY_STATS\t{");
  for (auto& f : fields_)
    if (f->frequency()) std::fprintf(out_, "%s%s", f->index ? " " : "", f->name.c_str());
  std::fprintf(out_, "}\n");
  std::fprintf(out_, "NUM_LINES_FREQUENCY_STATS\t%llu\n", records_);
  rep_->pscale(num_fields_, "Writing frequency statistics");
  int rc = 0;
  for (auto& f : fields_) {
    std::fprintf(out_, "\n# Frequency statistics for field No. %d (%s)\n", f->index,
                 f->name.c_str());
    if (!f->frequency()) continue;
    if (rep_->pstep(1, "Writing frequency statistics") < 0) {
      rc = -1;
      break;
    }
    rep_->printf("Writing frequency list for field %s\n", f->name.c_str());
    if (dump_frequency_list_sorted(f.get()) < 0) {
      rc = -1;
      break;
    }
    f->has_figures = true;
    // Frees the memory for the fields that follow. Dumping again needs a new frequency pass, as
    // `dump_frequency_list_sorted` fails on a field without a set.
    f->values.reset();
    f->tree.reset();
  }
  if (std::fclose(out_) != 0 && rc == 0) {
    rep_->ev_wprintf("Cannot write statistics file %s", stats_path_.c_str());
    rc = -1;
  }
  out_ = nullptr;
  return rc;
}

// Writes one field's values by descending frequency, together with its figures and coverage curve.
// The set is read several times instead of being copied: to count the values, to find the
// threshold, to collect what must be sorted, and once for each frequency that is written directly.
int DastBaseWizard::dump_frequency_list_sorted(Field* field) {
  if (!field->values) return ACE_ERROR("field->values", field->index, -1);
  AceBoundedSet* set = field->values.get();
  // Walks the set's non-empty values: f(value, frequency); false when it cannot be read.
  auto walk = [set](auto&& f) {
    std::unique_ptr<AceSetReader> reader(set->create_reader());
    if (!reader) return false;
    try {
      unsigned long long x = 0;
      while (const char* key = reader->get_next(&x))
        if (*key && x > 0) f(key, static_cast<uint64_t>(x));
    } catch (const AceException&) {
      return false;
    }
    return true;
  };
  long long v = 0;
  if (!walk([&v](const char*, uint64_t) { ++v; }))
    return ACE_ERROR("walk(value set)", field->index, -1);
  rep_->printf("Writing frequency list for field %s (%lld values)\n", field->name.c_str(), v);
  Field::FrqLowestStat lowest;
  uint64_t threshold = 0;
  if (v > kDirectLimit) {
    // The number of low frequencies tracked grows with the data: 1000000 values give 50, and
    // anything up to 400000 stays at 20.
    lowest.max = static_cast<size_t>(std::max<long long>(20, v / 20000));
    if (!walk([&lowest](const char*, uint64_t f) { lowest.add(f); }))
      return ACE_ERROR("walk(value set)", field->index, -1);
    threshold = lowest.get_lowest_threshold(v);
    if (threshold)
      rep_->printf(
          "Dumping frequencies <= %llu directly (covered %lld unique values out of %lld total "
          "values = %.1f%%)\n",
          static_cast<unsigned long long>(threshold), lowest.covered, v,
          100.0 * static_cast<double>(lowest.covered) / static_cast<double>(v));
  }
  rep_->printf("Sorting frequency list by frequency\n");
  std::vector<std::pair<uint64_t, std::string>> sorted;
  // Only values above the threshold are held in memory. The many rare ones stay in the set and are
  // written later without sorting; with threshold 0 all values come here.
  if (!walk([&sorted, threshold](const char* key, uint64_t f) {
        if (f > threshold) sorted.emplace_back(f, key);
      }))
    return ACE_ERROR("walk(value set)", field->index, -1);
  // Descending frequency, equal frequencies in reading order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  const uint64_t max_f =
      !sorted.empty() ? sorted.front().first : (threshold ? lowest.max_key() : 0);
  const uint64_t min_f = threshold ? lowest.min_key() : (!sorted.empty() ? sorted.back().first : 0);
  // The empty entries together count as one more interval, whatever their number.
  const long long intervals = v + (field->empty > 0 ? 1 : 0);
  const char* name = field->name.c_str();
  std::fprintf(out_, "%s.NUM_INTERVALS_SORTED\t%lld\n", name, intervals);
  std::fprintf(out_, "%s.FREQUENCY_MAX_NOT_EMPTY\t%lld\n", name, static_cast<long long>(max_f));
  std::fprintf(out_, "%s.FREQUENCY_MIN_NOT_EMPTY\t%lld\n", name, static_cast<long long>(min_f));
  std::fprintf(out_, "%s.FREQUENCY_AVERAGE\t%.3f\n", name,
               intervals ? static_cast<double>(field->empty + field->not_empty) /
                               static_cast<double>(intervals)
                         : 0.0);
  std::fprintf(out_, "%s.FREQUENCY_AVERAGE_NOT_EMPTY\t%.3f\n", name,
               v ? static_cast<double>(field->not_empty) / static_cast<double>(v) : 0.0);
  // The sum starts with the term of the empty entries, which are one value among the others for
  // the entropy but do not appear in the list. The loops below add the remaining terms.
  field->figures.set(records_, xlog2x(field->empty), -1);

  // The list is written beside its final name and renamed when whole.
  const std::string partial = field->list_path + ".part";
  FILE* list = std::fopen(partial.c_str(), "wb");
  if (!list) {
    rep_->printf("ERROR: Could not open file %s\n", field->list_path.c_str());
    return -1;
  }
  Field::CoverageStat coverage;
  bool ok = true;
  for (const auto& [f, value] : sorted) {
    ok = std::fprintf(list, "%lld\t%s\n", static_cast<long long>(f), value.c_str()) > 0 && ok;
    coverage.update(field, out_, f);
    field->figures.update(f);
  }
  // Continues the descending order where the sorted part ended, reading the whole set once for
  // each frequency. Held frequencies above the threshold are passed over, since those values were
  // already written from `sorted`.
  for (auto it = lowest.counts.rbegin(); ok && threshold && it != lowest.counts.rend(); ++it) {
    const uint64_t f = it->first;
    if (f > threshold) continue;
    rep_->printf("Dumping %8llu values with f=%llu\n", static_cast<unsigned long long>(it->second),
                 static_cast<unsigned long long>(f));
    uint64_t written = 0;
    ok = walk([&](const char* key, uint64_t x) {
           if (x != f) return;
           ok = std::fprintf(list, "%lld\t%s\n", static_cast<long long>(x), key) > 0 && ok;
           coverage.update(field, out_, x);
           ++written;
         }) &&
         ok;
    field->figures.coll_update(f, written);
  }
  // Closing can still fail on buffered data, so its result counts. The rename comes only after a
  // successful close, which keeps a broken list from appearing under the final name; the partial
  // file is removed instead.
  ok = std::fclose(list) == 0 && ok;
  if (!ok || std::rename(partial.c_str(), field->list_path.c_str()) != 0) {
    std::remove(partial.c_str());
    rep_->printf("ERROR: Could not write file %s\n", field->list_path.c_str());
    return -1;
  }
  field->figures.print(out_, name, "ENTROPY");
  coverage.finish(field, out_);
  return 0;
}

// Fills `field->tree` with value and frequency for the lookups in `correlate`. Returns the number
// of lines loaded, or -1 for a missing file or a bad line; a bad line also drops the tree, so no
// half-loaded one is left.
long long DastBaseWizard::load_frequency_list(Field* field, uint64_t threshold) {
  rep_->printf("Loading frequency list for field %s (f >= %llud)\n", field->name.c_str(),
               static_cast<unsigned long long>(threshold));
  AceFile in;
  if (in.prep(field->list_path.c_str(), nullptr) < 0) {
    rep_->ev_wprintf("Unable to load frequency list for field %s: error opening %s\n",
                     field->name.c_str(), field->list_path.c_str());
    return -1;
  }
  field->tree = std::make_unique<AceBigTree<long long>>();
  double s = 0;
  long long lines = 0;
  AceAttach arena;
  try {
    for (char* line = nullptr; in.get_line(&line, &arena) >= 0; arena.release()) {
      unsigned long long f = 0;
      char* value = nullptr;
      // The tree stores signed numbers, so a frequency above INT64_MAX is refused like a malformed
      // line.
      if (!parse_list_line(line, &f, &value) || f > static_cast<unsigned long long>(INT64_MAX)) {
        rep_->ev_wprintf("Bad line %lld in frequency list %s (a frequency, a TAB and a value)",
                         lines + 1, field->list_path.c_str());
        field->tree.reset();
        return -1;
      }
      // Works only because the list is in descending order: the first frequency below the
      // threshold ends everything of interest.
      if (f < threshold) break;
      ++lines;
      *field->tree->insert(value) = static_cast<long long>(f);
      s += xlog2x(f);
    }
  } catch (const AceException& e) {
    AceAttach text;
    const char* what = e.what(&text);
    rep_->printf("%s\n", what ? what : "");
    throw AceException("read frequency list", "%s\nError on line %lld\n", what ? what : "", lines);
  }
  in.close();
  // With threshold 2 only values of frequency 1 were left out, and they add 0, so the sum is
  // complete once the empty entries are added. The result replaces an entropy set earlier; the
  // record count in `figures.n` is kept.
  if (threshold == 2) {
    field->figures.set(field->figures.n, s + xlog2x(field->empty), -1);
    field->figures.calculate();
  }
  rep_->printf("Read %lld lines from frequency list.\n", lines);
  return lines;
}

// Supplies the figures of an earlier run in place of a frequency dump, by setting `has_figures`.
// The frequency list must still exist for the correlation step, which reads it. Returns 1 on
// success, not 0.
int DastBaseWizard::set_frequency_stats(int field, unsigned long long records,
                                        unsigned long long empty, long double entropy) {
  if (field < 0 || field >= num_fields_) return ACE_ERROR("field in range", field, -1);
  Field* f = fields_[static_cast<size_t>(field)].get();
  rep_->printf("Setting frequency statistics values for field %2i (%s)", field, f->name.c_str());
  rep_->printf("  num records = %llu", records);
  rep_->printf("  num empty   = %llu", empty);
  rep_->printf("  entropy     = %Lf", entropy);
  records_ = records;
  f->figures.set(records, 0, static_cast<double>(entropy));
  f->empty = empty;
  f->has_figures = true;
  return 1;
}

// Counts one record for all field pairs. Needs `matrix_` and the loaded trees, and a field count
// within kMaxCorrelationFields, which sizes `freq`; `collect_correlation_stats` sees to these
// before the pass.
void DastBaseWizard::correlate(const std::vector<char*>& parts) {
  CorrelationMatrix& m = *matrix_;
  const size_t n = m.fields.size();
  uint64_t freq[kMaxCorrelationFields];
  for (size_t i = 0; i < n; ++i) {
    const char* value = parts[static_cast<size_t>(m.fields[i]->index)];
    const long long* slot = *value ? m.fields[i]->tree->search(value) : nullptr;
    // Absent from the list (which holds f >= 2): the value occurs once. Empty: 0.
    freq[i] = !*value ? 0 : slot ? static_cast<uint64_t>(*slot) : 1;
  }
  std::string joint;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      CorrelationMatrix::FieldPair* p = m.pair(i, j);
      // If either value occurs once in the data, the pair does too. Counting it is enough, and the
      // joint set is spared an entry that would add 0 to the entropy.
      if (freq[i] == 1 || freq[j] == 1) {
        ++p->unique;
        continue;
      }
      joint.assign(parts[static_cast<size_t>(m.fields[i]->index)]);
      // The separator cannot occur inside a value, as lines are split at it. It keeps "ab" with
      // "c" apart from "a" with "bc", and makes the key non-empty when both values are empty.
      joint += separator_;
      joint += parts[static_cast<size_t>(m.fields[j]->index)];
      count(&p->batch, joint);
      // The failure is only noted here; the pass reads on and `collect_correlation_stats` tests
      // the flag afterwards.
      if (p->batch.size() >= kBatch && p->flush_batch() < 0) correlation_failed_ = true;
    }
}

// Loads the frequency lists, sets up the pairs and reads the data a second time. Returns the
// number of records, -1 on failure, or 0 also when fewer than two fields are selected or frequency
// figures are missing.
long long DastBaseWizard::collect_correlation_stats() {
  if (status_ < 0) return ACE_ERROR("wizard status", status_, -1);
  int wanted = 0;
  for (auto& f : fields_) wanted += f->correlation();
  if (wanted < 2) {
    rep_->printf("No correlation statistics required\n");
    return 0;
  }
  bool missing = false;
  for (auto& f : fields_) {
    if (!f->correlation()) {
      // Fields outside the correlation give up their memory before the trees and joint sets are
      // built.
      f->values.reset();
      f->tree.reset();
      continue;
    }
    if (!f->has_figures) {
      rep_->ev_wprintf("missing data from frequency statistics for field %s", f->name.c_str());
      missing = true;
      continue;
    }
    // Goes on after a failure, so that one run reports all fields with missing data.
    if (load_frequency_list(f.get(), 2) < 0) missing = true;
  }
  if (missing) {
    rep_->printf(
        "ERROR Cannot generate correlation statistics: frequency statistics are missing for some "
        "of the selected fields");
    return 0;
  }
  matrix_ = std::make_unique<CorrelationMatrix>();
  int skipped = 0;
  for (auto& f : fields_) {
    if (!f->correlation()) continue;
    if (static_cast<int>(matrix_->fields.size()) < kMaxCorrelationFields) {
      matrix_->fields.push_back(f.get());
      continue;
    }
    if (skipped == 0)
      rep_->printf("Max. number of fields for correlation statistics (max %d fields) reached!\n",
                   kMaxCorrelationFields);
    rep_->printf("Skipped field %s from correlation statistics\n", f->name.c_str());
    ++skipped;
  }
  rep_->printf("%2d fields are skipped from correlation statistics!\n", skipped);
  const size_t n = matrix_->fields.size();
  // 5 fields make 10 pairs, and each joint set gets a tenth of the memory share.
  const long long pairs = static_cast<long long>(n * (n - 1) / 2);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      CorrelationMatrix::FieldPair p;
      p.first = matrix_->fields[i];
      p.second = matrix_->fields[j];
      const std::string base = tmp_dir_ + "/" + p.first->name + "." + p.second->name + ".corr";
      p.joint = std::make_unique<AceBoundedSet>(base.c_str(), kMemoryShare / pairs);
      matrix_->pairs.push_back(std::move(p));
    }
  correlation_failed_ = false;
  const long long records = collect_stats(kCorrelationPass);
  if (records < 0) return -1;
  if (correlation_failed_) {
    rep_->ev_wprintf("Cannot spill the joint values of the correlation pass to %s",
                     tmp_dir_.c_str());
    // Without a matrix `dump_correlation_stats` reports that nothing was generated, rather than
    // writing figures from incomplete counts.
    matrix_.reset();
    return -1;
  }
  return records;
}

int DastBaseWizard::dump_correlation_stats() {
  if (status_ < 0) return ACE_ERROR("wizard status", status_, -1);
  if (!matrix_) {
    rep_->printf("ERROR No correlation statistics generated.");
    return 0;
  }
  rep_->printf("Preparing field correlation statistics\n");
  if (stats_path_.empty()) return 0;
  out_ = std::fopen(stats_path_.c_str(), "ab");
  if (!out_) {
    rep_->ev_wprintf("Cannot open statistics file %s: %s", stats_path_.c_str(),
                     std::strerror(errno));
    return -1;
  }
  std::fprintf(out_,
               "\n# List of build field names with field correlations statistics generated\n");
  std::fprintf(out_, "FIELD_NAMES_CORRELATION_STATS\t{");
  for (Field* f : matrix_->fields) std::fprintf(out_, "%s%s", f->index ? " " : "", f->name.c_str());
  std::fprintf(out_, "}\n");
  std::fprintf(out_, "NUM_LINES_CORRELATION_STATS\t%llu\n", records_);
  const size_t n = matrix_->fields.size();
  rep_->pscale(static_cast<long long>(matrix_->pairs.size()), "Writing correlation statistics");
  int rc = 0;
  // Goes through the pairs by descending second field: for 3 fields (0,2), (1,2), (0,1). The inner
  // `break` leaves one loop only; the test of `rc` ends the outer one.
  for (size_t j = n; j-- > 1 && rc == 0;)
    for (size_t i = 0; i < j; ++i) {
      CorrelationMatrix::FieldPair* p = matrix_->pair(i, j);
      const char* a = p->first->name.c_str();
      const char* b = p->second->name.c_str();
      rep_->printf("Calculating correlation between fields %s and %s\n", a, b);
      // Must run before the figures are printed: it reads the joint set and completes `unique` and
      // the joint entropy that `mi` and `norm_mi` use.
      if (p->finish(records_) < 0) {
        rc = -1;
        break;
      }
      std::fprintf(out_, "\n# Correlation statistics for fields No. %d and %d (%s - %s)\n",
                   p->first->index, p->second->index, a, b);
      std::fprintf(out_, "%s.CORREL.%s.NUM_PAIRS\t%llu\n", a, b,
                   static_cast<unsigned long long>(p->unique));
      std::fprintf(out_, "%s.CORREL.%s.ENTROPY\t%.12Lf\n", a, b,
                   static_cast<long double>(p->figures.get()));
      std::fprintf(out_, "%s.CORREL.%s.MUTUAL_INFORMATION\t%.12Lf\n", a, b,
                   static_cast<long double>(p->mi()));
      std::fprintf(out_, "%s.CORREL.%s.NORMALIZED_MUTUAL_INFORMATION\t%.12Lf\n", a, b,
                   static_cast<long double>(p->norm_mi()));
      rep_->pstep(1, "Writing correlation statistics");
    }
  if (std::fclose(out_) != 0 && rc == 0) rc = -1;
  out_ = nullptr;
  return rc;
}
