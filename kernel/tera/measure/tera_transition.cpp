/*
 * Counts how tokens follow one another in strings and scores a new string from the stored levels
 * alone. stat and eval walk a text in the same way, starting from symbol N as context and closing
 * with it, so what one counts the other looks up at the same index. Tables come from
 * init_empty_counts on the first count or from read, and a non-null uni_count_ is the sign that
 * they exist.
 */
#include "kernel/tera/measure/tera_transition.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Symbols of a stored map: a map has at most 256 token codes, the identity map included.
constexpr int kMaxSymbols = 256;

// The limits must ascend, because count compares with the next one only. Index 10 gives 12 << 1 =
// 24 and the last, index 109, gives 20 << 25 = 671088640.
std::array<int32_t, TeraTransition::kLevels> make_log_limit() {
  std::array<int32_t, TeraTransition::kLevels> limit{4, 5, 6, 7, 8, 10};
  const int32_t base[4] = {12, 14, 17, 20};
  for (int i = 6; i < TeraTransition::kLevels; ++i) limit[i] = base[(i - 6) % 4] << ((i - 6) / 4);
  return limit;
}

int64_t aligned8(int64_t n) {
  return (n + 7) & ~int64_t{7};
}

// Walks a text's tokens; ends at the text's end, at a character the map cannot decode and at a
// token outside the statistics' symbols (a stored map may hold such codes). `cut` tells that
// characters were left after the last token.
class TokenWalk {
 public:
  TokenWalk(const TeraMap* map, const char* text)
      : scan_(map, text ? text : "", true), after_(scan_.cursor) {}
  int next() {
    int t = scan_.get_next_token();
    // Symbol N marks the string boundary, so a code of N or above must not reach the tables: it
    // would count as a boundary or index past a row.
    if (t >= scan_.map->num_tokens) t = 0;
    if (t == 0) {
      cut_ = *after_ != 0;
    } else if (scan_.pending == 0) {
      // The mark moves only while nothing is pending in the scan, so a walk that stops earlier
      // still sees the characters it did not finish.
      after_ = scan_.cursor;
    }
    return t;
  }
  bool cut() const { return cut_; }

 private:
  TeraScan scan_;
  const char* after_;
  bool cut_ = false;
};

}  // namespace

const std::array<int32_t, TeraTransition::kLevels> TeraTransition::log_limit = make_log_limit();

TeraTransition::TeraTransition(const TeraMap* map, int second_order)
    : map_(map), second_order_(second_order) {}

TeraTransition::~TeraTransition() = default;

// One step per event is enough, since the value grows by one and the limits ascend: the 4th event
// gives level 1, the 8th level 5, the 9th changes nothing and the 10th gives 6.
void TeraTransition::count(int32_t* value, int8_t* level) {
  if (*value < std::numeric_limits<int32_t>::max()) ++*value;
  // A stored level outside the table (negative or past its end) no longer grows.
  const auto l = static_cast<uint8_t>(*level);
  if (l < kLevels && *value >= log_limit[l]) ++*level;
}

void TeraTransition::forget() {
  arena_.release();
  uni_count_ = nullptr;
  uni_level_ = nullptr;
  bi_count_ = nullptr;
  bi_level_ = nullptr;
  tri_count_ = nullptr;
  tri_level_ = nullptr;
}

// The sizes depend on num_tokens and second_order_, so both must be final before the call.
// has_tables stays false until the caller sets uni_count_.
int TeraTransition::prep_ptr_arr() {
  const int n = map_.num_tokens + 1;
  if (!bi_count_) {
    bi_count_ = arena_.calloc_array<int32_t*>(n);
    bi_level_ = arena_.calloc_array<int8_t*>(n);
  }
  if (second_order_ && !tri_count_) {
    tri_count_ = arena_.calloc_array<int32_t*>(int64_t{n} * n);
    tri_level_ = arena_.calloc_array<int8_t*>(int64_t{n} * n);
  }
  return 0;
}

int TeraTransition::init_empty_counts() {
  if (has_tables()) return 0;
  prep_ptr_arr();
  const int64_t n = map_.num_tokens + 1;
  uni_count_ = arena_.calloc_array<int32_t>(n);
  uni_level_ = arena_.calloc_array<int8_t>(n);
  int32_t* bi = arena_.calloc_array<int32_t>(n * n);
  int8_t* bi_l = arena_.calloc_array<int8_t>(n * n);
  for (int64_t a = 0; a < n; ++a) {
    bi_count_[a] = bi + a * n;
    bi_level_[a] = bi_l + a * n;
  }
  if (second_order_) {
    int32_t* tri = arena_.calloc_array<int32_t>(n * n * n);
    int8_t* tri_l = arena_.calloc_array<int8_t>(n * n * n);
    for (int64_t r = 0; r < n * n; ++r) {
      tri_count_[r] = tri + r * n;
      tri_level_[r] = tri_l + r * n;
    }
  }
  return 0;
}

