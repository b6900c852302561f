/*
 * Turns the ids of an id index into a stream of words with packed postings, one word per
 * `get_line` call. When the current text has no more words, `next_document` closes that document,
 * `next_text` loads and normalises the next one and `split_text` records its words as offsets into
 * `text_`. The first walk fills the length map through `finish_document`; later walks keep those
 * lengths, and `scan_phrases` bounds its positions by them. `rewind` belongs between two walks, as
 * it turns the word count into the estimate before clearing it. The file name reader at the end
 * passes ids through and checks a sample of them.
 */
#include "kernel/dime/fulltext/dime_fulltext_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_data_interface.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// Whether the map makes `c` a word separator: the blank's own tokens, or the separator special.
bool maps_to_separator(const TeraMap* map, unsigned char c) {
  uint32_t e = map->token_map[c];
  uint32_t blank = map->token_map[static_cast<unsigned char>(' ')];
  if ((e & 0xFF) == 0 && ((e >> 8) & 0xFF) == TeraToken::kWordSep) return true;
  // The test for 0 keeps an unmapped character from counting as a separator when the blank is
  // unmapped too, as both entries would then be 0 and equal.
  return e != 0 && e == blank;
}

// Moves two bounds inwards, so a string of blanks alone ends with both equal and gives "". The
// casts matter because `isspace` and `tolower` are undefined for negative `char` values.
std::string lower_trim(std::string s) {
  size_t from = 0, to = s.size();
  while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
  s = s.substr(from, to - from);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Cuts `length` back to the start of a UTF-8 character.
size_t utf8_cut(const char* text, size_t length) {
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  // `text[length]` is the first byte to be dropped; a continuation byte there means the cut falls
  // inside a character. With a two-byte character at bytes 63 and 64, a cut at 64 moves back to 63
  // and the character goes as a whole.
  return length;
}

}  // namespace

// Builds the two byte tables behind word splitting: `separator_` ends a word, `add_table_` marks
// where a finished word is cut again into parts. The map, transform, id reader, bits and length
// map are kept as pointers and must outlive the reader. A null `file_loc` is remembered apart from
// an empty one, because `next_text` then uses the id itself as the path.
DimeFulltextReader::DimeFulltextReader(const TeraMap* map, const char* file_loc, const char* ignore,
                                       TeraAutoReader* id_reader, const FulltextBits* bits,
                                       AceReporter* reporter, const TeraTransform* transform,
                                       const char* add_sep, int add_len, uint32_t* length_map,
                                       uint32_t documents, int word_limit)
    : map_(map ? map : TeraMap::get_ident_map()),
      file_loc_(file_loc ? file_loc : ""),
      has_file_loc_(file_loc != nullptr),
      add_len_(add_len),
      word_limit_(word_limit),
      id_reader_(id_reader),
      bits_(bits),
      reporter_(AceReporter::of(reporter)),
      transform_(transform),
      length_map_(length_map),
      documents_(documents) {
  utf8_ = map_->is_utf8();
  separator_[static_cast<unsigned char>(' ')] = true;
  // The blank splits whatever the map says; these characters split only if the map treats them as
  // separators, so a map that gives '-' a token of its own keeps "red-kite" in one word.
  for (const char* p = kSeparators; *p; ++p)
    if (maps_to_separator(map_, static_cast<unsigned char>(*p)))
      separator_[static_cast<unsigned char>(*p)] = true;
  if (add_sep && *add_sep) {
    for (const char* p = add_sep; *p; ++p) {
      auto c = static_cast<unsigned char>(*p);
      // In UTF-8 a byte of 128 or more is a piece of a longer character, so a table indexed by
      // single bytes cannot stand for it.
      if (c >= 128 && utf8_)
        throw AceException("Can only use 7-bit ascii as additional separators in utf-8 projects\n",
                           "code %d is not allowed: '%s%s'\n", c, p == add_sep ? "" : "...", p);
      // Has to follow the loop over `kSeparators`, whose entry it takes back: the word now stays
      // whole in `split_text`, and `get_line` hands out its parts after it.
      separator_[c] = false;
      add_table_[c] = 1;
    }
    has_add_sep_ = true;
  }
  if (ignore) {
    std::string all(ignore);
    size_t from = 0;
    // `<=` allows one last look at the position behind a closing comma. "gif, PDF," gives "gif",
    // "pdf" and an empty entry at 9, which is dropped; `from` then becomes 10 and ends the loop.
    while (from <= all.size()) {
      size_t comma = all.find(',', from);
      if (comma == std::string::npos) comma = all.size();
      std::string entry = lower_trim(all.substr(from, comma - from));
      if (!entry.empty()) ignore_.push_back(entry);
      from = comma + 1;
    }
  }
  // Large enough for any later read, as `read_reference` keeps `chunk_` at or below
  // `kInitialChunk`.
  chunk_buffer_.resize(kInitialChunk);
}

