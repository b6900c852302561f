/*
 * Keeps one row of words per token code, where a bit says that a lane holds that token at a
 * position, and uses the rows to rule out index entries before they are compared in full. Strings
 * of one length form a class, classes fill whole sections of 64 lanes, and several strings may
 * share a lane. Building goes through `lay_out`, then entering strings, then `finish`; `read`
 * restores the same state from a file. A recall prepares the query's rows for a range of classes,
 * runs a bit-parallel kernel section by section into counter columns, and turns the least
 * sufficient count per class into marks, one word per section. Marks are indexed from the first
 * section of the searched range, not from section 0.
 */
#include "kernel/tera/index/tera_filter.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/index/tera_edit_reeval.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"

namespace {

using Word = TeraFilter::Word;

// The tokens at the position at *p (one token, or every token of a set), moving *p behind it;
// the number of tokens, -1 for a set without its closing code.
int position_tokens(const unsigned char** p, unsigned char* out) {
  // Must not be called at the terminating 0, which would count as a token and move the pointer
  // past the string's end; `enter_class` tests for it first.
  const unsigned char* q = *p;
  if (*q != TeraToken::kAltOpen) {
    out[0] = *q;
    *p = q + 1;
    return 1;
  }
  // A set without members gives 0 tokens but still counts as a position. When the closing code is
  // absent, *p is left where it was.
  int n = 0;
  for (++q; *q && *q != TeraToken::kAltClose; ++q) out[n++] = *q;
  if (*q != TeraToken::kAltClose) return -1;
  *p = q + 1;
  return n;
}

// Section starts of a lane layout: a section takes as many words as the class of its lanes
// (sections still open after the last class take the largest).
void section_starts(const int32_t* offset, int classes, int sections, int32_t* start) {
  // offset[k] is the lane behind the last one of class k, and section j - 1 ends at lane 64 * j -
  // 1. Offsets {0, 64, 192} with 3 sections give one section of 1 word and two of 2 words, so the
  // starts are 0, 1, 3, 5. The extra last entry is the total length of a row.
  start[0] = 0;
  // j runs on across the classes, so each section gets its width from the first class from 1 up
  // that reaches past its last lane.
  int j = 1;
  for (int k = 1; k < classes; ++k)
    for (; j <= sections && 64LL * j - 1 < offset[k]; ++j) start[j] = start[j - 1] + k;
  // With a single class the loop above does not run, and the sections take classes - 1 = 0 words.
  for (; j <= sections; ++j) start[j] = start[j - 1] + (classes - 1);
}

}  // namespace

void TeraFilter::clear() {
  numLanes = numClasses = numSections = numModules = moduleLength = 0;
  lengthOffset.reset();
  sectionStart.reset();
  bitModule.reset();
  // The similarity rows are made from the bit modules and have their length, so they cannot
  // outlive them.
  simModule.reset();
  mapped = false;
}

// --- Build -----------------------------------------------------------------------------------

int TeraFilter::build(const int* class_lanes, const unsigned char* const* strings, int lanes,
                      int shift, const int* class_strings, int classes, int modules) {
  // `class_lanes` holds a lane count per class, while `class_strings` holds running totals: the
  // strings of class k are class_strings[k - 1] up to class_strings[k] - 1. Each lane takes
  // 2^shift strings.
  if (!class_strings || shift < 0) return ACE_ERROR("class_strings && shift >= 0", shift, -1);
  if (lay_out(class_lanes, lanes, classes, modules) < 0)
    return ACE_ERROR("lay_out(class_lanes, lanes, classes, modules)", classes, -1);
  // Class 0 is left out, as a string of length 0 has no position to set a bit for.
  for (int k = 1; k < classes; ++k)
    if (fill_class(k, strings, shift, class_strings) < 0)
      return ACE_ERROR("fill_class(k, strings, shift, class_strings)", k, -1);
  return finish();
}

// Sizes everything but enters no string. Tokens for which `used` is false get no words, and
// `enter_class` passes over them; a null `used` gives every module words. Returns the number of
// lanes.
int TeraFilter::lay_out(const int* class_lanes, int lanes, int classes, int modules,
                        const bool* used) {
  if (!class_lanes || classes < 1 || lanes < 0 || modules < 0 || modules > 256)
    return ACE_ERROR("class_lanes && classes >= 1 && modules <= 256", classes, -1);
  // The former content is gone from here on, also when a check below fails.
  clear();
  lengthOffset.allocate(classes);
  long long sum = 0;
  for (int k = 0; k < classes; ++k) {
    // Every class fills whole sections, so that a section holds strings of one length.
    if (class_lanes[k] < 0 || class_lanes[k] % 64)
      return ACE_ERROR("class_lanes[k] % 64 == 0", class_lanes[k], -1);
    sum += class_lanes[k];
    // Checked at each step and not only at the end: the running sum is then at most `lanes`, so
    // the conversion to 32 bits below cannot overflow.
    if (sum > lanes) return ACE_ERROR("sum of class_lanes == lanes", k, -1);
    lengthOffset[k] = static_cast<int32_t>(sum);
  }
  if (sum != lanes) return ACE_ERROR("sum of class_lanes == lanes", lanes, -1);
  numClasses = classes;
  numLanes = lanes;
  // The lanes are a multiple of 64 by now, so the rounding changes nothing.
  numSections = (lanes + 63) / 64;
  sectionStart.allocate(numSections + 1);
  section_starts(lengthOffset, classes, numSections, sectionStart);
  moduleLength = sectionStart[numSections];
  numModules = modules;
  bitModule = std::make_unique<TeraModule[]>(std::max(modules, 1));
  for (int t = 0; t < modules; ++t)
    if (!used || used[t]) bitModule[t].init(moduleLength);
  return numLanes;
}

