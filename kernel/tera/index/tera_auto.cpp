/*
 * Builds, saves, reads back and queries an index over token strings. A build collects the input in
 * a sorted tree, spills it to temporary files when it grows large, and turns tree or merged files
 * into a forward automaton whose path numbers key the hit lists. Aliases, a backward automaton and
 * a phonetic automaton are then derived from that forward one, so it has to exist first. Both make
 * and read end by handing raw pointers to the recall base class, which clean detaches before the
 * owners are released. The content flags record which parts exist and steer the file layout.
 */
#include "kernel/tera/index/tera_auto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"

ACE_MAGIC_FACTORY(TeraAuto, "AUTOC");

namespace {

// Beyond the build options: the block's hit lists carry their id -> path direction, so a read
// index answers `get_string` as the built one did. Readers that do not know the bit ignore it.
constexpr int kHitsReverse = 0x20;

// A progress section of the reporter, closed on every way out.
class Progress {
 public:
  Progress(AceReporter* r, long long weight, const char* label) : r_(r), label_(label) {
    r_->psect(weight, label_);
  }
  ~Progress() { r_->pstop(label_); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  AceReporter* r_;
  // Kept as a pointer and used again when the section closes, so the text has to outlive the
  // object; the callers here pass string literals.
  const char* label_;
};

// An entry longer than a word index takes is refused when it is read, before the tree or a
// walk is sized by it.
int refuse_long_entry(const char* where, int positions) {
  return ACE_REFUSE(-1, "%s: an entry of %d tokens beyond the %d an index takes", where, positions,
                    TeraToken::kMaxEntryPositions);
}

// Sorts each hit list in place and drops repeated ids.
void sort_list(AceBulk::List* list) {
  // Sorting comes first because std::unique drops only adjacent repeats. A list {7, 3, 7} becomes
  // {3, 7} with count 2; the storage is left as it was and only the count shrinks. Null lists and
  // lists of one id need no work.
  if (!list || list->count < 2) return;
  uint32_t* ids = list->ids();
  std::sort(ids, ids + list->count);
  list->count = static_cast<int32_t>(std::unique(ids, ids + list->count) - ids);
}

// The spill files of one build: a directory of its own (mode 0700) made beside the caller's
// name, files in it created exclusively and unlinked at once, so that nothing is left behind
// and nobody else can place or follow a link there. The directory goes with the object.
class SpillDir {
 public:
  ~SpillDir() {
    // The files were unlinked when they were created, so closing them frees their space, and the
    // directory is already empty when rmdir runs.
    for (FILE* f : files) std::fclose(f);
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // 0, or -1 after an error line.
  int open(const char* temp_filename) {
    std::string base(temp_filename);
    // The name's extension (a last dot part of at most five characters) gives way.
    size_t slash = base.rfind('/');
    // The extension goes only if its dot lies behind the last slash, so a dot in a directory name
    // is left alone. The length compared includes the dot: for "/tmp/ids.data" it is 5, within 6,
    // and the pattern becomes "/tmp/ids.spill-XXXXXX".
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        base.size() - dot <= 6)
      base.resize(dot);
    std::vector<char> pattern(base.begin(), base.end());
    const char suffix[] = ".spill-XXXXXX";
    // sizeof counts the terminating zero, so the vector holds a complete C string that mkdtemp can
    // rewrite in place.
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
    if (!mkdtemp(pattern.data())) return ACE_ERROR("mkdtemp(temp_filename)", errno, -1);
    dir_ = pattern.data();
    return 0;
  }

  // The next spill file, open for writing and reading; null after an error line.
  FILE* create() {
    char name[32];
    std::snprintf(name, sizeof name, "/%03d.tmp", static_cast<int>(files.size()));
    const std::string path = dir_ + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ACE_ERROR("open(spill file, O_EXCL)", errno, 0), nullptr;
    // The name goes but the open descriptor keeps the data, so the file lasts exactly until its
    // stream is closed.
    unlink(path.c_str());
    FILE* f = fdopen(fd, "w+b");
    // fdopen takes over the descriptor only when it succeeds; on failure it still belongs to this
    // function and has to be closed here.
    if (!f) {
      ::close(fd);
      return ACE_ERROR("fdopen(spill file)", errno, 0), nullptr;
    }
    // The position in this vector becomes the stream number in SpillMerge, which is how ids are
    // later gathered in the order the files were written.
    files.push_back(f);
    return f;
  }

  std::vector<FILE*> files;

