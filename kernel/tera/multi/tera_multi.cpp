/*
 * Stores multi-word records as Huffman-coded lists of word numbers and turns them back into text
 * through a dictionary of single words. A lookup runs from a record id through infoHandle to a
 * record number, then through recordPointers and get_comp_record to the coded bits, which decode
 * expands word by word. While instantEnabled_ is set, the extension answers for ids and numbers
 * the stored index does not have. save and read_block must keep the same order of fields and
 * sections, with `flags` choosing the optional ones. A failed read ends in forget, so that no
 * half-filled index remains.
 */
#include "kernel/tera/multi/tera_multi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

// The tag must equal the one save writes and read expects.
ACE_MAGIC_FACTORY(TeraMulti, "MULTI");

namespace {

// Ties a labelled section to a scope, so that the early error returns in save close it as well.
struct Section {
  Section(AceFile* f, const char* label) : file(f) { file->mem_open(label); }
  ~Section() { file->mem_close(); }
  AceFile* file;
};

// Length header of the record at `p` with `room` bytes left in the area: the header size and
// the whole record length; false when it leaves the area.
bool record_header(const unsigned char* p, int64_t room, int* header, int64_t* total) {
  if (room < 1) return false;
  // The length counts the header itself. A first byte of 5 means 1 header byte and 4 of payload;
  // the bytes 0, 1, 44 mean 1 * 256 + 44 = 300 in total, 3 of header and 297 of payload.
  if (p[0] != 0) {
    *header = 1;
    *total = p[0];
  } else {
    if (room < 3) return false;
    *header = 3;
    *total = (static_cast<int64_t>(p[1]) << 8) | p[2];
  }
  // A total smaller than its header would give the caller a negative payload length.
  return *total >= *header && *total <= room;
}

}  // namespace

TeraMulti::TeraMulti() = default;

TeraMulti::TeraMulti(const TeraMap* map, char sep, const TeraTransform* phonetic, bool use_auto) {
  init(map, sep, phonetic, use_auto);
}

TeraMulti::~TeraMulti() {
  clean();
}

// The extension's figure replaces the stored one, it is not added to it.
int TeraMulti::get_max_words() const {
  return instantEnabled_ && ext_ ? ext_->get_max_words() : maxWords;
}

int TeraMulti::get_max_line() const {
  return instantEnabled_ && ext_ ? ext_->get_max_line() : maxLine;
}

// Sets up an empty single-word lookup and the separators but leaves records and dictionary alone;
// those are emptied by clean. map_ points into whichever lookup object is created, so it must be
// set again whenever that object is replaced.
void TeraMulti::init(const TeraMap* map, char sep, const TeraTransform* phonetic, bool use_auto) {
  edit_.reset();
  auto_.reset();
  scanner_.reset();
  separator = sep;
  flags = 0;
  if (use_auto) {
    flags = kUseAuto;
    auto_ = std::make_unique<TeraAuto>(map, phonetic);
    map_ = auto_->get_map();
  } else {
    edit_ = std::make_unique<TeraEdit>(map, phonetic);
    map_ = &edit_->mapConfig;
  }
  // The cached character came from the previous map; 0 makes unmapped_char ask the new one.
  unmapped_ = 0;
  minPartLength = 0;
  std::memset(addSepTable, 0, sizeof addSepTable);
  addSepText.clear();
}

// Drops the built data but keeps the lookup object, its map and the separator settings, which
// forget drops as well.
void TeraMulti::clean() {
  ext_.reset();
  instantEnabled_ = false;
  compRecords.reset();
  recordPointers.reset();
  tokenLengths.reset();
  mapped = 0;
  dict.clean();
  infoHandle.reset();
  singleHits.reset();
  fastHits.reset();
  numWords = 0;
  numRecords = 0;
  maxWords = 0;
  maxLine = 0;
  rawIdWidth = 0;
  compLength = 0;
  numPointers = 0;
}