// Folds the strings of class k into its lanes, 2^shift neighbours to a lane. With shift 2 and the
// class starting at string 100, strings 100 to 103 share its first lane and 104 to 107 the second.
int TeraFilter::fill_class(int k, const unsigned char* const* strings, int shift,
                           const int* class_strings) {
  if (!class_strings || k < 1 || k >= numClasses || shift < 0)
    return ACE_ERROR("class_strings && k in 1 .. classes-1", k, -1);
  // Past 2^31 strings to a lane every string of a class would share its first lane.
  if (shift >= 31 || !strings) return 0;
  const int from = class_strings[k - 1], to = class_strings[k];
  for (int i = from; i < to; ++i) {
    const unsigned char* s = strings[i];
    // A null or empty string sets no bit but keeps its place: the lane follows from the index i,
    // so that a lane number can be turned back into string numbers.
    if (!s || !*s) continue;
    const long long lane = offset(k - 1) + (static_cast<long long>(i - from) >> shift);
    // The next lane belongs to the next class, whose sections have another width.
    if (lane >= offset(k)) return ACE_ERROR("lane < offset[k]", k, -1);
    if (enter_class(s, static_cast<int>(lane), k) < 0) return ACE_ERROR("enter(s, lane)", i, -1);
  }
  return 0;
}

// The last step of a build, after all strings are entered. `lay_out` and `enter` do not run it, so
// whoever calls those directly has to.
int TeraFilter::finish() {
  for (int t = 0; t < numModules; ++t) bitModule[t].clear_empty();
  return numLanes;
}

int TeraFilter::enter(const unsigned char* tokens, int lane) {
  if (!tokens || lane < 0 || lane >= numLanes) return ACE_ERROR("lane < numLanes", lane, -1);
  // The class of the lane: the first whose offset exceeds it.
  int k = 0;
  while (k < numClasses && offset(k) <= lane) ++k;
  // With offsets {0, 64, 192}, lane 70 is past offsets 0 and 1 and so belongs to class 2, which
  // allows the string two positions.
  return enter_class(tokens, lane, k);
}

// Sets one bit per token and position: the section gives the first word, the position is added to
// it, and the lane within the section is the bit. With section starts 0, 1, 3, 5, lane 70 lies in
// section 1, so its position 1 is bit 6 of word 1 + 1 = 2. Bits are only added, so a shared lane
// holds the union of its strings. After an error the bits of earlier positions stay set.
int TeraFilter::enter_class(const unsigned char* tokens, int lane, int k) {
  const int word = sectionStart[lane / 64];
  const Word bit = Word{1} << (lane % 64);
  unsigned char set[256];
  const unsigned char* p = tokens;
  for (int pos = 0; *p; ++pos) {
    int n = position_tokens(&p, set);
    if (n < 0) return ACE_ERROR("set of alternatives closed", lane, -1);
    // Word k of the section would already be the first word of the next section, so a longer
    // string would put bits into foreign lanes.
    if (pos >= k) return ACE_ERROR("string length <= class", lane, -1);
    for (int j = 0; j < n; ++j) {
      // A token without a module leaves no trace, but its position still counts, so later tokens
      // keep their places.
      if (set[j] >= numModules) continue;
      Word* w = bitModule[set[j]].words();
      if (w) w[word + pos] |= bit;
    }
  }
  return 0;
}

// Each record is a token, the tokens similar to it and a 0; a 0 in place of a token ends the list.
// The records a b c 0 d a 0 0 give a the row a|b|c and d the row d|a. Similarity works one way: b
// gains nothing from the first record. Needs the finished bit modules, and replaces earlier
// similarity rows.
int TeraFilter::build_half(const unsigned char* records) {
  clean_sim();
  simModule = std::make_unique<TeraModule[]>(std::max(numModules, 1));
  if (!records) return 0;
  AceAttach at;
  for (const unsigned char* p = records; *p;) {
    const int c = *p++;
    if (!*p) return ACE_ERROR("similar tokens after the token", c, -1);
    // A record for a token beyond the modules is still read to its end, so that the next record is
    // found.
    TeraModule* sim = c < numModules ? &simModule[c] : nullptr;
    // Only the first record of a token starts its row; a further one for the same token adds to
    // it.
    if (sim && !sim->has_words()) {
      sim->init(moduleLength);
      // The row starts as a copy of the token's own, since a token also matches itself.
      const Word* own = bitModule[c].get(moduleLength, 0, &at);
      if (own && sim->words()) std::copy(own, own + moduleLength, sim->words());
    }
    for (; *p; ++p) {
      if (!sim || *p >= numModules) continue;
      // Taken from the bit modules and not from the similarity rows, so similarity does not chain:
      // d above gets the row of a, without the b and c that a was given.
      const Word* other = bitModule[*p].get(moduleLength, 0, &at);
      Word* w = sim->words();
      if (other && w)
        for (int i = 0; i < moduleLength; ++i) w[i] |= other[i];
    }
    ++p;  // the record's 0
  }
  return 0;
}

