#pragma once
// Teasers: short excerpts of a document that show where the query words were found, every found
// passage between highlight markers and the text between passages cut to some context. A
// teaser first collects, per query word, the texts that count as its matches (the words, the
// candidates of results and scan graphs, alias texts) in a token trie; it then finds them in
// any number of documents and builds each teaser within a length limit.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_trie.h"
#include "kernel/tera/measure/tera_word_measures.h"
#include "kernel/tera/text/tera_map.h"

class TeraResult;
class TeraScanGraph;
class TeraWord;

// A character trie over token strings with one value of type T per stored text.
template <class T>
// Nothing throws but allocation.
class TeraTrie : public AceVTrie {
 public:
  struct Match {
    Match* next;
    T* value;
    int start;  // byte offset of the match's first token
    int end;    // just behind its last token
  };

  explicit TeraTrie(const TeraMap* map) : map(map) {}

  // The value of `tokens` (a non-empty token string), made zeroed when new; `*fresh` tells.
  T* get(const unsigned char* tokens, bool* fresh) {
    Node* node = insert(reinterpret_cast<const char*>(tokens));
    *fresh = node->value == nullptr;
    if (*fresh) {
      node->value = new (arena.calloc(sizeof(T))) T();
      ++texts;
    }
    return static_cast<T*>(node->value);
  }

  // The stored texts found in `text`, newest first (descending start, longest first at one
  // start), built in `arena`. A match starts at the text's beginning or, with `starts`, right
  // behind a byte flagged there (else at every character); with `ends` it must end the text or
  // stand before a flagged byte. `*count` gets the number of matches.
  Match* localize(const char* text, AceAttach* scratch, const unsigned char* starts,
                  const unsigned char* ends, int* count) const;

  const TeraMap* map;
  int texts = 0;  // stored texts (the node count of the base class counts paths)
};

// Nothing throws but allocation; failures come back by value.
class TeraTeaser : public AceAttach {
 public:
  struct MatchValue {
    bool alias = false;  // the alias side of an alias candidate
    int quality = -1;    // -1: none given
    int word = -1;       // query word id, -1 unset
    void* link = nullptr;
    void set(int word_id, bool is_alias, int q) {
      word = word_id;
      alias = is_alias;
      quality = q;
      link = nullptr;
    }
  };
  using Trie = TeraTrie<MatchValue>;
  // One occurrence in a document (a copy of the stored value).
  struct Match {
    MatchValue value;
    int start;
    int end;
  };

  static constexpr int kMaxLength = 32768;
  static constexpr int kMinQuality = 150;

  // Null markers keep "<b>" and "</b>"; a maximal length outside 1..32768 becomes 32768.
  TeraTeaser(const TeraMap* map, const char* start_marker, const char* end_marker, int max_length);
  // An empty teaser with the map, markers and maximal length of `other`.
  explicit TeraTeaser(const TeraTeaser* other);
  ~TeraTeaser();
  TeraTeaser(const TeraTeaser&) = delete;
  TeraTeaser& operator=(const TeraTeaser&) = delete;

  // Appends the word as given, measured over the teaser's map; its index.
  int add_query_word(const char* word);
  // Replaces the words by the n words (normalised when there is a map); n.
  int set_query_words(int n, const char** words);
  // Index of the normalised word, appended when new; -1 for null.
  [[nodiscard]] int get_query_word_id(const char* word);
  // Index of the first (or last) word equal to the normalised `word`, -1 when there is none.
  int find_query_word(const char* word, bool last) const;
  // The word, "" outside the list.
  const char* get_query_word(int index) const;
  int num_query_words() const { return static_cast<int>(words_.size()); }

  // Stores a match text; 1 when a new text was stored.
  int add_match(const char* text, int word_id, int quality, bool alias);
  // The n texts as matches of `word`; the number of new texts.
  int add_query_matches(int n, const char** texts, const char* word, int quality);
  // Every candidate of the groups at or above `quality_bound` as a match of the result's query
  // string ("alias|found": the found side, and the alias side with `with_alias`).
  int add_result_matches(const TeraResult* result, bool with_alias, int quality_bound);
  // `add_result_matches` for the result of every edge of nodes 0 .. last but one; 0, or -1
  // after an error line when a result fails. A graph of fewer than 2 nodes adds nothing.
  [[nodiscard]] int add_graph_matches(const TeraScanGraph* graph, bool with_alias,
                                      int quality_bound);
  // Levenshtein quality of `text` against a query word; 0 for an unknown word.
  int get_quality(const char* text, int word_id) const;
  int num_matches() const { return trie_.texts; }