// Back to the state after construction.
void TeraMulti::forget() {
  clean();
  edit_.reset();
  auto_.reset();
  scanner_.reset();
  // It pointed into the lookup object released just above.
  map_ = nullptr;
  flags = 0;
  separator = ' ';
  unmapped_ = 0;
  minPartLength = 0;
  std::memset(addSepTable, 0, sizeof addSepTable);
  addSepText.clear();
  // Destroying and constructing again in the same storage resets the tree. The two statements
  // belong together: a member left destroyed would be destroyed a second time with the object.
  wordCodes.~HuffmanTree();
  new (&wordCodes) HuffmanTree();
  sizeCodes.~HuffmanTree();
  new (&sizeCodes) HuffmanTree();
  arena.release();
}

// Three answers: -1 without an id map, 0 without reverse data, 1 with it. Callers have to compare
// with 1, since -1 also counts as true.
int TeraMulti::has_reverse_info() const {
  if (!infoHandle) return -1;
  return infoHandle->reverse_mapping || infoHandle->reverse_index ? 1 : 0;
}

int TeraMulti::get_token_length(uint32_t record_id) const {
  if (!infoHandle || !tokenLengths) return -1;
  uint32_t n = infoHandle->get_index(record_id);
  // The stored index is asked first; only an id it does not know goes to the extension.
  if (n == AceIdMap::kNone && instantEnabled_ && ext_) n = ext_->get_multiword_id(record_id);
  if (n == AceIdMap::kNone || n >= record_limit()) return -1;
  return record_token_length(n);
}

char TeraMulti::unmapped_char() {
  if (!unmapped_) {
    int u = map_ ? map_->get_unmapped() : -1;
    // A map value of 0 or below, or above 255, falls back to '|'; a 0 byte would end the string
    // that alt_word builds and would also look like an unfilled cache.
    unmapped_ = u > 0 && u < 256 ? static_cast<char>(u) : '|';
  }
  return unmapped_;
}

char* TeraMulti::alt_word(const char* word, AceAttach* out) {
  size_t n = std::strlen(word);
  // Two extra bytes, for the added character and the terminator: with '|' as that character, "abc"
  // becomes "abc|". The result belongs to `out`.
  char* alt = static_cast<char*>(out->alloc(static_cast<int64_t>(n) + 2));
  std::memcpy(alt, word, n);
  alt[n] = unmapped_char();
  alt[n + 1] = 0;
  return alt;
}

// One pointer serves two neighbouring records, so an odd record is found by stepping over the even
// one before it. Record 7 uses pointer 3, which leads to record 6; the length of record 6 gives
// the start of 7.
bool TeraMulti::get_comp_record(uint32_t n, const unsigned char** start, int64_t* length) const {
  if (n >= numRecords || !compRecords || n / 2 >= static_cast<uint32_t>(numPointers)) return false;
  uint64_t at = recordPointers[n / 2];
  if (at >= static_cast<uint64_t>(compLength)) return false;
  const unsigned char* p = compRecords.get() + at;
  int64_t room = compLength - static_cast<int64_t>(at);
  int header;
  int64_t total;
  if (!record_header(p, room, &header, &total)) return false;
  if (n & 1) {
    p += total;
    room -= total;
    // The second header is checked against the room left after the first record, so a wrong length
    // cannot lead out of the area.
    if (!record_header(p, room, &header, &total)) return false;
  }
  *start = p + header;
  *length = total - header;
  return true;
}

// Has to be the first read from a record's bits: the word count stands before the word codes, and
// get_word is then called that many times.
unsigned int TeraMulti::get_size(BitSource* source) const {
  return source->get(&sizeCodes);
}

unsigned int TeraMulti::get_word(BitSource* source) const {
  unsigned int w = source->get(&wordCodes);
  // Words without a code of their own follow the escape as a plain number of rawIdWidth bits.
  // Skipping those bits would put every later read of the record out of step.
  if (w == kEscape) w = source->get(rawIdWidth);
  return w;
}

