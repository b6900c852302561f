#pragma once
// The persistent automaton word index: a forward automaton of the entries (token strings of
// the index's map) with their hit lists (per path, the sorted ids of the input lines that gave
// the entry), optionally a backward automaton, a synonym map and a phonetic part (a transform,
// an automaton of the entries' codes whose hit lists hold forward path indexes, and its own
// backward automaton). Built once by `make` from a reader, saved as the "AUTOC" block, read
// back by stream or mapped, then read-only: lookups may run on any number of threads.
//
// Backward automata come in two kinds. BIDIRECT: every entry reversed, with a reverse map from
// its path indexes to the forward path of the same entry (saved). INWORD: every reversed
// prefix of length 2 .. n of every entry, without reverse map; it serves infix search only and
// is not saved (the block has no flag for it): `save` warns, and an index read back has none.
//
// Content flags of the block: 0x01 transform, 0x02 alias map, 0x04 forward automaton and hit
// lists (with 0x01 also the phonetic automaton and its hit lists), 0x08 backward automaton and
// reverse map, 0x10 phonetic backward automaton and its reverse map.
//
// Builds that may exceed memory name a `temp_filename`: beyond `spill_strings` distinct strings
// (checked every `spill_every` lines) the tree goes to a spill file in a private directory made
// beside that name; the spills are merged back in one pass and removed, whatever happens.
//
//   TeraAuto index(map, nullptr);
//   index.make(&reader, nullptr, 70, TeraAuto::BIDIRECT, reporter, nullptr, nullptr);
//   int path = index.get_internal_id("word");

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

class AceAttach;
class AceReporter;
class TeraAliasMap;
class TeraAliasReader;
class TeraTransform;

// The turner over a reverse map (not owned): backward path i is forward path map[i].
// Nothing throws.
class TeraAutoArrayTurner : public TeraBidirectAuto::IDTurner {
 public:
  TeraAutoArrayTurner(const uint32_t* map, int entries) : map_(map), entries_(entries) {}
  // 0 (no entry) outside the map or for an unused entry.
  uint32_t get_rev_id(uint32_t back_path) const override {
    if (back_path >= static_cast<uint32_t>(entries_)) return 0;
    uint32_t f = map_[back_path];
    return f == 0xFFFFFFFFu ? 0 : f;
  }
  void get_rev_ids(uint32_t* paths, size_t n) const override {
    for (size_t i = 0; i < n; ++i) paths[i] = TeraAutoArrayTurner::get_rev_id(paths[i]);
  }

 private:
  const uint32_t* map_;
  int entries_;
};

// Throws: `make` passes on what its readers throw (an out-of-order reader among them); `read`
// catches what the file throws and fails by value.
class TeraAuto : public AceWrap, public TeraAutoRecall {
 public:
  // Build options.
  static constexpr int REVERSE = 0x01;        // hit lists also map id -> path
  static constexpr int INWORD = 0x02;         // backward automaton of reversed prefixes
  static constexpr int BIDIRECT = 0x04;       // backward automaton of reversed entries
  static constexpr int NO_INFO = 0x08;        // entries without their ids
  static constexpr int ALLOW_WILD = 0x10;     // glob characters of the input are specials
  static constexpr int PATH_COMPRESS = 0x20;  // literal chains in every automaton

  // Content flags.
  static constexpr int HAS_TRANSFORM = 0x01;
  static constexpr int HAS_ALIASES = 0x02;
  static constexpr int HAS_FORWARD = 0x04;
  static constexpr int HAS_BACKWARD = 0x08;
  static constexpr int HAS_PHONE_BACKWARD = 0x10;

  // Unused entries of a reverse map.
  static constexpr uint32_t kNoPath = 0xFFFFFFFFu;

  // An empty index over a copy of `map` (identity for null) and of `transform` (may be null).
  explicit TeraAuto(const TeraMap* map = nullptr, const TeraTransform* transform = nullptr);
  ~TeraAuto() override;

  // Replaces the map copy (identity for null) and the transform of an empty index. 0.
  int init(const TeraMap* map, const TeraTransform* transform);
  void clean_phonetic();

  // The "AUTOC" block. `read` gives the forward automaton's number of paths (0 without one),
  // or -1 after an error line, the index then empty as after construction. `save` warns about
  // an INWORD backward automaton, which is not saved.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // Frees every automaton, hit list, alias map and reverse map; map and transform stay. 0.
  int clean() override;
  int print(AceReporter* rep) const override;
  const TeraMap* get_tera_map() const override { return &mapConfig; }

  // Path indexes to ids through the hit lists (0 without ids), phonetic path indexes to
  // forward ones, and the alias map (0 without one); -1 for a null argument.
  [[nodiscard]] int resolve(TeraResult* result) const override;
  [[nodiscard]] int resolve_phonetic(TeraResult* result) const override;
  [[nodiscard]] int resolve(TeraScanGraph* graph) const override;
  [[nodiscard]] int resolve_phonetic(TeraScanGraph* graph) const override;
  [[nodiscard]] int add_aliases(TeraResult* result, int penalty) const override;
  [[nodiscard]] int add_aliases(TeraScanGraph* graph, int penalty) const override;
  int exact_const(TeraResult* result, int options) const { return exact(result, options); }

  // Builds the whole index from (string, id) lines of `reader`; `map` null keeps the current
  // map. `capacity` is the slot array's load factor (0: 70). Alias definitions (may be null)
  // make both their strings entries and fill the alias map. With `temp_filename` large builds
  // spill to disk. The number of forward paths, or -1 after an error line.
  [[nodiscard]] int make(TeraReader* reader, const TeraMap* map, int capacity, int options,
                         AceReporter* rep, TeraAliasReader* alias_reader,
                         const char* temp_filename);