  // The teaser of a document in `arena`; `length` -1 is the maximal length. The switches turn
  // off the separator rule at the start or end of matches.
  const char* generate(const char* text, AceAttach* arena, bool no_start_separators,
                       bool no_end_separators, int length) const;
  // A copy of the text when shorter than `length`, else its first `length` bytes (back to a
  // character start in UTF-8) and "...".
  const char* clip(const char* text, AceAttach* arena, int length) const;

  // The steps of `generate`, on ascending match lists.
  static void merge_matches(std::vector<Match>* matches);
  // Estimated teaser length of the matches; `*fitting` the leading matches that fit.
  int count_len(const std::vector<Match>& matches, int text_length, int context, int max_length,
                int* fitting) const;
  const char* build_merged(const char* text, std::vector<Match> matches, AceAttach* arena,
                           int length) const;
  const char* build_marked(const char* text, const std::vector<Match>& matches,
                           AceAttach* arena) const;
  // The matches in a document, ascending by start.
  std::vector<Match> find_matches(const char* text, bool no_start_separators,
                                  bool no_end_separators) const;

  // Every byte but ASCII digits and letters.
  static const unsigned char* sep_map();

  int max_length() const { return max_length_; }
  int context() const { return context_; }
  int gap_limit() const { return gap_limit_; }
  const char* start_marker() const { return start_marker_; }
  const char* end_marker() const { return end_marker_; }

 private:
  void init(const TeraMap* map, const char* start_marker, const char* end_marker, int max_length);
  // Cost of the matches under the caps of a context (see the .cpp).
  int estimate(const std::vector<Match>& matches, int text_length, int first_cap, int later_cap,
               int tail_below, int tail_cap, int limit, int* fitting) const;
  int char_start_forward(const char* text, int at, int end) const;
  int char_start_back(const char* text, int at, int floor) const;
  // The steps of `build_merged` (see the .cpp): the matches fitted under `length`, with their
  // cost; the context the room left allows; the text up to each match and the match; the rest.
  int fit_matches(std::vector<Match>* matches, int text_length, int length) const;
  int widened_context(const std::vector<Match>& matches, int text_length, int cost,
                      int length) const;
  bool write_before(const char* text, const Match& m, bool first, int prev_end, int context,
                    int length, std::string* out) const;
  void write_rest(const char* text, int text_length, int prev_end, int context, int length,
                  std::string* out) const;

  const TeraMap* map_ = nullptr;
  char* start_marker_ = nullptr;
  char* end_marker_ = nullptr;
  int max_length_ = kMaxLength;
  int marker_len_ = 0;
  int context_ = 15;
  int gap_limit_ = 33;
  std::vector<char*> words_;
  // Each word's slot in `measures_` (equal words share one).
  std::vector<int> word_slots_;
  TeraWordMeasures measures_;
  // Word -> its first and last index: a query of many words looks each one up once per match.
  std::unordered_map<std::string_view, std::pair<int, int>> word_index_;
  Trie trie_;
};

template <class T>
typename TeraTrie<T>::Match* TeraTrie<T>::localize(const char* text, AceAttach* scratch,
                                                   const unsigned char* starts,
                                                   const unsigned char* ends, int* count) const {
  if (count) *count = 0;
  if (!text || !*text || !root || !map || !scratch) return nullptr;
  Match* hits = nullptr;
  const bool utf8 = map->is_utf8();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int last_start = -1;
  for (int p = 0; bytes[p];) {
    const bool allowed = p == 0 || !starts || starts[bytes[p - 1]];
    TeraScan scan(map, text + p, true);
    scan.quiet = true;
    const int start = allowed ? static_cast<int>(scan.skip_no_token() - text) : -1;
    // Several allowed positions can lead to one first token (a run of separators).
    if (allowed && start > last_start) {
      last_start = start;
      const Node* node = root;
      size_t in_label = 0;  // bytes of node's label consumed
      for (int token; (token = scan.get_next_token()) != 0;) {
        const size_t label_len = strlen(node->label);
        if (in_label < label_len) {
          if (static_cast<unsigned char>(node->label[in_label]) != token) break;
          ++in_label;
        } else {
          node = child(node, static_cast<unsigned char>(token));
          if (!node) break;
          in_label = 1;
        }
        if (in_label != strlen(node->label) || !node->value || scan.pending) continue;
        const int end = static_cast<int>(scan.cursor - text);
        if (ends && bytes[end] && !ends[bytes[end]]) continue;
        auto* m = static_cast<Match*>(scratch->alloc(sizeof(Match)));
        // Found by ascending start, shorter first: prepending gives newest first.
        *m = {hits, static_cast<T*>(node->value), start, end};
        hits = m;
        if (count) ++*count;
      }
    }
    ++p;
    if (utf8)
      while (bytes[p] && (bytes[p] & 0xC0) == 0x80) ++p;
  }
  return hits;
}
