#include "kernel/tera/measure/tera_correct.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_base.h"

struct TeraCorrect::Alignment {
  AceAttach arena;
  std::vector<int> query_offsets;
  std::vector<int> cand_offsets;
  const char* query = nullptr;
  const char* cand = nullptr;
  int qlen = 0;
  int clen = 0;
  int value = 0;
  const char* edit = "";
};

TeraCorrect::TeraCorrect(const TeraMap* map) : TeraBigTree<long long>(nullptr, 1), map_(map) {}

bool TeraCorrect::align(const char* query, const char* cand, bool with_model,
                        Alignment* out) const {
  if (!map_) throw AceException("no map specified!");
  if (!query || !cand) return false;
  out->qlen = tera_real_len(query);
  out->clen = tera_real_len(cand);
  if (out->qlen < 0 || out->clen < 0) return false;
  out->query_offsets.resize(out->qlen + 1);
  out->cand_offsets.resize(out->clen + 1);
  // Both lengths were taken above: the same texts fill the offsets.
  (void)tera_real_len(query, out->query_offsets.data());
  (void)tera_real_len(cand, out->cand_offsets.data());
  out->query = query;
  out->cand = cand;
  // Glob characters of a candidate are literal characters.
  TeraWord word(cand, map_, *cand != '\0');
  char* edit = nullptr;
  const TeraEval::ModelFunc f = with_model ? TeraEval::get_model_func(TeraEval::QUERY, 0) : nullptr;
  out->value = word.sequence(query, f, TeraWordOption::TRANSPOSE, &edit, &out->arena);
  if (out->value < 0) return false;
  out->edit = edit ? edit : "";
  // A refused pair counts nothing, so the whole sequence is checked first.
  for (const char* p = out->edit; *p; ++p)
    if (*p != '=' && *p != 'o' && *p != '+' && *p != 'x') return false;
  return true;
}

template <class F>
void TeraCorrect::walk(const Alignment& a, F&& use) {
  // First byte of a position; "_" outside the string (the map's positions may outnumber the
  // bytes' for characters of several bytes).
  auto c = [&](int k) { return k < 0 || k >= a.clen ? '_' : a.cand[a.cand_offsets[k]]; };
  auto q = [&](int k) { return k < 0 || k >= a.qlen ? '_' : a.query[a.query_offsets[k]]; };
  int i = 0;
  int j = 0;
  for (const char* p = a.edit; *p; ++p) {
    char pattern[6] = {};
    switch (*p) {
      case '+':
        pattern[0] = '+', pattern[1] = c(j - 1), pattern[2] = c(j), pattern[3] = c(j + 1);
        use(pattern);
        ++j;
        break;
      case 'o':
        pattern[0] = 'o', pattern[1] = q(i), pattern[2] = c(j - 1), pattern[3] = c(j);
        pattern[4] = c(j + 1);
        use(pattern);
        ++i, ++j;
        break;
      case 'x':
        pattern[0] = 'x', pattern[1] = c(j - 1), pattern[2] = q(i), pattern[3] = c(j);
        use(pattern);
        ++i;
        break;
      default:
        ++i, ++j;
        break;
    }
  }
}

int TeraCorrect::enter(const char* query, const char* cand, long long freq) {
  Alignment a;
  if (!align(query, cand, true, &a)) return -1;
  walk(a, [&](const char* pattern) {
    long long* slot = insert(pattern);
    total_ += freq;
    *slot += freq;
    if (*slot > max_) max_ = *slot;
  });
  return 0;
}

int TeraCorrect::improve(const char* query, const char* cand, TeraEval::Model model) {
  const TeraEval::ModelFunc f = TeraEval::get_model_func(model, 0);
  if (!f) return -1;
  Alignment a;
  if (!align(query, cand, false, &a)) return -1;
  __int128 g = 0;
  walk(a, [&](const char* pattern) {
    const long long* slot = search(pattern);
    if (slot) g += *slot;
  });
  const long long credit = max_ > 0 ? static_cast<long long>(g * 254 / max_) : 0;
  return f(255 * a.qlen, static_cast<int>(255LL * a.value + credit), 255 * a.clen);
}

long long TeraCorrect::count_of(const char* pattern) {
  const long long* slot = pattern && *pattern ? search(pattern) : nullptr;
  return slot ? *slot : 0;
}

int TeraCorrect::write(const char* path) const {
  if (!path) return ACE_ERROR("path", -1, -1);
  // Written beside the target and renamed when whole, so a failure leaves no partial file.
  const std::string temp = std::string(path) + ".partial";
  FILE* f = AceFile::open(temp.c_str(), "wb");
  if (!f) return ACE_ERROR(path, errno, -1);
  bool failed = fprintf(f, "# Pattern total freq: %lld\n", total_) < 0;
  failed |= fprintf(f, "# Pattern max freq: %lld\n", max_) < 0;
  root->const_action([&](const char* key, const long long* value) {
    if (*key && fprintf(f, "%lld\t%s\n", *value, key) < 0) failed = true;
    return 0LL;
  });
  failed |= ferror(f) != 0;
  failed |= fclose(f) != 0;
  if (failed || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return ACE_ERROR(path, errno, -1);
  }
  return 0;
}

int TeraCorrect::read(const char* path) {
  AceInput input(path, 100000, 0);
  const char* line = nullptr;
  long long number = 0;
  while (input.read_line(&line, &number) >= 0) {
    if (!line || line[0] == '#') continue;
    char* rest = nullptr;
    errno = 0;
    // The whole 64-bit count that write wrote.
    const long long value = strtoll(line, &rest, 10);
    if (rest == line || errno == ERANGE || value <= 0) continue;
    while (*rest == ' ' || *rest == '\t') ++rest;
    const size_t len = strlen(rest);
    const bool wanted =
        ((rest[0] == '+' || rest[0] == 'x') && len == 4) || (rest[0] == 'o' && len == 5);
    if (!wanted) continue;
    *insert(rest) = value;
    total_ += value;
    if (value > max_) max_ = value;
  }
  return 0;
}

int TeraCorrect::clean() {
  clear();
  total_ = 0;
  max_ = 0;
  return 0;
}
