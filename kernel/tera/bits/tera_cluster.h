#pragma once
// Build clustering of the filtered edit index. The pre-filter summarises every run of 2^filter
// consecutive slots of one length (a group) by one bit per position and token: the bit is set
// when some entry of the group has that token there. The fewer bits a group sets, the more
// queries the filter can rule it out for, so the build reorders the entries inside each length
// class until entries that share tokens at the same positions share a group. Only slots move:
// every entry keeps its length class, its chunk and its info (the parallel array of source
// strings), and the entry array stays a permutation of its input whatever happens.
//
//   tera_filter_refine(lengthSum, maxLength, origStrings, entryOrder, 3, fine, numCols, 7, rep);
//
// The stages work on the bit total, the number of (group, position, token) triples that some
// entry of the group holds: greedy (move the worst-fitting entry of every group to where it
// fits best), cont (chains of moves between groups) and fine (assignment problems over batches
// of groups). Filter exponent 1 runs a pairing stage instead. Every group search is bit-parallel
// through `TeraProc`: one pass over `length` bit arrays ranks all groups at once.
//
// Threads: `tera_filter_refine` spreads the length classes over worker threads; each worker has
// its own random generator (seeded from the length class and chunk, so an order depends neither
// on timing nor on the number of threads) and its own `ClusterBits`. No state is shared.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/bits/tera_proc.h"

class AceReporter;
// The threads of one build's clustering that help its classes with their batch solves.
class TeraClusterHelpers;

// Pseudo-random source of one clustering worker (64-bit xorshift with a multiplicative output).
// Nothing throws.
class TeraClusterRandom {
 public:
  explicit TeraClusterRandom(uint64_t seed = 0) { reseed(seed); }
  void reseed(uint64_t seed);
  // A value 0 .. n-1; 32 random bits for n = 0.
  uint32_t next(uint32_t n);

 private:
  uint64_t state_ = 1;
};

// The working state of one clustering call: per position and token a bit array over the
// groups, the free-group mask and a counter object for group searches.
// Nothing throws but allocation; no free group comes back as -1.
class ClusterBits {
 public:
  using Word = TeraProc::Word;

  // An empty bit table over `num_groups` groups of entries of `length` tokens below
  // `num_token`; `rng` (not owned, may be null for a fixed order) breaks ties.
  ClusterBits(int length, int num_token, int num_groups, TeraClusterRandom* rng);
  ClusterBits(const ClusterBits&) = delete;
  ClusterBits& operator=(const ClusterBits&) = delete;

  // Sets the entry's bits in group g; the number of bits newly set. Inline, as clear_bit: the
  // rounds call them for every move.
  int set_entry(const unsigned char* entry, int g) {
    int added = 0;
    const Word bit = Word{1} << (g & 63);
    for (int p = 0; p < length_; ++p) {
      const size_t at = static_cast<size_t>(p) * num_token_ + entry[p];
      Word* r = table_[at];
      if (!r) r = make_row(p, entry[p]);
      Word& w = r[g >> 6];
      const int fresh = (w & bit) == 0;
      added += fresh;
      weight_[at] += fresh;
      w |= bit;
    }
    return added;
  }
  // Clears the entry's bits in group g; the number of bits that were set.
  int clear_entry(const unsigned char* entry, int g);
  // Clears the bit of (position p, token t) in group g; 1 when it was set.
  int clear_bit(int p, int t, int g) {
    const size_t at = static_cast<size_t>(p) * num_token_ + t;
    Word* r = table_[at];
    if (!r) return 0;
    const Word bit = Word{1} << (g & 63);
    const int was = (r[g >> 6] & bit) != 0;
    r[g >> 6] &= ~bit;
    weight_[at] -= was;
    return was;
  }
  bool test_bit(int p, int t, int g) const;
  // The bit array of (position p, token t) over the groups; null while it is all zero.
  const Word* bits_of(int p, int t) const { return row(p, t); }

