#pragma once
// Synonym maps of word indexes. For an entry that a lookup finds, the map lists pairs (other
// entry, value): a value v >= 0 offers the other entry as an alias at the find's quality minus
// v; a value v < 0 limits the other entry to v + 510 - q (clamped to 0..255) when the key is
// found with q, so a perfect find caps it at 255 + v and worse finds cap it less. After a
// lookup the index hands its result (or scan-graph edges) to `TeraAliasMap::add_aliases`,
// which reaches the map and the entries' strings only through two hooks, so the persistent
// and the instant map share it:
//
//   TeraAliasHook aliases = map.get_alias_hook();
//   TeraStringHook strings = [&](uint32_t entry, AceAttach* arena) { ... };
//   TeraAliasMap::add_aliases(result, &aliases, &strings, 0);
//
// Candidates are taken as entries when they are unresolved (`num` the entry); resolved ones
// pass through untouched.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/tera/store/tera_reader.h"

class AceFile;
class AceReporter;
class TeraIndex;
class TeraResult;
class TeraScanGraph;

// A view of one alias list: `count` pairs (entry, value) at `pairs`. Owns nothing. Threads:
// one thread or const; any number of threads may read one list while its owner keeps it.
struct TeraAliasList {
  TeraAliasList() = default;
  TeraAliasList(const uint32_t* pairs, int count) : pairs(pairs), count(count) {}
  // The pairs of `a` followed by those of `b` (see merge).
  TeraAliasList(const TeraAliasList& a, const TeraAliasList& b, AceAttach* arena)
      : pairs(merge(a, b, arena)), count(a.count + b.count) {}

  // The concatenated pairs: those of one list as they are when the other is empty, else a new
  // array in `arena`.
  static const uint32_t* merge(const TeraAliasList& a, const TeraAliasList& b, AceAttach* arena);

  uint32_t entry(int i) const { return pairs[2 * i]; }
  int32_t value(int i) const { return static_cast<int32_t>(pairs[2 * i + 1]); }

  const uint32_t* pairs = nullptr;
  int count = 0;
};

// Entry -> its alias list. String hook: entry and arena -> the entry's string made there.
using TeraAliasHook = std::function<TeraAliasList(uint32_t)>;
using TeraStringHook = std::function<const char*(uint32_t, AceAttach*)>;

// One scan-graph edge as alias processing sees it: the positions it covers and its result.
struct TeraAliasEdge {
  int start;
  int end;
  TeraResult* result;
};

// Nothing throws but allocation and what the hooks throw; `build` fails by value.
class TeraAliasMap {
 public:
  // Clamped cap of a limit with value `value` (< 0) from a find with quality `q`.
  static int limit_of(int value, int q);

  // The entry's pairs (none for an entry without list).
  TeraAliasList get_aliases(uint32_t entry) const;
  int get_num_aliases(uint32_t entry) const { return get_aliases(entry).count; }
  // A hook over this map; the map must outlive it.
  TeraAliasHook get_alias_hook() const;

  // Builds the map from every definition of `reader` (read from its start) whose source is
  // present: both strings become entries through `lookup` (negative: not an entry, the
  // definition is left out) and (source entry, value) is appended to the target entry's list,
  // so the key is the entry that is found. The number of pairs stored, -1 after an error line
  // when the reader fails or the map cannot be built.
  [[nodiscard]] int build(TeraAliasReader* reader,
                          const std::function<int64_t(const char*)>& lookup, AceReporter* reporter);

  // Reworks `result` in place: limits applied, aliases added, each entry left once at its best
  // quality. 0.
  static int add_aliases(TeraResult* result, const TeraAliasHook* aliases,
                         const TeraStringHook* strings, int penalty);
  // The same over every edge result of `graph`: limits hold over stretches of word gaps (node
  // indexes), and duplicates are removed per edge. 0.
  static int add_aliases(TeraScanGraph* graph, const TeraAliasHook* aliases,
                         const TeraStringHook* strings, int penalty);
  // The graph form over edges given as node ranges.
  static int add_aliases(const TeraAliasEdge* edges, int count, const TeraAliasHook* aliases,
                         const TeraStringHook* strings, int penalty);

