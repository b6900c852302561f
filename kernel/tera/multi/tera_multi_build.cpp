// The multi-word build and its record readers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_sort.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"

// ---------------------------------------------------------------------------------------------
// FileWordsReader

FileWordsReader::FileWordsReader(const char* path) : path_(path ? path : "") {
  (void)prep();  // a file that cannot be opened fails every read (error line)
}

// The stream and the mapping are released separately because both can be held at once: `map` opens
// a descriptor of its own and leaves `file_` alone.
FileWordsReader::~FileWordsReader() {
  close();
  unmap();
}

// Splits off an optional hexadecimal id: "1F<TAB>new york" gives id 31 and the text "new york".
// Digits count as an id only when a TAB follows them directly, so "cafe" or "12 monkeys" stays
// whole with id 0. More than eight digits wrap around and keep the low 32 bits. The result points
// into `line`, so it lives as long as the line does.
char* FileWordsReader::parse(char* line, uint32_t* id) {
  char* p = line;
  uint32_t value = 0;
  bool digits = false;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    value = value * 16 + static_cast<uint32_t>(d);
    digits = true;
  }
  // A line that starts with a TAB has no digits before it, so it is returned whole, TAB included,
  // with id 0.
  if (digits && *p == '\t') {
    *id = value;
    return p + 1;
  }
  *id = 0;
  return line;
}

namespace {

// Copies the line [from, end) without its line end into the arena.
char* copy_line(const char* from, const char* end, AceAttach* arena) {
  while (end > from && (end[-1] == '\n' || end[-1] == '\r')) --end;
  return arena->attach(from, end - from);
}

// One line of a stream into the arena; null at the end.
char* read_stream_line(FILE* file, AceAttach* arena) {
  // `getline` allocates the buffer and may do so even when it reports the end, so it is freed on
  // both paths, after the text has been copied to the arena.
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t n = getline(&buffer, &capacity, file);
  char* line = n < 0 ? nullptr : copy_line(buffer, buffer + n, arena);
  std::free(buffer);
  return line;
}

}  // namespace

// Reads the next line from the mapping if there is one, otherwise from the stream. An empty line
// still returns 1 with an empty text; -1 is kept for the end or for a reader without a source, so
// loops may test for a negative result.
int FileWordsReader::get_line(char** text, uint32_t* id, AceAttach* arena) {
  char* line;
  if (mapped_) {
    if (next_ >= mapped_size_) return -1;
    const char* from = mapped_ + next_;
    const char* nl = static_cast<const char*>(std::memchr(from, '\n', mapped_size_ - next_));
    // A last line without a newline ends where the mapping ends, since the mapped bytes have no
    // terminator to stop at.
    const char* end = nl ? nl + 1 : mapped_ + mapped_size_;
    next_ = end - mapped_;
    line = copy_line(from, end, arena);
  } else {
    if (!file_) return -1;
    line = read_stream_line(file_, arena);
    if (!line) return -1;
  }
  *text = parse(line, id);
  return 1;
}

// Reads the line that starts at `position`, a value `get_pos` gave before that line was read. A
// position in the middle of a line would yield the rest of that line, with the id parsed from
// there.
int FileWordsReader::get_line(char** text, uint32_t* id, AceAttach* arena, int64_t position) {
  if (position < 0) return -1;
  if (mapped_) {
    if (position >= mapped_size_) return -1;
    // The sequential cursor is put back afterwards, so random reads of the mapping do not disturb
    // a pass in progress. The stream branch below does move the stream.
    int64_t keep = next_;
    next_ = position;
    int rc = get_line(text, id, arena);
    next_ = keep;
    return rc;
  }
  if (!file_ || fseeko(file_, position, SEEK_SET) != 0) return -1;
  return get_line(text, id, arena);
}

// Byte offset of the line the next sequential read will return. It has to be asked for before that
// read, as `read_for_sort` does, to be usable as a position later.
int64_t FileWordsReader::get_pos() {
  if (mapped_) return next_;
  return file_ ? static_cast<int64_t>(ftello(file_)) : -1;
}

int FileWordsReader::rewind() {
  next_ = 0;
  if (mapped_) return 0;
  if (!file_) return -1;
  return fseeko(file_, 0, SEEK_SET) == 0 ? 0 : -1;
}

// Opens the stream afresh. Closing first lets it be called again after `close`, which is how
// `prepare_compression` falls back to the stream when mapping fails.
int FileWordsReader::prep() {
  close();
  file_ = std::fopen(path_.c_str(), "rb");
  return file_ ? 0 : ACE_ERROR("fopen(path)", errno, -1);
}

int FileWordsReader::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  return 0;
}

// Also resets the cursor, because an offset into the old mapping means nothing for the next one.
// With no mapping held it merely clears the fields.
void FileWordsReader::unmap() {
  if (mapped_ && mapped_size_ > 0)
    munmap(const_cast<char*>(mapped_), static_cast<size_t>(mapped_size_));
  mapped_ = nullptr;
  mapped_size_ = 0;
  next_ = 0;
}

// Maps the whole file for reading, and reads prefer the mapping from then on. Failure returns -1
// without an error line, since the caller has the stream to fall back on.
int FileWordsReader::map(AceReporter* /*reporter*/) {
  unmap();
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // An empty file is refused here because `mmap` fails for length zero, and a pipe or directory
  // because its size does not describe mappable contents.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return -1;
  }
  void* at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return -1;
  mapped_ = static_cast<const char*>(at);
  mapped_size_ = st.st_size;
  next_ = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// ReaderWordsReader

namespace {
// The scratch chunk is sized in units of 1 << 12 = 4096 bytes.
constexpr uint32_t kChunkShift = 12;
}

// Gives random access to a source that can only be read in order. The first pass adds up the bytes
// needed, the first `rewind` creates a scratch file of that size, and later passes copy the
// records into it while handing them out. Reads by position are then served from the scratch file.
ReaderWordsReader::ReaderWordsReader(TeraReader* reader, const char* scratch_path)
    : reader_(reader), path_(scratch_path ? scratch_path : "") {}

ReaderWordsReader::~ReaderWordsReader() {
  remove_chunk();
}

// The mapping is dropped before the file is unlinked. `created_` limits the unlink to a file this
// object made itself, so a file already at the path when creation was refused stays there.
void ReaderWordsReader::remove_chunk() {
  chunk_.reset();
  if (created_) ::unlink(path_.c_str());
  created_ = false;
}

int ReaderWordsReader::get_line(char** text, uint32_t* id, AceAttach* arena) {
  const char* string = nullptr;
  long long pos = 0;
  int rc;
  // A negative code from the source is passed over and the next line is tried; 0 is the end. The
  // loop therefore relies on the source moving on after a negative code.
  while ((rc = reader_->get_line(&string, id, &pos)) < 0) {
  }
  if (rc == 0) return -1;
  if (!string) string = "";
  int64_t length = static_cast<int64_t>(std::strlen(string));
  // A stored record is the four id bytes, the text and its zero byte: "new york" takes 4 + 8 + 1 =
  // 13 bytes.
  int64_t need = 4 + length + 1;
  if (chunk_) {
    // The capacity comes from the first pass. A source that delivers more on a later pass is
    // stopped here before anything is written past the mapping.
    if (position_ + need > capacity_)
      return ACE_ERROR("record within the scratch chunk", static_cast<int>(need), -1);
    std::memcpy(chunk_->start + position_, id, 4);
    std::memcpy(chunk_->start + position_ + 4, string, static_cast<size_t>(length) + 1);
    position_ += need;
  } else {
    // Without a chunk, this is the measuring pass: nothing is stored, and the sum sizes the chunk
    // at the next `rewind`.
    needed_ += need;
  }
  *text = arena->attach(string, length);
  return 1;
}

// Works once the chunk exists and the pass that filled it has gone past `position`. At least five
// bytes must remain, four for the id and one for the terminator of an empty text.
int ReaderWordsReader::get_line(char** text, uint32_t* id, AceAttach* arena, int64_t position) {
  if (!chunk_ || position < 0 || position + 5 > capacity_) return -1;
  const char* at = chunk_->start + position;
  std::memcpy(id, at, 4);
  const char* from = at + 4;
  // The search for the terminator is limited to what is left of the chunk, so a wrong position
  // fails instead of running off the mapping.
  const void* end = std::memchr(from, 0, static_cast<size_t>(capacity_ - position - 4));
  if (!end) return -1;
  *text = arena->attach(from, static_cast<const char*>(end) - from);
  return 1;
}

