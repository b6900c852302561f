#pragma once
// Bit modules and the per-query module cache of the error-tolerant word index.
//
// A `TeraModule` is the bit array of one token code: bit k of 64-bit word w says that the token
// stands at one position of entry k of one 64-entry section (the owner lays the words out). It
// is kept plainly (the 64-bit words, each written as its low and then its high 32-bit half) or
// as a Huffman-coded stream of those 32-bit halves over one of five fixed codebooks, with the
// halves that have no code ("escaped") kept apart in stream order. A build writes plain
// modules; `code` turns one into the coded form on request, and coded ones are read and decoded.
//
// Stored form, little-endian, inside the owner's file:
//   int32 stream length (bytes, 0 for a plain module), int32 raw count (32-bit words),
//   int32 density, int32 type (codebook 0..4, -1 for none),
//   the stream from the next multiple of 8 (when its length > 0),
//   the raw words from the next multiple of 8 (when the count > 0).
// A mapped file is used in place. Everything read is checked before use: counts against the
// data, the type against the codebooks, and decoding never reads past the stream or the
// escaped words.
//
// Decoding reads the stream through a flat table per codebook that takes a run of zero halves and
// the code behind it in one step. The decoded words of coded modules (those coded or read in this
// process) are kept in one cache of the process, bounded in bytes (`set_decoded_limit`) and
// emptied least recently used first, so that recalls over the same modules decode them once.
//
// A `TeraModuleCache` lives for one query: it hands the kernels, per query position, a pointer
// to `moduleLen` words of a token's module from word `offset` on, decoding each module at most
// once and answering the wildcard and separator codes with shared all-zero and all-ones
// vectors. Every vector it makes is in its arena, valid until the arena is released; vectors of
// plain modules point into the modules themselves.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_owned_array.h"

class AceFile;
class HuffmanTree;

// Nothing throws but allocation; `read` catches what the file throws and fails by value.
class TeraModule {
 public:
  // The word type of the edit kernels, so rows and work arrays pass between them unchanged.
  using Word = uint64_t;
  static constexpr int kNumTypes = 5;
  static constexpr unsigned int kEscape = 0xFFFFFFFFu;

  // Empty: no words, type -1. The first module made in the process builds the codebooks.
  TeraModule();
  ~TeraModule();
  TeraModule(const TeraModule&) = delete;
  TeraModule& operator=(const TeraModule&) = delete;
  // Movable, so an owner may keep its modules in a growing array.
  TeraModule(TeraModule&&) noexcept = default;
  TeraModule& operator=(TeraModule&&) noexcept = default;

  // Without words yet: `words` zeroed 64-bit words, plain, type -1. 0.
  int init(int words);
  // Frees the stream and the words. 0.
  int clean();
  // 1 when the module is coded or holds a set bit; otherwise drops its (all-zero) words and
  // returns 0.
  int clear_empty();
  // Pointer to 64-bit word `first` of the content, `words` words long. Plain: into the module
  // (words past its end read as zero from a padded copy in `at`); coded: the first first +
  // words words decoded into `at`. Null for a module without words, and after an error line for
  // a coded module that holds fewer words or has no arena.
  [[nodiscard]] const Word* get(int words, int first, AceAttach* at) const;
  // All the words of a coded module from the process's cache of decoded modules, decoded and
  // kept there on a miss; the holder keeps them alive past an eviction. Null for a plain module,
  // one whose stream was set by hand (not by `code` or `read`), or one larger than the bound.
  [[nodiscard]] std::shared_ptr<const std::vector<Word>> decoded() const;
  // The bound of the decoded modules kept for the whole process (bytes; default 256 MiB; 0
  // keeps none). Lowering it empties the cache down to it.
  static void set_decoded_limit(int64_t bytes);
  static int64_t decoded_limit();
  static int64_t decoded_in_use();
  // Decodes the first n 32-bit words into out; the number decoded, less than n when the stream
  // or the escaped words end first (the rest of out is then zero).
  int decompress(unsigned int* out, int n) const;
  // Chooses the codebook that codes the first n 32-bit words in the fewest bits (ties to the
  // lower type) and sets type and density; nothing for a coded module. 0.
  int comp_type(int n);
  // Codes a plain module over the codebook `comp_type` chooses for all its halves, the halves
  // without a code kept apart; keeps the coded form only when it stores in fewer bytes. 1 when
  // coded, 0 when it stays plain (as every module without words or already coded).
  int code();
  // Makes a coded module plain again with `words` 64-bit words (the halves it does not decode
  // stay zero); nothing for a plain one. 0.
  int uncode(int words);
  // The type's name; "NO TYPE YET" for -1.
  const char* comp_desc() const;
  // The stored form. `read` replaces the contents; on failure (-1) the module is empty.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  // Builds the five codebooks (once per process, whoever calls first). 1.
  static int build_comp_trees();
  // Codebook `type` (0..4), built; null for another type.
  [[nodiscard]] static const HuffmanTree* comp_tree(int type);