DimeFulltextReader::~DimeFulltextReader() = default;

// Compacts with a read index and a write index. A run of blanks is only remembered, and written
// once another character follows: " a\t\nb \r\n" becomes " a b", length 4. No terminator is
// written, so the caller has to apply the returned length.
int64_t DimeFulltextReader::normalize(char* text, int64_t length) {
  int64_t out = 0;
  bool blank = false;
  for (int64_t i = 0; i < length; ++i) {
    char c = text[i];
    // A CR does not count as a blank: "a\r\nb" becomes "a b" through its LF, but "a\rb" becomes
    // "ab".
    if (c == '\r') continue;
    if (c == ' ' || c == '\t' || c == '\n') {
      blank = true;
      continue;
    }
    // Writing two bytes here cannot overtake the read index, since a remembered blank stands for
    // at least one byte already read.
    if (blank) text[out++] = ' ';
    blank = false;
    text[out++] = c;
  }
  // A run at the start stays one blank; one at the end goes.
  return out;
}

// Compares the segments as text, cut at both kinds of slash. Only a segment that is exactly ".."
// is refused, so "a/../b" fails while "a..b" and "..." pass; null fails and an empty id passes.
bool DimeFulltextReader::is_confined(const char* id) {
  if (!id || id[0] == '/' || id[0] == '\\') return false;
  const char* p = id;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    // Steps over the slash, or stays on the terminator so that the outer loop ends.
    p = *end ? end + 1 : end;
  }
  return true;
}

// Collects pointers to the tree's keys, not copies, so the tree and its keys must live as long as
// the walks that use them. The summed occurrences serve `rewind`, so the tree has to be installed
// before the rewind that is to subtract them.
void DimeFulltextReader::set_skip_words(TeraBigTree<long long>* skip_words) {
  skip_ = skip_words;
  skip_list_.clear();
  skip_occurrences_ = 0;
  if (skip_) {
    skip_->root->action([this](const char* key, long long* count) {
      // An empty key names no word and would otherwise be handed out as one.
      if (*key) {
        skip_list_.push_back(key);
        skip_occurrences_ += *count;
      }
      return 0LL;
    });
  }
  skip_next_ = 0;
}

// Stores running totals, so each entry is the last rank of its subindex. Sizes 3 and 2 give ends 3
// and 5: ranks 1 to 3 belong to subindex 0, ranks 4 and 5 to subindex 1. `sizes` and `rank` stay
// the caller's.
void DimeFulltextReader::set_partition(const uint32_t* sizes, int count, const uint32_t* rank) {
  sizes_ = sizes;
  subindexes_ = count;
  rank_ = rank;
  ends_.assign(static_cast<size_t>(count), 0);
  uint64_t end = 0;
  for (int s = 0; s < count; ++s) {
    end += sizes[s];
    ends_[static_cast<size_t>(s)] = static_cast<uint32_t>(end);
  }
}

// Empties the store and gives it one entry per document number, entry 0 included. A document that
// is skipped while reading keeps its empty string, so the numbering holds.
void DimeFulltextReader::keep_texts(std::vector<std::string>* store, int64_t max_bytes) {
  store_ = store;
  max_stored_ = max_bytes;
  if (store_) store_->assign(documents_, std::string());
}

