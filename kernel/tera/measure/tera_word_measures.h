#pragma once
// The prepared words (TeraWord) of a query's words: one per distinct text, made when first
// measured. A prepared word holds 2 KB of masks whatever its length, so a query that repeats a
// word, or names far more words than are ever compared, would otherwise cost that much per word.
// Adding is for one thread; `get` may run on any number of threads at once (a word two of them
// make at the same time is kept once).
//
//   TeraWordMeasures m(map, false);
//   const int slot = m.add("meier");          // an equal text later gives the same slot
//   if (const TeraWord* w = m.get(slot)) w->leven(text, f, options);

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TeraMap;
class TeraWord;

// Nothing throws but allocation.
class TeraWordMeasures {
 public:
  // Words prepared over `map` (which must outlive the set; null: none is prepared).
  TeraWordMeasures(const TeraMap* map, bool no_glob) : map_(map), no_glob_(no_glob) {}
  ~TeraWordMeasures();
  TeraWordMeasures(const TeraWordMeasures&) = delete;
  TeraWordMeasures& operator=(const TeraWordMeasures&) = delete;

  // Drops every slot; later words are prepared over `map` with `no_glob`.
  void reset(const TeraMap* map, bool no_glob);
  // The slot of `text` (copied), the one an equal text got before; -1 for null.
  int add(const char* text);
  int size() const { return static_cast<int>(slots_.size()); }
  // The prepared word's token length; 0 without a map or outside the slots.
  int length(int slot) const;
  // The prepared word, made on first use; null without a map or outside the slots.
  const TeraWord* get(int slot) const;

 private:
  struct Slot {
    std::string text;
    int length = 0;
    mutable std::atomic<TeraWord*> word{nullptr};
    ~Slot();
  };
  // The first slots are the words a recall evaluates: their words made on adding stay.
  static constexpr int kKeptOnAdd = 64;

  const TeraMap* map_;
  bool no_glob_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::unordered_map<std::string_view, int> index_;
};