// The first call after the measuring pass creates the chunk; later calls keep it and set the write
// position back to 0, so another full pass writes the same records to the same places. With an
// empty scratch path no chunk is made and reads by position fail.
int ReaderWordsReader::rewind() {
  if (!chunk_ && !path_.empty()) {
    // Exclusive creation: a file or link planted at the path is refused, never followed.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return ace_error(__FILE__, __LINE__, "scratch chunk created exclusively", errno, -1);
    created_ = true;
    // Rounds up to whole units with at least one spare byte: 5000 bytes give (5000 >> 12) + 1 = 2
    // units or 8192 bytes, and exactly 4096 bytes also give 2. An empty source still gets one
    // unit.
    int64_t units = (needed_ >> kChunkShift) + 1;
    // The chunk takes its unit count as 32 bits; a larger count would be cut short by the cast
    // below.
    if (units > 0xFFFFFFFFLL) {
      ::close(fd);
      remove_chunk();
      return ACE_ERROR("scratch chunk size", -1, -1);
    }
    try {
      chunk_ = std::make_unique<FileMapChunk>(fd, path_.c_str(), static_cast<uint32_t>(units),
                                              kChunkShift, FileMapChunk::Open::kCreate);
    } catch (const AceException&) {
      remove_chunk();
      return ACE_ERROR("scratch chunk mapped", -1, -1);
    }
    capacity_ = units << kChunkShift;
  }
  position_ = 0;
  return reader_->rewind();
}

// ---------------------------------------------------------------------------------------------
// The build

namespace {

// `occurrences` counts every appearance and weighs the Huffman codes; `records` counts a record
// once and drives ranking, sorting and skip words. For the record "a b a" the word "a" gains 2
// occurrences and 1 record. `id` stays 0 until `make_dictionary` assigns it.
struct WordStat {
  long long occurrences = 0;
  long long records = 0;
  uint32_t id = 0;
};

// Looked up by the words in place, without a string made per lookup.
struct TextHash {
  using is_transparent = void;
  // The standard guarantees that a `string_view` hashes like the equal `string`, which is what
  // lets a view find a stored string.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The record ids of each record number, appended in record order.
struct RecordIds {
  // All ids lie in one vector, and `start` holds one offset more than there are records. Adding
  // nothing, then {7, 9}, then {3} gives ids {7, 9, 3} and start {0, 0, 2, 3}: record 1 has 2 - 0
  // = 2 ids and record 2 begins at offset 2.
  std::vector<uint32_t> ids;
  std::vector<int64_t> start{0};
  void add(const uint32_t* from, size_t n) {
    ids.insert(ids.end(), from, from + n);
    start.push_back(static_cast<int64_t>(ids.size()));
  }
  size_t size(int64_t r) const { return static_cast<size_t>(start[r + 1] - start[r]); }
  uint32_t* begin(int64_t r) { return ids.data() + start[r]; }
  const uint32_t* begin(int64_t r) const { return ids.data() + start[r]; }
};

// Splits at the separator into at most `max` non-empty words.
int split_words(char* text, char sep, std::vector<char*>* words, int max) {
  // Cuts the text in place by writing zeros over separators, so the words point into `text` and a
  // caller that still needs the whole line must copy it first. Runs of separators make no empty
  // words, and whatever follows the `max`-th word is dropped.
  words->clear();
  char* p = text;
  while (*p && static_cast<int>(words->size()) < max) {
    while (*p == sep) ++p;
    if (!*p) break;
    char* start = p;
    while (*p && *p != sep) ++p;
    if (*p) *p++ = 0;
    words->push_back(start);
  }
  return static_cast<int>(words->size());
}

// Collapses blank runs and trims.
void trim_blanks(char* text) {
  // Works in place, as the output never gets ahead of the input: "  new  york " becomes "new
  // york". Starting with `blank` set removes leading blanks. Only the space character counts; a
  // TAB is kept as text.
  char* out = text;
  bool blank = true;
  for (char* p = text; *p; ++p) {
    if (*p == ' ') {
      if (!blank) *out++ = ' ';
      blank = true;
    } else {
      *out++ = *p;
      blank = false;
    }
  }
  if (out > text && out[-1] == ' ') --out;
  *out = 0;
}

// Flat tables of the Huffman codes by word id, filled by the tree through `take`. A length of 0
// marks a word without a code of its own, which is written as the escape code followed by its raw
// id.
struct Coding {
  std::vector<uint32_t> code;
  std::vector<uint8_t> length;
  uint32_t escape_code = 0;
  int escape_length = 0;
  static int take(unsigned int pattern, unsigned int code, int length, void* user) {
    auto* self = static_cast<Coding*>(user);
    if (pattern == TeraMulti::kEscape) {
      self->escape_code = code;
      self->escape_length = length;
    } else if (pattern < self->code.size()) {
      self->code[pattern] = code;
      self->length[pattern] = static_cast<uint8_t>(length);
    }
    return 0;
  }
};

// (string, id) lines over a list of strings, the id being the string's place.
class StringListReader : public TeraReader {
 public:
  // Borrows the list, which must outlive the reader. Ids begin at 1 and 0 signals the end,
  // following the `TeraReader` convention rather than the -1 of the words readers.
  explicit StringListReader(const std::vector<const char*>* strings) : strings_(strings) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= strings_->size()) return 0;
    *s = (*strings_)[next_];
    *id = static_cast<uint32_t>(next_ + 1);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(strings_->size()); }

 private:
  const std::vector<const char*>* strings_;
  size_t next_ = 0;
};

int32_t add_skipword_phrases() {
  ACE_TRACE(v, "ADD_SKIPWORD_PHRASES");
  return AceTracer::load(v);
}

}  // namespace

// The working state of one build; the index is cleaned when it fails.
struct MultiBuild {
  // Stores its arguments without taking ownership, so reader, aliases and file names must stay
  // alive until `run` is over.
  MultiBuild(TeraMulti& multi, WordsReader* words_reader, AceReporter* reporter, int filter_size,
             int refine_setting, int sort, int skip, TeraAliasReader* alias_reader,
             const char* skip_path, const char* export_path)
      : m(multi),
        reader(words_reader),
        rep(reporter),
        filter(filter_size),
        refine(refine_setting),
        sort_percent(sort),
        skip_percent(skip),
        aliases(alias_reader),
        skip_file(skip_path),
        skip_export(export_path) {}
  TeraMulti& m;
  WordsReader* reader;
  AceReporter* rep;
  int filter, refine, sort_percent, skip_percent;
  TeraAliasReader* aliases;
  const char* skip_file;
  const char* skip_export;
  // Read where the build starts, not after its long reading pass.
  const bool skip_phrases = add_skipword_phrases() != 0;
  // Hashed for the per-word lookups of every pass; the dictionary takes the words in byte order.
  TextMap<WordStat> words;
  // How many records have each number of words; the code for a record's leading word count is made
  // from it.
  HuffmanStat sizes;
  TextMap<std::vector<uint32_t>> unique;
  // The word of each id, null for id 0. The pointers refer to keys inside `words`, whose nodes do
  // not move when the table grows.
  std::vector<const std::string*> by_id;

  // Held in mapped form, so the skip file matches dictionary words that differ only in what the
  // map folds together.
  std::set<std::string> skip_words;
  // Alias sides of several words: the scanner finds them inside records.
  std::set<std::string> phrases;
  // Phrases around skip words, per record id.
  std::unordered_map<uint32_t, std::vector<std::string>> record_phrases;

  int read_aliases();
  int generate_phrases(long long skip_threshold);
  void create_phrases(const std::vector<char*>& list, const std::vector<std::string>& skips,
                      uint32_t id);

