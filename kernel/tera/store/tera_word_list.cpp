/*
 * Writes lists of strings, either from the words of a text or as generated test data. Extraction
 * reads line by line, splits each taken line and hands words and pairs to a line writer that
 * throws on a short write. The generators settle their inputs first and open the output only then,
 * so bad input leaves an existing output alone. They do not check single writes: the closing step
 * turns a failed one into -1. Seeds go to the C generator, whose state the whole process shares.
 */
#include "kernel/tera/store/tera_word_list.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_string_comp.h"

namespace {

// Longest generated string: the generators have always written lines of at most 255
// characters, and their readers rely on it.
constexpr int kMaxRandomLength = 255;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The next line of `stream` whatever its length, without LF; false at the end. A long line
// stays one line, so that the line numbers (which are ids) of later lines do not shift.
// `had_lf` tells whether the line ended with LF (the last one may not).
bool read_line(FILE* stream, std::string* line, bool* had_lf = nullptr) {
  line->clear();
  if (had_lf) *had_lf = false;
  // An int, not a char: EOF must stay distinct from the byte 0xFF.
  int c;
  while ((c = getc(stream)) != EOF) {
    if (c == '\n') {
      if (had_lf) *had_lf = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  // Characters after the last LF still form a line, but a final LF adds no empty one: "ab\ncd"
  // gives "ab", then "cd" with `had_lf` false, then the end.
  return !line->empty();
}

void strip_cr(std::string* line) {
  while (!line->empty() && line->back() == '\r') line->pop_back();
}

// Closes a written file: 0, or -1 after an error line when a write failed on the way.
int finish(File file, const char* path) {
  // Ownership leaves the pointer here because its deleter would discard the result of fclose. The
  // file must not be null.
  FILE* f = file.release();
  // The error flag has to be read while the stream exists; fclose then flushes what is still
  // buffered, so a full disk may show only there.
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0) failed = true;
  if (failed) return ACE_ERROR(path, -1, -1);
  return 0;
}

// "12kg", "-3", "+7 ": an optional sign, then digits whose value is not zero.
bool starts_with_nonzero_number(const char* word) {
  const char* p = word;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  // The first digit other than 0 decides, and the scan stops at the first non-digit: "007" is
  // accepted, "000" and "0.5" are not.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (*p != '0') return true;
  return false;
}

std::unordered_set<std::string> read_skip_words(const char* path) {
  std::unordered_set<std::string> words;
  // Without a path nothing is skipped and no error is reported; an unreadable file is reported,
  // but the extraction goes on with an empty set as well.
  if (!path || !*path) return words;
  File stream(AceFile::open(path, "rb"));
  if (!stream) {
    ACE_ERROR("stream= AceFile::open(filename,\"rb\")", -1, -1);
    return words;
  }
  std::string line;
  while (read_line(stream.get(), &line)) {
    strip_cr(&line);
    if (line.empty() || line[0] == '#') continue;
    words.insert(line);
  }
  return words;
}

}  // namespace

int tera_entry_print(char* buffer, int size, uint32_t id, const char* string) {
  if (!string || !*string) return 0;
  // A negative size becomes 0, since the cast would make it a huge one. With size 0 snprintf
  // writes nothing and still returns the full length.
  return snprintf(buffer, static_cast<size_t>(size < 0 ? 0 : size), "%08x\t%s", id, string);
}

int tera_simple_print(FILE* stream, uint32_t id, const char* string) {
  if (!string || !*string) return 0;
  // Eight hex digits, the TAB and the terminator; only the first 9 bytes go to the stream. With
  // the LF a line takes 9 + length + 1 bytes, so "abc" gives 13.
  char head[10];
  snprintf(head, sizeof head, "%08x\t", id);
  size_t length = strlen(string);
  size_t expected = length + 10;
  // A missing stream takes nothing: the same failure as a full disk.
  size_t written = stream ? fwrite(head, 1, 9, stream) : 0;
  // Each part is tried only after the one before went out completely, so `written` is the exact
  // count for the message.
  if (written == 9) written += fwrite(string, 1, length, stream);
  if (written == 9 + length) written += fwrite("\n", 1, 1, stream);
  if (written != expected)
    throw AceException("Error writing into .tera file!", "Only %d of %d bytes written (%08x %s)",
                       static_cast<int>(written), static_cast<int>(expected), id, string);
  return static_cast<int>(expected);
}

int tera_extract_words(FILE* text, FILE* word_list, FILE* echo, const char* skip_path, bool bi_word,
                       const char* lead, AceReporter* reporter) {
  ACE_TRACE(progress, "TERA_PROGRESS");
  const std::unordered_set<std::string> skip = read_skip_words(skip_path);
  if (echo) fputs(" \n", echo);
  const size_t lead_length = lead ? strlen(lead) : 0;
  constexpr int kMaxWords = 256;
  char* words[kMaxWords];
  bool dropped[kMaxWords];
  std::string line;
  std::string pair;
  int line_number = 0;
  long long lines_read = 0;
  auto last_report = std::chrono::steady_clock::now();
  bool had_lf = false;
  while (text && read_line(text, &line, &had_lf)) {
    ++lines_read;
    // An interval of 0 or less turns the reports off and keeps the modulo from dividing by zero. A
    // report also needs 200 ms since the last one.
    const int every = AceTracer::load(progress);
    if (every > 0 && lines_read % every == 0) {
      auto now = std::chrono::steady_clock::now();
      if (now - last_report >= std::chrono::milliseconds(200)) {
        AceReporter::of(reporter)->printf("%d lines read\n", static_cast<int>(lines_read));
        last_report = now;
      }
    }
    if (!line.empty() && line[0] == '#') continue;
    // A line shorter than the lead compares unequal too, so the substr below never starts beyond
    // the end of the line.
    if (lead_length && line.compare(0, lead_length, lead) != 0) continue;
    // Only taken lines advance the id; `lines_read` counts all of them, for the progress report.
    const uint32_t id = static_cast<uint32_t>(++line_number);
    std::string body = line.substr(lead_length);
    if (echo) {
      std::string shown = body;
      // Only possible behind a lead, as lines starting with "#" are gone by now: with lead "x:",
      // "x:#a" is echoed as "*a" and does not read as a comment line. The echo comes before the CR
      // is stripped, so line ends stay as they were.
      if (!shown.empty() && shown[0] == '#') shown[0] = '*';
      fputs(shown.c_str(), echo);
      if (had_lf) fputc('\n', echo);
    }
    strip_cr(&body);
    AceAttach arena;
    const int n = tera_decompose(body.c_str(), words, kMaxWords, ' ', false, false, false, &arena);
    // Settled for the whole line first, because the loop below looks one word ahead.
    for (int i = 0; i < n; ++i) dropped[i] = strlen(words[i]) < 2 || skip.count(words[i]) > 0;
    for (int i = 0; i < n; ++i) {
      if (dropped[i]) continue;
      const char* w = words[i];
      // A dropped neighbour breaks the pair; it is not bridged to the word after it.
      const char* next = i + 1 < n && !dropped[i + 1] ? words[i + 1] : nullptr;
      if (strlen(w) > 3) tera_simple_print(word_list, id, w);
      if (!next) continue;
      // Without `bi_word`, "12 rue verte" gives the pair "12 rue" and the word "verte": "12" and
      // "rue" are too short to be entries, and "rue" is no number.
      if (!(starts_with_nonzero_number(w) && strlen(next) <= 3) && !bi_word) continue;
      pair.assign(w).append(1, ' ').append(next);
      tera_simple_print(word_list, id, pair.c_str());
    }
  }
  return line_number + 1;
}

long long tera_random_file(const char* path, int count, unsigned int seed, int min_len, int max_len,
                           const char* charset) {
  if (count > kMaxRandomLines)
    return ACE_REFUSE(-1, "tera_random_file: %d lines beyond the %d it writes", count,
                      kMaxRandomLines);
  char set[256];
  int set_size = strset(charset ? charset : "", set, sizeof set);
  // The draw table: the k-th character holds 1000 / (k + 2) slots, none past the 999th.
  std::vector<char> distrib;
  // For the set "ab", a gets 500 slots and b 333, so a is drawn in about 60 of 100 cases.
  for (int k = 0; k < set_size && k < 999; ++k)
    distrib.insert(distrib.end(), 1000 / (k + 2), set[k]);
  if (distrib.empty()) return ACE_ERROR("at.malloc(distrib, num_dist)", -1, -1);
  File out(AceFile::open(path, "wb"));
  if (!out) return ACE_ERROR("out= AceFile::open(path,\"wb\")", -1, -1);
  if (min_len < 0) min_len = 0;
  if (min_len > kMaxRandomLength) min_len = kMaxRandomLength;
  // The upper bound is exclusive, so 256 still allows length 255, which fills `buffer` together
  // with its terminator.
  if (max_len > kMaxRandomLength + 1) max_len = kMaxRandomLength + 1;
  srand(seed);
  long long total = 0;
  char buffer[kMaxRandomLength + 1];
  char line[kMaxRandomLength + 16];
  for (int i = 0; i < count; ++i) {
    int length = min_len;
    if (max_len > min_len)
      length += static_cast<int>(tera_rand(static_cast<uint32_t>(max_len - min_len)));
    for (int k = 0; k < length; ++k)
      buffer[k] = distrib[tera_rand(static_cast<uint32_t>(distrib.size()))];
    buffer[length] = '\0';
    total += length;
    tera_entry_print(line, sizeof line, static_cast<uint32_t>(i), buffer);
    // An empty string leaves `line` untouched by the print call, so without this the previous
    // entry would be written again. The empty line keeps line numbers equal to ids.
    if (length == 0) line[0] = '\0';
    fputs(line, out.get());
    fputc('\n', out.get());
  }
  if (finish(std::move(out), path) < 0) return -1;
  return total;
}

namespace {

// The distinct non-empty lines of a file in byte order with the running sums of their
// weights; false when the file cannot be read.
struct Weighted {
  // Parallel to `sums`: entry i of both belongs to the same string.
  std::vector<std::string> strings;
  std::vector<unsigned long long> sums;