  // Lookups on the forward automaton.
  // Path index of a plain string; 0 when absent.
  int get_internal_id(const char* text) const;
  // Path index, and with `count` the ids of its hit list.
  int get_infos(const char* text, int* count, const uint32_t** ids) const;
  // Entry string of an id (REVERSE builds); null for an unknown id or without hit lists.
  [[nodiscard]] char* get_string(uint32_t id, AceAttach* arena) const;
  char* get_entry(int path, AceAttach* arena) const;
  // Path index of an id (the order of the entries); 0 and 0xffffffff unchanged.
  uint32_t get_sort_key(uint32_t id) const;
  bool can_sort() const;
  // Fill rate of the forward slot array in percent.
  int get_capacity() const;
  const TeraMap* get_map() const { return &mapConfig; }
  // The index read back as build input (entry, id) lines; the caller owns it.
  [[nodiscard]] TeraAutoReader* build_reader() const;
  // The owning form of `build_reader`.
  [[nodiscard]] std::unique_ptr<TeraAutoReader> build_reader_owned() const {
    return std::unique_ptr<TeraAutoReader>(build_reader());
  }
  // `reader`'s lines as (code, forward path index); the caller owns it. Null without forward
  // automaton.
  [[nodiscard]] TeraReader* make_phonetic_reader(TeraReader* reader,
                                                 const TeraTransform* transform) const;

  int content() const { return content_; }
  const TeraAutoData* forward_data() const { return forwardAutoData.get(); }
  const TeraAutoData* back_data() const { return backAutoData.get(); }
  const TeraAutoData* phone_data() const { return phoneAutoData.get(); }
  const TeraAutoData* phone_back_data() const { return phoneBackAutoData.get(); }
  const AceIdMap* hit_lists() const { return infoHandle.get(); }
  const AceIdMap* phone_hit_lists() const { return phoneInfo.get(); }
  const TeraAliasMap* alias_map() const { return aliasMap.get(); }
  const TeraTransform* transform() const { return transform_.get(); }
  // Entry i: the forward path of backward path i (kNoPath when unused); null without one.
  const uint32_t* reverse_map() const { return reverseMap.get(); }
  const uint32_t* phone_reverse_map() const { return phoneReverseMap.get(); }

  // Spill thresholds of builds with a temporary file name; lowered by tests.
  int64_t spill_strings = 5000000;
  int64_t spill_every = 100000;

 private:
  // One automaton with its hit lists (and, with `back_tree`, the reversed prefixes of every
  // entry) from a reader; the number of paths or -1.
  [[nodiscard]] int make_internal(std::unique_ptr<TeraAutoData>* target, TeraReader* reader,
                                  const TeraMap* map, int capacity, int options, AceReporter* rep,
                                  TeraAliasReader* alias_reader, const char* temp_filename,
                                  TeraAutoData::Tree* back_tree, AceIdMap* hits);
  int make_phonetic(TeraReader* reader, int capacity, int options, AceReporter* rep,
                    const char* temp_filename);
  // The backward automaton that `options` ask for: of the reversed prefixes in `prefixes`
  // (INWORD; 0), or of `forward`'s reversed entries with its reverse map (BIDIRECT; 1); 0
  // without either, -1 after an error line naming the failed call.
  [[nodiscard]] int make_backward(const TeraAutoData* forward, TeraAutoData::Tree* prefixes,
                                  int capacity, int options, AceReporter* rep,
                                  std::unique_ptr<TeraAutoData>* back,
                                  AceOwnedArray<uint32_t>* reverse, const char* section,
                                  const char* prefixes_call, const char* reversed_call);
  // The backward automaton of whole reversed entries of `forward` and its reverse map.
  int make_reversed(const TeraAutoData* forward, int capacity, int options, AceReporter* rep,
                    std::unique_ptr<TeraAutoData>* back, AceOwnedArray<uint32_t>* reverse);
  // Hands the automata to the lookup side.
  void attach_automata();
  // As after construction, but for nothing: map identity, no transform, flags 0.
  void reset_all();
  int read_block(AceFile* file);

  int content_ = 0;
  TeraMap mapConfig;
  std::unique_ptr<AceIdMap> infoHandle;
  std::unique_ptr<AceIdMap> phoneInfo;
  std::unique_ptr<TeraTransform> transform_;
  std::unique_ptr<TeraAliasMap> aliasMap;
  std::unique_ptr<TeraAutoData> forwardAutoData;
  std::unique_ptr<TeraAutoData> backAutoData;
  std::unique_ptr<TeraAutoData> phoneAutoData;
  std::unique_ptr<TeraAutoData> phoneBackAutoData;
  AceOwnedArray<uint32_t> reverseMap;
  AceOwnedArray<uint32_t> phoneReverseMap;
};

// Build input of a phonetic automaton: another reader's lines as their transform codes, each
// with the forward path index of its string as id. Lines whose string is no forward entry are
// passed over. The reader, automaton and transform stay the caller's.
// Throws what the transform's `code` throws; the rest fails by value.
class PhoneAutoReader : public TeraReader {
 public:
  PhoneAutoReader(TeraReader* input, const TeraAutoDataInterface* forward,
                  const TeraTransform* transform)
      : input_(input), forward_(forward), transform_(transform) {}

  [[nodiscard]] int get_line(const char** string, uint32_t* info, long long* position) override;
  int rewind() override { return input_->rewind(); }
  long long get_estimate() override { return input_->get_estimate(); }

 private:
  AceAttach arena_;
  TeraReader* input_;
  const TeraAutoDataInterface* forward_;
  const TeraTransform* transform_;
};