void TeraTransition::reset() {
  forget();
  map_.copy(TeraMap::get_ident_map());
  second_order_ = 0;
  total_ = 0;
  total_level_ = 0;
  mapped_ = false;
}

// The map and the order stay, so a later stat allocates tables of the same shape and counts on
// from the old total_.
int TeraTransition::clean() {
  forget();
  mapped_ = false;
  return 0;
}

// With second order, the tokens x, y add the pairs N-x, x-y, y-N and the triples N-N-x, N-x-y,
// x-y-N, y-N-N. An empty text counts as well: the pair N-N once and the triple N-N-N twice. If the
// walk stops early, the tokens before the stop count as a string that ends there.
int TeraTransition::stat(const char* text) {
  if (mapped_) return -1;
  init_empty_counts();
  const int n = map_.num_tokens;
  const int64_t width = n + 1;
  TokenWalk walk(&map_, text);
  int p = n;
  int pp = n;
  for (int t; (t = walk.next()) != 0;) {
    count(&uni_count_[p], &uni_level_[p]);
    count(&bi_count_[p][t], &bi_level_[p][t]);
    if (second_order_) {
      count(&tri_count_[pp * width + p][t], &tri_level_[pp * width + p][t]);
      pp = p;
    }
    p = t;
  }
  count(&uni_count_[p], &uni_level_[p]);
  count(&bi_count_[p][n], &bi_level_[p][n]);
  // A level past the table is left alone by count; total_level_ is raised separately below, at
  // most one step per string, while second order adds two to total_.
  int8_t unused = kLevels;
  count(&total_, &unused);
  if (second_order_) {
    count(&tri_count_[pp * width + p][n], &tri_level_[pp * width + p][n]);
    count(&tri_count_[p * width + n][n], &tri_level_[p * width + n][n]);
    count(&total_, &unused);
  }
  const auto l = static_cast<uint8_t>(total_level_);
  if (l < kLevels && total_ >= log_limit[l]) ++total_level_;
  return 0;
}

// Gives 0 until the total reaches 4, which takes four strings in first order and two in second. A
// context seen 12 times has level 7, so a transition seen 4 times (level 1) adds 6 and an unseen
// one adds 7.
int TeraTransition::eval(const char* text) const {
  if (total_level_ == 0 || !has_tables()) return 0;
  const int n = map_.num_tokens;
  const int64_t width = n + 1;
  TokenWalk walk(&map_, text);
  int p = n;
  int pp = n;
  int s = 0;
  for (int t; (t = walk.next()) != 0;) {
    s += uni_level_[p] - bi_level_[p][t];
    if (second_order_) {
      s += uni_level_[p] - tri_level_[pp * width + p][t];
      pp = p;
    }
    p = t;
  }
  // Characters left unread cannot be scored one by one, so they add the level of the total once,
  // however many there are.
  if (walk.cut()) s += total_level_;
  const int a = uni_level_[p];
  s += a - bi_level_[p][n];
  if (!second_order_) return s;
  // uni_level_[n] is the context level for the closing triple p-N-N. The integer division drops
  // the fraction: 20 gives 6.
  return (s + a + uni_level_[n] - tri_level_[pp * width + p][n] - tri_level_[p * width + n][n]) / 3;
}

int TeraTransition::make(const char* path) {
  init_empty_counts();
  try {
    AceInput input(path, 100000, 0);
    TeraStandardReader reader(&input, 10);
    const char* line;
    uint32_t id;
    long long position;
    // A line the reader refuses is skipped; 0 is the end.
    for (int rc; (rc = reader.get_line(&line, &id, &position)) != 0;)
      if (rc > 0 && line && *line && stat(line) < 0) return ACE_ERROR("stat(line)", -1, -1);
  } catch (const AceException&) {
    return ACE_ERROR("AceInput input(path, 100000, 0)", -1, -1);
  }
  return 0;
}