  // The map is an id-map block inside its owner's file.
  [[nodiscard]] int save(AceFile* file) const { return map.save(file); }
  [[nodiscard]] int read(AceFile* file) { return map.read(file); }

  AceIdMap map;
};

// Limits of the graph form: per entry, stretches [start, end) of query positions with the cap
// and the group quality that set it (the cap acts on groups below that threshold). The
// stretches of one entry stay sorted by start and never overlap.
// Nothing throws but allocation.
class EntryLimitMap {
 public:
  struct EntryLimit {
    EntryLimit* next;
    int start;
    int end;
    uint8_t limit;
    uint8_t threshold;
  };

  EntryLimitMap() = default;
  EntryLimitMap(const EntryLimitMap&) = delete;
  EntryLimitMap& operator=(const EntryLimitMap&) = delete;

  // Merges the cap `limit` set by a group of quality `threshold` over [start, end) into the
  // entry's stretches: uncovered positions get new stretches, covered parts inside the range
  // take the lower cap with that cap's threshold, parts outside keep theirs.
  void merge(uint32_t entry, int start, int end, int limit, int threshold);
  // `quality` capped by the first stretch of the entry overlapping [start, end) when it is
  // below that stretch's threshold.
  int cap(uint32_t entry, int start, int end, int quality);
  // The entry's stretches (null for none).
  const EntryLimit* get(uint32_t entry);

 private:
  EntryLimit** head(uint32_t entry);
  EntryLimit* make(EntryLimit* next, int start, int end, int limit, int threshold);

  AceAttach arena_;  // every stretch
  std::unordered_map<uint32_t, EntryLimit*> heads_;
  // Consecutive calls often name the same entry.
  uint32_t last_entry_ = 0;
  EntryLimit** last_head_ = nullptr;
};

// The alias map of instant update: the pairs of each entry appended to a relation in shared
// memory, which the owner creates or loads and snapshots (`relation`).
// Nothing throws but allocation; a full memory fails by value.
class TeraInstantAliasMap {
 public:
  explicit TeraInstantAliasMap(AceFileMapMem* memory) : relation(memory, 0) {}

  // Appends (to, value) to the list of `from`: 1, or -1 after an error line when the memory
  // cannot take it.
  [[nodiscard]] int add_alias(uint32_t from, uint32_t to, int value);
  // The entry's visible pairs, read into `arena`.
  TeraAliasList get_aliases(uint32_t entry, AceAttach* arena);
  // A hook over this map reading into `arena`; both must outlive it.
  TeraAliasHook get_alias_hook(AceAttach* arena);

  AceInstMultiInfo relation;
};

// A map read back as alias definitions (alias entry's string, key entry's string, value) so
// that a second index can be built with the same synonyms. The strings live in the reader's
// arena until `rewind` or destruction.
// Nothing throws but allocation and what the string hook throws.
class AliasMapReader : public TeraAliasReader {
 public:
  // The map stays the caller's.
  AliasMapReader(const AceIdMap* map, TeraStringHook strings);
  // Strings from a string table (which stays the caller's).
  AliasMapReader(const AceIdMap* map, const TeraIndex* table);

  // 1 with the next pair; 0 with null strings (value 0, position the pairs read) at the end.
  [[nodiscard]] int read_entry(const char** first, const char** second, int* value,
                               int64_t* position) override;
  [[nodiscard]] int rewind() override;

 private:
  AceAttach arena_;
  TeraStringHook strings_;
  const AceIdMap* map_;
  uint32_t num_slots_;
  uint32_t next_slot_ = 0;
  uint32_t key_ = 0;
  const uint32_t* list_ = nullptr;
  int list_pairs_ = 0;
  int list_pos_ = 0;
  int64_t returned_ = 0;
};