 private:
  std::string dir_;
};

// Spill record: u32 key length, the key's token bytes, u32 id count, the ids. A count of 0 is
// a key without ids, which stays without ids through the merge (the ids are exact, 0 too).
bool put_u32(FILE* f, uint32_t v) {
  // Host byte order is enough, since a spill file is read back only by the build that wrote it.
  return std::fwrite(&v, 4, 1, f) == 1;
}

// Writes the tree (largest key first) to `f` and empties it; the lists go back to the pool.
// The number of keys written, -1 on a write error.
int64_t write_spill(TeraAutoData::Tree* tree, AceBulk* pool, FILE* f) {
  bool ok = true;
  int64_t keys = 0;
  // The walk goes on after a failed write, because each list still has to return to the pool; `ok`
  // merely stops further output. The empty key is passed over, as a record of length 0 would be
  // taken for a broken one by SpillMerge::advance.
  tree->root->back_remove([&](const char* key, AceBulk::List** slot) -> long long {
    const size_t len = std::strlen(key);
    if (len > 0 && ok) {
      AceBulk::List* list = *slot;
      const uint32_t count = list ? static_cast<uint32_t>(list->count) : 0;
      ok = put_u32(f, static_cast<uint32_t>(len)) && std::fwrite(key, 1, len, f) == len &&
           put_u32(f, count) && (count == 0 || std::fwrite(list->ids(), 4, count, f) == count);
      ++keys;
    }
    if (*slot) pool->put(slot);
    return 0;
  });
  tree->clear();
  // The stream switches from writing to reading here, which needs the flush or seek in between,
  // and the merge expects to start at the first record. A flush that fails is reported like a
  // failed write, since buffered data may only reach the disk now.
  if (!ok || std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return keys;
}

// Merges spill files (each in descending key order) into one descending stream of distinct
// keys for the automaton build, collecting the ids of each key across all files in file order.
class SpillMerge : public TeraReader {
 public:
  SpillMerge(const std::vector<FILE*>& files, AceBulk* pool) : pool_(pool) {
    // Sized once before any address is taken: the heap holds pointers into this vector, so it must
    // not grow afterwards. A file without records gives no first key and stays out of the heap.
    streams_.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      streams_[i].file = files[i];
      streams_[i].number = static_cast<int>(i);
      if (advance(&streams_[i])) heap_.push(&streams_[i]);
    }
  }

  int get_line(const char** string, uint32_t* id, long long* position) override {
    // A broken merge ends the stream just as exhausted input does. The automaton build cannot tell
    // the two apart, so the caller has to check `broken` after it.
    if (heap_.empty() || broken) return 0;
    // A copy is needed, because advance overwrites the stream's key while the loop still compares
    // against it, and the string handed out has to last until the next call.
    current_ = heap_.top()->key;
    AceBulk::List* list = nullptr;
    // Takes one record from each file that holds the key, lowest file number first. If file 0 has
    // "b" with id 1 and "a" with id 2, and file 1 has "b" with id 5, the first call delivers "b"
    // with {1, 5} and the second "a" with {2}.
    while (!heap_.empty() && heap_.top()->key == current_) {
      Stream* s = heap_.top();
      heap_.pop();
      for (uint32_t v : s->ids)
        if (!pool_->inc(&list, v)) broken = true;
      if (advance(s)) heap_.push(s);
    }
    // Pushed even when null, so that the list index, the delivery order and the number of distinct
    // keys stay in step; make_internal relies on all three.
    lists.push_back(list);
    *string = current_.c_str();
    *id = 0;
    *position = static_cast<long long>(lists.size() - 1);
    return 1;
  }

  // Per distinct key in delivery order (largest first), its ids (null: none).
  std::vector<AceBulk::List*> lists;
  bool broken = false;  // a file could not be read back

 private:
  struct Stream {
    FILE* file = nullptr;
    int number = 0;
    std::string key;
    std::vector<uint32_t> ids;
  };
  struct Later {
    // The top is the largest key; equal keys by file number.
    bool operator()(const Stream* a, const Stream* b) const {
      // This order has to agree with the one write_spill used. strcmp compares bytes as unsigned,
      // and std::priority_queue puts on top the element that ranks highest, so a smaller key
      // counts as less and, among equal keys, a higher file number does.
      int c = std::strcmp(a->key.c_str(), b->key.c_str());
      return c != 0 ? c < 0 : a->number > b->number;
    }
  };

  // Reads the stream's next record; false at its end (or on a broken record, noted).
  bool advance(Stream* s) {
    // No further length word means the stream is finished. Once a length has been read, the rest
    // of the record has to follow, otherwise the whole merge is marked broken. Both sizes are
    // checked against a limit before a buffer is sized by them.
    uint32_t len = 0;
    if (std::fread(&len, 4, 1, s->file) != 1) return false;
    if (len == 0 || len > (1u << 24)) return broken = true, false;
    s->key.resize(len);
    uint32_t count = 0;
    if (std::fread(s->key.data(), 1, len, s->file) != len ||
        std::fread(&count, 4, 1, s->file) != 1 || count > (1u << 28))
      return broken = true, false;
    s->ids.resize(count);
    if (count && std::fread(s->ids.data(), 4, count, s->file) != count) return broken = true, false;
    return true;
  }

  AceBulk* pool_;
  std::vector<Stream> streams_;
  std::priority_queue<Stream*, std::vector<Stream*>, Later> heap_;
  std::string current_;
};

}  // namespace

// ---- construction ----------------------------------------------------------------------------

TeraAuto::TeraAuto(const TeraMap* map, const TeraTransform* transform) : mapConfig(map) {
  // The index keeps its own copy, so the caller's transformation may go away. Having one is what
  // makes a later make build the phonetic part.
  if (transform) {
    transform_.reset(transform->copy());
    content_ |= HAS_TRANSFORM;
  }
}

TeraAuto::~TeraAuto() {
  clean();
}

int TeraAuto::init(const TeraMap* map, const TeraTransform* transform) {
  mapConfig.copy(map ? map : TeraMap::get_ident_map());
  clean_phonetic();
  if (transform) {
    transform_.reset(transform->copy());
    content_ |= HAS_TRANSFORM;
  }
  return 0;
}

// Drops only the transformation and its flag; the automata made with it are released by clean.
void TeraAuto::clean_phonetic() {
  transform_.reset();
  content_ &= ~HAS_TRANSFORM;
}

int TeraAuto::clean() {
  // The base class holds raw pointers to the automata through attach_automata, so it has to let go
  // of them before the owners below release them.
  TeraAutoRecall::clean();
  infoHandle.reset();
  phoneInfo.reset();
  aliasMap.reset();
  forwardAutoData.reset();
  backAutoData.reset();
  phoneAutoData.reset();
  phoneBackAutoData.reset();
  reverseMap.reset();
  phoneReverseMap.reset();
  // The transformation outlives a clean, so that make, which starts with one, can still build the
  // phonetic part for it.
  content_ &= HAS_TRANSFORM;
  return 0;
}

// Back to an empty index with the identity map and no transformation. read_block starts from this
// state, and read returns to it after any failure, so a half-read index is not left behind.
void TeraAuto::reset_all() {
  clean();
  clean_phonetic();
  mapConfig.copy(TeraMap::get_ident_map());
  content_ = 0;
}

// Hands the finished automata to the recall base class as raw pointers. It has to run after the
// last part is built or read, and again whenever one is replaced. The turner translates a backward
// path to its forward path and gets the array's full length, one more than the number of backward
// paths.
void TeraAuto::attach_automata() {
  TeraAutoRecall::clean();
  if (!forwardAutoData) return;
  std::unique_ptr<TeraBidirectAuto::IDTurner> turner;
  if (reverseMap)
    turner = std::make_unique<TeraAutoArrayTurner>(reverseMap.get(), backAutoData->num_paths + 1);
  // An INWORD backward automaton goes in without turner: it serves infix search only.
  set_bidirect_auto(forwardAutoData.get(), backAutoData.get(), std::move(turner));
  // Phonetic recall needs the transformation beside the automaton, so it is attached only when
  // both are there.
  if (phoneAutoData && transform_) {
    std::unique_ptr<TeraBidirectAuto::IDTurner> phone_turner;
    if (phoneReverseMap)
      phone_turner = std::make_unique<TeraAutoArrayTurner>(phoneReverseMap.get(),
                                                           phoneBackAutoData->num_paths + 1);
    set_bidirect_phone(phoneAutoData.get(), phoneBackAutoData.get(), std::move(phone_turner),
                       transform_.get());
  }
}

// ---- recall call-backs -----------------------------------------------------------------------

namespace {

// Hit lists worth resolving through: a map that holds ids. A map whose every list holds one id
// keeps them all as primary entries and no side values, so its value count says nothing.
const AceIdMap* with_ids(const std::unique_ptr<AceIdMap>& map) {
  return map && map->layout() != AceIdMap::kEmpty ? map.get() : nullptr;
}

}  // namespace

// Without hit lists that hold ids the result is left as it is and 0 is returned; only a missing
// result is an error.
int TeraAuto::resolve(TeraResult* result) const {
  if (!result) return -1;
  const AceIdMap* map = with_ids(infoHandle);
  return map ? result->resolve(map, nullptr) : 0;
}

// The phonetic hit lists hold forward path numbers, as PhoneAutoReader supplies them, not the
// caller's ids. Getting from a forward path to those ids is the work of the hit lists that resolve
// uses.
int TeraAuto::resolve_phonetic(TeraResult* result) const {
  if (!result) return -1;
  const AceIdMap* map = with_ids(phoneInfo);
  return map ? result->resolve(map, nullptr) : 0;
}

int TeraAuto::resolve(TeraScanGraph* graph) const {
  if (!graph) return -1;
  const AceIdMap* map = with_ids(infoHandle);
  return map ? graph->resolve(map) : 0;
}

int TeraAuto::resolve_phonetic(TeraScanGraph* graph) const {
  if (!graph) return -1;
  const AceIdMap* map = with_ids(phoneInfo);
  return map ? graph->resolve(map) : 0;
}

int TeraAuto::add_aliases(TeraResult* result, int penalty) const {
  if (!aliasMap || !result || !forwardAutoData) return 0;
  TeraAliasHook aliases = aliasMap->get_alias_hook();
  const TeraAutoData* fwd = forwardAutoData.get();
  // Entry numbers are taken as forward paths, the same numbering the alias map was built with in
  // make. The text comes from the arena the hook is given.
  TeraStringHook strings = [fwd](uint32_t entry, AceAttach* arena) -> const char* {
    return fwd->get_entry(static_cast<int>(entry), arena);
  };
  return TeraAliasMap::add_aliases(result, &aliases, &strings, penalty);
}

int TeraAuto::add_aliases(TeraScanGraph* graph, int penalty) const {
  if (!aliasMap || !graph || !forwardAutoData) return 0;
  TeraAliasHook aliases = aliasMap->get_alias_hook();
  const TeraAutoData* fwd = forwardAutoData.get();
  TeraStringHook strings = [fwd](uint32_t entry, AceAttach* arena) -> const char* {
    return fwd->get_entry(static_cast<int>(entry), arena);
  };
  return TeraAliasMap::add_aliases(graph, &aliases, &strings, penalty);
}

// ---- build -----------------------------------------------------------------------------------

int TeraAuto::make(TeraReader* reader, const TeraMap* map, int capacity, int options,
                   AceReporter* rep, TeraAliasReader* alias_reader, const char* temp_filename) {
  AceReporter* r = AceReporter::of(rep);
  TimerScope section("Auto make");
  // Clears the previous build but keeps the transformation set by the constructor or init. Without
  // a map argument the current map stays in force too.
  clean();
  if (!reader) return ACE_ERROR("reader", -1, -1);
  if (map) mapConfig.copy(map);
  infoHandle = std::make_unique<AceIdMap>();
  const bool inword = (options & INWORD) != 0;
  std::unique_ptr<TeraAutoData::Tree> backsuffix;
  // For INWORD, make_internal fills this tree with reversed prefixes while it reads the input,
  // which saves a second pass over the reader.
  if (inword) backsuffix = std::make_unique<TeraAutoData::Tree>();
  int paths = make_internal(&forwardAutoData, reader, &mapConfig, capacity, options, rep,
                            alias_reader, temp_filename, backsuffix.get(), infoHandle.get());
  if (paths < 0)
    return ACE_ERROR(
        "make_internal(&forwardAutoData, reader, mapConfig, capacity, options, rep, "
        "alias_reader, temp_filename, backsuffix, infoHandle)",
        paths, -1);
  if (options & REVERSE) content_ |= kHitsReverse;

  if (alias_reader) {
    aliasMap = std::make_unique<TeraAliasMap>();
    const TeraAutoData* fwd = forwardAutoData.get();
    // Path 0 stands for "not found", so it is turned into -1 here. The alias texts were inserted
    // as entries by make_internal, which is why this step has to follow the forward build.
    auto lookup = [fwd](const char* s) -> int64_t {
      int p = fwd->get_path_index(s);
      return p > 0 ? p : -1;
    };
    if (aliasMap->build(alias_reader, lookup, rep) < 0)
      return ACE_ERROR("aliasMap->build(alias_reader)", -1, -1);
    content_ |= HAS_ALIASES;
  }

  {
    Progress reverse_section(r, 70, "Building Reverse");
    const int kind = make_backward(forwardAutoData.get(), backsuffix.get(), capacity, options, rep,
                                   &backAutoData, &reverseMap, "Building Reverse",
                                   "backAutoData->make(backsuffix,nullptr,capacity,0,0,options&"
                                   "PATH_COMPRESS,0,nullptr,rep)",
                                   "num_paths = backAutoData->make(&back_tree, nullptr, capacity, "
                                   "0, 0, options&PATH_COMPRESS,0, nullptr, rep)");
    if (kind < 0) return -1;
    // Only the reversed automaton earns the flag. The INWORD one returns 0 from make_backward, so
    // save leaves it out and no reverse map is expected for it.
    if (kind == 1) content_ |= HAS_BACKWARD;
  }

  if (transform_) {
    Progress phone_section(r, 80, "Building phonetic");
    // The phonetic lists get no id to path direction: get_string, get_sort_key and can_sort
    // consult the forward hit lists alone.
    if (make_phonetic(reader, capacity, options & ~REVERSE, rep, temp_filename) < 0)
      return ACE_ERROR("make_phonetic(input, capacity, options, rep, temp_filename)", -1, -1);
  }
  {
    Progress cache_section(r, 90, "Compile Cache");
    attach_automata();
  }
  r->pset(100, "");
  content_ |= HAS_FORWARD;
  // The count includes the unused path 0, so two distinct entries give 3.
  return paths;
}

int TeraAuto::make_backward(const TeraAutoData* forward, TeraAutoData::Tree* prefixes, int capacity,
                            int options, AceReporter* rep, std::unique_ptr<TeraAutoData>* back,
                            AceOwnedArray<uint32_t>* reverse, const char* section,
                            const char* prefixes_call, const char* reversed_call) {
  // INWORD takes precedence when BIDIRECT is set as well. Returns 0 for an INWORD automaton or
  // none at all, 1 for a reversed one with its path map, and -1 on failure. The identity map is
  // used because the tree already holds converted tokens, which must not be mapped a second time.
  if (options & INWORD) {
    *back = std::make_unique<TeraAutoData>();
    (*back)->map = TeraMap::get_ident_map();
    TeraAutoData::MakeOptions make_options;
    make_options.capacity = capacity;
    make_options.path_compress = (options & PATH_COMPRESS) != 0;
    if ((*back)->make(prefixes, nullptr, make_options, nullptr, rep) < 0)
      return ACE_ERROR(prefixes_call, -1, -1);
    return 0;
  }
  if (!(options & BIDIRECT)) return 0;
  TimerScope reverse_timer(section);
  if (make_reversed(forward, capacity, options, rep, back, reverse) < 0)
    return ACE_ERROR(reversed_call, -1, -1);
  return 1;
}

namespace {

// The reversed entries of a forward automaton, largest first, as build input: each one once,
// with its forward path as id. Texts lie in one buffer; views point into it.
class ReversedEntries : public TeraReader {
 public:
  // 0, or -1 after an error line.
  int fill(const TeraAutoData* forward) {
    entries_.reserve(static_cast<size_t>(std::max(forward->num_paths, 1)));
    // Each entry is copied and reversed in place at the end of the buffer. Offsets are stored
    // rather than pointers, since the buffer may move while it grows; get_line forms pointers only
    // after it is complete.
    if (forward->for_each([&](const unsigned char* tokens, int path) {
          const size_t len = std::strlen(reinterpret_cast<const char*>(tokens));
          const size_t at = bytes_.size();
          bytes_.insert(bytes_.end(), tokens, tokens + len);
          std::reverse(bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.end());
          bytes_.push_back('\0');
          entries_.push_back({at, len, static_cast<uint32_t>(path)});
          return 0;
        }) < 0)
      return ACE_ERROR("forward->for_each(reversed entries)", -1, -1);
    // Byte order, as the automaton ranks its entries.
    const char* base = bytes_.data();
    // memcmp ranks bytes as unsigned and a shorter text goes before its extensions. Forward
    // entries "ab" (path 1) and "b" (path 2) reverse to "ba" and "b", which sort as "b", "ba";
    // backward path 1 thus stands for forward path 2, and backward path 2 for forward path 1.
    std::sort(entries_.begin(), entries_.end(), [base](const Entry& a, const Entry& b) {
      const int c = std::memcmp(base + a.at, base + b.at, std::min(a.len, b.len));
      return c != 0 ? c < 0 : a.len < b.len;
    });
    // get_line counts down from here, which turns the ascending array into the descending stream
    // that the automaton build takes, as SpillMerge also delivers it.
    next_ = entries_.size();
    return 0;
  }