// Returns the word count, or -1 with empty text for a damaged record. Each word gets a separator
// in front, the first one too, so with a blank the words "new" and "york" give " new york".
int TeraMulti::decode(BitSource* source, std::string* text, int expected) const {
  text->clear();
  unsigned int count = get_size(source);
  if (count > static_cast<unsigned int>(kMaxWords)) return -1;
  // A count other than the expected one is returned with empty text and without decoding any word,
  // so the caller must compare the count before using the text.
  if (expected && static_cast<unsigned int>(expected) != count) return static_cast<int>(count);
  AceAttach scratch;
  for (unsigned int i = 0; i < count; ++i) {
    unsigned int w = get_word(source);
    const char* word =
        w < static_cast<unsigned int>(numWords) ? dict.get_line(w, &scratch) : nullptr;
    // Checked after every word, so that a record cut short fails instead of yielding words from
    // bits beyond its end.
    if (!word || source->overrun()) {
      text->clear();
      return -1;
    }
    text->push_back(separator);
    text->append(word);
  }
  return static_cast<int>(count);
}

char* TeraMulti::get_multiword(uint32_t n, AceAttach* out) const {
  const unsigned char* start;
  int64_t length;
  // Record 0 stands for the empty text and is answered without looking at the coded area; loops
  // over the records therefore start at 1.
  if (n == 0 && numRecords > 0) return out->attach("");
  if (n >= numRecords && instantEnabled_ && ext_) {
    const char* added = ext_->get_multiword(n, out);
    return added ? out->attach(added) : nullptr;
  }
  if (!get_comp_record(n, &start, &length)) return nullptr;
  BitSource source;
  source.open(start, length);
  std::string text;
  if (decode(&source, &text, 0) < 0) return nullptr;
  return out->attach(text.c_str());
}

// Reads the same bits as decode but stops at the word numbers. On -1 the list may still hold the
// numbers read before the failure.
int TeraMulti::get_record_words(uint32_t n, std::vector<uint32_t>* ids) const {
  ids->clear();
  if (n == 0 && numRecords > 0) return 0;
  const unsigned char* start;
  int64_t length;
  if (!get_comp_record(n, &start, &length)) return -1;
  BitSource source;
  source.open(start, length);
  unsigned int count = get_size(&source);
  if (count > static_cast<unsigned int>(kMaxWords)) return -1;
  for (unsigned int i = 0; i < count; ++i) {
    unsigned int w = get_word(&source);
    if (w >= static_cast<unsigned int>(numWords) || source.overrun()) return -1;
    ids->push_back(w);
  }
  return static_cast<int>(count);
}

// Needs the reverse mapping to get from an id to its record. The returned pointer may lie one byte
// behind the start of the text get_multiword made, without the leading separator; `out` keeps the
// memory.
char* TeraMulti::show(uint32_t record_id, AceAttach* out) const {
  if (has_reverse_info() != 1) return nullptr;
  uint32_t n = infoHandle->get_index(record_id);
  if (n == AceIdMap::kNone && instantEnabled_ && ext_) n = ext_->get_multiword_id(record_id);
  if (n == AceIdMap::kNone) return nullptr;
  char* text = get_multiword(n, out);
  // A damaged block may hold a NUL separator: never step over the terminator.
  return text && *text && *text == separator ? text + 1 : text;
}

// Word numbers from numWords upwards belong to the extension; without it they give null.
const char* TeraMulti::get_line(uint32_t word_id, AceAttach* out) const {
  if (word_id < static_cast<uint32_t>(numWords)) return dict.get_line(word_id, out);
  return instantEnabled_ && ext_ ? ext_->get_singleword(word_id, out) : nullptr;
}

const char* TeraMulti::get_line_static(const TeraMulti* index, uint32_t word_id, AceAttach* arena) {
  return index ? index->get_line(word_id, arena) : nullptr;
}

std::function<const char*(uint32_t, AceAttach*)> TeraMulti::get_string_hook() const {
  // The hook captures the bare object pointer, so it must not be called after the index is gone.
  // Its texts keep their leading separator.
  return [this](uint32_t n, AceAttach* arena) -> const char* { return get_multiword(n, arena); };
}