int TeraFilter::clean_sim() {
  simModule.reset();
  return 0;
}

int TeraFilter::num_sections(int k) const {
  // Class 0 and classes outside the range are treated differently: an unknown class has no
  // sections here, and `first_section` puts it behind the last section, so loops over it are
  // empty.
  if (k < 0 || k >= numClasses) return 0;
  return (offset(k) - offset(k - 1)) / 64;
}

int TeraFilter::first_section(int k) const {
  if (k < 0 || k >= numClasses) return numSections;
  return offset(k - 1) / 64;
}

// --- Storage ---------------------------------------------------------------------------------

int TeraFilter::save(AceFile* file) const {
  // The order of the fields is the file format and has to match `read`. The section count is not
  // stored, as it follows from the lanes, and neither are the similarity rows, so `build_half` has
  // to be run again after reading.
  file->mem_open("Edit Filter");
  file->put_int(numModules);
  file->put_int(numClasses);
  file->put_int(numLanes);
  file->put_int(moduleLength);
  file->mem_point("Offset Arrays");
  if (numClasses > 0) file->write(int64_t{numClasses} * 4, lengthOffset.get(), 8);
  if (sectionStart) file->write(int64_t{numSections + 1} * 4, sectionStart.get(), 8);
  file->mem_point("Bit Module");
  for (int t = 0; t < numModules; ++t)
    if (bitModule[t].save(file) < 0) return ACE_ERROR("bitModule[t].save(file)", t, -1);
  file->mem_close();
  return 0;
}

// Checks what the other methods index by without further tests, so that a damaged block is refused
// on reading and does not lead to access outside a row.
bool TeraFilter::consistent() const {
  if (numClasses < 1) return ACE_ERROR("number of classes >= 1", numClasses, 0);
  // Starting from 0 also rejects a negative first offset.
  int prev = 0;
  for (int k = 0; k < numClasses; ++k) {
    if (lengthOffset[k] < prev || (lengthOffset[k] - prev) % 64)
      return ACE_ERROR("offsets non-decreasing in steps of 64 lanes", k, 0);
    prev = lengthOffset[k];
  }
  if (prev != numLanes) return ACE_ERROR("last offset == lanes", prev, 0);
  // The starts are computed afresh from the offsets and compared one by one, as a start that
  // merely lies within the row could still mix two sections.
  std::vector<int32_t> expect(static_cast<size_t>(numSections) + 1);
  section_starts(lengthOffset, numClasses, numSections, expect.data());
  for (int s = 0; s <= numSections; ++s)
    if (sectionStart[s] != expect[s]) return ACE_ERROR("sectionStart as the offsets give", s, 0);
  if (moduleLength != expect[numSections])
    return ACE_ERROR("module length == sectionStart[sections]", moduleLength, 0);
  // The decoder writes 32-bit units, two to a word: a module length of 5 must give exactly 10. The
  // buffer is shared by all coded modules.
  std::vector<unsigned int> probe;
  for (int t = 0; t < numModules; ++t) {
    const TeraModule& m = bitModule[t];
    if (!m.has_words()) continue;
    if (!m.coded()) {
      if (m.num_words() != moduleLength) return ACE_ERROR("module words == module length", t, 0);
      continue;
    }
    // A coded module must decode to the whole row, or recalls would read past it.
    probe.resize(static_cast<size_t>(moduleLength) * 2);
    if (m.decompress(probe.data(), moduleLength * 2) != moduleLength * 2)
      return ACE_ERROR("coded module decodes to the module length", t, 0);
  }
  return true;
}

int TeraFilter::read(AceFile* file) {
  if (!file) return ACE_ERROR("file", -1, -1);
  // Everything is read into a local filter and taken over only after `consistent`, so a failed
  // read leaves this object as it was.
  TeraFilter in;
  in.mapped = file->is_mapped() != 0;
  try {
    in.numModules = file->get_int();
    in.numClasses = file->get_int();
    in.numLanes = file->get_int();
    in.moduleLength = file->get_int();
    if (in.numModules < 0 || in.numModules > 256)
      return ACE_ERROR("number of modules <= 256", in.numModules, -1);
    // These checks come before the sizes are used to derive the sections and to read the arrays.
    if (in.numClasses < 1 || in.numLanes < 0 || in.numLanes % 64 || in.moduleLength < 0)
      return ACE_ERROR("filter sizes", in.numLanes, -1);
    in.numSections = in.numLanes / 64;
    if (in.lengthOffset.read(file, in.numClasses) < 0)
      return ACE_ERROR("lengthOffset.read(file, classes)", in.numClasses, -1);
    if (in.sectionStart.read(file, int64_t{in.numSections} + 1) < 0)
      return ACE_ERROR("sectionStart.read(file, sections + 1)", in.numSections, -1);
    in.bitModule = std::make_unique<TeraModule[]>(std::max(in.numModules, 1));
    for (int t = 0; t < in.numModules; ++t)
      if (in.bitModule[t].read(file) < 0) return ACE_ERROR("bitModule[t].read(file)", t, -1);
  } catch (const AceException&) {
    return ACE_ERROR("filter block read", -1, -1);
  }
  if (!in.consistent()) return ACE_ERROR("filter block consistent", -1, -1);
  // Besides emptying the arrays for the swaps, this drops similarity rows that were made from the
  // old modules.
  clear();
  numLanes = in.numLanes;
  numClasses = in.numClasses;
  lengthOffset.swap(in.lengthOffset);
  numSections = in.numSections;
  sectionStart.swap(in.sectionStart);
  numModules = in.numModules;
  moduleLength = in.moduleLength;
  bitModule = std::move(in.bitModule);
  mapped = in.mapped;
  return 0;
}