  int get_line(const char** string, uint32_t* id, long long* position) override {
    if (next_ == 0) return 0;
    const Entry& e = entries_[--next_];
    *string = bytes_.data() + e.at;
    *id = e.path;
    *position = static_cast<long long>(next_);
    return 1;
  }
  long long get_estimate() override { return static_cast<long long>(entries_.size()); }

  // The forward path of the i-th reversed entry in ascending order, which is backward path i + 1.
  uint32_t forward_path(size_t i) const { return entries_[i].path; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    size_t at;
    size_t len;
    uint32_t path;
  };
  std::vector<char> bytes_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
};

}  // namespace

int TeraAuto::make_reversed(const TeraAutoData* forward, int capacity, int options,
                            AceReporter* rep, std::unique_ptr<TeraAutoData>* back,
                            AceOwnedArray<uint32_t>* reverse) {
  ReversedEntries entries;
  if (entries.fill(forward) < 0) return -1;
  *back = std::make_unique<TeraAutoData>();
  (*back)->map = TeraMap::get_ident_map();
  TeraAutoData::MakeOptions make_options;
  make_options.capacity = capacity;
  make_options.path_compress = (options & PATH_COMPRESS) != 0;
  // One more than the entries, for the unused path 0.
  make_options.num_paths = static_cast<int>(entries.size()) + 1;
  const int paths = (*back)->make(nullptr, &entries, make_options, nullptr, rep);
  if (paths < 0) return -1;
  // Distinct forward entries have distinct reversals: one backward path each, by rank.
  if (static_cast<size_t>(paths) != entries.size() + 1)
    return ACE_ERROR("every reversed entry is a backward path", paths, -1);
  // One slot more than there are paths, the length that save writes and read_reverse expects. With
  // two entries there are 3 paths and 4 slots; slot 0 and the last one keep kNoPath.
  uint32_t* map = reverse->allocate(int64_t{paths} + 1);
  std::fill(map, map + paths + 1, kNoPath);
  for (size_t i = 0; i < entries.size(); ++i) map[i + 1] = entries.forward_path(i);
  return paths;
}

// Reads the input into a tree and builds one automaton with its hit lists, for the forward and the
// phonetic side alike. If nothing was spilled, the tree goes straight to the automaton; otherwise
// its remainder becomes the last spill file and all files are merged. Returns the number of paths,
// path 0 included, or -1.
int TeraAuto::make_internal(std::unique_ptr<TeraAutoData>* target, TeraReader* reader,
                            const TeraMap* map, int capacity, int options, AceReporter* rep,
                            TeraAliasReader* alias_reader, const char* temp_filename,
                            TeraAutoData::Tree* back_tree, AceIdMap* hits) {
  AceReporter* r = AceReporter::of(rep);
  *target = std::make_unique<TeraAutoData>();
  (*target)->map = map;
  TeraAutoData::Tree tree;
  AceBulk pool(100000);
  const bool no_glob = (options & ALLOW_WILD) == 0;
  const bool with_ids = (options & NO_INFO) == 0;
  SpillDir spill;
  int64_t spilled = 0;
  auto spill_tree = [&]() -> int {
    // The directory is made at the first spill, so a build that stays in memory creates nothing on
    // disk.
    if (spill.files.empty() && spill.open(temp_filename) < 0) return -1;
    FILE* f = spill.create();
    if (!f) return -1;
    int64_t keys = write_spill(&tree, &pool, f);
    if (keys < 0) return ACE_ERROR("write_temp_file(tree)", errno, -1);
    // A key found in several files is counted once for each, so the sum is an upper bound on the
    // distinct keys and not their number.
    spilled += keys;
    return 0;
  };

  {
    Progress read_section(r, 20, "Reading File");
    TimerScope read_timer("Auto Read");
    r->pscale(reader->get_estimate(), "");
    AceAttach arena;
    const char* s;
    uint32_t id;
    long long position;
    long long counted = 0;
    for (int rc; (rc = reader->get_line(&s, &id, &position)) != 0;) {
      // Only 0 ends the input. A line the reader reports as bad, or an empty one, is skipped
      // without being counted.
      if (rc < 0 || !s || !*s) continue;
      const unsigned char* tokens = map->convert(s, no_glob, &arena);
      if (const int positions = TeraToken::positions_beyond_entry_bound(tokens))
        return refuse_long_entry("TeraAuto::make", positions);
      if (tokens && *tokens) {
        // Repeated texts share one slot, so their ids gather in a single list. With NO_INFO the
        // entry goes in without a list and the id is dropped.
        AceBulk::List** slot = tree.insert(reinterpret_cast<const char*>(tokens));
        if (with_ids && !pool.inc(slot, id)) return ACE_ERROR("pool.inc(slot, id)", -1, -1);
        if (back_tree) {
          // Reversed prefixes s[k] .. s[0] of length 2 .. n.
          std::string rev;
          // For the tokens "abc", `rev` grows through "a", "ba" and "cba", and the last two are
          // inserted; an entry of one token adds nothing. This tree is not spilled, so with INWORD
          // it stays in memory for the whole build.
          for (const unsigned char* t = tokens; *t; ++t) {
            rev.insert(rev.begin(), static_cast<char>(*t));
            if (rev.size() >= 2) back_tree->insert(rev.c_str());
          }
        }
      }
      ++counted;
      // A negative value from the reporter stops the build.
      if (int pr = r->ppset(counted, ""); pr < 0)
        return ACE_ERROR("rep->ppset(num_strings)", pr, -1);
      // Converted tokens are needed only for their own line, so the arena is emptied every 1024
      // lines instead of growing with the input.
      if ((counted & 1023) == 0) arena.release();
      // Both conditions have to hold: the line count is a multiple of spill_every, and the tree
      // has more than spill_strings keys. Input that mostly repeats known texts therefore stays in
      // memory however long it is.
      if (temp_filename && spill_every > 0 && counted % spill_every == 0 &&
          tree.size() > spill_strings && spill_tree() < 0)
        return ACE_ERROR("write_temp_file(&tree, temp_filename)", -1, -1);
    }
  }

  Progress build_section(r, 70, "Building Automaton");
  if (alias_reader) {
    AceAttach arena;
    const char* source;
    const char* alias_target;
    int64_t position = 0;
    for (int rc;
         (rc = alias_reader->read_entry(&source, &alias_target, nullptr, &position)) != 0;) {
      if (rc < 0) return ACE_ERROR("alias_reader->read_entry()", static_cast<int>(position), -1);
      if (!source || !alias_target) {
        r->ev_wprintf("Skipping line %lld of alias definition due to wrong format\n",
                      static_cast<long long>(position));
        continue;
      }
      // Source and target both become entries, without ids of their own, so that the lookup in
      // make finds a path for each even when the main input lacks it.
      for (const char* text : {source, alias_target}) {
        const unsigned char* tokens = map->convert(text, no_glob, &arena);
        if (const int positions = TeraToken::positions_beyond_entry_bound(tokens))
          return refuse_long_entry("TeraAuto::make (alias)", positions);
        if (tokens && *tokens) tree.insert(reinterpret_cast<const char*>(tokens));
      }
    }
    // The same reader is read again from its start by aliasMap->build in make.
    if (alias_reader->rewind() < 0) return ACE_ERROR("alias_reader->rewind()", -1, -1);
  }

  const bool reverse_info = (options & REVERSE) != 0;
  TeraAutoData::MakeOptions make_options;
  make_options.capacity = capacity;
  make_options.path_compress = (options & PATH_COMPRESS) != 0;
  if (spill.files.empty()) {
    // Input may give the same id twice for one text, so the lists are put in order before the
    // automaton build passes them on to the hit lists.
    tree.action([](const char*, AceBulk::List** slot) {
      sort_list(*slot);
      return 0;
    });
    make_options.reverse_info = reverse_info;
    int paths = (*target)->make(&tree, nullptr, make_options, hits, rep);
    if (paths < 0)
      return ACE_ERROR(
          "(*created_auto_data)->make(&tree,nullptr,capacity,reverse_info,0,"
          "path_compress,0,info_handle,rep)",
          paths, -1);
    return paths;
  }

  // What is left in the tree, alias texts included, becomes the last file, so the merge sees every
  // key. An empty remainder gives an empty file, whose stream ends at once.
  if (spill_tree() < 0) return ACE_ERROR("write_temp_file(&tree, temp_filename)", -1, -1);
  AceBulk merged_ids(100000);
  SpillMerge merge(spill.files, &merged_ids);
  // Files of 3 and 2 keys that share one give a bound of 6, while the finished automaton has 5
  // paths. The limit is checked because path counts are held in an int.
  const int64_t bound = spilled + 1;
  if (bound > INT32_MAX) return ACE_ERROR("num_paths <= INT32_MAX", -1, -1);
  make_options.num_paths = static_cast<int>(bound);
  // No hit lists are passed, since the merge hands out id 0 for every key and keeps the real ids
  // in its own lists; they are built below, once the number of distinct keys is known.
  int paths = (*target)->make(nullptr, &merge, make_options, nullptr, rep);
  if (paths < 0 || merge.broken)
    return ACE_ERROR(
        "(*created_auto_data)->make(nullptr,&mfreader,capacity,reverse_info,0,"
        "path_compress,num_paths,info_handle,rep)",
        paths, -1);
  const size_t distinct = merge.lists.size();
  if (static_cast<size_t>(paths) != distinct + 1)
    return ACE_ERROR("paths == distinct spilled keys + 1", paths, -1);
  if (hits) {
    // Delivery order is descending, paths ascend: key j is path distinct - j.
    std::vector<AceBulk::List*> by_path(distinct + 1, nullptr);
    // With keys "c", "b", "a" delivered as 0, 1, 2, the lists land at paths 3, 2, 1 and slot 0
    // stays null. They are sorted here because an id can come from more than one file.
    for (size_t j = 0; j < distinct; ++j) {
      sort_list(merge.lists[j]);
      by_path[distinct - j] = merge.lists[j];
    }
    if (hits->build(static_cast<int64_t>(by_path.size()), by_path.data(), rep) < 0)
      return ACE_ERROR("info_handle->build(num_paths, lists, rep)", -1, -1);
    if (reverse_info && hits->build_reverse() < 0)
      return ACE_ERROR("info_handle->build_reverse()", -1, -1);
  }
  return paths;
}

int TeraAuto::make_phonetic(TeraReader* reader, int capacity, int options, AceReporter* rep,
                            const char* temp_filename) {
  // The phonetic side reads the whole input a second time, so a transformation requires a reader
  // that can go back to its start.
  if (int rc = reader->rewind(); rc < 0) return ACE_ERROR("reader->rewind()", rc, -1);
  PhoneAutoReader phone_reader(reader, forwardAutoData.get(), transform_.get());
  // Codes are mapped like ordinary text only if the transformation asks for it. read_block makes
  // the same choice, and the two have to agree or a reloaded automaton would convert queries
  // differently from the one built.
  const TeraMap* phone_map = transform_->needs_map() ? &mapConfig : TeraMap::get_ident_map();
  phoneInfo = std::make_unique<AceIdMap>();
  std::unique_ptr<TeraAutoData::Tree> backsuffix;
  if (options & INWORD) backsuffix = std::make_unique<TeraAutoData::Tree>();
  // The phonetic hit lists are what turns a phonetic find into forward entries: they are made
  // whatever NO_INFO says of the forward ones.
  if (make_internal(&phoneAutoData, &phone_reader, phone_map, capacity, options & ~NO_INFO, rep,
                    nullptr, temp_filename, backsuffix.get(), phoneInfo.get()) < 0)
    return ACE_ERROR(
        "make_internal(&phoneAutoData, phone_reader, phone_map, capacity, options, "
        "rep, nullptr, temp_filename, backsuffix, phoneInfo)",
        -1, -1);
  const int kind = make_backward(phoneAutoData.get(), backsuffix.get(), capacity, options, rep,
                                 &phoneBackAutoData, &phoneReverseMap, "Building Reverse Phonetic",
                                 "phoneBackAutoData->make(backsuffix,nullptr,capacity,0,0, "
                                 "options&PATH_COMPRESS,0,nullptr,rep)",
                                 "num_paths = phoneBackAutoData->make(&back_tree, nullptr, "
                                 "capacity, 0, 0, options&PATH_COMPRESS, 0, nullptr, rep)");
  if (kind < 0) return -1;
  if (kind == 1) content_ |= HAS_PHONE_BACKWARD;
  if (!phoneAutoData) {
    AceReporter::of(rep)->ev_wprintf("Error: Making the phonetic forward automaton failed!");
    return -1;
  }
  return 0;
}

// Delivers the code of each text that is a forward entry, with its forward path in place of the
// caller's id. Texts that share a code thus collect their forward paths in one hit list. Texts
// without a path or a code are passed over, while the end and errors of the input go through
// unchanged.
int PhoneAutoReader::get_line(const char** string, uint32_t* info, long long* position) {
  for (;;) {
    const char* s;
    int rc = input_->get_line(&s, info, position);
    if (rc <= 0) return rc;
    if (!s || !*s) continue;
    const int path = forward_->get_path_index(s);
    if (path <= 0) continue;
    // The previous code lived in this arena, so a returned string is valid only until the next
    // call.
    arena_.release();
    const char* code = transform_->code(s, &arena_);
    if (!code) continue;
    *string = code;
    *info = static_cast<uint32_t>(path);
    return 1;
  }
}

// ---- file ------------------------------------------------------------------------------------

int TeraAuto::save(AceFile* file) const {
  if (backAutoData && !(content_ & HAS_BACKWARD))
    AceReporter::use_default()->ev_wprintf(
        "Automaton index: the backward automaton of reversed prefixes (INWORD) is not saved; "
        "the index read back has none");
  // Without a forward automaton its dependent parts are not written, and their bits have to go
  // too, as the reader decides from the flags which sections follow.
  const int flags =
      forwardAutoData ? content_ : content_ & ~(HAS_FORWARD | HAS_BACKWARD | HAS_PHONE_BACKWARD);
  file->mem_open("Automaton");
  file->mem_info("Number of paths: %lld",
                 static_cast<long long>(forwardAutoData ? forwardAutoData->num_paths : 0));
  file->mem_info("Number of nodes: %lld",
                 static_cast<long long>(forwardAutoData ? forwardAutoData->num_nodes : 0));
  if (file->put_magic("AUTOC") < 0) return ACE_ERROR("file->put_magic(\"AUTOC\")", -1, -1);
  // The flags come before all optional parts. The order of the sections below is the file format:
  // read_block takes them in the same sequence, so a change here needs its counterpart there.
  file->put_int(flags);
  if (int rc = mapConfig.save(file); rc < 0) return ACE_ERROR("mapConfig.save(file)", rc, -1);
  if (flags & HAS_FORWARD) {
    file->mem_point("Forward Automaton");
    if (forwardAutoData->save(file) < 0) return ACE_ERROR("forwardAutoData->save(file)", -1, -1);
    file->mem_point("Hit Lists");
    if (infoHandle->save(file) < 0) return ACE_ERROR("infoHandle->save(file)", -1, -1);
    if (flags & HAS_BACKWARD) {
      file->mem_point("Suffix Structure (Small)");
      if (backAutoData->save(file) < 0) return ACE_ERROR("backAutoData->save(file)", -1, -1);
      file->mem_point("Reverse to forward mapping");
      // Four bytes for each slot of the array make_reversed allocated. The forward count serves as
      // its length because there is one backward path for every forward path, which read_block
      // checks.
      file->write((int64_t{forwardAutoData->num_paths} + 1) * 4, reverseMap.get(), 8);
    }
  }
  if (flags & HAS_ALIASES) {
    file->mem_point("Alias Mapping");
    if (aliasMap->save(file) < 0) return ACE_ERROR("aliasMap->save(file)", -1, -1);
  }
  if (flags & HAS_TRANSFORM) {
    file->mem_point("Phonetic Transformation");
    if (transform_->magic_save(file) < 0) return ACE_ERROR("transform->magic_save(file)", -1, -1);
    // The phonetic hit lists refer to forward paths, so without the forward automaton only the
    // transformation itself is written.
    if (flags & HAS_FORWARD) {
      file->mem_point("Phonetic Hit Lists");
      if (phoneInfo->save(file) < 0) return ACE_ERROR("phoneInfo->save(file)", -1, -1);
      file->mem_point("Phonetic Automaton");
      if (phoneAutoData->save(file) < 0) return ACE_ERROR("phoneAutoData->save(file)", -1, -1);
      if (flags & HAS_PHONE_BACKWARD) {
        file->mem_point("Phonetic Back Automaton");
        if (phoneBackAutoData->save(file) < 0)
          return ACE_ERROR("phoneBackAutoData->save(file)", -1, -1);
        file->mem_point("Reverse to forward mapping");
        file->write((int64_t{phoneBackAutoData->num_paths} + 1) * 4, phoneReverseMap.get(), 8);
      }
    }
  }
  file->mem_close();
  return 0;
}

// Turns an exception from the file layer into the same -1 as any other failure, then empties the
// index. On success the result is the number of forward paths, or 0 for a file without a forward
// automaton.
int TeraAuto::read(AceFile* file) {
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException& e) {
    rc = ACE_ERROR(e.cond ? e.cond : "AceException", -1, -1);
  }
  if (rc < 0) reset_all();
  return rc;
}