void TeraMulti::compile_add_sep(const char* add_sep, int add_len) {
  if (!add_sep) return;
  // Separators are matched byte by byte, so one of 128 or more could cut a UTF-8 character in two.
  // The check needs the map and runs before anything is stored: a refused call leaves the former
  // settings as they were. Since init clears them, this has to be called after init.
  if (map_ && map_->is_utf8())
    for (const char* p = add_sep; *p; ++p)
      if (static_cast<unsigned char>(*p) >= 128) {
        throw AceException("Can only use 7-bit ascii as additional separators in utf-8 projects\n",
                           "code %d is not allowed: '%s%s'\n", static_cast<unsigned char>(*p),
                           p == add_sep ? "" : "...", p);
      }
  addSepText = add_sep;
  minPartLength = add_len;
  std::memset(addSepTable, 0, sizeof addSepTable);
  for (const char* p = add_sep; *p; ++p) addSepTable[static_cast<unsigned char>(*p)] = 1;
}

// Works in place and returns a pointer into `text`: for "  ab " with a blank as separator, `end`
// drops from 5 to 4, a NUL is written there and text + 2 comes back. Text made of separators alone
// becomes empty.
char* TeraMulti::string_trim(char* text, char sep, const unsigned char* table, int length) {
  auto skip = [&](unsigned char c) {
    return c == static_cast<unsigned char>(sep) || (table && table[c]);
  };
  int end = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  int from = 0;
  while (from < end && skip(static_cast<unsigned char>(text[from]))) ++from;
  while (end > from && skip(static_cast<unsigned char>(text[end - 1]))) --end;
  // With an explicit `length` this may write to text[length], so the buffer must have that byte.
  text[end] = 0;
  return text + from;
}

int TeraMulti::write(const char* path, int all_ids) const {
  FILE* out = std::fopen(path, "wb");
  if (!out) return ACE_ERROR("fopen(path)", -1, -1);
  AceAttach scratch;
  for (uint32_t n = 1; n < numRecords; ++n) {
    char* text = get_multiword(n, &scratch);
    const char* shown = text ? (*text == separator ? text + 1 : text) : "";
    if (!infoHandle) {
      std::fprintf(out, "%s\n", shown);
    } else {
      AceIdMap::Ids ids = infoHandle->get(n);
      // With an id map there is one line per id, or just the first without `all_ids`; a record
      // without ids gets no line at all.
      for (int i = 0; i < ids.count && (all_ids || i == 0); ++i)
        std::fprintf(out, "%08x\t%s\n", ids.ids[i], shown);
    }
    scratch.release();
  }
  // Output is buffered, so a full disk may show only when fclose writes out the rest.
  return std::fclose(out) == 0 ? 0 : ACE_ERROR("fclose(out)", -1, -1);
}

int TeraMulti::stat(AceReporter* reporter) const {
  AceReporter* rep = AceReporter::of(reporter);
  rep->printf("MULTI_WORD STRUCTURE\n");
  if (edit_) edit_->stats(rep);
  rep->printf("WORDS\t%d\n", numWords);
  rep->printf("RECORDS\t%d\n", static_cast<int>(numRecords));
  rep->printf("MAX_WORDS\t%d\n", maxWords);
  rep->printf("MAX_LINE\t%d\n", maxLine);
  if (infoHandle) {
    rep->printf("PRIMARY_INFOS\n");
    infoHandle->print(rep);
  }
  rep->printf("WORD_CODES\n");
  wordCodes.print(rep);
  rep->printf("SIZE_CODES\n");
  sizeCodes.print(rep);
  rep->printf("COMP_SIZE\t%lld\n", static_cast<long long>(compLength));
  return 0;
}