// --- Output ----------------------------------------------------------------------------------

int TeraFilter::print(AceReporter* rep) const {
  AceReporter* out = AceReporter::of(rep);
  out->printf("FILTER STRUCTURE:\n");
  // The lanes of class k + 1 lie between offsets k and k + 1.
  for (int k = 0; k + 1 < numClasses; ++k)
    if (lengthOffset[k + 1] != lengthOffset[k])
      out->printf("LENGTH %d\t%d\n", k + 1, lengthOffset[k + 1] - lengthOffset[k]);
  // Sizes are summed in 64 bits. `raw_count` is counted in units of 4 bytes and added for every
  // module, and the stream length is added for coded ones.
  long long compressed = 0, comp_bytes = 0, full_bytes = 0;
  for (int t = 0; t < numModules; ++t) {
    const TeraModule& m = bitModule[t];
    if (m.coded()) {
      ++compressed;
      comp_bytes += m.stream_len;
    }
    full_bytes += 4LL * m.raw_count;
  }
  out->printf("NUM_MODULES\t%d\n", numModules);
  out->printf("MODULE_LENGTH\t%d\n", moduleLength);
  out->printf("COMPRESSED\t%d\n", static_cast<int>(compressed));
  out->printf("COMP_BYTES\t%d\n", static_cast<int>(comp_bytes));
  out->printf("FULL_BYTES\t%d\n", static_cast<int>(full_bytes));
  out->printf("MODUL_SPACE\t%d\n", static_cast<int>(comp_bytes + full_bytes));
  return 0;
}

// Prints a lane as the pattern of all strings folded into it, not as the strings themselves: "ab"
// and "cb" in one lane come out as the set of a and c followed by b. Returns the number of lines
// written, or -1.
int TeraFilter::write(const char* path, const TeraMap* map) const {
  if (!path || !map) return ACE_ERROR("path && map", -1, -1);
  FILE* f = std::fopen(path, "wb");
  if (!f) return ACE_ERROR("fopen(path, \"wb\")", -1, -1);
  AceAttach at;
  // Rows of the modules (coded ones decoded); modules without words stand for all zeros.
  std::vector<const Word*> row(static_cast<size_t>(numModules), nullptr);
  for (int t = 0; t < numModules; ++t)
    if (bitModule[t].has_words()) {
      // Rows are fetched once before the loop over lanes, because each lane looks at every module
      // and decoding per lane would repeat the work.
      row[t] = bitModule[t].get(moduleLength, 0, &at);
      if (!row[t]) {
        std::fclose(f);
        return ACE_ERROR("bitModule[t].get(moduleLength)", t, -1);
      }
    }
  int lines = 0;
  std::vector<unsigned char> tokens;
  try {
    for (int lane = 0; lane < numLanes; ++lane) {
      int k = 0;
      while (k < numClasses && offset(k) <= lane) ++k;
      const int word = sectionStart[lane / 64];
      const Word bit = Word{1} << (lane % 64);
      tokens.clear();
      // A lane of class k has exactly k positions, whatever its bits are.
      for (int p = 0; p < k; ++p) {
        std::vector<unsigned char> held;
        for (int t = 0; t < numModules; ++t)
          if (row[t] && (row[t][word + p] & bit)) held.push_back(static_cast<unsigned char>(t));
        // No known token stands here, as in an unused lane or for a token without a module, so the
        // position is written as matching any one token.
        if (held.empty()) {
          tokens.push_back(TeraToken::kAnyOne);
        } else if (held.size() == 1) {
          tokens.push_back(held[0]);
        } else {
          tokens.push_back(TeraToken::kAltOpen);
          tokens.insert(tokens.end(), held.begin(), held.end());
          tokens.push_back(TeraToken::kAltClose);
        }
      }
      // A lane of class 0 has no positions and so no pattern to print.
      if (tokens.empty()) continue;
      tokens.push_back(0);
      const char* text = map->convert_reverse(tokens.data(), &at);
      if (!text || !*text) continue;
      tera_simple_print(f, static_cast<uint32_t>(lane), text);
      ++lines;
    }
  } catch (const AceException&) {
    std::fclose(f);
    return ACE_ERROR("tera_simple_print(file, lane, text)", lines, -1);
  }
  // Buffered output may only reach the disk on closing, so a full disk can first show up here.
  if (std::fclose(f) != 0) return ACE_ERROR("fclose(file)", lines, -1);
  return lines;
}

