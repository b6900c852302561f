#pragma once
// Posting iterators of a full-text search: one `FtIterator` walks the posting list of one index
// word in one subindex, document by document; a `DecFtIterator` keeps only the postings of its
// first list that a posting of a second list (of the same subindex) follows at once, for a word
// found as two fragments. The search merges them in one heap ordered by `FtIterator::key`.
//
//   FtIterator it(&index.get_ft_bits(s), postings, n);  // at its first posting
//   while (it.current != FtIterator::kEnd) {
//     ... it.position(), it.term_frequency ...
//     it.promote();
//   }
//
// Along a list the documents ascend (the build walks the documents in order), whatever the
// length order makes of the ranks, so `current` is the document number itself.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_dyn.h"
#include "kernel/dime/fulltext/dime_fulltext_reader.h"

class FtIterator {
 public:
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;

  // Stands at the first posting (at the end for an empty list).
  FtIterator(const FulltextBits* bits, const uint32_t* postings, int32_t count);
  virtual ~FtIterator() = default;

  // The quality the document's hit counts with.
  virtual int32_t get_hit_val() const { return hit_value; }
  // The next posting: 1, or 0 at the end (`current` then kEnd). A posting that starts a new
  // document sets the term frequency to that document's postings.
  virtual int promote();

  // The current posting and its position; meaningless at the end.
  uint32_t posting() const { return postings[index - 1]; }
  uint32_t position() const { return posting() & static_cast<uint32_t>(bits->mask_lo); }

  // The heap order: document ascending (finished lists last), hit value descending, span
  // descending, get_hit_val descending, position ascending, slot mask ascending.
  static int key(const FtIterator* a, const FtIterator* b);
  using Heap = DynHeap<FtIterator*, int (*)(const FtIterator*, const FtIterator*)>;
  static constexpr uint32_t kHeapCapacity = 1000;

  const FulltextBits* bits;
  const uint32_t* postings;
  int32_t count;
  uint32_t current = kEnd;     // document of the current posting
  int32_t hit_value = 0;       // 0..255 for words, 256 for phrase and exclusion markers
  uint32_t slot_mask = 0;      // the query slots the list answers
  int32_t kind = 0;            // 0 word hit, else the phrase mask of a phrase marker
  int32_t part = 0;            // excluded phrases (from 1): those of one length share a kind
  int32_t span = 1;            // query slots the matched word covers
  uint32_t index = 0;          // the next posting
  uint32_t last_document = 0;  // document before the current one (0 at the start)
  int32_t score_offset = 0;
  int32_t weight = 0;          // 0: the slot's weight applies
  int32_t term_frequency = 0;  // postings of the current document
  const char* word = nullptr;  // the matched index word
};

// The postings p of the first list with p or p + 1 among the postings of the second.
class DecFtIterator : public FtIterator {
 public:
  DecFtIterator(const FulltextBits* bits, const uint32_t* first, int32_t first_count,
                const uint32_t* second, int32_t second_count);

  int promote() override;

 private:
  // Whether posting p (of `document`) has p or p + 1 in the second list; moves the second
  // list's cursor on, so the postings must come in list order.
  bool followed(uint32_t p, uint32_t document);

  const uint32_t* second_;
  int32_t second_count_;
  uint32_t cursor_ = 0;         // first posting of the second list not yet passed
  uint32_t block_ = 0;          // first posting of the first list not yet looked at
  std::vector<uint32_t> kept_;  // the kept postings of the current document
  size_t kept_next_ = 0;
};

// One accepted document of a search.
struct FtHit {
  uint32_t document;
  int32_t quality;
  double weight;
};

// The sums one document was scored from: quality-weighted contributions, total weight and
// offsets; its quality before the spread is int(k / h + j + 0.5).
struct FtSums {
  uint32_t document;
  double k;
  double h;
  int j;
};