void DimeFulltextReader::set_multi_scanner(const TeraAuto* scanner) {
  scanner_ = scanner;
  phrases_.clear();
  phrases_.reserve(64);
  phrase_next_ = 0;
}

int DimeFulltextReader::rewind() {
  // Must be computed before `handed_` is cleared. If the last walk handed out 1000 words and the
  // skip words installed since account for 300 of them, the estimate is 700.
  estimate_ = handed_ - (skip_ ? skip_occurrences_ : 0);
  handed_ = 0;
  document_ = 0;
  open_ = false;
  // Document numbers start at 1, so 0 lets the first record of the new walk pass the repeat test
  // in `next_id`.
  last_path_ = 0;
  words_.clear();
  next_word_ = 0;
  parts_count_ = parts_next_ = 0;
  phrases_.clear();
  phrase_next_ = 0;
  skip_next_ = 0;
  total_length_ = 0;
  max_length_ = 0;
  cache_.reset();
  return id_reader_ ? id_reader_->rewind() : 0;
}

int DimeFulltextReader::next_id(const char** id, uint32_t* document) {
  for (;;) {
    const char* string;
    uint32_t info;
    int path;
    long long position;
    int rc = id_reader_->get_line(&string, &info, &path, &position);
    if (rc <= 0) return rc;
    // Compares with the preceding record alone, which relies on the records of one document
    // standing next to each other.
    if (path == last_path_) continue;  // another record of the same document
    // Set before the extension test, so the other records of an ignored document are passed over
    // as well.
    last_path_ = path;
    // With a transform the id is its input and not a file name, so the extension list does not
    // apply.
    if (!transform_ && !ignore_.empty()) {
      std::string ext = lower_trim(AceFile::get_extension(string));
      if (std::find(ignore_.begin(), ignore_.end(), ext) != ignore_.end()) continue;
    }
    *id = string;
    *document = static_cast<uint32_t>(path);
    return 1;
  }
}

// Fills `text_` with the raw bytes, through plain descriptors when the `low_io` tracer is set and
// through stdio otherwise. A failure gives a warning and 0, which lets the walk go on with the
// next document.
int DimeFulltextReader::read_file(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    reporter_->ev_wprintf("[FulltextReader]: Could not open file '%s' for reading\n", path);
    return 0;
  }
  // Opening a directory for reading can succeed, so it is turned away before either way of
  // reading.
  if (S_ISDIR(st.st_mode)) {
    reporter_->ev_wprintf("[FulltextReader]: '%s' is a directory instead of a text file\n", path);
    return 0;
  }
  ACE_TRACE(low_io, "LOW_IO");
  if (AceTracer::load(low_io)) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
      reporter_->ev_wprintf("[FulltextReader]: Could not open file '%s' for reading\n", path);
      return 0;
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    // The guard keeps a failed seek's -1 from turning into a huge unsigned size.
    text_.resize(size > 0 ? static_cast<size_t>(size) : 0);
    // read may stop early (signals, very large files): go on until the file ends.
    size_t got = 0;
    while (got < text_.size()) {
      ssize_t n = ::read(fd, text_.data() + got, text_.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that ended before the measured size is dropped rather than indexed with a tail of
    // zero bytes.
    if (got != text_.size()) {
      reporter_->ev_wprintf("[FulltextReader]: Failed to read from file '%s'\n", path);
      return 0;
    }
    return 1;
  }
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    reporter_->ev_wprintf("[FulltextReader]: Could not open file '%s' for reading\n", path);
    return 0;
  }
  text_.clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text_.append(buffer, got);
  // `fread` returns 0 both at the end and on an error, and the stream can no longer be asked once
  // it is closed.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    reporter_->ev_wprintf("[FulltextReader]: Failed to read from file '%s'\n", path);
    return 0;
  }
  return 1;
}