// --- Recall ----------------------------------------------------------------------------------

Word* TeraFilter::range_marks(int* len_min, int* len_max, int* first, int* last,
                              AceAttach* at) const {
  *len_min = std::max(*len_min, 1);
  *len_max = std::min(*len_max, numClasses - 1);
  *first = first_of(*len_min);
  *last = *len_max >= *len_min ? last_of(*len_max) : *first;
  // At least one word is allocated, so that an empty range gives a valid pointer and null means
  // failure. Zeroed marks exclude every lane until a recall sets them. The lengths were clamped to
  // 1 .. classes - 1 for the caller as well, so class 0 is not searched.
  Word* marks = at->calloc_array<Word>(std::max(*last - *first, 1));
  if (!marks) return ACE_ERROR("at->malloc(marks, last-first)", -1, nullptr);
  return marks;
}

int TeraFilter::least_count(TeraEval::ModelFunc model_func, int query_len, int len, int min_value,
                            int top) {
  // Returns top + 1 when no count up to `top` is enough, which callers take as a class without
  // hits. Since one threshold then stands for all larger counts, the model's value must not fall
  // as the count rises. A model giving 255 * f / 4 with a minimum of 128 yields 63, 127 and 191
  // for f = 1, 2 and 3, so the result is 3.
  int f = 1;
  while (f <= top && model_func(query_len, f, len) < min_value) ++f;
  return f;
}

// Returns one word of marks per section of the clamped range, a set bit meaning that some string
// in the lane may reach `min_value`; null on failure. The marks live in `at`, the decoded rows
// only as long as the local cache. A shared lane holds the union of its strings, so a mark is no
// proof of a match.
Word* TeraFilter::recall(const unsigned char* query, int bits, TeraEval::ModelFunc model_func,
                         int min_value, int len_min, int len_max, int num_help, Kernel kernel,
                         AceAttach* at) const {
  (void)num_help;
  TimerScope section("recall");
  const int query_len = TeraToken::alt_len(query);
  if (query_len < 0) return ACE_ERROR("query_len = TeraToken::alt_len(query)", -1, nullptr);
  if (!model_func || !kernel || !at) return ACE_ERROR("model_func && kernel && at", -1, nullptr);
  int first = 0, last = 0;
  Word* marks = range_marks(&len_min, &len_max, &first, &last, at);
  if (!marks) return nullptr;
  // No sections to search: the zeroed marks are a valid answer, not an error.
  if (last <= first) return marks;

  TeraProc proc(bits, (last - first) * 64);
  proc.set(-1);
  TeraModuleCache cache;
  cache.moduleLen = sectionStart[last] - sectionStart[first];
  cache.numModules = numModules;
  // The rows begin at the first searched section, which is why sectionStart[first] is subtracted
  // from every word offset below.
  const Word** rows = cache.prepare(bitModule.get(), query, query_len, sectionStart[first]);
  if (!rows)
    return ACE_ERROR("modules=cache.prepare(bitModule,query,query_len, sectionStart[first])", -1,
                     nullptr);
  EditReeval reeval(kernel, cache.moduleLen, const_cast<Word**>(rows), query_len, 0);
  if (!reeval.ok()) return ACE_ERROR("EditReeval(kernel, rows)", -1, nullptr);
  // This kernel counts in halves, so both lengths are doubled for the model: a query of 5 against
  // class 6 is scored as 10 against 12.
  const bool half_units = kernel == &TeraTableau::edit_bisequence;
  // The bigram kernel claims entry positions greedily, so a lane's folded rows can give a lower
  // count than one of its strings alone: the filter cannot rule out any lane for it.
  const bool greedy = kernel == &TeraTableau::edit_bigrams;
  // The largest value that the counter levels can hold, 15 for 4 levels. The cap at 30 keeps the
  // shift within an int.
  const int top = (1 << std::min(proc.num_levels(), 30)) - 1;
  for (int i = len_min; i <= len_max; ++i) {
    const int s0 = first_section(i), s1 = last_of(i);
    if (s0 >= s1) continue;
    if (greedy) {
      // Marks whole sections, including lanes that hold no string.
      std::fill(marks + (s0 - first), marks + (s1 - first), ~Word{0});
      continue;
    }
    for (int s = s0; s < s1; ++s)
      if (reeval.process(sectionStart[s] - sectionStart[first], i, query_len, &proc, s - first) < 0)
        return ACE_ERROR("reeval.process(section)", s, nullptr);
    // The smallest counter value that reaches the minimum for this class, as the candidate
    // extraction scores it (half units: query and class doubled).
    const int f = half_units ? least_count(model_func, 2 * query_len, 2 * i, min_value, top)
                             : least_count(model_func, query_len, i, min_value, top);
    if (f > top) continue;  // no lane of the class can reach it: its marks stay zero
    // The threshold depends on the entry length, so each class is filtered by itself, after all
    // its columns are filled.
    if (proc.filter(marks, f, s0 - first, s1 - s0) < 0)
      return ACE_ERROR("proc.filter(marks, f)", f, nullptr);
  }
  // The caller sizes `bits` from the largest kernel value.
  assert(!proc.overflowed());
  return marks;
}