int TeraMulti::save(AceFile* file) const {
  Section whole(file, "Multi Word Structure");
  if (file->put_magic("MULTI") < 0) return -1;
  file->put_char(separator);
  file->put_int(flags);
  file->put_int(minPartLength);
  // The table and its text are written only for a non-zero minPartLength; read_block tests the
  // same value to stay in step.
  if (minPartLength) {
    file->write(256, addSepTable, 8);
    file->put_string(addSepText.c_str());
  }
  file->put_int(numWords);
  file->put_int(numRecords);
  file->put_int(maxWords);
  file->put_int(maxLine);
  file->put_int(rawIdWidth);
  file->put_vint(compLength);
  file->put_int(numPointers);
  if (flags & kUseAuto) {
    Section s(file, "Single Word Lookup (TeraAuto)");
    // The flag already promises this section, so an empty object is saved when there is none;
    // leaving the section out would shift everything read after it.
    TeraAuto empty;
    if ((auto_ ? auto_.get() : &empty)->save(file) < 0) return ACE_ERROR("auto_->save", -1, -1);
  } else {
    Section s(file, "Single Word Lookup (TeraEdit)");
    TeraEdit empty;
    if ((edit_ ? edit_.get() : &empty)->save(file) < 0) return ACE_ERROR("edit_->save", -1, -1);
  }
  if (flags & kHasMultiScan) {
    Section s(file, "Multi Word Scanner (TeraAuto)");
    TeraAuto empty;
    if ((scanner_ ? scanner_.get() : &empty)->save(file) < 0)
      return ACE_ERROR("scanner_->save", -1, -1);
  }
  {
    Section s(file, "Compression Handle");
    if (wordCodes.save(file) < 0 || sizeCodes.save(file) < 0)
      return ACE_ERROR("code trees", -1, -1);
  }
  {
    Section s(file, "String heap");
    if (dict.save(file) < 0) return ACE_ERROR("dict.save", -1, -1);
  }
  if (compLength) {
    Section s(file, "Compressed Records");
    file->write(compLength, compRecords.get(), 8);
  }
  if (numPointers) {
    Section s(file, "Record Pointer");
    file->write(static_cast<int64_t>(numPointers) * 8, recordPointers.get(), 8);
  }
  if (flags & kMakeInfo) {
    AceIdMap empty;
    {
      Section s(file, "Hit Lists");
      if ((infoHandle ? infoHandle.get() : &empty)->save(file) < 0)
        return ACE_ERROR("infoHandle->save", -1, -1);
    }
    Section s(file, "Single Word Hit Lists");
    if ((singleHits ? singleHits.get() : &empty)->save(file) < 0)
      return ACE_ERROR("singleHits->save", -1, -1);
  }
  if (flags & kFastSingle) {
    Section s(file, "Fast Single Hit List");
    AceIdMap empty;
    if ((fastHits ? fastHits.get() : &empty)->save(file) < 0)
      return ACE_ERROR("fastHits->save", -1, -1);
  }
  // Declared after `whole`, so on return it closes first and the sections stay properly nested.
  Section s(file, "Token String Lengths");
  if (numRecords) file->write(static_cast<int64_t>(numRecords) * 2, tokenLengths.get(), 8);
  return 0;
}

int TeraMulti::read(AceFile* file) {
  int rc;
  try {
    rc = file->get_magic("MULTI");
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) {
    ACE_ERROR("file->get_magic(\"MULTI\")", -1, -1);
    forget();
    return -1;
  }
  // Clears the old content before loading, because read_block fills only the parts the flags
  // announce and would otherwise leave stale ones beside the new.
  forget();
  try {
    // Reading beyond the block throws; the exception is turned into a plain failure here, so
    // callers see -1 and an object as after construction.
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("MULTI block within the file", -1, -1);
  }
  if (rc < 0) {
    forget();
    return -1;
  }
  return 0;
}