  bool read(const char* path) {
    // The map merges repeats. Lines b, a, b weigh 90909, 83333 and 76923, which gives a the sum
    // 83333 and b the sum 251165.
    std::map<std::string, unsigned long long> weights;
    try {
      AceInput input(path, 1 << 16, 0);
      const char* text = nullptr;
      long long k = 0;
      for (; input.read_line(&text, nullptr) >= 0; ++k)
        if (*text) weights[text] += 1000000 / (k + 11);
    } catch (const AceException&) {
      // The vectors are filled only after the whole file was read, so a failure leaves them empty.
      return false;
    }
    unsigned long long sum = 0;
    for (auto& [s, w] : weights) {
      sum += w;
      strings.push_back(s);
      sums.push_back(sum);
    }
    return true;
  }
  unsigned long long total() const { return sums.empty() ? 0 : sums.back(); }
  // The string whose interval [sums[i-1], sums[i]) holds r.
  const std::string& pick(unsigned long long r) const {
    // Finds the first sum above r, so a string of weight 0 is never picked. Needs a nonzero total
    // and r below it; on empty vectors size() - 1 would wrap around.
    size_t lo = 0, hi = sums.size() - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (sums[mid] > r)
        hi = mid;
      else
        lo = mid + 1;
    }
    return strings[lo];
  }
};

}  // namespace