  // The free group in which the entry needs the fewest new bits, its match count (positions
  // whose token bit is set there) in *match. Ties go to a random group when `random` is set,
  // else to the lowest. Without any matching free group: a free group with match 0 (random or
  // lowest). -1 when no group is free. With `least` > 0 the search may look only at groups
  // matching at least that often: then -2 (nothing drawn) when no free group does; any other
  // answer is the group and match of the search without `least`. A bound close to the best
  // match makes the search much cheaper.
  [[nodiscard]] int best_group(const unsigned char* entry, int* match, int random, int least = 0);
  // For each of the n groups of `groups`, the bits placing the entry there would add.
  void values(const unsigned char* entry, int n, const int* groups, int* cost) const;
  // Set bits of the whole table (the consistency check).
  long long count_bits() const;

  // The vector unit of the searches: the widest the processor has; every path finds the same
  // groups.
  enum class Path { portable, avx2, avx512 };
  static Path supported_path();
  // Test hook: the searches of every ClusterBits take `p` (at most the supported path) from now
  // on; returns the path before.
  static Path force_path(Path p);

  // The free-group mask.
  void reset_free();
  void take(int g) { free_[g >> 6] &= ~(Word{1} << (g & 63)); }
  void give(int g) { free_[g >> 6] |= Word{1} << (g & 63); }
  bool is_free(int g) const { return (free_[g >> 6] >> (g & 63)) & 1; }
  bool no_free() const { return TeraProc::is_empty(words_, free_.data()); }
  // Restricts the mask to groups 0 .. n-1.
  void limit_free(int n);
  // A random value 0 .. n-1 from the worker's generator (0 without one).
  uint32_t random(uint32_t n) { return rng_ && n ? rng_->next(n) : 0; }
  TeraClusterRandom* rng() const { return rng_; }

  int length() const { return length_; }
  int num_token() const { return num_token_; }
  int num_groups() const { return num_groups_; }
  int num_words() const { return words_; }
  int counter_width() const { return width_; }

 private:
  Word* row(int p, int t) { return table_[static_cast<size_t>(p) * num_token_ + t]; }
  const Word* row(int p, int t) const { return table_[static_cast<size_t>(p) * num_token_ + t]; }
  Word* make_row(int p, int t);
  // A set bit of the `words_` words of `lanes`, uniformly at random or the lowest; -1 when none.
  // `from`: no bit below that word; `count`: the set bits, when the search knows them (-1:
  // counted here).
  [[nodiscard]] int pick(const Word* lanes, int random, int from = 0, int count = -1);

  int length_;
  int num_token_;
  int num_groups_;
  int words_;
  int width_;
  TeraClusterRandom* rng_;
  AceAttach arena_;
  std::vector<Word*> table_;  // null: the array is all zero
  std::vector<int> weight_;   // set bits of every array, for the search's row order
  std::vector<Word> free_;
  std::vector<Word> lanes_;
  TeraProc proc_;
};

// The tracer switches of a clustering (CLUSTER_DONT_SHUFFLE, CLUSTER_FLAT, NO_GREEDY_CLUSTER,
// NO_FINE_CLUSTER, NUM_THREADS_EDIT_MAKE, ...), read once where a build's clustering starts and
// passed down: one build sees one set, whatever is switched while it runs. Every call below
// that takes a null `settings` reads them itself.
struct TeraClusterSettings {
  int dont_shuffle = 0;  // CLUSTER_DONT_SHUFFLE: slot order instead of a random one
  int flat = 0;          // CLUSTER_FLAT
  int no_partner = 0;    // CLUSTER_NO_PARTNER
  int no_greedy = 0;     // NO_GREEDY_CLUSTER
  int no_cont = 0;       // NO_CONT_CLUSTER
  int no_fine = 0;       // NO_FINE_CLUSTER
  int step = 0;          // TERA_CLUSTER_STEP
  int check = 0;         // CHECK_CLUSTER
  int cluster = 0;       // TERA_CLUSTER
  int gain = 0;          // TERA_GAIN
  int threads = 0;       // NUM_THREADS_EDIT_MAKE
  // The switches as they are set now.
  static TeraClusterSettings read();
};