// The order of the writes is the format: read takes the same fields back in the same order, each
// row of counts followed by its levels.
int TeraTransition::save(AceFile* file) const {
  const int64_t n = map_.num_tokens + 1;
  // Statistics without tables (new or cleaned) are saved with zero counts.
  const std::vector<char> zeros(has_tables() ? 0 : n * 4);
  auto counts = [&](const int32_t* row) {
    return row ? static_cast<const void*>(row) : zeros.data();
  };
  auto levels = [&](const int8_t* row) {
    return row ? static_cast<const void*>(row) : zeros.data();
  };
  if (file->put_magic("TRANS") < 0) return ACE_ERROR("file->put_magic(\"TRANS\")", -1, -1);
  file->put_int(second_order_);
  int rc = map_.save(file);
  if (rc < 0) return ACE_ERROR("map_.save(file)", rc, -1);
  file->put_int(total_);
  file->put_char(static_cast<char>(total_level_));
  file->write(n * 4, counts(uni_count_), 8);
  file->write(n, levels(uni_level_), 8);
  for (int64_t a = 0; a < n; ++a) {
    file->write(n * 4, counts(has_tables() ? bi_count_[a] : nullptr), 8);
    file->write(n, levels(has_tables() ? bi_level_[a] : nullptr), 8);
  }
  if (second_order_) {
    for (int64_t r = 0; r < n * n; ++r) {
      file->write(n * 4, counts(has_tables() ? tri_count_[r] : nullptr), 8);
      file->write(n, levels(has_tables() ? tri_level_[r] : nullptr), 8);
    }
  }
  return 0;
}

int TeraTransition::read(AceFile* file) {
  // Clearing first makes a failed tag check leave the empty state; later failures reset again,
  // because mapped_, second_order_ or map_ may be set by then.
  reset();
  int rc;
  try {
    rc = file->get_magic("TRANS");
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) return ace_error("tera_correct", __LINE__, "file->get_magic(\"TRANS\")", rc, -1);
  mapped_ = file->is_mapped() != 0;
  try {
    second_order_ = file->get_int();
    if (int m = map_.read(file); m < 0) {
      reset();
      return ACE_ERROR("map_.read(file)", m, -1);
    }
    const int symbols = map_.num_tokens;
    // Checked before any size is computed from it: 256 symbols give n = 257 and at most 66049
    // trigram rows, which rows() can hold in an int.
    if (symbols < 1 || symbols > kMaxSymbols) {
      reset();
      return ACE_ERROR("symbols < 1 || symbols > kMaxSymbols", symbols, -1);
    }
    const int32_t total = file->get_int();
    const int8_t total_level = static_cast<int8_t>(file->get_char());
    const int64_t n = symbols + 1;
    // Every row is n counts and n levels, each block starting at a multiple of 8.
    const int64_t row_bytes = aligned8(n * 4) + aligned8(n);
    const int64_t needed = row_bytes * (1 + n + rows());
    const int64_t left = file->get_size() - file->get_position();
    // needed also rounds up the last block, which no padding has to follow, hence the allowance of
    // 8. With 25 symbols a row takes 104 + 32 = 136 bytes; first order has 1 + 26 rows, so needed
    // is 3672, though the last levels end 6 bytes earlier.
    if (needed > left + 8) {
      reset();
      return ACE_ERROR("needed > left + 8", static_cast<int>(needed), -1);
    }
    prep_ptr_arr();
    auto read_counts = [&](int32_t** out) {
      *out = reinterpret_cast<int32_t*>(file->read(n * 4, &arena_, 8));
      return *out != nullptr;
    };
    auto read_levels = [&](int8_t** out) {
      *out = reinterpret_cast<int8_t*>(file->read(n, &arena_, 8));
      return *out != nullptr;
    };
    bool whole = read_counts(&uni_count_) && read_levels(&uni_level_);
    for (int64_t a = 0; whole && a < n; ++a)
      whole = read_counts(&bi_count_[a]) && read_levels(&bi_level_[a]);
    for (int64_t r = 0; whole && r < rows(); ++r)
      whole = read_counts(&tri_count_[r]) && read_levels(&tri_level_[r]);
    if (!whole) {
      reset();
      return ACE_ERROR("file->read(n, &arena_, 8)", -1, -1);
    }
    // Set last, so total_level_ is non-zero only once the tables are complete.
    total_ = total;
    total_level_ = total_level;
  } catch (const AceException&) {
    reset();
    return ACE_ERROR("TeraTransition::read", -1, -1);
  }
  return 0;
}

int TeraTransition::uni_count(int a) const {
  return has_tables() ? uni_count_[a] : 0;
}
int TeraTransition::uni_level(int a) const {
  return has_tables() ? uni_level_[a] : 0;
}
int TeraTransition::bi_count(int a, int b) const {
  return has_tables() ? bi_count_[a][b] : 0;
}
int TeraTransition::bi_level(int a, int b) const {
  return has_tables() ? bi_level_[a][b] : 0;
}
// The pair a, b folds into one row index as in stat: with N = 25, the pair 2, 3 is row 2 * 26 + 3
// = 55. Indices are not checked.
int TeraTransition::tri_count(int a, int b, int c) const {
  return has_tables() && second_order_ ? tri_count_[a * (map_.num_tokens + 1) + b][c] : 0;
}
int TeraTransition::tri_level(int a, int b, int c) const {
  return has_tables() && second_order_ ? tri_level_[a * (map_.num_tokens + 1) + b][c] : 0;
}