int tera_mix_files(const char* first, const char* second, const char* path, int count,
                   unsigned int seed) {
  if (count > kMaxRandomLines)
    return ACE_REFUSE(-1, "tera_mix_files: %d lines beyond the %d it writes", count,
                      kMaxRandomLines);
  // Seed 0 lets the generator run on from where it stands.
  if (seed) srand(seed);
  Weighted a, b;
  if (!a.read(first)) return ACE_ERROR(first, -1, -1);
  if (!b.read(second)) return ACE_ERROR(second, -1, -1);
  if (!a.total() || !b.total()) return ACE_ERROR("total > 0", -1, -1);
  File out(AceFile::open(path, "wb"));
  if (!out) return ACE_ERROR("out= AceFile::open(path,\"wb\")", -1, -1);
  for (int i = 0; i < count; ++i) {
    // The narrowing loses nothing: line weights reach 0 from k = 999990 on, and all together stay
    // below 12 million. Drawing in two statements fixes the order, first a, then b.
    const std::string& x = a.pick(tera_rand(static_cast<uint32_t>(a.total())));
    const std::string& y = b.pick(tera_rand(static_cast<uint32_t>(b.total())));
    fprintf(out.get(), "%s %s\n", x.c_str(), y.c_str());
  }
  return finish(std::move(out), path);
}

long long tera_template_file(const char* template_path, const char* path, int count,
                             unsigned int seed) {
  File in(AceFile::open(template_path, "rb"));
  if (!in) return ACE_ERROR(template_path, -1, -1);
  StringStats stats(StringComp::kMaxContexts);
  std::string line;
  int fields = 0;
  while (read_line(in.get(), &line)) {
    size_t start = 0;
    // Splits at TAB and CR and passes over empty fields: "a\t\tb\r" gives a and b. The step to end
    // + 1 ends the loop after the last field.
    while (start <= line.size()) {
      size_t end = line.find_first_of("\t\r", start);
      if (end == std::string::npos) end = line.size();
      if (end > start) {
        stats.insert(line.substr(start, end - start).c_str());
        ++fields;
      }
      start = end + 1;
    }
  }
  in.reset();
  if (!fields) return ACE_ERROR("fields > 0", -1, -1);
  std::unique_ptr<StringComp> model(stats.make(nullptr));
  if (!model) return ACE_ERROR("model= stats.make()", -1, -1);
  File out(AceFile::open(path, "wb"));
  if (!out) return ACE_ERROR("out= AceFile::open(path,\"wb\")", -1, -1);
  srand(seed);
  long long total = 0;
  AceAttach arena;
  for (int i = 0; i < count; ++i) {
    const char* s = model->random(&arena);
    total += static_cast<long long>(strlen(s));
    fprintf(out.get(), "%08x\t%s\n", static_cast<unsigned>(i), s);
    // The string is used up by now; releasing per line keeps memory from growing with `count`.
    arena.release();
  }
  if (finish(std::move(out), path) < 0) return -1;
  return total;
}
