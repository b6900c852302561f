/*
 * Maps each distinct text to a slot and each slot to one prepared word. add looks the text up in
 * index_ and appends a slot if it is new; get returns the slot's word, building it on demand and
 * publishing it through the slot's atomic pointer, which the slot's destructor deletes. reset and
 * add change slots_ and index_ without a lock, so neither may overlap with get.
 */
#include "kernel/tera/measure/tera_word_measures.h"

#include "kernel/tera/measure/tera_word.h"

TeraWordMeasures::Slot::~Slot() {
  delete word.load(std::memory_order_acquire);
}

TeraWordMeasures::~TeraWordMeasures() = default;

void TeraWordMeasures::reset(const TeraMap* map, bool no_glob) {
  index_.clear();
  slots_.clear();
  map_ = map;
  no_glob_ = no_glob;
}

int TeraWordMeasures::add(const char* text) {
  if (!text) return -1;
  if (const auto it = index_.find(std::string_view(text)); it != index_.end()) return it->second;
  auto slot = std::make_unique<Slot>();
  slot->text = text;
  if (map_) {
    // The length needs the word made once; beyond the first slots it is made again when used.
    auto word = std::make_unique<TeraWord>(slot->text.c_str(), map_, no_glob_);
    slot->length = word->length();
    if (size() < kKeptOnAdd) slot->word.store(word.release(), std::memory_order_relaxed);
  }
  const int at = size();
  slots_.push_back(std::move(slot));
  try {
    // The key views the slot's own copy of the text; the slot sits behind a pointer, so the key
    // stays valid when slots_ grows.
    index_.emplace(std::string_view(slots_.back()->text), at);
  } catch (...) {
    // A slot left behind without its index entry would never be found again.
    slots_.pop_back();
    throw;
  }
  return at;
}

int TeraWordMeasures::length(int slot) const {
  return slot >= 0 && slot < size() ? slots_[static_cast<size_t>(slot)]->length : 0;
}

const TeraWord* TeraWordMeasures::get(int slot) const {
  if (slot < 0 || slot >= size() || !map_) return nullptr;
  const Slot& s = *slots_[static_cast<size_t>(slot)];
  if (TeraWord* made = s.word.load(std::memory_order_acquire)) return made;
  auto word = std::make_unique<TeraWord>(s.text.c_str(), map_, no_glob_);
  TeraWord* expected = nullptr;
  // The first thread to publish wins; the loser finds the winner's word in expected and frees its
  // own on return.
  if (s.word.compare_exchange_strong(expected, word.get(), std::memory_order_acq_rel))
    return word.release();
  return expected;
}