  std::string unique_key_mapped(const char* text) const {
    if (!m.map_) return text;
    AceAttach scratch;
    unsigned char* t = m.map_->convert(text, false, &scratch);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

  // Decides which records count as the same under `kUniquify`. With `kMultiple` the raw text is
  // the key, so spellings the map would unite stay apart. All three passes compute it before the
  // text is trimmed; changing that in one pass would make the passes disagree on duplicates.
  std::string unique_key(const char* text) const {
    if (m.flags & TeraMulti::kMultiple || !m.map_) return text;
    AceAttach scratch;
    unsigned char* t = m.map_->convert(text, false, &scratch);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

  // Key ids of one record: words (repetitions as alternative words) and extra-separator parts.
  void keys_of(const std::vector<char*>& list, std::vector<std::string>* keys) {
    // The first keys match the words of `list` one for one, which `count_words` relies on; parts
    // come after them. A repeated word gets the unmapped character appended until it is new: "a b
    // a" gives "a", "b" and "a" plus one such character, and a third "a" would carry two.
    keys->clear();
    AceAttach scratch;
    for (char* w : list) {
      std::string key = w;
      while (std::find(keys->begin(), keys->end(), key) != keys->end()) key += m.unmapped_char();
      keys->push_back(key);
    }
    if (m.minPartLength > 0)
      for (char* w : list) {
        int count = 0;
        char** parts = tera_partition(w, &count, reinterpret_cast<const char*>(m.addSepTable),
                                      m.minPartLength, m.map_ && m.map_->is_utf8(), &scratch);
        for (int i = 0; parts && i < count; ++i)
          if (std::find(keys->begin(), keys->end(), parts[i]) == keys->end())
            keys->push_back(parts[i]);
      }
  }

  // Creates the word if it is missing. The reference stays valid while the table grows, so
  // `occurrences` can keep its address. A word first created after `make_dictionary` has id 0, the
  // empty word.
  WordStat& stat_of(const char* word) {
    if (auto it = words.find(std::string_view(word)); it != words.end()) return it->second;
    return words.emplace(word, WordStat{}).first->second;
  }
  // Whether the record's words need keys of their own: repeated words become alternative
  // words, extra separators add parts.
  bool needs_keys(const std::vector<char*>& list) const {
    // False means the words are their own keys, and the callers then avoid building strings. The
    // pairwise comparison is quadratic, but a record has at most `kMaxWords` words.
    if (m.minPartLength > 0) return true;
    for (size_t i = 1; i < list.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (std::strcmp(list[i], list[j]) == 0) return true;
    return false;
  }

  // The state the phases of `run` hand on, in the order they fill it.
  static constexpr uint32_t kNoWord = 0xFFFFFFFFu;
  // Scratch for the line at hand, released after each one. Anything needed longer has to be copied
  // out, as the words are into `words`.
  AceAttach arena;
  std::vector<char*> list;
  std::vector<std::string> keys;
  long long read_records = 0, distinct = 0, skip_threshold = 0;
  // Every word occurrence of the records in reading order, so that the sorting pass looks no
  // word up again (map nodes stay where they are).
  std::vector<const WordStat*> occurrences;
  HuffmanStat stats;
  // Occurrences of the words too rare for a code of their own: the weight of the escape symbol,
  // and also the number of raw ids that will be written.
  long long escape_weight = 0;
  // Word ids by falling record count, and each word's record count.
  std::vector<uint32_t> rank;
  std::vector<long long> records_of;
  int64_t bits = 0;
  std::vector<uint8_t> kind;  // per word: 0 explicit, 1 range form, 2 skip
  // Bounds within `rank`: words before `first_sortable` are frequent skip words, and those from
  // there up to but not including `sort_end` get the range form.
  size_t first_sortable = 0, sort_end = 0;
  long long sorted_sum = 0;
  // Reader position by sorted place. Record numbers start at 1, so record r is found at index r -
  // 1, here and in `olds`.
  std::vector<int64_t> positions;
  std::vector<int64_t> olds;  // per sorted record its place in the reading order
  // The word ids of every record in reading order, so that compression looks no word up.
  std::vector<uint32_t> rec_words;
  // Offsets into `rec_words`: the words of the record at reading place k lie from rec_start[k] up
  // to rec_start[k + 1].
  std::vector<int64_t> rec_start{0};
  // Filled under `kUniquify` alone: the ids of all input records that share a key and are stored
  // as one record.
  TextMap<std::vector<uint32_t>> ids_of;
  std::unique_ptr<TeraAuto> speedup;
  Coding coding;
  int64_t records = 0;
  unsigned char* area = nullptr;
  uint64_t* pointers = nullptr;
  uint16_t* tokens = nullptr;
  bool info = false;
  RecordIds record_ids;
  // Per word its records, in one of two forms. The explicit form lists record numbers, which start
  // at 1. The range form begins with 0 and continues with pairs of first record and end, the end
  // not included: {0, 3, 6, 9, 10} stands for records 3, 4, 5 and 9.
  std::vector<std::vector<uint32_t>> hits;
  std::vector<unsigned int> word_tokens;
  // Of the compression pass: where the next record goes, and the range-form words still open.
  int64_t offset = 1;
  std::vector<uint32_t> last_open, open_words, still_open, key_ids, unique_ids;
  AceBulk bulk{100000};

  int collect_statistics();
  void count_words(int n);
  int read_skip_file();
  int make_dictionary();
  void rank_words();
  int make_codes();
  void choose_kinds();
  int sort_records();
  int read_for_sort(SortHead* head, const std::vector<SortDesc*>& desc,
                    std::vector<int64_t>* old_pos);
  int make_single_index();
  int prepare_compression();
  int compress_records();
  int compress_record(int64_t r);
  int put_words(int64_t r, const uint32_t* known, bool all_known, unsigned int* token_length);
  int record_keys(const uint32_t* known, int64_t num_known, bool all_known, const char* whole,
                  uint32_t id);
  void record_hits(uint32_t rn);
  void optimize_hits();
  std::vector<AceBulk::List*> to_lists(const std::vector<std::vector<uint32_t>>& from);
  int build_info();
  int build_fast_hits();
  int run();
};

// Both sides of every alias join the word set, so they have dictionary ids even if no record
// contains them. The aliases are rewound at the end because `make_single_index` reads them again.
int MultiBuild::read_aliases() {
  if (!aliases) return 0;
  if (aliases->rewind() < 0) return ACE_ERROR("aliases->rewind()", -1, -1);
  const char* source;
  const char* target;
  int quality;
  int64_t position = 0;
  int rc;
  while ((rc = aliases->read_entry(&source, &target, &quality, &position)) > 0) {
    if (!source || !target || !*source || !*target) {
      rep->ev_wprintf("Skipping line %lld of alias definition due to wrong format\n",
                      static_cast<long long>(position));
      continue;
    }
    for (const char* side : {source, target}) {
      // Indexing creates the word with zero counts if it is new and leaves the counts of a known
      // word alone. Sides containing the separator are also collected for the scanner.
      words[side];
      if (std::strchr(side, m.separator)) phrases.insert(side);
    }
  }
  if (rc < 0) return ACE_ERROR("aliases->read_entry", rc, -1);
  return aliases->rewind() < 0 ? ACE_ERROR("aliases->rewind()", -1, -1) : 0;
}

// A phrase of a skip word and its neighbour, grown while the map sees only the skip word in it.
void MultiBuild::create_phrases(const std::vector<char*>& list,
                                const std::vector<std::string>& skips, uint32_t id) {
  // For a skip word "the" in "visit the who" the phrase is "the who"; as the last word of "meet
  // the" it takes its left neighbour and gives "meet the". The caller passes records of two or
  // more words, since a lone word has no neighbour and `from` would become -1.
  const int n = static_cast<int>(list.size());
  auto join = [&](int from, int to) {
    std::string p = list[from];
    for (int k = from + 1; k <= to; ++k) p += m.separator + std::string(list[k]);
    return p;
  };
  auto same = [&](const std::string& a, const std::string& b) {
    return m.map_ ? m.map_->compare(a.c_str(), b.c_str(), false) == 0 : a == b;
  };
  for (int i = 0; i < n; ++i) {
    if (std::find(skips.begin(), skips.end(), list[i]) == skips.end()) continue;
    int from = i, to = i;
    if (i + 1 < n)
      to = i + 1;
    else
      from = i - 1;
    std::string phrase = join(from, to);
    // If the map drops the neighbour, the phrase still equals the bare skip word, so it grows to
    // the right first and then to the left until something else shows or the record is used up.
    while (same(phrase, list[i])) {
      if (to + 1 < n)
        ++to;
      else if (from > 0)
        --from;
      else
        break;
      phrase = join(from, to);
    }
    // The whole record maps to nothing but the skip word, so no phrase could tell it apart.
    if (same(phrase, list[i])) continue;
    // Enters the dictionary without counts. The record does not contain the phrase as a word, so
    // `record_phrases` remembers it under the record's id and `record_keys` adds it as a key.
    words[phrase];
    std::vector<std::string>& mine = record_phrases[id];
    if (std::find(mine.begin(), mine.end(), phrase) == mine.end()) mine.push_back(phrase);
  }
}

// Takes one more full pass over the records. It must run before `make_dictionary`, because the
// phrases it adds to `words` need ids.
int MultiBuild::generate_phrases(long long skip_threshold) {
  rep->psect(24, "Adding skipword phrases");
  std::vector<std::string> skips;
  // The skip words are copied out before the pass, since `create_phrases` inserts into `words`,
  // which could invalidate an iteration over it.
  for (const auto& [word, st] : words)
    if (st.occurrences > skip_threshold) skips.push_back(word);
  if (skip_file) {
    FILE* f = std::fopen(skip_file, "rb");
    if (!f) return ACE_ERROR("fopen(skip_file)", errno, -1);
    AceAttach lines;
    while (char* line = read_stream_line(f, &lines))
      if (*line) skips.emplace_back(line);
    std::fclose(f);
  }
  AceAttach arena;
  char* text;
  uint32_t id;
  std::vector<char*> list;
  while (reader->get_line(&text, &id, &arena) >= 0) {
    trim_blanks(text);
    if (split_words(text, m.separator, &list, TeraMulti::kMaxWords) >= 2)
      create_phrases(list, skips, id);
    arena.release();
  }
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  long long count = 0;
  for (const auto& [rid, list_of] : record_phrases) count += static_cast<long long>(list_of.size());
  rep->printf("Added %lld additional phrases containing skipwords\n", count);
  return 0;
}

// The first reading pass: word statistics and the size of every record.
int MultiBuild::collect_statistics() {
  // Everything sized or coded later depends on these counts, so the later passes must see the same
  // records, in the same order and with the same duplicates left out. The aliases are read last
  // and add words with zero counts.
  char* text;
  uint32_t id;
  rep->printf("Collecting statistics for compression\n");
  rep->psect(20, "Collecting Statistics");
  TextMap<int> seen;
  while (reader->get_line(&text, &id, &arena) >= 0) {
    ++read_records;
    if (m.flags & TeraMulti::kUniquify) {
      // The first record with a key is counted and repeats are passed over, just as
      // `read_for_sort` does.
      if (seen[unique_key(text)]++) {
        arena.release();
        continue;
      }
    }
    ++distinct;
    // Measured before trimming, with the terminator, so it also bounds the trimmed text.
    m.maxLine = std::max<int32_t>(m.maxLine, static_cast<int32_t>(std::strlen(text)) + 1);
    trim_blanks(text);
    count_words(split_words(text, m.separator, &list, TeraMulti::kMaxWords));
    arena.release();
  }
  rep->printf("Total number of records read: %lld\n", read_records);
  if (m.flags & TeraMulti::kUniquify)
    rep->printf("Number of distinct records read: %lld\n", distinct);
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  if (read_aliases() < 0) return ACE_ERROR("read_aliases()", -1, -1);
  return 0;
}

// Counts the `n` words of `list`, one record.
void MultiBuild::count_words(int n) {
  // Short path for a record of distinct words and no parts: each word is its own key and gains one
  // occurrence and one record.
  if (!needs_keys(list)) {
    for (int i = 0; i < n; ++i) {
      WordStat& st = stat_of(list[i]);
      ++st.occurrences;
      ++st.records;
      occurrences.push_back(&st);
    }
    m.maxWords = std::max<int32_t>(m.maxWords, n);
    sizes.insert(n, 1);
    return;
  }
  keys_of(list, &keys);
  for (int i = 0; i < n; ++i) {
    WordStat& first = stat_of(list[i]);
    ++first.occurrences;
    // Points to the word itself even when its key is an alternative, because the compressed record
    // stores the plain word's id.
    occurrences.push_back(&first);
    // Equal for the first appearance in the record, so a repeated word counts one record. For a
    // repetition the alternative key is merely created, so that it will have an id.
    if (keys[i] == list[i])
      ++first.records;
    else
      stat_of(keys[i].c_str());
  }
  // Keys past the words are the extra-separator parts. They lead to the record but are not written
  // into it, so they gain a record and no occurrence, and `sizes` takes `n` rather than the number
  // of keys.
  for (size_t i = n; i < keys.size(); ++i) ++stat_of(keys[i].c_str()).records;
  m.maxWords = std::max<int32_t>(m.maxWords, static_cast<int32_t>(keys.size()));
  sizes.insert(n, 1);
}

// The words of the skip file join the dictionary and lead to no record.
int MultiBuild::read_skip_file() {
  // The words need entries before `make_dictionary` numbers them, and `choose_kinds` later matches
  // them through `skip_words`, which holds them as the map sees them.
  if (skip_file) {
    FILE* f = std::fopen(skip_file, "rb");
    if (!f) return ACE_ERROR("fopen(skip_file)", errno, -1);
    char* line;
    while ((line = read_stream_line(f, &arena))) {
      if (*line) {
        rep->printf("Skip word '%s' imported from file\n", line);
        words[line];
        skip_words.insert(unique_key_mapped(line));
      }
      arena.release();
    }
    std::fclose(f);
  }
  // Whole-number division: 5 percent of 1230 distinct records is 6150 / 100 = 61, so a word counts
  // as frequent from 62 records on.
  skip_threshold = skip_percent * distinct / 100;
  rep->printf("Skipword threshold is %lld records\n", skip_threshold);
  if (skip_phrases && generate_phrases(skip_threshold) < 0)
    return ACE_ERROR("generate_phrases", -1, -1);
  return 0;
}

// Dictionary: the empty word, then the word set in its order; the word code statistics.
int MultiBuild::make_dictionary() {
  // From here on a word is its id, so everything that adds words must have run before. Id 0 is the
  // empty word, which the count includes.
  m.numWords = static_cast<int32_t>(words.size()) + 1;
  std::vector<const char*> strings{""};
  by_id.push_back(nullptr);
  std::vector<std::pair<const std::string, WordStat>*> ordered;
  ordered.reserve(words.size());
  for (auto& entry : words) ordered.push_back(&entry);
  // The hash table has no useful order; sorting by bytes makes the ids the same for the same word
  // set.
  std::sort(ordered.begin(), ordered.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (auto* entry : ordered) {
    const std::string& word = entry->first;
    WordStat& st = entry->second;
    // The id is the word's index in `strings`, and `by_id` grows in step with it, so the three
    // always agree.
    st.id = static_cast<uint32_t>(strings.size());
    strings.push_back(word.c_str());
    by_id.push_back(&word);
    // Words in few records get no code of their own, which keeps the code table small. Their
    // occurrences go to the escape symbol instead.
    if (st.records > TeraMulti::kEscapedRecords)
      stats.insert(static_cast<int>(st.id), st.occurrences);
    else
      escape_weight += st.occurrences;
  }
  stats.insert(-1, escape_weight);
  if (m.dict.make(m.numWords, strings.data(), 0, 0, rep) < 0) return ACE_ERROR("dict.make", -1, -1);
  return 0;
}

// The word ids by falling record count, ties in dictionary order.
void MultiBuild::rank_words() {
  // Afterwards rank[0] is the id of the word in the most records. The counts are copied to a flat
  // array first, so that the sort's comparisons need no hash lookup.
  rank.resize(m.numWords - 1);
  for (size_t i = 0; i < rank.size(); ++i) rank[i] = static_cast<uint32_t>(i + 1);
  records_of.assign(m.numWords, 0);
  for (int32_t w = 1; w < m.numWords; ++w) records_of[w] = words[*by_id[w]].records;
  std::stable_sort(rank.begin(), rank.end(),
                   [&](uint32_t a, uint32_t b) { return records_of[a] > records_of[b]; });
  rep->printf("The 10 most frequent words are:\n");
  for (size_t r = 0; r < rank.size() && r < 10; ++r)
    rep->printf("%02d) Word '%s' appears in %lld records\n", static_cast<int>(r + 1),
                by_id[rank[r]]->c_str(), words[*by_id[rank[r]]].records);
}

// The Huffman codes of the words and of the record sizes, and the bits they take.
int MultiBuild::make_codes() {
  // The smallest width from 10 bits up in which `numWords` itself fits: 1023 still takes 10 bits,
  // 1024 takes 11.
  m.rawIdWidth = 10;
  while ((1LL << m.rawIdWidth) <= m.numWords) ++m.rawIdWidth;
  if (m.rawIdWidth > 31) return ACE_ERROR("rawIdWidth <= 31", m.rawIdWidth, -1);
  rep->printf("Building compression tables for %d words\n", m.numWords - 1);
  int64_t word_bits = m.wordCodes.make(&stats);
  if (word_bits < 0) return ACE_ERROR("wordCodes.make", -1, -1);
  int64_t size_bits = m.sizeCodes.make(&sizes);
  if (size_bits < 0) return ACE_ERROR("sizeCodes.make", -1, -1);
  if (m.sizeCodes.prepare() < 0 || m.wordCodes.prepare() < 0)
    return ACE_ERROR("code trees prepared", -1, -1);
  // The escape symbol is part of `word_bits`, so what remains to add per escaped occurrence is its
  // raw id: 200 of them at 10 bits add 2000 bits. `prepare_compression` allocates the record area
  // from this sum.
  bits = word_bits + escape_weight * m.rawIdWidth + size_bits;
  return 0;
}

// Frequent skip words, then the words that drive the record sort.
void MultiBuild::choose_kinds() {
  kind.assign(m.numWords, 0);
  // Percentages outside 1 to 99 turn frequent skip words off. `rank` falls by record count, so the
  // loop may stop at the first word that does not exceed the threshold.
  if (distinct > 0 && skip_percent >= 1 && skip_percent <= 99) {
    FILE* exported = skip_export ? std::fopen(skip_export, "wb") : nullptr;
    for (; first_sortable < rank.size(); ++first_sortable) {
      long long recs = words[*by_id[rank[first_sortable]]].records;
      if (recs <= skip_threshold) break;
      // Aggregate statistics of the build; they go to the build's reporter only.
      rep->printf("Frequent word '%s' (%lld times,%5.2f%%) treated as skip word\n",
                  by_id[rank[first_sortable]]->c_str(), recs, 100.0 * recs / distinct);
      if (exported) std::fprintf(exported, "%s\n", by_id[rank[first_sortable]]->c_str());
      kind[rank[first_sortable]] = 2;
    }
    if (exported) std::fclose(exported);
  }
  long long total = 0;
  for (auto& [w, st] : words) total += st.records;
  sort_end = first_sortable;
  // Range form is for words in at least 5 records, and is left out when the sorting share rounds
  // down to nothing.
  if (first_sortable < rank.size() && words[*by_id[rank[first_sortable]]].records >= 5 &&
      total * sort_percent >= 100) {
    // Takes the most frequent remaining words until their record counts reach the wanted share of
    // all counts. With a total of 1000, 30 percent and words of 180, 100 and 60 records, the sums
    // are 180, 280 and 340, so all three are taken.
    while (sort_end < rank.size() && words[*by_id[rank[sort_end]]].records >= 5 &&
           sorted_sum < total * sort_percent / 100) {
      sorted_sum += words[*by_id[rank[sort_end]]].records;
      kind[rank[sort_end]] = 1;
      ++sort_end;
    }
  }
  // Words of the skip file (compared through the map) lead to no record.
  if (!skip_words.empty())
    for (int32_t w = 1; w < m.numWords; ++w)
      if (skip_words.count(unique_key_mapped(by_id[w]->c_str()))) kind[w] = 2;
}

// Record order: sorted by the range-form words, each record's reading position kept.
int MultiBuild::sort_records() {
  // Sorting brings records that share frequent words next to each other, so that the range form of
  // those words needs few pairs. The descriptors are made in rank order, the most frequent word
  // first.
  SortHead head(distinct, rep, 0);
  // Sized for the word references `choose_kinds` added up, at least one, and for one descriptor
  // more than the range-form words, which is "<TERM>".
  if (head.init(std::max<long long>(sorted_sum, 1),
                static_cast<int32_t>(sort_end - first_sortable) + 1, distinct) < 0)
    return ACE_ERROR("head.init", -1, -1);
  std::vector<SortDesc*> desc(m.numWords, nullptr);
  for (size_t r = first_sortable; r < sort_end; ++r)
    desc[rank[r]] =
        head.make_desc(static_cast<int32_t>(records_of[rank[r]]), by_id[rank[r]]->c_str(), 0);
  if (!head.make_desc(0, "<TERM>", 0)) return ACE_ERROR("head.make_desc(<TERM>)", -1, -1);
  rep->psect(40, "Preparing Sorting");
  std::vector<int64_t> old_pos;
  if (read_for_sort(&head, desc, &old_pos) < 0) return -1;
  // Sequential reading ends here; `prepare_compression` maps or reopens the reader for reads by
  // position.
  reader->close();
  if (head.finish_build() < 0) return ACE_ERROR("head.finish_build", -1, -1);
  rep->psect(50, "Sorting");
  if (head.sort(rep) < 0) return ACE_ERROR("head.sort", -1, -1);
  head.clean_temp();
  for (SortRecord* r = head.next_record(head.start_record()); r; r = head.next_record(r)) {
    int64_t old = head.get_old_index(r);
    // The index coming back from the sort is checked before it is used to look up the record's
    // position.
    if (old < 0 || old >= static_cast<int64_t>(old_pos.size()))
      return ACE_ERROR("sorted record", -1, -1);
    positions.push_back(old_pos[old]);
    olds.push_back(old);
  }
  return 0;
}

// The second reading pass: each distinct record to the sort, with its word ids.
int MultiBuild::read_for_sort(SortHead* head, const std::vector<SortDesc*>& desc,
                              std::vector<int64_t>* old_pos) {
  char* text;
  uint32_t id;
  size_t next_occurrence = 0;
  for (;;) {
    // Taken before the read, so that it names the start of this record and not of the next one.
    int64_t pos = reader->get_pos();
    if (reader->get_line(&text, &id, &arena) < 0) break;
    if (m.flags & TeraMulti::kUniquify) {
      // Every duplicate leaves its id here, but only the first goes on to the sort. Its place in
      // the reading order is the size of `old_pos` at that moment, the number `get_old_index`
      // returns later.
      std::vector<uint32_t>& ids = ids_of[unique_key(text)];
      ids.push_back(id);
      if (ids.size() > 1) {
        arena.release();
        continue;
      }
    }
    if (!head->begin_record(static_cast<int64_t>(old_pos->size())))
      return ACE_ERROR("head.begin_record", -1, -1);
    old_pos->push_back(pos);
    trim_blanks(text);
    split_words(text, m.separator, &list, TeraMulti::kMaxWords);
    // The k-th word of this pass is the k-th of the first, so its id is read from `occurrences`
    // without a lookup. If fewer occurrences remain than the record has words, the passes have
    // parted and the words are looked up instead, with `kNoWord` for an unknown one.
    const bool in_step = next_occurrence + list.size() <= occurrences.size();
    for (char* w : list) {
      uint32_t wid;
      if (in_step) {
        wid = occurrences[next_occurrence++]->id;
      } else {
        auto it = words.find(std::string_view(w));
        wid = it == words.end() ? kNoWord : it->second.id;
      }
      rec_words.push_back(wid);
      // Descriptors exist for the range-form words alone; the other words do not influence the
      // order.
      if (wid != kNoWord && desc[wid] && head->add_rec_ref(desc[wid]) < 0)
        return ACE_ERROR("head.add_rec_ref", -1, -1);
    }
    rec_start.push_back(static_cast<int64_t>(rec_words.size()));
    head->finish_record();
    arena.release();
  }
  return 0;
}

// The single-word index over the dictionary, and the automatons the compression scans with.
int MultiBuild::make_single_index() {
  // Builds either the automaton or the edit-distance index. In both cases `map_` then refers to
  // the map held by that index, so the finished object does not depend on the caller's map.
  rep->printf("Building table for edit distance calculation\n");
  rep->psect(60, "Making Single Index");
  TeraIndexReader dict_reader(&m.dict);
  if (m.flags & TeraMulti::kUseAuto) {
    if (m.auto_->make(&dict_reader, m.map_, 100, 4, rep, aliases, nullptr) < 0)
      return ACE_ERROR("auto_->make", -1, -1);
    m.map_ = m.auto_->get_map();
  } else {
    // A negative filter asks for a choice by size: 3 above two million words, 2 otherwise.
    int f = filter < 0 ? (m.numWords > 2000000 ? 3 : 2) : filter;
    if (m.edit_->make(&dict_reader, m.map_, f, refine, 0, 0, rep, aliases) < 0)
      return ACE_ERROR("edit_->make", -1, -1);
    m.map_ = &m.edit_->mapConfig;
  }
  // Needed just for the edit-distance index; when the main index is an automaton, `merge_entries`
  // scans with that one.
  if ((m.flags & TeraMulti::kMergeEntries) && m.edit_) {
    rep->psect(65, "Building speedup automatons");
    rep->printf("Building speedup automaton for 'Merge Entries' option\n");
    TeraIndexReader again(&m.dict);
    // The index made above has already read the aliases to their end.
    if (aliases && aliases->rewind() < 0) return ACE_ERROR("aliases->rewind()", -1, -1);
    speedup = std::make_unique<TeraAuto>(m.map_, nullptr);
    if (speedup->make(&again, m.map_, 100, 4, rep, aliases, nullptr) < 0)
      return ACE_ERROR("speedup->make", -1, -1);
  }
  if (!phrases.empty()) {
    rep->psect(70, "Building multi word scanning automaton");
    m.flags |= TeraMulti::kHasMultiScan;
    // The pointers refer to strings in `phrases`, which stay put and outlive the reader below.
    std::vector<const char*> list_of;
    for (const std::string& p : phrases) list_of.push_back(p.c_str());
    StringListReader phrase_reader(&list_of);
    m.scanner_ = std::make_unique<TeraAuto>(m.map_, nullptr);
    if (m.scanner_->make(&phrase_reader, m.map_, 100, TeraAuto::NO_INFO, nullptr, nullptr,
                         nullptr) < 0)
      return ACE_ERROR("scanner_->make", -1, -1);
  }
  return 0;
}

// The record area, its pointers and token lengths, and the reader opened for random reads.
int MultiBuild::prepare_compression() {
  coding.code.assign(m.numWords, 0);
  coding.length.assign(m.numWords, 0);
  m.wordCodes.action(&Coding::take, &coding);
  // One more than the sorted records, for the empty record 0. Real records are numbered from 1,
  // which leaves 0 free as the marker in hit lists.
  records = static_cast<int64_t>(positions.size()) + 1;
  m.numRecords = static_cast<uint32_t>(records);
  // Every second record has a pointer; an odd one is reached from the even one before it by that
  // record's length. With 7 records, 0 to 6, there are (7 + 1) / 2 = 4 pointers, for 0, 2, 4 and
  // 6.
  m.numPointers = static_cast<int32_t>((records + 1) / 2);
  // The coded bits in bytes, plus 8 bytes a record for its length field of 1 or 3 bytes and the
  // rounding to whole bytes, plus one for record 0.
  m.compLength = (bits + 7) / 8 + 8 * records + 1;
  rep->printf("Allocating structure for %lld bytes and %d pointers for %u records",
              static_cast<long long>(m.compLength), m.numPointers, m.numRecords);
  area = m.compRecords.allocate(m.compLength, true);
  pointers = m.recordPointers.allocate(m.numPointers, true);
  tokens = m.tokenLengths.allocate(records, true);
  if (!area || !pointers || !tokens) return ACE_ERROR("record area", -1, -1);
  // Record 0 is its own length byte and nothing else, which is why `offset` starts at 1.
  area[0] = 1;
  info = m.flags & TeraMulti::kMakeInfo;
  // The fast lists are made of record ids, which are not collected without `kMakeInfo`.
  if (!info) m.flags &= ~(TeraMulti::kMakeInfo | TeraMulti::kFastSingle);
  record_ids.add(nullptr, 0);  // record 0
  hits.assign(m.numWords, {});
  // The leading 0 marks the range form. Range pairs are appended behind it during compression.
  for (int32_t w = 1; w < m.numWords; ++w)
    if (kind[w] == 1) hits[w].push_back(0);
  if (reader->map(rep) < 0) {
    rep->printf("Mapping of file failed, try to open it as stream (may fail or take very long)\n");
    reader->close();
    if (reader->prep() < 0) return ACE_ERROR("reader->prep()", -1, -1);
  }
  // Token lengths of the words, once each rather than once per occurrence.
  word_tokens.assign(m.numWords, 0);
  for (int32_t w = 1; w < m.numWords; ++w) {
    unsigned char* t = m.map_->convert(by_id[w]->c_str(), false, &arena);
    word_tokens[w] = t ? static_cast<unsigned int>(std::strlen(reinterpret_cast<char*>(t))) : 0;
    arena.release();
  }
  return 0;
}

// The records in sorted order, each compressed and its keys' hits noted.
int MultiBuild::compress_records() {
  rep->psect(75, "Compressing");
  last_open.assign(m.numWords, 0);
  for (int64_t r = 1; r < records; ++r)
    if (compress_record(r) < 0) return -1;
  // Ranges that reach the last record have no later record to close them, so their end is set to
  // the record count, one past the last number.
  for (uint32_t w : open_words) hits[w].push_back(static_cast<uint32_t>(records));
  return 0;
}

// Handles one record of the sorted order, so `offset` and the hit lists grow with rising `r` and
// the calls must come in that order.
int MultiBuild::compress_record(int64_t r) {
  char* text;
  uint32_t id;
  if (r % 2 == 0) pointers[r / 2] = static_cast<uint64_t>(offset);
  if (reader->get_line(&text, &id, &arena, positions[r - 1]) < 0)
    return ACE_ERROR("reader->get_line at its position", static_cast<int>(r), -1);
  // Looked up before trimming, with the same key as in the earlier passes. It makes the stored
  // record answer for the ids of all its duplicates.
  const std::vector<uint32_t>* same = nullptr;
  if (info && (m.flags & TeraMulti::kUniquify))
    if (auto it = ids_of.find(unique_key(text)); it != ids_of.end()) same = &it->second;
  trim_blanks(text);
  // The scanners read the whole text, which splitting cuts into words.
  const std::string whole = m.scanner_ || (m.flags & TeraMulti::kMergeEntries) ? text : "";
  split_words(text, m.separator, &list, TeraMulti::kMaxWords);
  if (info) {
    if (same)
      record_ids.add(same->data(), same->size());
    else
      record_ids.add(&id, 1);
  }
  // `rec_words` is in reading order, so the sorted number is first turned back into the reading
  // place.
  const int64_t old = olds[r - 1];
  const uint32_t* known = rec_words.data() + rec_start[old];
  const int64_t num_known = rec_start[old + 1] - rec_start[old];
  // The stored ids are trusted when their number equals the words just split and none is
  // `kNoWord`; otherwise the words are looked up one by one.
  bool all_known = num_known == static_cast<int64_t>(list.size());
  for (int64_t i = 0; all_known && i < num_known; ++i) all_known = known[i] != kNoWord;
  unsigned int token_length = 0;
  if (put_words(r, known, all_known, &token_length) < 0) return -1;
  // Stored in 16 bits, so longer records are capped at 65535 instead of wrapping to a small
  // number.
  tokens[r] = static_cast<uint16_t>(std::min(token_length, 0xFFFFu));
  if (record_keys(known, num_known, all_known, whole.c_str(), id) < 0) return -1;
  record_hits(static_cast<uint32_t>(r));
  arena.release();
  return 0;
}

// Writes record `r` (its size, then its word codes) at `offset` and moves past it.
int MultiBuild::put_words(int64_t r, const uint32_t* known, bool all_known,
                          unsigned int* token_length) {
  // The length is not known until the words are coded, so the bits go behind a single length byte
  // and are moved if that turns out too short.
  BitStream out;
  out.start = out.current = area + offset + 1;
  if (out.put(&m.sizeCodes, static_cast<unsigned int>(list.size())) < 0)
    return ACE_ERROR("out.put(&m.sizeCodes, list.size())", static_cast<int>(r), -1);
  for (size_t i = 0; i < list.size(); ++i) {
    uint32_t wid = all_known ? known[i] : stat_of(list[i]).id;
    // A word with its own code takes just that; the others take the escape code and then their id
    // in `rawIdWidth` bits.
    if (coding.length[wid]) {
      out.put(coding.code[wid], coding.length[wid]);
    } else {
      if (coding.escape_length) out.put(coding.escape_code, coding.escape_length);
      out.put(wid, m.rawIdWidth);
    }
    *token_length += word_tokens[wid];
  }
  int64_t length = out.end();
  // The stored length includes its own field. 254 coded bytes give the single byte 255. 300 bytes
  // do not fit, so a 0 is written, which no short record can have, then 303 in two bytes, high
  // first: 1 and 47.
  if (length < 255) {
    area[offset] = static_cast<unsigned char>(length + 1);
    offset += length + 1;
  } else {
    if (length + 3 > 0xFFFF) return ACE_ERROR("record length", static_cast<int>(length), -1);
    // Makes room for the two extra length bytes. Source and target overlap, so `memcpy` would not
    // do.
    std::memmove(area + offset + 3, area + offset + 1, static_cast<size_t>(length));
    area[offset] = 0;
    area[offset + 1] = static_cast<unsigned char>((length + 3) >> 8);
    area[offset + 2] = static_cast<unsigned char>(length + 3);
    offset += length + 3;
  }
  if (offset > m.compLength) return ACE_ERROR("record area overrun", static_cast<int>(r), -1);
  return 0;
}

// The key ids of the record in `list` into `unique_ids`: its words, parts, phrases and merges.
int MultiBuild::record_keys(const uint32_t* known, int64_t num_known, bool all_known,
                            const char* whole, uint32_t id) {
  // Collects what the record can be found by, which may be more than the words written into it.
  key_ids.clear();
  bool repeats = false;
  for (int64_t i = 0; all_known && !repeats && i < num_known; ++i)
    for (int64_t j = 0; j < i && !repeats; ++j) repeats = known[i] == known[j];
  // With no repetition and no parts the word ids are the keys. Otherwise `keys_of` rebuilds the
  // keys `count_words` entered in the dictionary; the two must follow the same rule for the ids to
  // be found.
  if (all_known && !repeats && m.minPartLength <= 0) {
    key_ids.assign(known, known + num_known);
  } else {
    keys_of(list, &keys);
    for (const std::string& k : keys) key_ids.push_back(stat_of(k.c_str()).id);
  }
  if (m.scanner_ && m.scan_multi_words(whole, &key_ids) < 0)
    return ACE_ERROR("scan_multi_words", -1, -1);
  if ((m.flags & TeraMulti::kMergeEntries) && m.merge_entries(whole, speedup.get(), &key_ids) < 0)
    return ACE_ERROR("merge_entries", -1, -1);
  if (auto it = record_phrases.find(id); it != record_phrases.end())
    for (const std::string& p : it->second) key_ids.push_back(words[p].id);
  // Every key once: a phrase or merged word may repeat a word of the record.
  unique_ids.clear();
  for (uint32_t k : key_ids)
    if (k < static_cast<uint32_t>(m.numWords) &&
        std::find(unique_ids.begin(), unique_ids.end(), k) == unique_ids.end())
      unique_ids.push_back(k);
  // Phrases and merged words were not known to the first pass, so the maximum may still rise here.
  m.maxWords = std::max<int32_t>(m.maxWords, static_cast<int32_t>(unique_ids.size()));
  return 0;
}

// Record `rn` in the hit lists of its keys: explicit words get the record, range-form words
// open a range or keep theirs open; a range not continued is closed.
void MultiBuild::record_hits(uint32_t rn) {
  // For a range-form word in records 3, 4, 5 and 9: record 3 appends 3, record 6 closes with 6,
  // record 9 appends 9 and record 10 closes with 10, giving {0, 3, 6, 9, 10}.
  still_open.clear();
  for (uint32_t wid : unique_ids) {
    if (kind[wid] == 2) continue;
    if (kind[wid] == 1) {
      // A range starts unless the word was also in the record before. Record 1 needs its own test,
      // because `last_open` starts at 0 and would look as if record 0 had opened a range.
      if (last_open[wid] != rn - 1 || rn == 1) hits[wid].push_back(rn);
      last_open[wid] = rn;
      still_open.push_back(wid);
    } else {
      hits[wid].push_back(rn);
    }
  }
  // `open_words` still holds the range-form words of the previous record. Those not seen in this
  // one end here, with this record as the excluded end.
  for (uint32_t w : open_words)
    if (last_open[w] != rn) hits[w].push_back(rn);
  open_words.swap(still_open);
}

// Skip words get the empty list; a range list longer than its explicit form is replaced.
void MultiBuild::optimize_hits() {
  rep->psect(80, "Collecting Info");
  long long saved = 0;
  int replaced = 0;
  for (int32_t w = 1; w < m.numWords; ++w) {
    // A lone 0 leads to no record, so the word stays in the dictionary but finds nothing.
    if (kind[w] == 2) {
      hits[w].assign(1, 0);
    } else if (kind[w] == 1 && (m.flags & TeraMulti::kOptimizeHits)) {
      std::vector<uint32_t> explicit_form;
      for (size_t i = 1; i + 1 < hits[w].size(); i += 2)
        for (uint32_t n = hits[w][i]; n < hits[w][i + 1]; ++n) explicit_form.push_back(n);
      // Replaced only when strictly shorter: {0, 3, 4} becomes {3}, while {0, 3, 6} and {3, 4, 5}
      // are equally long and the range stays. The new list does not start with 0, and that alone
      // tells the forms apart, as `kind` remains 1.
      if (explicit_form.size() < hits[w].size()) {
        saved += static_cast<long long>(hits[w].size() - explicit_form.size());
        ++replaced;
        hits[w].swap(explicit_form);
      }
    }
  }
  if (replaced) rep->printf("%lld hit references saved on %d lists\n", saved, replaced);
  // The empty word gets one range from record 1 to the largest number, so it stands for every
  // record.
  hits[0] = {0, 1, 0xFFFFFFFFu};
}

// The list for an empty vector stays null, and positions are kept, so index i is still word or
// record i.
std::vector<AceBulk::List*> MultiBuild::to_lists(const std::vector<std::vector<uint32_t>>& from) {
  std::vector<AceBulk::List*> lists(from.size(), nullptr);
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i].empty()) continue;
    lists[i] = bulk.get(static_cast<int32_t>(from[i].size()));
    if (lists[i]) std::copy(from[i].begin(), from[i].end(), lists[i]->ids());
  }
  return lists;
}

// The record ids of each record, the hit lists of the words, their fast and reverse forms.
int MultiBuild::build_info() {
  // Uses the hit lists as `optimize_hits` left them. The ids of each record are sorted in place
  // first, and `build_fast_hits` reads them from the same store afterwards.
  rep->psect(85, "Building Info");
  std::vector<AceBulk::List*> lists(static_cast<size_t>(records), nullptr);
  for (int64_t r = 0; r < records; ++r) {
    const size_t n = record_ids.size(r);
    if (n == 0) continue;
    std::sort(record_ids.begin(r), record_ids.begin(r) + n);
    lists[r] = bulk.get(static_cast<int32_t>(n));
    if (lists[r]) std::copy(record_ids.begin(r), record_ids.begin(r) + n, lists[r]->ids());
  }
  m.infoHandle = std::make_unique<AceIdMap>();
  if (m.infoHandle->build(records, lists.data(), nullptr) < 0)
    return ACE_ERROR("infoHandle->build", -1, -1);
  rep->psect(90, "Building single info structure");
  auto hit_lists = to_lists(hits);
  m.singleHits = std::make_unique<AceIdMap>();
  if (m.singleHits->build(m.numWords, hit_lists.data(), nullptr) < 0)
    return ACE_ERROR("singleHits->build", -1, -1);
  if ((m.flags & TeraMulti::kFastSingle) && build_fast_hits() < 0) return -1;
  if (m.flags & TeraMulti::kReverseInfo) {
    rep->psect(100, "Reversing Info");
    if (m.infoHandle->build_reverse() < 0) return ACE_ERROR("build_reverse", -1, -1);
  }
  return 0;
}

// Per word its record ids straight, unless it is in more records than the threshold.
int MultiBuild::build_fast_hits() {
  // The lists count input ids, duplicates included. Under `kUniquify` the share is therefore taken
  // of all records read, not of the distinct ones.
  long long threshold =
      (m.flags & TeraMulti::kUniquify) ? skip_percent * read_records / 100 : skip_threshold;
  rep->printf("Skip word threshold for fast single hits is %lld records\n", threshold);
  rep->psect(95, "Fast Single Hits");
  std::vector<std::vector<uint32_t>> fast(m.numWords);
  for (int32_t w = 1; w < m.numWords; ++w) {
    const std::vector<uint32_t>& h = hits[w];
    if (h.empty()) continue;
    std::vector<uint32_t> ids;
    auto add = [&](uint32_t n) {
      if (n < records)
        ids.insert(ids.end(), record_ids.begin(n), record_ids.begin(n) + record_ids.size(n));
    };
    // `kind` alone does not settle the form, since a range list may have been replaced; the
    // leading 0 and the odd length do.
    if (kind[w] == 1 && !h.empty() && h[0] == 0 && h.size() % 2 == 1) {
      for (size_t i = 1; i + 1 < h.size(); i += 2)
        for (uint32_t n = h[i]; n < h[i + 1]; ++n) add(n);
    } else if (kind[w] != 2) {
      for (uint32_t n : h) add(n);
    }
    std::sort(ids.begin(), ids.end());
    // Different records may carry the same id, so it is reduced to one before the count is
    // compared with the threshold.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (kind[w] != 2 && static_cast<long long>(ids.size()) <= threshold) {
      fast[w] = ids;
    } else {
      // The same lone 0 that skip words have in the record lists. The word may still have its
      // normal list in `singleHits`.
      fast[w] = {0};
      if (kind[w] != 2)
        rep->printf("Frequent word '%s' treated as skip word in direct hit list\n",
                    by_id[w]->c_str());
    }
  }
  fast[0] = {0};
  auto fast_lists = to_lists(fast);
  m.fastHits = std::make_unique<AceIdMap>();
  if (m.fastHits->build(m.numWords, fast_lists.data(), nullptr) < 0)
    return ACE_ERROR("fastHits->build", -1, -1);
  return 0;
}