namespace {

// A reverse map of `back_paths` + 1 entries, each unused or a path of `forward_paths`; 0 or -1.
int read_reverse(AceFile* file, int back_paths, int forward_paths, AceOwnedArray<uint32_t>* out) {
  // The slots are later used as path numbers, so each has to be kNoPath or below the forward
  // count.
  if (out->read(file, int64_t{back_paths} + 1) < 0) return -1;
  for (int i = 0; i <= back_paths; ++i)
    if ((*out)[i] != TeraAuto::kNoPath && (*out)[i] >= static_cast<uint32_t>(forward_paths))
      return -1;
  return 0;
}

}  // namespace

int TeraAuto::read_block(AceFile* file) {
  if (int rc = file->get_magic("AUTOC"); rc < 0)
    return ACE_ERROR("file->get_magic(\"AUTOC\")", rc, -1);
  reset_all();
  const int flags = file->get_int();
  // An unknown bit could announce a section this code cannot place, so the file is refused before
  // anything that depends on the layout is read.
  if (flags & ~(HAS_TRANSFORM | HAS_ALIASES | HAS_FORWARD | HAS_BACKWARD | HAS_PHONE_BACKWARD |
                kHitsReverse))
    return ACE_ERROR("content flags", flags, -1);
  if (int rc = mapConfig.read(file); rc < 0) return ACE_ERROR("mapConfig.read(file)", rc, -1);
  int paths = 0;
  if (flags & HAS_FORWARD) {
    forwardAutoData = std::make_unique<TeraAutoData>();
    // The automaton keeps the address of this member, so the map has to live as long as the
    // automaton does.
    forwardAutoData->map = &mapConfig;
    paths = forwardAutoData->read(file);
    if (paths < 0) return ACE_ERROR("num_paths = forwardAutoData->read(file)", paths, -1);
    infoHandle = std::make_unique<AceIdMap>();
    if (infoHandle->read(file) < 0) return ACE_ERROR("infoHandle->read(file)", -1, -1);
    // Hit lists are keyed by path, so there can be no more keys than paths.
    if (infoHandle->numKeys > static_cast<uint32_t>(paths))
      return ACE_ERROR("infoHandle->numKeys <= num_paths", static_cast<int>(infoHandle->numKeys),
                       -1);
    // The id to path direction is rebuilt from the lists that were just read. Lists without ids
    // have nothing to turn round.
    if ((flags & kHitsReverse) && infoHandle->layout() != AceIdMap::kEmpty &&
        infoHandle->build_reverse() < 0)
      return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
    if (flags & HAS_BACKWARD) {
      backAutoData = std::make_unique<TeraAutoData>();
      backAutoData->map = TeraMap::get_ident_map();
      int back_paths = backAutoData->read(file);
      if (back_paths < 0) return ACE_ERROR("backAutoData->read(file)", back_paths, -1);
      if (back_paths != paths) return ACE_ERROR("backward paths == forward paths", back_paths, -1);
      if (read_reverse(file, paths, paths, &reverseMap) < 0)
        return ACE_ERROR("reverse map of (num_paths + 1) forward paths", paths, -1);
    }
  } else if (flags & (HAS_BACKWARD | HAS_PHONE_BACKWARD)) {
    return ACE_ERROR("backward parts without forward automaton", flags, -1);
  }
  if (flags & HAS_ALIASES) {
    aliasMap = std::make_unique<TeraAliasMap>();
    if (aliasMap->read(file) < 0) return ACE_ERROR("aliasMap->read(file)", -1, -1);
  }
  if (flags & HAS_TRANSFORM) {
    transform_.reset(TeraTransform::magic_read(file));
    if (!transform_) {
      AceReporter::use_default()->ev_wprintf("Could not read phonetic transformation from file");
      return -1;
    }
    if (flags & HAS_FORWARD) {
      phoneInfo = std::make_unique<AceIdMap>();
      if (phoneInfo->read(file) < 0) return ACE_ERROR("phoneInfo->read(file)", -1, -1);
      // Phonetic hits are forward path indexes.
      if (phoneInfo->layout() != AceIdMap::kEmpty &&
          phoneInfo->maxValue >= static_cast<uint32_t>(paths))
        return ACE_ERROR("phoneInfo->maxValue < num_paths", static_cast<int>(phoneInfo->maxValue),
                         -1);
      phoneAutoData = std::make_unique<TeraAutoData>();
      phoneAutoData->map = transform_->needs_map() ? &mapConfig : TeraMap::get_ident_map();
      const int phone_paths = phoneAutoData->read(file);
      if (phone_paths < 0) return ACE_ERROR("phoneAutoData->read(file)", phone_paths, -1);
      if (phoneInfo->numKeys > static_cast<uint32_t>(phone_paths))
        return ACE_ERROR("phoneInfo->numKeys <= phonetic paths",
                         static_cast<int>(phoneInfo->numKeys), -1);
      if (flags & HAS_PHONE_BACKWARD) {
        phoneBackAutoData = std::make_unique<TeraAutoData>();
        phoneBackAutoData->map = TeraMap::get_ident_map();
        const int back_paths = phoneBackAutoData->read(file);
        if (back_paths < 0) return ACE_ERROR("phoneBackAutoData->read(file)", back_paths, -1);
        if (back_paths != phone_paths)
          return ACE_ERROR("phonetic backward paths == phonetic paths", back_paths, -1);
        if (read_reverse(file, back_paths, phone_paths, &phoneReverseMap) < 0)
          return ACE_ERROR("phonetic reverse map", back_paths, -1);
      }
    }
  }
  // Set only after every part has been read and checked. The flags are kept whole, so saving the
  // index again writes the same ones.
  content_ = flags;
  attach_automata();
  return paths;
}