// Like `recall`, but a token that is merely similar counts half. The kernel gets two sets of rows,
// one for equal tokens and one for similar ones, and the counters hold half units.
Word* TeraFilter::half_recall(const unsigned char* query, int bits, TeraEval::ModelFunc model_func,
                              int min_value, int len_min, int len_max, int num_help,
                              HalfKernel kernel, AceAttach* at) const {
  const int query_len = TeraToken::alt_len(query);
  if (query_len < 0) return ACE_ERROR("query_len = TeraToken::alt_len(query)", -1, nullptr);
  if (!model_func || !kernel || !at) return ACE_ERROR("model_func && kernel && at", -1, nullptr);
  int first = 0, last = 0;
  Word* marks = range_marks(&len_min, &len_max, &first, &last, at);
  if (!marks) return nullptr;
  if (last <= first) return marks;

  TeraProc proc(bits, (last - first) * 64);
  proc.set(-1);
  TeraModuleCache cache;
  cache.moduleLen = sectionStart[last] - sectionStart[first];
  cache.numModules = numModules;
  const Word** half = nullptr;
  const Word** match = cache.prepare_half(bitModule.get(), query, query_len, sectionStart[first],
                                          simModule.get(), &half);
  if (!match)
    return ACE_ERROR(
        "match=cache.prepare_half(bitModule,query,query_len,sectionStart[first],simModule,&half)",
        -1, nullptr);
  if (!half) half = match;  // no similarity modules: each token is similar only to itself
  // The add and sub arrays are always there, since either result form may come back.
  const int max_add = 2 * std::max(len_max, query_len) + 2;
  // All help arrays are cut from one allocation, `max_add` words each. Pointers beyond the number
  // asked for stay null, so `num_help` must cover every array that the kernel touches.
  const int arrays = std::max(num_help, 2);
  Word* help[4] = {};
  help[0] = cache.arena.calloc_array<Word>(static_cast<int64_t>(max_add) * arrays);
  if (!help[0]) return ACE_ERROR("cache.malloc(help[0], max_add*num_help)", -1, nullptr);
  for (int h = 1; h < std::min(arrays, 4); ++h) help[h] = help[h - 1] + max_add;

  TimerScope section("FILTER_RECALL_HALF");
  const int top = (1 << std::min(proc.num_levels(), 30)) - 1;
  for (int i = len_min; i <= len_max; ++i) {
    const int s0 = first_section(i), s1 = last_of(i);
    if (s0 >= s1) continue;
    for (int s = s0; s < s1; ++s) {
      // The sign of the result tells its form: a negative w means -w steps with separate add and
      // sub arrays, otherwise w words that are only added.
      const int w = kernel(sectionStart[s] - sectionStart[first], i, query_len, match, half,
                           help[0], help[1], help[2], help[3]);
      const int rc = w < 0 ? proc.diff_array(s - first, -w, help[0], help[1], 0)
                           : proc.add_array(s - first, w, help[0]);
      if (rc < 0) return ACE_ERROR("proc.add_array(column, w, help[0])", s, nullptr);
    }
    // The smallest whole count the model accepts, less the half of one similar token.
    const int f = least_count(model_func, query_len, i, min_value, top);
    // The counters hold halves, so a whole count f is 2f, and one less lets a half through: f = 3
    // gives the threshold 5. The test against `top` has to use this doubled value, not f.
    if (2 * f - 1 > top) continue;  // no lane of the class can reach it: its marks stay zero
    if (proc.filter(marks, 2 * f - 1, s0 - first, s1 - s0) < 0)
      return ACE_ERROR("proc.filter(marks, 2f-1)", f, nullptr);
  }
  return marks;
}