// Reads one zero-terminated text that starts at byte `offset` of a file holding many. Unlike
// `read_file`, a failure here returns an error that ends the walk.
int DimeFulltextReader::read_reference(const char* path, long long offset) {
  FILE* file = cache_.get_stream(path);
  if (!file) {
    reporter_->printf("Error making fulltext method. Cannot open file %s\n", path);
    return ACE_ERROR("cache.get_stream(path)", -1, -1);
  }
  if (offset > 0) {
    // An offset equal to the size is allowed and gives an empty text, provided the file's last
    // byte is zero.
    if (offset > cache_.current()->size) {
      reporter_->printf("Error making fulltext method. Offset %lld larger than file %s\n", offset,
                        path);
      return ACE_ERROR("offset <= size", -1, -1);
    }
    // Checks that a text really starts here and leaves the stream at `offset` in one go. In
    // "abc\0def\0" offset 4 seeks to 3, reads the zero byte and then stands on "def".
    if (std::fseek(file, static_cast<long>(offset - 1), SEEK_SET) != 0 || std::fgetc(file) != 0) {
      reporter_->printf("Error making fulltext method. Corruption in file %s\n", path);
      reporter_->printf("Implausible offset %lld is not preceded by zero byte\n", offset);
      return ACE_ERROR("byte before offset is zero", -1, -1);
    }
  } else if (std::fseek(file, 0, SEEK_SET) != 0) {
    reporter_->printf("Error making fulltext method. Cannot open file %s\n", path);
    return ACE_ERROR("fseek(file, 0, SEEK_SET)", -1, -1);
  }
  text_.clear();
  // At least 15, because `chunk_` never falls below 16; a piece of 0 would never get past the
  // loop's end test.
  size_t piece = static_cast<size_t>(chunk_ - 1);
  if (chunk_buffer_.size() < piece) chunk_buffer_.resize(piece);
  for (;;) {
    size_t got = std::fread(chunk_buffer_.data(), 1, piece, file);
    const char* nul = static_cast<const char*>(std::memchr(chunk_buffer_.data(), 0, got));
    if (nul) {
      text_.append(chunk_buffer_.data(), static_cast<size_t>(nul - chunk_buffer_.data()));
      break;
    }
    text_.append(chunk_buffer_.data(), got);
    if (got < piece) break;
  }
  // The read size follows the texts' average length, so short texts are not read in big pieces.
  chunk_bytes_ += static_cast<int64_t>(text_.size());
  // After 10000 texts with 2500000 bytes the average is 250, so the following reads ask for 249
  // bytes. The counters then start again, so each adjustment reflects recent texts.
  if (++chunk_texts_ >= kChunkEvery) {
    int64_t average = chunk_bytes_ / chunk_texts_;
    chunk_ = static_cast<int>(std::clamp<int64_t>(average, 16, kInitialChunk));
    chunk_texts_ = chunk_bytes_ = 0;
  }
  return 1;
}