// The phases of a build, each reporting its own failure.
int MultiBuild::run() {
  // The order is fixed by what each phase leaves behind: all words must be present before the
  // dictionary numbers them, ranking needs the ids, the kinds need the ranking, the sort needs the
  // kinds, and compression needs the sorted order, the codes and the single-word index.
  if (collect_statistics() < 0 || read_skip_file() < 0 || make_dictionary() < 0) return -1;
  rank_words();
  if (make_codes() < 0) return -1;
  choose_kinds();
  if (sort_records() < 0 || make_single_index() < 0 || prepare_compression() < 0 ||
      compress_records() < 0)
    return -1;
  optimize_hits();
  if (info && build_info() < 0) return -1;
  if (speedup) rep->printf("Deleting speedup automaton for 'Merge Entries' option\n");
  rep->printf("done\nTeraMulti ready\n");
  return 0;
}

// Replaces whatever index the object held; the old one is gone even if the new build fails.
// Returns 0, or -1 with the object emptied. A null map keeps the one already in use.
int TeraMulti::make_reader(WordsReader* reader, const TeraMap* map, char sep, int filter,
                           int refine, int options, const char* add_sep, int add_len,
                           int sort_percent, int skip_percent, TeraAliasReader* aliases,
                           const char* skip_file, const char* skip_export, AceReporter* reporter,
                           int /*unused*/) {
  clean();
  if (!edit_ && !auto_) init(map, sep, nullptr, false);
  if (map) map_ = map;
  unmapped_ = 0;
  // The choice between automaton and edit distance belongs to the object, so the options cannot
  // change it. `kHasMultiScan` is set by the build itself when a scanner is made.
  flags = (flags & kUseAuto) | (options & ~(kUseAuto | kHasMultiScan));
  separator = sep;
  compile_add_sep(add_sep, add_len);
  MultiBuild build(*this, reader, AceReporter::of(reporter), filter, refine, sort_percent,
                   skip_percent, aliases, skip_file, skip_export);
  int rc;
  try {
    rc = reader ? build.run() : ACE_ERROR("reader", -1, -1);
  } catch (const AceException&) {
    rc = ACE_ERROR("multi-word build", -1, -1);
  }
  if (rc < 0) {
    // A half-built index must not be saved as if whole, nor keep the caller's map, which may
    // go once the call is over: the single-word index's own copy serves again.
    clean();
    map_ = auto_ ? auto_->get_map() : edit_ ? &edit_->mapConfig : nullptr;
    return -1;
  }
  return 0;
}