// ---- lookups ---------------------------------------------------------------------------------

int TeraAuto::get_internal_id(const char* text) const {
  return forwardAutoData ? forwardAutoData->get_path_index(text) : 0;
}

// Returns the path, or 0 if the text is no entry. `count` and `ids` are written only for a found
// entry, and `ids` only if `count` is given as well, so callers should set them beforehand. A
// found entry may have a count of 0, for instance one added only through an alias.
int TeraAuto::get_infos(const char* text, int* count, const uint32_t** ids) const {
  if (!forwardAutoData) return 0;
  const int path = forwardAutoData->get_path_index(text);
  if (path > 0 && count) {
    const uint32_t* found = nullptr;
    *count = infoHandle ? infoHandle->get_array(static_cast<uint32_t>(path), &found) : 0;
    if (ids) *ids = found;
  }
  return path;
}

char* TeraAuto::get_string(uint32_t id, AceAttach* arena) const {
  if (!forwardAutoData || !infoHandle) return nullptr;
  // Goes from id to path, the direction that REVERSE adds to the hit lists; an id without a path
  // gives null.
  const uint32_t path = infoHandle->get_index(id);
  if (path == AceIdMap::kNone) return nullptr;
  return forwardAutoData->get_entry(static_cast<int>(path), arena);
}