// Takes the next text from the store or from the id index. Documents that are refused or
// unreadable are passed over in the loop, so a return of 1 means that `text_` and `document_`
// belong together.
int DimeFulltextReader::next_text(bool counting) {
  // `finish_document` needs the old count and has therefore run before this call.
  doc_words_ = 0;
  if (!counting && store_ && read_stored_) {
    // The stored texts stand for the documents once the first walk has read them.
    ++document_;
    if (document_ >= store_->size()) return 0;
    text_ = (*store_)[document_];
    return 1;
  }
  for (;;) {
    const char* id;
    uint32_t document;
    int rc = next_id(&id, &document);
    if (rc <= 0) return rc;
    document_ = document;
    if (transform_) {
      AceAttach arena;
      char* code = transform_->code(id, &arena);
      text_ = code ? code : "";
    } else {
      if (!is_confined(id)) {
        reporter_->ev_wprintf("[FulltextReader]: Document id '%s' leaves the document directory\n",
                              id);
        continue;
      }
      AceAttach arena;
      char* path = AceFile::join_path(has_file_loc_ ? file_loc_.c_str() : nullptr, id, &arena);
      if (!has_file_loc_) path = arena.attach(id);
      // The last '#' decides, so a file name may contain others. "notes#12" means offset 12 in
      // "notes"; "notes#a1" and "notes#" are taken as plain file names.
      char* hash = std::strrchr(path, '#');
      bool reference = false;
      long long offset = 0;
      if (hash && hash[1]) {
        reference = true;
        for (const char* d = hash + 1; *d; ++d) {
          // The bound ensures that `offset * 10 + 9` still fits; a longer number makes the whole
          // string a file name.
          if (*d < '0' || *d > '9' || offset > (INT64_MAX - 9) / 10) {
            reference = false;
            break;
          }
          offset = offset * 10 + (*d - '0');
        }
      }
      if (reference) {
        *hash = '\0';
        if (read_reference(path, offset) < 0) return -1;
      } else {
        int got = read_file(path);
        if (got < 0) return -1;
        if (got == 0) continue;
      }
    }
    text_.resize(static_cast<size_t>(normalize(text_.data(), static_cast<int64_t>(text_.size()))));
    if (store_ && document_ < store_->size()) {
      std::string kept = text_;
      // Only the kept copy is shortened. The current walk still indexes the full text, and its
      // length stays in the length map.
      if (max_stored_ >= 1 && static_cast<int64_t>(kept.size()) > max_stored_) {
        size_t cut = static_cast<size_t>(max_stored_);
        if (utf8_) cut = utf8_cut(kept.c_str(), cut);
        kept.resize(cut);
      }
      (*store_)[document_] = std::move(kept);
    }
    return 1;
  }
}

// Stores offset and length instead of copies: "red kite" gives (0, 3) and (4, 4). The pairs lose
// their meaning as soon as `text_` changes.
void DimeFulltextReader::split_text() {
  words_.clear();
  next_word_ = 0;
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  size_t n = text_.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && separator_[t[i]]) ++i;
    size_t from = i;
    while (i < n && !separator_[t[i]]) ++i;
    if (i > from) words_.emplace_back(static_cast<uint32_t>(from), static_cast<uint32_t>(i - from));
  }
}

void DimeFulltextReader::finish_document() {
  // Makes a second call harmless, as both `next_document` and `get_line` close documents.
  if (!open_) return;
  open_ = false;
  if (document_ < documents_ && length_map_) {
    // Stored as words + 1, so that 0 can mean "not yet measured": three words give 4, an empty
    // text gives 1. A later walk, which may skip words or read shortened texts, leaves the value
    // alone.
    if (length_map_[document_] == 0) length_map_[document_] = doc_words_ + 1;
    total_length_ += length_map_[document_];
    max_length_ = std::max(max_length_, length_map_[document_]);
  }
}