// Opens the files and leaves the work to `make_reader`. Reader and aliases are local, so the build
// must be done with them when it returns.
int TeraMulti::make(const char* path, const TeraMap* map, char sep, int filter, int refine,
                    int options, const char* add_sep, int add_len, int sort_percent,
                    int skip_percent, const char* alias_file, const char* skip_file,
                    const char* skip_export, AceReporter* reporter, int unused) {
  std::unique_ptr<TeraAliasFileReader> aliases;
  if (alias_file) {
    try {
      aliases = std::make_unique<TeraAliasFileReader>(alias_file);
    } catch (const AceException&) {
      // Keeps the rule that a failed build leaves no earlier index behind, as `make_reader` is not
      // reached on this path.
      clean();
      return ACE_ERROR("TeraAliasFileReader(alias_file)", -1, -1);
    }
  }
  FileWordsReader reader(path);
  return make_reader(&reader, map, sep, filter, refine, options, add_sep, add_len, sort_percent,
                     skip_percent, aliases.get(), skip_file, skip_export, reporter, unused);
}

// ---------------------------------------------------------------------------------------------
// Extra keys of a record

namespace {

// Id of the dictionary word equal to `text` under the map; false when there is none.
bool exact_word_id(const TeraMulti& m, const char* text, uint32_t* id) {
  // When there is an automaton its answer is final; the edit-distance index is consulted only
  // without one.
  if (m.automaton()) {
    int count = 0;
    const uint32_t* ids = nullptr;
    if (m.automaton()->get_infos(text, &count, &ids) > 0 && count > 0 && ids) {
      *id = ids[0];
      return true;
    }
    return false;
  }
  if (!m.edit()) return false;
  TeraResult result(text, 255, 2000, 0, nullptr);
  if (m.edit()->recall(&result, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, TeraEval::NO_ALIAS, 100,
                       nullptr) < 0)
    return false;
  // Best candidates come first, and the first that has an id decides.
  result.high_first();
  for (const TeraCand& c : result) {
    const uint32_t* ids;
    if (c.get(&ids) > 0 && ids) {
      *id = ids[0];
      return true;
    }
  }
  return false;
}

// Words of the graph's query between nodes: edges over more than one of them.
template <class F>
void for_each_long_edge(const TeraScanGraph& graph, F&& f) {
  // Node i lies before word i, so an edge from node 0 to node 1 is one word and one from node 0 to
  // node 2 covers two, such as "new york". Edges without a result are left out.
  for (int i = 0; i < graph.num_nodes; ++i)
    for (const TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next)
      if (e->target > i + 1 && e->result && e->result->groups) f(*e);
}

}  // namespace