// Recall for patterns of segments, where the positions counted for the model come from
// `count_segments` and the kernel is steered by a control list that ends with 0.
Word* TeraFilter::segment(const unsigned char* query, int bits, TeraEval::ModelFunc model_func,
                          int min_value, int len_min, int len_max, SegmentKernel kernel,
                          AceAttach* at) const {
  // The kernels take groups of one or two ordinary positions.
  constexpr int kMaxSegment = 2;
  TimerScope section("FILTER_SEGMENT");
  const int positions = TeraTableau::count_segments(query);
  if (positions < 0)
    return ACE_ERROR("query_len = TeraTableau::count_segments(query)", -1, nullptr);
  if (!model_func || !kernel || !at) return ACE_ERROR("model_func && kernel && at", -1, nullptr);
  int first = 0, last = 0;
  Word* marks = range_marks(&len_min, &len_max, &first, &last, at);
  if (!marks) return nullptr;
  // An empty pattern gives every lane 0, which no model accepts.
  if (last <= first || positions == 0) return marks;

  TeraProc proc(bits, (last - first) * 64);
  proc.set(-1);
  TeraModuleCache cache;
  cache.moduleLen = sectionStart[last] - sectionStart[first];
  cache.numModules = numModules;
  // Sized by bytes and not by positions, as the codes around a set take up bytes too. The zeroed
  // array also supplies the 0 at which the scan of the list below stops.
  const int bytes = static_cast<int>(std::strlen(reinterpret_cast<const char*>(query)));
  int* control = cache.arena.calloc_array<int>(2 * bytes + 2);
  if (!control) return ACE_ERROR("cache.malloc(control,query_len)", -1, nullptr);
  const Word** rows =
      cache.segments(bitModule.get(), query, sectionStart[first], control, kMaxSegment);
  if (!rows)
    return ACE_ERROR("module= cache.segments(bitModule,query,sectionStart[first],control,2)", -1,
                     nullptr);
  const int max_add = std::max(len_max, bytes) + 1;
  Word* add = cache.arena.calloc_array<Word>(max_add);
  Word* sub = cache.arena.calloc_array<Word>(max_add);
  if (!add || !sub) return ACE_ERROR("cache.malloc(add_array, max_add)", -1, nullptr);
  // Without a gap the edit index counts a whole-entry match over the longer of pattern and
  // entry, as edit_leven does; the filter must count as high, or it would drop its entries.
  bool correction = kernel == &TeraTableau::edit_leven_segment;
  // A single -1 in the control list switches the correction off for the whole query.
  for (const int* c = control; *c && correction; ++c) correction = *c != -1;

  const int top = (1 << std::min(proc.num_levels(), 30)) - 1;
  for (int i = len_min; i <= len_max; ++i) {
    const int s0 = first_section(i), s1 = last_of(i);
    if (s0 >= s1) continue;
    for (int s = s0; s < s1; ++s) {
      const int w = kernel(sectionStart[s] - sectionStart[first], i, rows, control, add, sub);
      // For a pattern of 5 positions and class 7 the count starts at 2; classes no longer than the
      // pattern start at 0.
      const int start = correction && i > positions ? i - positions : 0;
      const int rc = w < 0 ? proc.diff_array(s - first, -w, add, sub, start)
                           : proc.add_array(s - first, w, add);
      if (rc < 0) return ACE_ERROR("proc.add_array(column, w, add_array)", s, nullptr);
    }
    const int m = least_count(model_func, positions, i, min_value, top);
    if (m > top) continue;  // no lane of the class can reach it: its marks stay zero
    if (proc.filter(marks, m, s0 - first, s1 - s0) < 0)
      return ACE_ERROR("proc.filter(marks, m)", m, nullptr);
  }
  return marks;
}

// Null is returned on failure but also when no class can match, so a caller cannot tell the two
// apart by the pointer. `max_class` is set once the pattern has a fixed position, `fixed_len` only
// when its length is also a class of the index.
Word* TeraFilter::wildcard(const unsigned char* query, AceAttach* at, int* fixed_len,
                           int* max_class) const {
  TimerScope section("FILTER_WILDCARD");
  const int query_len = TeraToken::alt_len(query);
  if (query_len < 0) return ACE_ERROR("query_len = TeraToken::alt_len(query)", -1, nullptr);
  if (!at) return ACE_ERROR("at", -1, nullptr);
  int any_seq = 0;
  for (const unsigned char* p = query; *p; ++p) any_seq += *p == TeraToken::kAnySeq;
  // A sequence wildcard may stand for nothing, so it adds no length: a * b c has 4 positions and 3
  // fixed ones. Classes from 3 upward are searched, whereas without the wildcard only class 3 can
  // match.
  const int fixed = query_len - any_seq;
  if (fixed <= 0) return nullptr;
  if (max_class) *max_class = numClasses - 1;
  if (fixed >= numClasses) return nullptr;
  const int first = first_of(fixed);
  int last = numSections;
  if (any_seq == 0) {
    last = last_of(fixed);
    if (max_class) *max_class = fixed;
  }
  if (fixed_len) *fixed_len = fixed;
  if (first >= last) return nullptr;
  const int words = sectionStart[last] - sectionStart[first];
  Word* position = at->calloc_array<Word>(words + 1);
  Word* marks = at->calloc_array<Word>(last - first);
  // edit_wildcard writes up to a section's words below the end of the help area.
  Word* help = at->calloc_array<Word>(numClasses + 2);
  if (!position || !marks || !help)
    return ACE_ERROR("cache.calloc(position,length+1)", -1, nullptr);
  // Marks the first word of every section, so that positions can be told apart from the
  // neighbouring section's in one continuous row. The extra word at the end bounds the last
  // section.
  for (int s = first; s < last; ++s) position[sectionStart[s] - sectionStart[first]] = ~Word{0};
  position[words] = ~Word{0};
  TeraModuleCache cache;
  cache.moduleLen = words;
  cache.numModules = numModules;
  int nmod = 0, shift = 0;
  const Word** chains =
      cache.wildcard(bitModule.get(), position, query, sectionStart[first], &nmod, &shift);
  if (!chains)
    return ACE_ERROR("module=cache.wildcard(bitModule,position,query,firststart,&nmod,&offset)", -1,
                     nullptr);
  for (int s = first; s < last; ++s) {
    // The width comes from the section starts and not from a class number, as this loop runs over
    // sections of several classes. `shift` is known only after the chains are made.
    const int width = sectionStart[s + 1] - sectionStart[s] - shift;
    marks[s - first] = TeraTableau::edit_wildcard(sectionStart[s] - sectionStart[first], width,
                                                  nmod, chains, help + numClasses + 2);
  }
  return marks;
}