int DimeFulltextReader::scan_phrases() {
  if (words_.empty()) return 0;
  // The document's words as the reader cut them, each cut again at the punctuation of
  // kSeparators, one blank between the parts: a phrase is found wherever its words stand,
  // whatever punctuation touches or parts them ("red kite.", "(red kite)", "red-kite"). Each
  // part remembers its word, so a phrase posts at the reader's position of its first word.
  std::string joined;
  joined.reserve(text_.size());
  std::vector<uint32_t> word_of;
  for (uint32_t k = 0; k < words_.size(); ++k) {
    const auto [from, length] = words_[k];
    const char* w = text_.data() + from;
    // `strchr` also finds the terminator of `kSeparators`, so a zero byte parts a word as well.
    for (uint32_t i = 0; i < length;) {
      while (i < length && std::strchr(kSeparators, w[i])) ++i;
      const uint32_t start = i;
      while (i < length && !std::strchr(kSeparators, w[i])) ++i;
      if (i == start) continue;
      if (!joined.empty()) joined += ' ';
      joined.append(w + start, i - start);
      // For the words "(red-kite)" and "flies" the joined text is "red kite flies" and `word_of`
      // is 0, 0, 1.
      word_of.push_back(k);
    }
  }
  if (word_of.empty()) return 0;
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, joined.c_str(),
                      255, 2000, 0, 0);
  if (scanner_->scan(&graph, TeraEval::ENTRY, TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE, 1, 50,
                     nullptr, nullptr) < 0)
    return ACE_ERROR("multi_scanner->scan(&graph, ENTRY, NO_ALIAS | DONT_RESOLVE, 1, 50)", -1, -1);
  // The walk's lengths are known from the first walk: a phrase posts no further than the
  // document's last word, so its position fits the subindex's position bits.
  uint32_t last = document_ < documents_ && length_map_ && length_map_[document_] > 0
                      ? length_map_[document_] - 1
                      : ~0u;
  // Every phrase queued was handed out and used by now: the queue starts again.
  if (phrase_next_ >= phrases_.size()) {
    phrases_.clear();
    phrase_next_ = 0;
  }
  AceAttach arena;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      // An edge over one word found a compound that the word itself stands for.
      if (e->target <= i + 1 || !e->result) continue;
      for (const TeraCandGroup& g : e->result->group_list())
        for (const TeraCand& c : g) {
          const char* found = c.string;
          if (!found && c.is_unresolved() && c.num > 0) found = scanner_->get_entry(c.num, &arena);
          if (!found)
            found = "%%%UNDEF%%%";
          else if (!*found)
            found = "-BLANK-";
          // The index of a word equals the number of words before it, so a phrase at the second
          // word posts at 1. `last` lowers this where skip words made the counted length smaller
          // than the index.
          const uint32_t word =
              static_cast<size_t>(i) < word_of.size() ? word_of[i] : static_cast<uint32_t>(i);
          phrases_.push_back({found, document_, std::min(word, last)});
        }
    }
  return 0;
}

bool DimeFulltextReader::next_phrase(const char** word, uint32_t* posting, int* subindex,
                                     uint32_t* document) {
  if (phrase_next_ >= phrases_.size()) return false;
  // The caller's pointer leads into this queue entry and holds until the queue is next cleared or
  // extended.
  const Phrase& p = phrases_[phrase_next_++];
  *word = p.text.c_str();
  *posting = posting_of(p.document, p.position, subindex);
  *document = p.document;
  ++handed_;
  return true;
}

// Closing comes first because `next_text` overwrites the document number and word count that
// `finish_document` reads. Texts without words are opened and closed here, so they still get a
// length of 1.
int DimeFulltextReader::next_document(bool counting) {
  finish_document();
  for (;;) {
    int rc = next_text(counting);
    if (rc <= 0) return rc;
    open_ = true;
    split_text();
    if (!counting && scanner_ && scan_phrases() < 0) return -1;
    if (!words_.empty()) return 1;
    finish_document();
  }
}

// Packs rank and position. With sizes 3 and 2, rank 5 falls in subindex 1 (offset 3, shift 30):
// the local rank is 2, and position 7 gives 0x80000007.
uint32_t DimeFulltextReader::posting_of(uint32_t document, uint32_t position, int* subindex) const {
  uint32_t rank = rank_ ? rank_[document] : document;
  int s = 0;
  if (subindexes_ > 1) {
    // The subindex whose ranks (offset, offset + size] hold the rank.
    auto it = std::lower_bound(ends_.begin(), ends_.end(), rank);
    s = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(it - ends_.begin()), ends_.size() - 1));
  }
  *subindex = s;
  const FulltextBits& b = bits_[s];
  uint32_t local = rank - static_cast<uint32_t>(b.offset);
  // A shift by 32 is undefined for a 32-bit value; such a subindex has no document bits.
  uint32_t high = b.shift >= 32 ? 0 : local << b.shift;
  return high | (position & static_cast<uint32_t>(b.mask_lo));
}