// Clusters one chunk of one length class in place: `entries` (token strings of `length` tokens
// below `num_token`, null for empty slots) and `infos` (may be null) are permuted together,
// groups of 2^filter slots. `stages`: 1 greedy, 2 cont, 4 fine; `fine` the refinement value
// that sets the stage thresholds. 0, or -1 (error line) for a filter exponent outside 1 .. 5,
// a malformed entry or an internal failure; the arrays are a permutation of the input in every
// case. Without `rng` the call draws from a generator of its own. With `helpers` the fine
// stage's batch solves may run on the build's other threads; the result is the same.
[[nodiscard]] int tera_cluster(int fine, int stages, const unsigned char** entries, int num_entries,
                               int filter, int length, int num_token, const void** infos,
                               AceReporter* rep, TeraClusterRandom* rng = nullptr,
                               const TeraClusterSettings* settings = nullptr,
                               TeraClusterHelpers* helpers = nullptr);

// One round of a stage on the state `cb`, which holds the bits of every entry: the new bit
// total from `old_state`, or -1 (the arrays still a permutation). The chunk is
// cb->num_groups() groups of 2^filter slots.
[[nodiscard]] int tera_greedy_cluster(ClusterBits* cb, int old_state, const unsigned char** entries,
                                      int num_entries, int filter, int length, int num_token,
                                      const void** infos, AceReporter* rep,
                                      const TeraClusterSettings* settings = nullptr);
int tera_cont_cluster(ClusterBits* cb, int old_state, const unsigned char** entries,
                      int num_entries, int filter, int length, int num_token, const void** infos,
                      AceReporter* rep, const TeraClusterSettings* settings = nullptr);
int tera_fine_cluster(ClusterBits* cb, int old_state, const unsigned char** entries,
                      int num_entries, int filter, int length, int num_token, int scope,
                      const void** infos, AceReporter* rep,
                      const TeraClusterSettings* settings = nullptr);

// A random order of 0 .. count-1 as a list: the head is returned, succ[i] is the successor of
// i, -1 ends the list (the caller fills succ with -1). Slot order under CLUSTER_DONT_SHUFFLE or
// without a generator.
int shuffle_entries(int count, int* succ, TeraClusterRandom* rng,
                    const TeraClusterSettings* settings = nullptr);

// The stage thresholds of a refinement value (0 disables a stage; greedy's 0-case is INT_MAX).
struct TeraClusterThresholds {
  int greedy;
  int cont;
  int fine;
};
TeraClusterThresholds tera_cluster_thresholds(int fine);

// One worker of the build's clustering: clusters the slots of one length class, chunk by chunk
// of 2^(filter+16) slots. A plain copy of a prototype per thread.
struct FilterRefineWorker {
  const int* lengthSum = nullptr;  // lengthSum[k]: end of the slots of length k
  const void** origStrings = nullptr;
  const unsigned char** entryOrder = nullptr;
  int filterLog = 0;
  int fine = 0;
  int numCols = 0;
  int stages = 7;
  AceReporter* rep = nullptr;
  TeraClusterRandom rng;
  TeraClusterSettings settings;
  TeraClusterHelpers* helpers = nullptr;  // shared by the workers; null on one thread

  void work(int length);
};

// What a build does with a length class once it is clustered, on the thread that clustered it
// (classes 1 .. maxLength-1 once each, in no fixed order, several at once).
using TeraClassDone = std::function<void(int length)>;

// Clusters every length class 1 .. maxLength-1 of an index build (the slots of length k are
// lengthSum[k-1] .. lengthSum[k]-1), on NUM_THREADS_EDIT_MAKE threads (0: the process
// default); with more than one, the clustering reports to the null reporter. `done`, when
// given, is called for every class as it is finished. 0.
[[nodiscard]] int tera_filter_refine(const int* lengthSum, int maxLength, const void** origStrings,
                                     const unsigned char** entryOrder, int filterLog, int fine,
                                     int numCols, int stages, AceReporter* rep,
                                     const TeraClusterSettings* settings = nullptr,
                                     const TeraClassDone* done = nullptr);