  bool coded() const { return stream_len > 0; }
  bool has_words() const { return stream_len > 0 || raw_count > 0; }
  // 64-bit words of a plain module (0 when it has none or is coded).
  int num_words() const { return stream_len > 0 ? 0 : raw_count / 2; }
  // The words of a plain module, for its owner to set bits in; null when it has none.
  Word* words() { return stream_len > 0 ? nullptr : plain.get(); }
  const Word* words() const { return stream_len > 0 ? nullptr : plain.get(); }

  int32_t stream_len = 0;  // bytes of the coded stream, 0 for a plain module
  int32_t raw_count = 0;   // 32-bit words: the whole module when plain, the escapes when coded
  int32_t type = -1;       // codebook, -1 when none was chosen
  int32_t density = 0;     // set bits x 32 / raw count, from comp_type
  AceOwnedArray<uint8_t> stream;
  AceOwnedArray<Word> plain;        // raw_count / 2 words of a plain module
  AceOwnedArray<uint32_t> escaped;  // raw_count words of a coded module

 private:
  // Names the coded content in the cache of decoded modules: set when `code` or `read` makes
  // a coded module, 0 otherwise. A move leaves the source without it, so only one module
  // drops the cache entry; a module moved onto drops its own first.
  struct Serial {
    uint64_t v = 0;
    Serial() = default;
    Serial(Serial&& o) noexcept : v(std::exchange(o.v, 0)) {}
    Serial& operator=(Serial&& o) noexcept {
      if (this != &o) {
        TeraModule::forget_serial(v);
        v = std::exchange(o.v, 0);
      }
      return *this;
    }
  };
  Serial serial_;
  void forget();
  static void forget_serial(uint64_t serial) noexcept;

  // 32-bit word i of a plain module.
  uint32_t half(int i) const {
    Word w = plain[i / 2];
    return static_cast<uint32_t>(i % 2 ? w >> 32 : w);
  }
};

// The vectors of one query over `moduleLen` module words from a section range's first word.
// Set `moduleLen` (and `numModules` when the owner has fewer than 256 modules) before the first
// call; everything else starts empty. Token vectors are cached, so one cache serves one offset.
struct TeraModuleCache {
  using Word = TeraModule::Word;

  TeraModuleCache() = default;
  TeraModuleCache(const TeraModuleCache&) = delete;
  TeraModuleCache& operator=(const TeraModuleCache&) = delete;

  // One vector per query position (a set of alternatives counts once): a token's module, the
  // OR of a set's, ones for 250, zeros for 253 to 255 and for modules without words.
  // `query_len` slots (at least the query's positions); null for a malformed query or a module
  // that cannot be decoded.
  [[nodiscard]] const Word** prepare(const TeraModule* modules, const unsigned char* query,
                                     int query_len, int offset);
  // The match vectors as `prepare`, and through `half_out` a similarity vector per position:
  // the token's module in `sim_modules` when that one has words, else the match vector. Without
  // `sim_modules` or `half_out` it is `prepare`.
  const Word** prepare_half(const TeraModule* modules, const unsigned char* query, int query_len,
                            int offset, const TeraModule* sim_modules, const Word*** half_out);
  // The vectors of the compared positions of a segment pattern (255 any run, 254 the pair
  // marker) and its control list in `control` (room for 2 x strlen(query) + 2 ints): runs of at
  // most `max_seg` positions, -1 for a gap, -2 for a pair, 0 at the end. Null for a malformed
  // pattern.
  [[nodiscard]] const Word** segments(const TeraModule* modules, const unsigned char* query,
                                      int offset, int* control, int max_seg);
  // The AND chains of a pattern cut at 255: chain s holds at word i the entries in which
  // segment s can stand (for the edit kernel of ordered segments). `position` marks the first
  // word of every section and the end (moduleLen + 1 words). The number of chains through
  // `nmod`, the positions consumed beyond the chains' own index through `shift`; null for a
  // malformed query.
  [[nodiscard]] const Word** wildcard(const TeraModule* modules, const Word* position,
                                      const unsigned char* query, int offset, int* nmod,
                                      int* shift);

  AceAttach arena;
  int moduleLen = 0;
  int numModules = 256;
  const Word* token[256] = {};
  const Word* similar[256] = {};
  Word* zero = nullptr;
  Word* ones = nullptr;
  // The decoded modules the vectors point into, held until the cache goes.
  std::vector<std::shared_ptr<const std::vector<Word>>> kept;

 private:
  // `moduleLen` words of module m from word `offset`, through the decoded cache when m is coded.
  const Word* words_of(const TeraModule& m, int offset);
  // The vector of token c (250 ones, 253..255 zero); `none` set for a module without words.
  // Null after an error line when decoding fails.
  [[nodiscard]] const Word* vector_of(const TeraModule* modules, int c, int offset, bool* none);
  const Word* similar_of(const TeraModule* sim, int c, int offset, const Word* match);
  const Word* zeros();
  const Word* all_ones();
  Word* new_vector(int words);
  // Row slots of a query: its positions, or `query_len` when more; -1 for a malformed query.
  [[nodiscard]] static int num_slots(const unsigned char* query, int query_len, int offset);
  // The vector of the position at *p (a token or a set), moving *p behind it; `failed` set on
  // a decoding failure or an unclosed set.
  [[nodiscard]] const Word* position_vector(const TeraModule* modules, const unsigned char** p,
                                            int offset, bool* failed);
};