// Reads in the order save writes. The counts are checked against each other and against the file
// size before the large arrays are read, so a damaged header cannot demand more than the file
// could hold.
int TeraMulti::read_block(AceFile* file) {
  separator = file->get_char();
  flags = file->get_int();
  minPartLength = file->get_int();
  if (minPartLength < 0) return ACE_ERROR("minPartLength >= 0", minPartLength, -1);
  if (minPartLength) {
    const char* table = file->read(256, &arena, 8);
    if (!table) return ACE_ERROR("extra separator table", -1, -1);
    std::memcpy(addSepTable, table, 256);
    const char* text = file->get_string(&arena);
    addSepText = text ? text : "";
  }
  numWords = file->get_int();
  numRecords = file->get_large();
  maxWords = file->get_int();
  maxLine = file->get_int();
  rawIdWidth = file->get_int();
  compLength = file->get_vint();
  numPointers = file->get_int();
  const int64_t size = file->get_size();
  if (numWords < 0 || maxWords < 0 || maxLine < 0) return ACE_ERROR("counts >= 0", numWords, -1);
  // Any word number must fit the raw width: 3000 words need 12 bits, since 2^11 = 2048 is too
  // small and 2^12 = 4096 is enough.
  if (numRecords > 0 && (rawIdWidth < 10 || rawIdWidth > 31 || (1LL << rawIdWidth) <= numWords))
    return ACE_ERROR("rawIdWidth in 10 .. 31 above the word count", rawIdWidth, -1);
  if (numRecords == 0 && (rawIdWidth != 0 || compLength != 0 || numWords != 0))
    return ACE_ERROR("an empty index holds nothing", rawIdWidth, -1);
  // One pointer per pair of records, rounded up: 5 records have 3 pointers.
  if (numPointers != static_cast<int32_t>((static_cast<int64_t>(numRecords) + 1) / 2))
    return ACE_ERROR("numPointers == ceil(numRecords / 2)", numPointers, -1);
  if (compLength < 0 || compLength > size || (numRecords > 0 && compLength == 0))
    return ACE_ERROR("compLength inside the file", static_cast<int>(compLength), -1);
  if (static_cast<int64_t>(numRecords) * 2 > size)
    return ACE_ERROR("token lengths inside the file", static_cast<int>(numRecords), -1);
  const TeraMap* single_map;
  if (flags & kUseAuto) {
    auto_ = std::make_unique<TeraAuto>();
    if (auto_->read(file) < 0) return ACE_ERROR("auto_->read", -1, -1);
    single_map = auto_->get_map();
  } else {
    edit_ = std::make_unique<TeraEdit>();
    if (edit_->read(file) < 0) return ACE_ERROR("edit_->read", -1, -1);
    single_map = &edit_->mapConfig;
  }
  map_ = single_map;
  if (flags & kHasMultiScan) {
    scanner_ = std::make_unique<TeraAuto>();
    if (scanner_->read(file) < 0) return ACE_ERROR("scanner_->read", -1, -1);
  }
  if (wordCodes.read(file) < 0 || sizeCodes.read(file) < 0) return ACE_ERROR("code trees", -1, -1);
  if (dict.read(file) < 0) return ACE_ERROR("dict.read", -1, -1);
  // Decoded word numbers are compared with numWords alone, so the dictionary must have exactly
  // that many entries.
  if (dict.numEntry != static_cast<uint32_t>(numWords))
    return ACE_ERROR("dict.numEntry == numWords", static_cast<int>(dict.numEntry), -1);
  if (compLength && compRecords.read(file, compLength) < 0)
    return ACE_ERROR("compressed records", -1, -1);
  if (numPointers && recordPointers.read(file, numPointers) < 0)
    return ACE_ERROR("record pointers", -1, -1);
  // Only the start of each pair is tested here; whether the records behind it fit is tested by
  // get_comp_record at each access.
  for (int32_t k = 0; k < numPointers; ++k)
    if (recordPointers[k] >= static_cast<uint64_t>(compLength))
      return ACE_ERROR("record pointer inside the area", k, -1);
  if (flags & kMakeInfo) {
    infoHandle = std::make_unique<AceIdMap>();
    singleHits = std::make_unique<AceIdMap>();
    if (infoHandle->read(file) < 0 || singleHits->read(file) < 0)
      return ACE_ERROR("hit lists", -1, -1);
    // Keys are record numbers in one map and word numbers in the other, hence the two different
    // limits.
    if (infoHandle->numKeys > numRecords || singleHits->numKeys > static_cast<uint32_t>(numWords))
      return ACE_ERROR("hit lists within the index", -1, -1);
  }
  if (flags & kFastSingle) {
    fastHits = std::make_unique<AceIdMap>();
    if (fastHits->read(file) < 0) return ACE_ERROR("fast hits", -1, -1);
    if (fastHits->numKeys > static_cast<uint32_t>(numWords))
      return ACE_ERROR("fast hits within the index", -1, -1);
  }
  // Reverse data that is wanted but did not come with the file is built in memory; show and
  // get_word_ids return nothing useful without it.
  if ((flags & kReverseInfo) && infoHandle && has_reverse_info() != 1 &&
      infoHandle->build_reverse() < 0)
    return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
  if (numRecords && tokenLengths.read(file, numRecords) < 0)
    return ACE_ERROR("token lengths", -1, -1);
  mapped = file->is_mapped() ? 1 : 0;
  return 0;
}

