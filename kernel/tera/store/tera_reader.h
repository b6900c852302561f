#pragma once
// The input of index builds. A build pulls its words one at a time from a `TeraReader`: each
// call gives one string with a 32-bit id (the entry id of a word list, or a running number)
// and a 64-bit position (where the string came from, for messages and progress). Synonym pairs
// come the same way from a `TeraAliasReader`. A delivered string belongs to the reader and
// stays valid until its next `get_line` (`read_entry`), `rewind` or destruction; callers copy
// what they keep.
//
//   AceInput lines(path, 10000, 0);
//   TeraStandardReader words(&lines, 16);       // "%08x\t%s" word-list lines
//   words.fill_tree(&tree, &pool, &longest, false, false, reporter);
//
// Readers never own their source reader; what a reader owns is said at its constructor.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"

class AceReader;
class AceReporter;
class TeraIndex;
class TeraMap;
class TeraTransform;
template <class T>
class AceBigTree;
template <class T>
class TeraBigTree;

// Throws: `dump_file` throws AceException on a short write; the rest fails by value (each reader
// says what it throws).
class TeraReader {
 public:
  static constexpr long long kDefaultEstimate = -3000000;
  // fill_tree's two count lines come every this many strings (and once at the end): a line
  // per string would cost more than the tree on large lists.
  static constexpr long long kFillReportEvery = 100000;

  virtual ~TeraReader() = default;
  // 1 for a line (string, id and where it came from), 0 at the end, negative when this line
  // failed (the next call reads on).
  [[nodiscard]] virtual int get_line(const char** string, uint32_t* id, long long* position) = 0;
  // 0 when the next `get_line` starts again at the first line; -1: this reader cannot rewind.
  [[nodiscard]] virtual int rewind() { return -1; }
  // A line count for the progress scale.
  virtual long long get_estimate() { return kDefaultEstimate; }

  // Collects every string into `tree`, its slot holding the list (in `pool`) of the ids that
  // came with it. Null and empty strings are skipped, failed lines passed over. With
  // `id_from_position` the id is the position's low 32 bits; `max_len` (when given) is raised
  // to the longest string, in bytes with `byte_length`, else in positions ("[...]" once).
  // 0 at the end of the input, -1 after an error line when a count line cannot be written or
  // an id list cannot grow.
  [[nodiscard]] int fill_tree(AceBigTree<AceBulk::List*>* tree, AceBulk* pool, int* max_len,
                              bool id_from_position, bool byte_length, AceReporter* reporter);
  // Rewinds (a reader that cannot is read from where it is) and writes every line as a word
  // list "%08x\t%s\n" (nothing for an empty string). 0; -1 when the file cannot be opened or
  // closed. A short write throws AceException and removes the file.
  [[nodiscard]] int dump_file(const char* path);
};

// Walks a reader from its first line.
// Throws what the reader and `fn` throw; a reader that cannot rewind fails by value.
class TeraReaderStream {
 public:
  explicit TeraReaderStream(TeraReader* reader) : reader_(reader) {}

  // Rewinds and calls fn(string, id) for every line; the sum of the results, -1 after an error
  // line when the reader cannot be rewound. Failed lines are passed over.
  template <class F>
  [[nodiscard]] long long for_each(F&& fn) {
    if (int rc = reader_->rewind(); rc < 0)
      return ace_error(__FILE__, __LINE__, "delegate->rewind()", rc, -1);
    long long sum = 0;
    const char* string;
    uint32_t id;
    long long position;
    for (int rc; (rc = reader_->get_line(&string, &id, &position)) != 0;)
      if (rc > 0) sum += std::forward<F>(fn)(string, id);
    return sum;
  }

 private:
  TeraReader* reader_;
};