// Finds alias phrases inside a record and adds their dictionary ids. Needs the uncut line, as the
// phrases contain separators. An id may be added twice; `record_keys` removes repeats.
int TeraMulti::scan_multi_words(const char* text, std::vector<uint32_t>* keys) const {
  if (!scanner_ || !text || !*text) return 0;
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, text, 255,
                      2000, 0, 0);
  if (scanner_->scan(&graph, TeraEval::ENTRY, TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE, 0, 100,
                     addSepText.empty() ? nullptr : addSepText.c_str(), nullptr) < 0)
    return ACE_ERROR("scanner_->scan(&graph, ENTRY, NO_GLOB | DONT_RESOLVE, 0, 100)", -1, -1);
  for_each_long_edge(graph, [&](const TeraScanGraph::Edge& e) {
    uint32_t id;
    if (e.get_query() && exact_word_id(*this, e.get_query(), &id)) keys->push_back(id);
  });
  return 0;
}

// Adds the ids of single dictionary words that a span of several words spells when joined. Uses
// `speedup` if given, then the object's own automaton, then the edit-distance index; with none of
// them it adds nothing and returns 0.
int TeraMulti::merge_entries(const char* text, const TeraAuto* speedup,
                             std::vector<uint32_t>* keys) const {
  if (!text || !*text) return 0;
  const TeraAuto* automaton = speedup ? speedup : auto_.get();
  const char* seps = addSepText.empty() ? nullptr : addSepText.c_str();
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, text, 128,
                      2000, 255, 0);
  if (automaton) {
    // Blanks of the text are passed over, so that "new york" meets the entry "newyork".
    if (automaton->scan(&graph, TeraEval::ENTRY, TeraEval::NO_GLOB | TeraAutoRecall::SKIP_BLANKS, 0,
                        100, seps, nullptr) < 0)
      return ACE_ERROR("automaton->scan(&graph, ENTRY, 0x2001, 0, 100)", -1, -1);
  } else if (edit_) {
    if (edit_->scan_sep(&graph, TeraEval::REDUNDANT, TeraEval::NO_GLOB, seps, 100, nullptr) < 0)
      return ACE_ERROR("edit_->scan_sep(&graph, REDUNDANT, NO_GLOB, seps, 100)", -1, -1);
  } else {
    return 0;
  }
  for_each_long_edge(graph, [&](const TeraScanGraph::Edge& e) {
    const char* q = e.get_query();
    // The span must be long enough for two parts of the minimum length: with `minPartLength` 3,
    // "ab cd" has 5 bytes, less than 6, and is passed over. With 0 nothing is too short.
    if (!q || static_cast<int>(std::strlen(q)) < 2 * minPartLength) return;
    for (const TeraCandGroup& g : e.result->group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids;
        if (c.get(&ids) > 0 && ids && !c.is_frequent()) {
          // One word per group is enough: the first candidate that has an id and is not frequent.
          // The `break` leaves this group, and the next one is still looked at.
          keys->push_back(ids[0]);
          break;
        }
      }
  });
  return 0;
}