int TeraMulti::get_word_ids(int64_t record_id, uint32_t** ids, AceAttach* out) const {
  if (!infoHandle) return -1;
  // A negative id asks for the number of single words; `ids` is left untouched then.
  if (record_id < 0) return numWords;
  if (record_id > 0xFFFFFFFFLL || has_reverse_info() != 1) return -1;
  uint32_t n = infoHandle->get_index(static_cast<uint32_t>(record_id));
  if (n == AceIdMap::kNone) return -1;
  std::vector<uint32_t> words;
  int count = get_record_words(n, &words);
  if (count < 0) return -1;
  // One element more than needed keeps the request above zero bytes for a record without words.
  auto* at = static_cast<uint32_t*>(out->alloc(static_cast<int64_t>(count + 1) * 4));
  std::copy(words.begin(), words.end(), at);
  *ids = at;
  return count;
}

namespace {

// One UTF-8 sequence at `p` (at most `left` bytes): its code point and length; a stray byte
// stands for itself.
uint32_t utf8_at(const unsigned char* p, int left, int* length) {
  const unsigned char c = p[0];
  // The leading bits give the length: 110 two bytes, 1110 three, 11110 four. The bytes C3 A9 keep
  // 3 from the first and 0x29 from the second, and 3 * 64 + 41 = 233, which is E9.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so nothing beyond `left`
  // is read.
  if (n > left) n = 1;
  uint32_t code = n == 1 ? c : c & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    // Without a proper continuation byte just the first byte is consumed, so the byte that broke
    // the sequence, perhaps a separator, is looked at in its own right.
    if ((p[i] & 0xC0) != 0x80) {
      *length = 1;
      return c;
    }
    code = (code << 6) | (p[i] & 0x3F);
  }
  *length = n;
  return code;
}

}  // namespace

// Splits in place: separators behind words become NUL and out_words points into `text`, which must
// outlive them. group_ends gets the word count reached at each main separator and at the end; with
// '-' as extra separator "ab-cd ef" gives three words and the ends 2, 3. That array can outgrow
// `max`, as runs of blanks add entries, but takes at most one per byte of text.
int TeraMulti::string_split(char* text, char** out_words, int max, int* group_ends,
                            int* group_count, int* offsets) const {
  const auto sep = static_cast<unsigned char>(separator);
  auto* p = reinterpret_cast<unsigned char*>(text);
  const int length = static_cast<int>(std::strlen(text));
  const bool utf8 = map_ && map_->is_utf8();
  auto mapped_at = [&](int i, int* step) {
    // Without a map each byte counts as mapped, so every run between separators is a word.
    if (!map_) {
      *step = 1;
      return true;
    }
    uint32_t code = utf8 ? utf8_at(p + i, length - i, step) : (*step = 1, p[i]);
    return map_->map_any_char(code) != 0;
  };
  auto breaks = [&](unsigned char c) { return c == sep || addSepTable[c]; };
  int count = 0, groups = 0, i = 0;
  while (i < length && count < max) {
    if (breaks(p[i])) {
      // A separator after the last group end repeats it: runs of blanks keep their weight.
      if (p[i] == sep && group_ends && count > 0) group_ends[groups++] = count;
      ++i;
      continue;
    }
    int start = i;
    bool word = false;
    // Steps go by whole characters, so separators are looked for only where a character starts.
    while (i < length && !breaks(p[i])) {
      int step;
      if (mapped_at(i, &step)) word = true;
      i += step;
    }
    if (i > length) i = length;
    // A run without a mapped character is no word; the separator behind it is left for the outer
    // loop to handle.
    if (!word) continue;
    out_words[count] = text + start;
    if (offsets) offsets[count] = start;
    ++count;
    const bool group_end = i >= length || p[i] == sep;
    // Stepping past the separator keeps it from being counted again as an extra blank: "ab cd"
    // gives the ends 1, 2, while two blanks give 1, 1, 2.
    if (i < length) p[i++] = 0;
    if (group_ends && group_end) group_ends[groups++] = count;
  }
  if (group_count) *group_count = groups;
  return count;
}