char* TeraAuto::get_entry(int path, AceAttach* arena) const {
  return forwardAutoData ? forwardAutoData->get_entry(path, arena) : nullptr;
}

uint32_t TeraAuto::get_sort_key(uint32_t id) const {
  // The two extreme values are returned unchanged. Other ids become their path number, and since
  // paths ascend in the byte order of the tokens, sorting by this key puts ids in the order of
  // their entries.
  if (id == 0 || id == 0xFFFFFFFFu || !infoHandle) return id;
  return infoHandle->get_index(id);
}

bool TeraAuto::can_sort() const {
  return infoHandle && infoHandle->reverse_mapping != nullptr;
}

int TeraAuto::get_capacity() const {
  if (!forwardAutoData || forwardAutoData->space <= 0) return 0;
  // The fill level in whole percent, cut down: a space of 40 with a load of 30 gives 2.5 * 30 =
  // 75. The test above keeps a space of 0 out of the division.
  return static_cast<int>(100.0 / forwardAutoData->space * forwardAutoData->load);
}

TeraAutoReader* TeraAuto::build_reader() const {
  if (!forwardAutoData) return nullptr;
  // The caller owns the reader. It works on raw pointers into this index, so it must not be used
  // after the index is cleaned, rebuilt or destroyed.
  return new AutoReader(forwardAutoData.get(), infoHandle.get());
}

TeraReader* TeraAuto::make_phonetic_reader(TeraReader* reader,
                                           const TeraTransform* transform) const {
  if (!forwardAutoData) return nullptr;
  // The transformation is the caller's argument, not the one held by the index, and like the
  // forward automaton it has to outlive the returned reader, which the caller owns.
  return new PhoneAutoReader(reader, forwardAutoData.get(), transform);
}

int TeraAuto::print(AceReporter* rep) const {
  if (!forwardAutoData) return 0;
  forwardAutoData->print(rep);
  if (infoHandle) infoHandle->print(rep);
  return 0;
}