// Only sets words, so both arrays must come in zeroed, with split->n words each.
int TeraFilter::fill_scan_start_cost(const TeraSplitter::Result* split, Word* fcp, Word* fcm) {
  if (!split || !fcp || !fcm) return ACE_ERROR("split && fcp && fcm", -1, -1);
  const int n = split->n;
  for (int i = 0; i + 1 < split->get_num_nodes(); ++i) {
    int a = split->get_node(i).next_start;
    int b = split->get_node(i + 1).prev_end;
    if (a < 0 || b > n || b - a < 2) continue;
    // Rising from the word's start, falling back to 0 at its end; an odd middle position keeps
    // its cost (a rise and a fall at one step cancel, and the kernel takes neither).
    for (int lo = a, hi = b - 1; lo < hi; ++lo, --hi) {
      // A word at positions 3 to 7 gets rises at 3 and 4 and falls at 6 and 7, so the cost runs 1,
      // 2, 2, 1, 0 and is back at 0 for the next word.
      fcp[lo] = ~Word{0};
      fcm[hi] = ~Word{0};
    }
  }
  return 0;
}

// Gives one array of marks per node after the first: part_marks[i] tells which lanes a query part
// ending at node i + 1 may match. `full_scan` reads them as marks[w - 1], with sections counted
// from the first one of `len_min`.
int TeraFilter::scan(int bits, int flags, int len_min, int len_max, TeraEval::ModelFunc model_func,
                     int min_value, const TeraSplitter::Result* split, Word*** part_marks,
                     AceAttach* at) const {
  TimerScope section("scan");
  if (!split || !part_marks || !at || !model_func)
    return ACE_ERROR("split && part_marks && at && model_func", -1, -1);
  const int t = split->n;
  const int nodes = split->get_num_nodes();
  if (t < 1 || nodes < 2 || !split->token_string)
    return ACE_ERROR("split with positions and nodes", nodes, -1);
  len_min = std::max(len_min, 1);
  len_max = std::min(len_max, numClasses - 1);
  const int first = first_of(len_min);
  const int last = len_max >= len_min ? last_of(len_max) : first;
  // At least one word per node, so that an empty range does not look like a failed allocation.
  const int range = std::max(last - first, 1);
  Word** marks = at->alloc_array<Word*>(nodes - 1);
  if (!marks) return ACE_ERROR("at->malloc(part_marks)", -1, -1);
  for (int i = 0; i + 1 < nodes; ++i) {
    marks[i] = at->calloc_array<Word>(range);
    if (!marks[i]) return ACE_ERROR("at->malloc(part_marks[i])", i, -1);
  }
  *part_marks = marks;
  // The arrays are already handed over here, so the caller finds zeroed marks for every node.
  if (last <= first) return 0;

  TeraProc proc(bits);
  TeraModuleCache cache;
  cache.moduleLen = sectionStart[last] - sectionStart[first];
  cache.numModules = numModules;
  const Word** rows = cache.prepare(bitModule.get(), split->token_string, t, sectionStart[first]);
  if (!rows)
    return ACE_ERROR("modules=cache.prepare(bitModule,query,query_len, sectionStart[first])", -1,
                     -1);
  Word* fcp = cache.arena.calloc_array<Word>(t);
  Word* fcm = cache.arena.calloc_array<Word>(t);
  if (!fcp || !fcm) return ACE_ERROR("reeval.calloc(fcp, log_len)", -1, -1);
  // The result needs no test: the only failure is a null argument, and all three were checked
  // above.
  fill_scan_start_cost(split, fcp, fcm);
  const Kernel kernel =
      (flags & TeraEval::TRANSPOSE) ? &TeraTableau::edit_scan_trans : &TeraTableau::edit_scan;
  // The rows are in forward order, unlike those that `full_scan` uses afterwards, because here the
  // parts are told apart by their end node.
  EditReeval reeval(kernel, cache.moduleLen, const_cast<Word**>(rows), t, 0);
  if (!reeval.ok()) return ACE_ERROR("EditReeval(kernel, rows)", -1, -1);
  for (int i = len_min; i <= len_max; ++i) {
    for (int s = first_section(i), s1 = last_of(i); s < s1; ++s) {
      // Each section adds its word to the arrays of all end nodes in one call. The counter column
      // and the index into the marks are both s - first, which keeps the layout that the caller
      // counts on.
      if (reeval.process_mark_scan(split, model_func, min_value,
                                   sectionStart[s] - sectionStart[first], i, &proc, s - first,
                                   marks, fcp, fcm) < 0)
        return ACE_ERROR("reeval.process_mark_scan(split, section)", s, -1);
    }
  }
  assert(!proc.overflowed());
  return 0;
}