char** TeraMulti::append_add_sep_words(char** in, int n, int* total, AceAttach* out) const {
  // The n input words keep their places and the parts follow behind them, so indexes below n stay
  // valid. Parts are not split further, since the loop covers the input words only.
  std::vector<char*> all(in, in + n);
  if (minPartLength > 0)
    for (int i = 0; i < n; ++i) {
      int count = 0;
      char** parts = tera_partition(in[i], &count, reinterpret_cast<const char*>(addSepTable),
                                    minPartLength, map_ && map_->is_utf8(), out);
      for (int k = 0; parts && k < count; ++k) all.push_back(parts[k]);
    }
  auto** words = static_cast<char**>(out->alloc(static_cast<int64_t>(all.size() + 1) * 8));
  std::copy(all.begin(), all.end(), words);
  *total = static_cast<int>(all.size());
  return words;
}

// Follows the transform of whichever lookup is present; without a transform nothing stands in the
// way and the answer is true.
bool TeraMulti::is_parallelizable() const {
  const TeraTransform* t = nullptr;
  if (edit_) t = edit_->phoneCoding.get();
  if (auto_) t = auto_->phoneAuto.transform;
  return !t || t->is_parallelizable() != 0;
}

int TeraMulti::words(const char* path, int mode) const {
  // An index built on TeraAuto has no such word list to write, and 0 is returned without creating
  // a file.
  if (!edit_) return 0;
  return edit_->write(path, mode);
}

int TeraMulti::print_multiword(AceReporter* reporter) const {
  AceReporter* rep = AceReporter::of(reporter);
  stat(rep);
  AceAttach scratch;
  for (int32_t w = 0; w < numWords; ++w) {
    const char* word = dict.get_line(static_cast<uint32_t>(w), &scratch);
    rep->printf("%d singleword: %s", w, word ? word : "");
    AceIdMap::Ids ids = singleHits ? singleHits->get(static_cast<uint32_t>(w)) : AceIdMap::Ids{};
    if (!singleHits || ids.count <= 0) {
      rep->printf(" no singleInfo available\n");
    } else {
      for (int i = 0; i < ids.count; ++i) rep->printf(" %d", static_cast<int>(ids.ids[i]));
      rep->printf("\n");
    }
    // Releasing after each entry keeps the memory in use to one entry's text instead of the whole
    // dictionary's.
    scratch.release();
  }
  for (uint32_t n = 1; n < numRecords; ++n) {
    // Printed as decoded, with the leading separator that show and write remove.
    char* text = get_multiword(n, &scratch);
    rep->printf("%d multiword: %s", static_cast<int>(n), text ? text : "");
    if (infoHandle) {
      AceIdMap::Ids ids = infoHandle->get(n);
      for (int i = 0; i < ids.count; ++i) rep->printf(" %d", static_cast<int>(ids.ids[i]));
    }
    rep->printf("\n");
    scratch.release();
  }
  return 0;
}