// Word-list lines "%x\t%s" from a line reader. The id is the text before the first TAB in the
// reader's number base (parsing stops at the first character that is no digit of it); the
// string is everything after that TAB, further TABs included. A line without TAB is its own
// string. An id 0 or 0xFFFFFFFF (and so a line without TAB) is replaced by the line number.
// Nothing throws but allocation and the source's reads; bad lines fail by value.
class TeraStandardReader : public TeraReader {
 public:
  static constexpr long long kInitialEstimate = -1000000;

  TeraStandardReader(AceReader* source, int base) : source_(source), base_(base) {}

  // 1; 0 at the end of the source; -1 with "Error reading tera file, line %lld: %s\n" on the
  // default reporter for a line without text or with an id beyond 32 bits.
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override;
  // The highest line number delivered so far; kInitialEstimate before the first line.
  long long get_estimate() override { return estimate_; }

  // The string part of `line`, its id stored in `id` (0 without TAB); null when the id does
  // not fit in 32 bits.
  [[nodiscard]] static const char* scan(const char* line, uint32_t* id, int base);

 private:
  AceReader* source_;
  int base_;
  long long estimate_ = kInitialEstimate;
};

// Another reader's lines as the token strings of a character map (unchanged without a map).
// Throws what the map's conversion throws; the rest fails by value.
class TeraMappedReader : public TeraReader {
 public:
  // `no_glob` is the conversion flag of `TeraMap::convert`.
  TeraMappedReader(TeraReader* source, const TeraMap* map, bool no_glob)
      : source_(source), map_(map), no_glob_(no_glob) {}

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override;
  long long get_estimate() override;

 private:
  AceAttach arena_;
  TeraReader* source_;
  const TeraMap* map_;
  bool no_glob_;
};

// Another reader's lines through a transform: every alternative of the transform's result
// (the parts it joined with '|') is a line of its own with the source line's id and position;
// with `first_only` only the first alternative is delivered.
// Throws what the transform's `code` throws; the rest fails by value.
class TeraTransformReader : public TeraReader {
 public:
  // The transform stays the caller's.
  TeraTransformReader(TeraReader* source, const TeraTransform* transform, bool first_only)
      : first_only_(first_only), source_(source), transform_(transform) {}

  // -1 for a line the transform gives no result for; the next call reads the next line.
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override;
  long long get_estimate() override;

 private:
  AceAttach arena_;
  bool first_only_;
  TeraReader* source_;
  const TeraTransform* transform_;
  char* pending_ = nullptr;  // the alternatives still to deliver; null: none
  uint32_t id_ = 0;
  long long position_ = 0;
};

// The words of a line reader's lines. Every separator character ends a word, so adjacent
// separators give empty words; the blank always separates. Words get the running ids 1, 2,
// 3, ... over the whole reader (a rewind does not restart them) and their line's number.
// Nothing throws but allocation and the source's reads.
class SingleWordReader : public TeraReader {
 public:
  static constexpr int kInitialWords = 256;

  // `separators` may be null (the blank alone).
  SingleWordReader(AceReader* source, const char* separators);

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override;

 private:
  AceAttach arena_;
  AceReader* source_;
  std::vector<char*> words_;  // of the current line, in the arena
  size_t next_word_ = 0;
  bool separator_[256] = {};
  long long position_ = 0;
  uint32_t next_id_ = 1;
};

// Merges word-list files each sorted in descending byte order (of their mapped strings) into
// one stream in that order; equal strings come in the order of their files. The position of a
// line is the number of lines delivered before it.
// Nothing throws but allocation; a file that cannot be rewound fails by value.
class MultiStreamReader : public TeraReader {
 public:
  // Takes over the `count` open `files` (closed at destruction). With a map, the strings are
  // its token strings (`no_glob` as for TeraMappedReader) and ordered as such.
  MultiStreamReader(int count, FILE** files, const TeraMap* map, bool no_glob);
  ~MultiStreamReader() override;

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  // Starts every file again at its first line, also those read to their end, and the line
  // count at 0; 0, or -1 after an error line when a file cannot be rewound.
  [[nodiscard]] int rewind() override;