// A distributing walk first finishes the parts of the last word, then the skip words, then the
// phrases of the open text, then its words. `*word` points into buffers that a later call reuses,
// so a caller that needs it longer must copy it.
int DimeFulltextReader::get_line(const char** word, uint32_t* posting, int* subindex,
                                 uint32_t* document, bool counting) {
  if (!counting) {
    if (parts_next_ < parts_count_) {
      *word = parts_[parts_next_++];
      *posting = parts_posting_;
      *subindex = parts_subindex_;
      *document = document_;
      ++handed_;
      return 1;
    }
    if (skip_next_ < skip_list_.size()) {
      *word = skip_list_[skip_next_++];
      *posting = 0;
      *subindex = 0;
      *document = document_;
      return 1;
    }
  }
  for (;;) {
    // The phrases of a text come as it opens, also when all its words are skip words.
    if (!counting && next_phrase(word, posting, subindex, document)) return 1;
    // Skip words do not raise `doc_words_`, so the limit counts indexed words; the rest of the
    // text is left out.
    bool limited = word_limit_ > 0 && doc_words_ >= static_cast<uint32_t>(word_limit_);
    if (!open_ || next_word_ >= words_.size() || limited) {
      int rc = next_document(counting);
      if (rc <= 0) {
        if (rc == 0) finish_document();
        return rc;
      }
      continue;
    }
    auto [from, length] = words_[next_word_++];
    word_.assign(text_, from, length);
    // Cut before the skip search, so lookup and index see the same form of an overlong word.
    if (word_.size() > static_cast<size_t>(kMaxWordBytes)) {
      size_t cut = kMaxWordBytes;
      if (utf8_) cut = utf8_cut(word_.c_str(), cut);
      word_.resize(cut);
    }
    // A skipped word takes no position: with "the" as skip word, "the red kite" gives "red" 1 and
    // "kite" 2.
    if (skip_ && skip_->search(word_.c_str())) continue;
    ++doc_words_;
    ++handed_;
    *word = word_.c_str();
    *document = document_;
    if (counting) {
      *posting = 0;
      *subindex = 0;
      return 1;
    }
    *posting = posting_of(document_, doc_words_, subindex);
    if (has_add_sep_) {
      // The previous word's parts can be released because the top of `get_line` has handed them
      // all out.
      parts_arena_.release();
      parts_count_ = parts_next_ = 0;
      int count = 0;
      char** parts =
          tera_partition(word_.c_str(), &count, add_table_, add_len_, utf8_, &parts_arena_);
      if (parts && count > 0) {
        // Parts that are skip words stay out.
        int kept = 0;
        for (int i = 0; i < count; ++i)
          if (!skip_ || !skip_->search(parts[i])) parts[kept++] = parts[i];
        parts_ = parts;
        parts_count_ = kept;
        // The parts share the whole word's posting and do not raise `doc_words_`.
        parts_posting_ = *posting;
        parts_subindex_ = *subindex;
      }
    }
    return 1;
  }
}

// ---------------------------------------------------------------------------------------------
// DimeFulltextFilenameReader

int DimeFulltextFilenameReader::get_line(const char** string, uint32_t* id, long long* position) {
  int rc = source_->get_line(string, id, position);
  if (rc <= 0 || !*string || !**string) return rc;
  // The counter is raised first in the condition, so it counts every non-empty id. The 1st, 101st
  // and 201st are checked; `rewind` does not reset the count.
  if (non_empty_++ % 100 != 0 || !has_dir_ || has_transform_) return rc;
  AceAttach arena;
  char* path = AceFile::join_path(file_loc_.c_str(), *string, &arena);
  // The offset behind '#' is not part of the file name that `stat` looks up.
  if (char* hash = std::strrchr(path, '#')) *hash = '\0';
  struct stat st;
  // The order keeps `stat` from running on an id that leaves the directory. The id is passed on
  // unchanged in either case.
  if (!DimeFulltextReader::is_confined(*string) || ::stat(path, &st) != 0)
    AceReporter::of(reporter_)->ev_wprintf("[Fulltext] Expected valid filename but got '%s'\n",
                                           *string);
  return rc;
}
