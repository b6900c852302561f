/*
 * Steps through posting lists in which a posting holds its document in the high bits and its
 * position in the low bits. Both versions of promote leave index one past the current posting,
 * because posting() reads index - 1, and they update current, last_document and term_frequency
 * when the document changes. The base counts a document's postings by looking ahead, while
 * DecFtIterator filters a document's whole block first and then hands out the kept indexes one by
 * one. The key function orders iterators so that a heap can merge them.
 */
#include "kernel/dime/fulltext/dime_fulltext_iterator.h"

FtIterator::FtIterator(const FulltextBits* bits, const uint32_t* postings, int32_t count)
    : bits(bits), postings(postings), count(postings ? count : 0) {
  FtIterator::promote();
}

int FtIterator::promote() {
  if (index >= static_cast<uint32_t>(count)) {
    index = static_cast<uint32_t>(count > 0 ? count : 0);
    // Further calls at the end find current already at kEnd, so last_document keeps the last real
    // document.
    if (current != kEnd) last_document = current;
    current = kEnd;
    term_frequency = 0;
    return 0;
  }
  uint32_t p = postings[index++];
  uint32_t document = bits->document(p);
  if (document != current) {
    // The postings of one document stand together: their document bits are the same.
    auto high = static_cast<uint32_t>(bits->mask_hi);
    int32_t tf = 1;
    for (uint32_t j = index; j < static_cast<uint32_t>(count) && ((postings[j] ^ p) & high) == 0;
         ++j)
      ++tf;
    term_frequency = tf;
    last_document = current == kEnd ? 0 : current;
    current = document;
  }
  return 1;
}

int FtIterator::key(const FtIterator* a, const FtIterator* b) {
  if (a->current != b->current) return a->current < b->current ? -1 : 1;
  if (a->hit_value != b->hit_value) return a->hit_value > b->hit_value ? -1 : 1;
  if (a->span != b->span) return a->span > b->span ? -1 : 1;
  int32_t va = a->get_hit_val(), vb = b->get_hit_val();
  if (va != vb) return va > vb ? -1 : 1;
  // Finished iterators have no posting to compare: with an empty list index is 0, and index - 1
  // would wrap around.
  if (a->current != kEnd) {
    uint32_t pa = a->position(), pb = b->position();
    if (pa != pb) return pa < pb ? -1 : 1;
  }
  if (a->slot_mask != b->slot_mask) return a->slot_mask < b->slot_mask ? -1 : 1;
  return 0;
}

DecFtIterator::DecFtIterator(const FulltextBits* bits, const uint32_t* first, int32_t first_count,
                             const uint32_t* second, int32_t second_count)
    : FtIterator(bits, first, first_count),
      second_(second),
      second_count_(second ? second_count : 0) {
  // The base placed itself on the first posting of its own list; start again with the filter.
  index = 0;
  current = kEnd;
  last_document = 0;
  term_frequency = 0;
  promote();
}

bool DecFtIterator::followed(uint32_t p, uint32_t document) {
  auto n = static_cast<uint32_t>(second_count_);
  while (cursor_ < n && bits->document(second_[cursor_]) < document) ++cursor_;
  // Within a document the postings ascend with their positions.
  while (cursor_ < n && second_[cursor_] < p && bits->document(second_[cursor_]) == document)
    ++cursor_;
  return cursor_ < n && (second_[cursor_] == p || second_[cursor_] == p + 1);
}

int DecFtIterator::promote() {
  // Hits left over from the filtered block are served first; document and term frequency stay as
  // they were set with the block's first hit.
  if (kept_next_ < kept_.size()) {
    index = kept_[kept_next_++] + 1;
    return 1;
  }
  auto n = static_cast<uint32_t>(count);
  auto high = static_cast<uint32_t>(bits->mask_hi);
  while (block_ < n) {
    // The postings of the next document of the first list, and which of them are kept.
    uint32_t p = postings[block_];
    uint32_t document = bits->document(p);
    kept_.clear();
    uint32_t j = block_;
    for (; j < n && ((postings[j] ^ p) & high) == 0; ++j)
      if (followed(postings[j], document)) kept_.push_back(j);
    block_ = j;
    // A document without a kept posting is passed over before current changes, so last_document
    // names the previous document that had hits.
    if (kept_.empty()) continue;
    last_document = current == kEnd ? 0 : current;
    current = document;
    term_frequency = static_cast<int32_t>(kept_.size());
    index = kept_[0] + 1;
    kept_next_ = 1;
    return 1;
  }
  kept_.clear();
  kept_next_ = 0;
  index = n;
  if (current != kEnd) last_document = current;
  current = kEnd;
  term_frequency = 0;
  return 0;
}