  struct PendingStream;

 private:
  void push(PendingStream* stream);
  PendingStream* pop();

  std::vector<std::unique_ptr<PendingStream>> streams_;
  std::vector<PendingStream*> heap_;  // the streams holding a line, first line on top
  std::string last_;
  long long delivered_ = 0;
};

// The strings of a string table under their index (id and position).
// Nothing throws but allocation.
class TeraIndexReader : public TeraReader {
 public:
  explicit TeraIndexReader(const TeraIndex* index) : index_(index) {}

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  AceAttach arena_;
  const TeraIndex* index_;
  uint32_t next_ = 0;
};

// Source of synonym definitions (source string, target string, quality) for index builds.
// Throws: `add_to_tree` throws AceException for an entry that cannot be read; `read_entry` fails by
// value.
class TeraAliasReader {
 public:
  virtual ~TeraAliasReader() = default;
  // 1 for an entry, 0 at the end, negative on a read error. The source may come as null (an
  // entry without source); `quality` may be null, and then no quality is read.
  [[nodiscard]] virtual int read_entry(const char** source, const char** target, int* quality,
                                       int64_t* position) = 0;
  // 0 when the next `read_entry` starts again at the first entry.
  [[nodiscard]] virtual int rewind() = 0;

  // Inserts every source (when not null) and target string into `tree`. 0; a read error
  // throws AceException "Error in alias reader" with "Line %lld" (its position).
  [[nodiscard]] int add_to_tree(TeraBigTree<AceBulk::List*>* tree, AceReporter* reporter);
};

// Alias files: one line per group of pairs, TAB-separated columns:
//   TARGETS                             each target with no source, quality 0
//   SOURCES TAB TARGETS                 every source-target pair, quality 0
//   SOURCES TAB QUALITY TAB TARGETS ... every pair with the decimal QUALITY; further columns
//                                       are ignored
// SOURCES and TARGETS are '|'-separated alternatives (an empty one is an empty string), of
// which the first kMaxAlternatives are used. Empty lines are skipped. Pairs come target by
// target, the source running fastest, each with the line's number as position.
// Throws: the path constructor for a missing file; `read_entry` fails by value.
class TeraAliasFileReader : public TeraAliasReader {
 public:
  static constexpr int kMaxAlternatives = 64;

  // Opens the file (throws AceException "File not found" with the path) and owns its reader.
  explicit TeraAliasFileReader(const char* path);
  // Reads the lines of `input`, which stays the caller's.
  explicit TeraAliasFileReader(AceReader* input);
  ~TeraAliasFileReader() override;

  // With a map the delivered strings are its token strings, or with `normalize` its
  // normalized texts (both with specials as plain characters).
  void set_map(const TeraMap* map, int normalize) {
    map_ = map;
    normalize_ = normalize;
  }

  // -1 for a QUALITY column that is no decimal int (when a quality is asked for), with an
  // error line naming the line; the next call reads the next line.
  [[nodiscard]] int read_entry(const char** source, const char** target, int* quality,
                               int64_t* position) override;
  [[nodiscard]] int rewind() override;

 private:
  // Splits the current line copy into its columns and alternatives; -1 for a bad quality.
  [[nodiscard]] int split_line(char* line, bool want_quality);
  const char* deliver(const char* text);

  AceAttach arena_;
  std::unique_ptr<AceReader> owned_;
  AceReader* input_;
  const TeraMap* map_ = nullptr;
  int normalize_ = 0;
  int num_sources_ = 0;  // 0: the line has no source column
  int num_targets_ = 0;
  int next_source_ = 0;
  int next_target_ = 0;
  char* targets_[kMaxAlternatives] = {};
  char* sources_[kMaxAlternatives] = {};
  int quality_ = 0;
  long long line_number_ = 0;
};
