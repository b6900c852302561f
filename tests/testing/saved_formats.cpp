/*
 * Loads the bytes of one saved format in three ways (as a stream, from a buffer, through a
 * mapping) and reports where the ways disagree or the loaded object contradicts itself. A row
 * struct per format supplies how to fill, read, save, use and sample its object; load_block drives
 * blocks read from an AceFile, load_wrap drives persisted objects that carry a stamp. Both drivers
 * load over a filled object, run the row's lookups, save the object again and compare the bytes.
 * The table in formats() ties a key byte to a row's samples and driver, and damaged_bytes derives
 * broken inputs from those samples. Many fills read a build cached in static storage, which has to
 * outlive the objects pointing into it.
 */
#include "testing/saved_formats.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_block_index.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_huffman.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string_trie.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_wizard.h"
#include "kernel/dast/build/dast_delset.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/frame/dast_names.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/dime/address/dime_premise_method.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/flags/dime_flag_optimizer.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_method.h"
#include "kernel/dime/geo/dime_geo_detector.h"
#include "kernel/dime/geo/dime_geo_method.h"
#include "kernel/dime/geo/dime_quadtree_method.h"
#include "kernel/dime/text/dime_auto_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/dime/text/dime_number_method.h"
#include "kernel/dime/text/dime_regexp_method.h"
#include "kernel/dime/text/dime_words_method.h"
#include "kernel/dime/typed/dime_color_method.h"
#include "kernel/dime/typed/dime_color_tree.h"
#include "kernel/dime/typed/dime_cord.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/dime/typed/dime_double.h"
#include "kernel/dime/typed/dime_quadtree.h"
#include "kernel/dime/typed/dime_uuid_method.h"
#include "kernel/tera/bits/tera_count.h"
#include "kernel/tera/bits/tera_module.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_transition.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/street/tera_street_parser.h"
#include "kernel/tera/text/tera_geo_normalize.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "kernel/tera/text/tera_string_comp.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/seam/tie_method.h"
#include "support/seam/tie_transform.h"
#ifdef PL_WITH_SEAM_JAVA
#include "support/seam/java_engine/jie_method.h"
#include "support/seam/java_engine/jie_transform.h"
#endif
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/dime/strategy/dime_prune_strategy.h"
#include "kernel/dime/strategy/dime_support_strategy.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_uni_index.h"
#include "testing/auto_words.h"
#include "testing/base_fixture.h"
#include "testing/field_fixture.h"
#include "testing/persisted_sample.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/test_edit_method.h"
#include "testing/vector_reader.h"

namespace saved_formats {
namespace {

// Indexed by the mode number, so the order has to follow the constants kStream, kBuffer and
// kMapped of the header's mode list.
const char* const kModeNames[kModes] = {"stream", "buffer", "mapped"};

// A lookup after a load that finds the object contradicting itself.
struct Broken {
  // Broken is a type of its own so that the drivers can tell it from AceException: a lookup that
  // ends in AceException counts as an answer, while Broken becomes the outcome's fault. The text
  // is a pointer to a string literal, which outlives the throw.
  const char* what;
};

// Values from the input for the lookups after a load, so they vary with what is fuzzed.
struct Probe {
  // Takes the text from the last 48 bytes, leaving out NULs so that it works as a C string; an
  // input of 100 bytes gives the text from offset 52 on. An input of only NULs gives an empty
  // text.
  Probe(const uint8_t* data, size_t size) {
    size_t from = size > 48 ? size - 48 : 0;
    for (size_t i = from; i < size; ++i)
      if (data[i]) text += static_cast<char>(data[i]);
    for (size_t i = 0; i < 4; ++i) {
      uint32_t w = 0;
      for (size_t k = 0; k < 4; ++k) {
        // The words are read backwards from the end, and the remainder wraps round on short
        // inputs, so four words exist for one byte as well. For the two bytes 12 34 (hex) the
        // offsets run 1, 0, 1, 0 and the word is 34123412. An empty input leaves the words at 0.
        size_t at = (size ? size - 1 : 0) - (4 * i + k) % (size ? size : 1);
        if (size) w = (w << 8) | data[at];
      }
      words[i] = w;
    }
  }
  std::string text;
  uint32_t words[4] = {};
};

// Fixed queries beside the probe's: UTF-8 text with accents, a wildcard pattern, a malformed
// sequence (a lead byte followed by a parenthesis) and the empty string. The first literal is
// split because the letter e after the escape would otherwise be read as another hex digit.
const char* const kTexts[] = {("Stra\xC3\x9F"
                               "e caf\xC3\xA9"),
                              "[ab]c?d*", "x\xC3(y \xE4\xB8\x80", ""};

// The bytes `save` writes: measured first, then written into a buffer of that size.
template <class Save>
Bytes saved_by(Save&& save) {
  // The first pass only counts, the second writes, so `save` runs twice and must write the same
  // amount both times. The spare byte keeps the buffer non-empty when nothing is written; the
  // final resize cuts the result to the bytes really written.
  AceFile measure;
  measure.scan(nullptr);
  save(&measure);
  int64_t n = measure.get_position();
  Bytes out(static_cast<size_t>(n) + 1);
  AceFile file;
  file.init_write(out.data(), n + 1);
  save(&file);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// The counterpart of saved_by for stamped objects, which report their own size. A negative size or
// a failed collect gives empty bytes instead of an error, so a caller comparing contents sees a
// refused save as "nothing held".
Bytes saved_object(const AceWrap& object) {
  int64_t n = object.size();
  if (n < 0) return {};
  Bytes out(static_cast<size_t>(n) + 1);
  int64_t written = object.collect(out.data(), n + 1);
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

// The first fault found stays; later ones are dropped, since they are often consequences of the
// first. A negative mode stands for a check that does not belong to one way of loading and is
// labelled "any".
void set_fault(Outcome* out, int mode, const char* what) {
  if (out->fault.empty())
    out->fault = std::string(mode >= 0 ? kModeNames[mode] : "any") + ": " + what;
}

// The modes must agree on whether the bytes load and on what they hold then.
void check_agreement(Outcome* out, const Bytes* kept) {
  // The stream serves as the reference for the other two modes. Contents are compared only when
  // both loaded, because after a refusal the object's state is judged by the driver itself, not by
  // comparison between modes.
  for (int mode = kBuffer; mode < kModes; ++mode) {
    if (out->loaded[mode] != out->loaded[kStream])
      set_fault(
          out, mode,
          out->loaded[mode] ? "loads what the stream refuses" : "refuses what the stream loads");
    else if (out->loaded[mode] && kept[mode] != kept[kStream])
      set_fault(out, mode, "loads other contents than the stream");
  }
}

// Opens `file` on the input in `mode`; false when the mode cannot take it (nothing to map).
bool open_in(AceFile* file, int mode, const uint8_t* data, size_t size, const char* path) {
  switch (mode) {
    case kStream:
      return file->prep(path, nullptr) >= 0;
    case kBuffer:
      // A length of 0 means "up to the NUL": the empty input is a lone NUL.
      return file->init_read(size ? data : reinterpret_cast<const uint8_t*>(""),
                             static_cast<int64_t>(size)) >= 0;
    default:
      return file->map(path, nullptr, nullptr, 0, nullptr, nullptr) >= 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Blocks saved inside their owner's file: read straight from an AceFile in each mode.

template <class Row>
Bytes saved_block(const typename Row::Object* object) {
  // A row whose fresh object is null, such as the transform row, gets empty bytes here. That makes
  // "nothing loaded" comparable with the reference taken from a fresh object.
  if (!object) return {};
  return saved_by([&](AceFile* f) { Row::save(*object, f); });
}

// Runs one input through the three modes. In each, the row's object is filled, read over, queried
// with the probe and saved again; a failed read has to leave the bytes that a newly made object
// saves, and a successful one has to give the same bytes in each mode. AceException counts as a
// refusal while reading and as an answer while querying, but while saving it is a fault.
template <class Row>
Outcome load_block(const uint8_t* data, size_t size, const char* path) {
  QuietReporter quiet;
  Outcome out;
  Probe probe(data, size);
  const Bytes empty = saved_block<Row>(Row::fresh().get());
  // Values stand aligned relative to the data's start, so the buffer must be aligned as an
  // allocation is; exactly as long as the data, so that reads past its end are caught.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  // The copy is made once and shared by the modes; it must stay alive for the whole loop because a
  // block read from memory may point into it.
  if (size) std::memcpy(exact.get(), data, size);
  Bytes kept[kModes];
  for (int mode = 0; mode < kModes; ++mode) {
    auto object = Row::fresh();
    // Loads go into a filled object: a load replaces what was there, and a failed one leaves
    // the object as after construction.
    if constexpr (Row::kReplaces) Row::fill(*object);
    // Held by pointer so that it can be closed in the middle of the round. As it is declared after
    // the object, it would also be destroyed first at the end of the round, which is why the
    // object is released explicitly below.
    auto file = std::make_unique<AceFile>();
    bool ok = false;
    if (open_in(file.get(), mode, exact.get(), size, path)) {
      try {
        ok = Row::read(object, file.get()) >= 0;
      } catch (const AceException&) {
        ok = false;
      }
    }
    // After a failure nothing of the data may stay in use: close it before the lookups.
    if (!ok) file.reset();
    if (object) {
      try {
        Row::use(*object, probe);
      } catch (const AceException&) {
      } catch (const Broken& b) {
        set_fault(&out, mode, b.what);
      }
    }
    // Saving happens while the file is still open after a successful load, since the object may
    // refer to the file's bytes.
    try {
      kept[mode] = saved_block<Row>(object.get());
    } catch (const AceException&) {
      set_fault(&out, mode, "saving the loaded object throws");
    }
    // The comparison uses the bytes of a newly constructed object, not those of the filled one: a
    // failed read has to clear what the fill put in, so leftovers of either the old or the new
    // contents show up here.
    if (!ok && kept[mode] != empty) set_fault(&out, mode, "failed load keeps contents");
    out.loaded[mode] = ok;
    object.reset();  // before the mapping it may point into
  }
  check_agreement(&out, kept);
  return out;
}

// Defaults shared by the block rows. The drivers name the members through the derived row, so a
// row replaces one of them simply by declaring its own `fresh`, `read`, `save` or `kReplaces`,
// which hides the one here; nothing is virtual.
template <class T>
struct BlockRow {
  using Object = T;
  static constexpr bool kReplaces = true;
  static std::unique_ptr<T> fresh() { return std::make_unique<T>(); }
  // Reduces whatever non-negative number the object's read returns to 0, so the driver only has to
  // tell success from failure.
  static int read(std::unique_ptr<T>& object, AceFile* file) {
    return static_cast<int>(object->read(file) < 0 ? -1 : 0);
  }
  // Some rows save a state their save refuses on purpose; loading the bytes is the check.
  static void save(const T& object, AceFile* file) { (void)object.save(file); }
};

// Makes a sample by filling a fresh object and saving its block. The fill comes as a plain
// function pointer, so the lambdas passed in the rows cannot capture anything, and the row's
// `fresh` must not return null.
template <class Row>
Sample block_sample(const std::string& name, void (*fill)(typename Row::Object&)) {
  auto object = Row::fresh();
  fill(*object);
  return {name, saved_block<Row>(object.get())};
}

// Block index: the three forms by the keys they hold.
void fill_index(BlockIndex& index, const std::vector<uint32_t>& keys) {
  for (uint32_t k : keys) EXPECT_SETUP((index.in_order_count(k)));
  EXPECT_SETUP((index.prepare()));
  for (uint32_t k : keys) EXPECT_SETUP((index.in_order_insert(k)));
  index.finish();
}
// Four stretches of neighbouring keys with gaps between and inside them (7 to 9, 102 to 104),
// which favours storage by runs.
void fill_runs(BlockIndex& index) {
  fill_index(index, {5, 6, 7, 9, 100, 101, 102, 104, 500, 501, 502, 503, 504});
}
// Five keys far apart, the last close to the top of the 32-bit range, so neither runs nor direct
// addressing pay off.
void fill_list(BlockIndex& index) {
  fill_index(index, {3, 1000, 50000, 1u << 20, 0xFFFFFFF0u});
}
// Keys without a gap from 0 on, where a key can serve as its own position.
void fill_direct(BlockIndex& index) {
  fill_index(index, {0, 1, 2, 3, 4, 5, 6, 7});
}

// Asks at both ends and just past them, plus two keys from the input. For a last key of FFFFFFFF
// (hex) the next one wraps to 0, and for an empty index the position size - 1 is -1, so the
// lookups meet positions outside the index as well.
void use_index(const BlockIndex& index, const Probe& probe) {
  const uint32_t keys[] = {
      0, 1, index.last_key, index.last_key + 1, probe.words[0], probe.words[1]};
  for (uint32_t key : keys) {
    (void)index.get_key(key);
    (void)index.get_pos(key, true);
    (void)index.get_pos(key, false);
  }
  for (int position : {0, index.size() / 2, index.size() - 1, index.size()})
    (void)index.get_orig(position);
}

struct BlockIndexRow : BlockRow<BlockIndex> {
  static void fill(BlockIndex& index) { fill_runs(index); }
  static void use(const BlockIndex& index, const Probe& probe) { use_index(index, probe); }
  static std::vector<Sample> samples() {
    return {block_sample<BlockIndexRow>("runs", fill_runs),
            block_sample<BlockIndexRow>("list", fill_list),
            block_sample<BlockIndexRow>("direct", fill_direct)};
  }
};

// Reuses the block index helpers with code points as keys: single ones, a run of three and one
// above the 16-bit range.
struct UniIndexRow : BlockRow<TeraUniIndex> {
  static void fill(TeraUniIndex& index) {
    fill_index(index, {0xDF, 0xE9, 0xFC, 0x100, 0x101, 0x102, 0x4E00, 0x20000});
  }
  static void use(const TeraUniIndex& index, const Probe& probe) { use_index(index, probe); }
  static std::vector<Sample> samples() { return {block_sample<UniIndexRow>("codes", fill)}; }
};

// Packed numbers of a fixed width. The samples cover width 11, where values cross byte borders,
// and width 16, where they fill whole bytes.
struct BitsRow : BlockRow<AceBits> {
  static void fill_width(AceBits& bits, int width) {
    EXPECT_SETUP((bits.prepare(width, 100)));
    // Writes the multiples of 7. The largest, 99 * 7 = 693, fits in 11 bits (at most 2047), so the
    // mask changes none of them and serves to keep the range if the width is altered.
    for (int64_t i = 0; i < 100; ++i)
      EXPECT_SETUP((bits.set(i, static_cast<uint64_t>(i * 7) & bits.mask)));
  }
  static void fill(AceBits& bits) { fill_width(bits, 11); }
  static void fill16(AceBits& bits) { fill_width(bits, 16); }
  static void use(const AceBits& bits, const Probe& probe) {
    // An empty array has no element 0 and no last element, so the queries below need this test
    // first.
    if (bits.count <= 0) return;
    for (int64_t i : {int64_t{0}, bits.count / 2, bits.count - 1}) {
      bits.get(i);
      bits.get_signed(i);
    }
    // The value searched for is masked to the array's width, as a wider one could not be stored in
    // it. The three modes are asked although the loaded values need not be sorted; the search has
    // to end either way.
    for (int mode : {-1, 0, 1}) (void)bits.search(probe.words[0] & bits.mask, mode);
  }
  static std::vector<Sample> samples() {
    return {block_sample<BitsRow>("width11", fill), block_sample<BitsRow>("width16", fill16)};
  }
};

struct FlagsRow : BlockRow<AceFlags> {
  // Sets every third of 200 flags, so 0 and 198 are set and the last one, 199, is clear.
  static void fill(AceFlags& flags) {
    EXPECT_SETUP((flags.init(200)));
    for (int64_t i = 0; i < 200; i += 3) flags.set(i);
  }
  static void use(const AceFlags& flags, const Probe&) {
    // As with the bit array, a count of 0 leaves no first or last flag to test.
    if (flags.count <= 0) return;
    flags.test(0);
    flags.test(flags.count - 1);
  }
  static std::vector<Sample> samples() { return {block_sample<FlagsRow>("flags", fill)}; }
};

struct HuffmanRow : BlockRow<HuffmanTree> {
  // Counts 1, 1, 2, 3, 5, ...: a chain deeper than one table, so sub-tables are linked.
  static void fill_deep(HuffmanTree& tree) {
    HuffmanStat stat;
    // Fibonacci counts give the most lopsided Huffman tree: at each merge the running total joins
    // the next count. With 14 symbols the counts end at 377 and the longest code reaches 13 bits.
    long long a = 1, b = 1;
    for (int i = 0; i < 14; ++i) {
      stat.insert(100 + i, a);
      long long c = a + b;
      a = b;
      b = c;
    }
    EXPECT_SETUP((tree.make(&stat)));
  }
  // Eight letters from a to h with falling counts, giving a shallow tree with codes of different
  // lengths.
  static void fill(HuffmanTree& tree) {
    HuffmanStat stat;
    const int counts[] = {40, 30, 20, 10, 5, 5, 2, 1};
    for (int i = 0; i < 8; ++i) stat.insert('a' + i, counts[i]);
    EXPECT_SETUP((tree.make(&stat)));
  }
  static void use(HuffmanTree& tree, const Probe& probe) {
    // Sixteen codes are decoded from the probe's text, at most 48 bytes, so a damaged tree is
    // walked with bits taken from the input itself. The callback only returns 0; the walk over the
    // nodes is what matters.
    BitSource source;
    source.open(probe.text.data(), static_cast<int64_t>(probe.text.size()));
    for (int i = 0; i < 16; ++i) source.get(&tree);
    int codes = tree.action([](unsigned int, unsigned int, int, void*) { return 0; }, nullptr);
    (void)codes;
    tree.write(AceReporter::null());
    // The sorted symbol list is used only after `prepare` succeeded. A loaded tree it refuses is
    // left at that, without counting as a fault.
    if (tree.prepare() < 0) return;
    unsigned int code = 0;
    for (int i = 0; i < tree.num_codes; ++i) (void)tree.search(tree.sorted[i], &code);
    (void)tree.length(probe.words[0]);
  }
  static std::vector<Sample> samples() {
    return {block_sample<HuffmanRow>("small", fill), block_sample<HuffmanRow>("deep", fill_deep)};
  }
};

struct StringCompRow : BlockRow<StringComp> {
  static void fill(StringComp& comp) {
    // The statistics include the empty string, a null and a non-ASCII word, so the length model
    // and the token model see their border cases before the model is built from them.
    StringStats stats(StringComp::kMaxContexts);
    for (const char* s : {"alpha", "beta", "gamma", "delta", "alphabet", "", "\xC3\xA9t\xC3\xA9"})
      stats.insert(s);
    stats.insert(nullptr);
    EXPECT_SETUP(comp.make(&stats.lengthStat, stats.numContexts, stats.tokenStat, nullptr));
  }
  // Decodes a few strings from the input's bits and codes each back: a model read from a file
  // must give back what it decoded.
  static void use(StringComp& comp, const Probe& probe) {
    comp.print(AceReporter::null());
    // A model without a length tree cannot give the length of a string, so there is nothing to
    // decode.
    if (!comp.lengthTree) return;
    BitSource source;
    source.open(probe.text.data(), static_cast<int64_t>(probe.text.size()));
    AceAttach arena;
    for (int i = 0; i < 4; ++i) {
      // The length is read from a copy of the bit source, so the position in `source` does not
      // move and the decoding that follows starts at the same length code. `source` itself
      // advances from string to string.
      BitSource ahead = source;
      int length = comp.length(&ahead);
      // Stops on a negative length or one above 4096: a damaged model can claim lengths that the
      // 48 bytes of probe text could not reasonably fill.
      if (length < 0 || length > 4096) break;
      char* text = nullptr;
      if (comp.decode(&source, &text, &arena) < 0 || !text) break;
      // Leaves 8 bytes for each character and 64 more. A string of 10 characters gets 144 bytes,
      // which allows codes of up to 64 bits per character.
      std::vector<char> coded(static_cast<size_t>(length) * 8 + 64);
      // A decoded string that cannot be coded again is passed over; the fault is one that codes
      // and then comes back different.
      if (comp.code(text, length, coded.data()) < 0) continue;
      char* back = comp.decode(coded.data(), nullptr, &arena);
      if (!back || std::memcmp(back, text, static_cast<size_t>(length)) != 0)
        throw Broken{"a decoded string codes to another string"};
    }
  }
  static std::vector<Sample> samples() { return {block_sample<StringCompRow>("model", fill)}; }
};

// Bit module: plain, coded (escaped words included) and empty. Decoding what a file holds
// must stay inside its stream and escaped words.
struct ModuleRow : BlockRow<TeraModule> {
  // Five words in which each byte has one bit set, moved up by one place from word to word: 01 in
  // the first, 10 (hex) in the last.
  static void fill(TeraModule& module) {
    module.init(5);
    for (int i = 0; i < 5; ++i) module.words()[i] = 0x0101010101010101ull << i;
  }
  // The stored form of halves coded with codebook `type`, written as a reader of this system's
  // modules expects it.
  static Bytes coded(const std::vector<uint32_t>& halves, int type) {
    // The bit stream's `put` wants a non-const tree, though the codebooks are shared, hence the
    // cast. The stream gets 8 bytes for each half and 16 in reserve.
    auto* tree = const_cast<HuffmanTree*>(TeraModule::comp_tree(type));
    std::vector<uint8_t> stream(halves.size() * 8 + 16);
    std::vector<uint32_t> escapes;
    BitStream bits;
    bits.current = bits.start = stream.data();
    for (uint32_t w : halves) {
      // A half that has no code is written as the escape code with its value kept aside. A half
      // equal to the escape value has to take the same path although it has a code, because a
      // reader meeting that code would fetch the next value from the escape list.
      if (w != TeraModule::kEscape && bits.put(tree, w) >= 0) continue;
      EXPECT_SETUP((bits.put(tree, TeraModule::kEscape)));
      escapes.push_back(w);
    }
    int length = bits.end();
    // The header holds the stream's length, the number of escapes, a 0 and the codebook, in that
    // order; the stream and then the escaped values follow. The escape list is left out when it is
    // empty.
    return saved_by([&](AceFile* f) {
      f->put_int(length);
      f->put_int(static_cast<int>(escapes.size()));
      f->put_int(0);
      f->put_int(type);
      f->write(length, stream.data(), 8);
      if (!escapes.empty()) f->write(static_cast<int64_t>(escapes.size()) * 4, escapes.data(), 8);
    });
  }
  static void use(TeraModule& module, const Probe& probe) {
    AceAttach arena;
    unsigned int halves[64];
    // The room is 64 halves, and a count above that would mean the decoder wrote past the array.
    // This has to hold whatever length the block claims for itself.
    int decoded = module.decompress(halves, 64);
    if (decoded < 0 || decoded > 64) throw Broken{"decodes more words than asked"};
    for (int first : {0, 1, static_cast<int>(probe.words[0] % 64)})
      (void)module.get(8, first, &arena);
    // Choosing a coding needs the plain words, which a module loaded in coded form may not have.
    if (module.has_words()) module.comp_type(static_cast<int>(probe.words[1] % 64));
    module.comp_desc();
  }
  // The two coded samples use different codebooks: one mixes small values with ones that use the
  // top bits, the other is mostly zeros.
  static std::vector<Sample> samples() {
    return {block_sample<ModuleRow>("plain", fill),
            {"coded", coded({0, 1, 0x80000000u, 0xFFFFFFFFu, 3, 0x12345678u, 0, 7}, 1)},
            {"sparse", coded({0, 0, 0x10u, 0, 0xABCDEF01u, 0x300u}, 0)},
            block_sample<ModuleRow>("empty", [](TeraModule&) {})};
  }
};

// Bit-counting flag index: with fill classes, without them (some values hold no array) and
// empty. Every array a query returns, and every entry a lookup lists, stays below NUM_ENTRY.
struct CountRow : BlockRow<TeraCount> {
  // Entry e of class k holds the k values (e + 4 j) % 12; every 13th entry is disabled.
  static void fill_classes(TeraCount& count) {
    // The number of values an entry takes comes from the class the structure assigned to it. Entry
    // 14 with three values gets 2, 6 and 10; the steps of 4 stay distinct modulo 12, so an entry
    // does not get a value twice. Flags are set before the array check at the end, which would
    // otherwise see an unfinished structure.
    for (int e = 0; e < count.NUM_ENTRY; ++e) {
      const int k = count.num_groups(e);
      int values[3];
      for (int j = 0; j < k && j < 3; ++j) values[j] = (e + 4 * j) % 12;
      count.set_flags_horizontal(e, k, values);
      if (e % 13 == 0) count.disable(e);
    }
    EXPECT_SETUP(count.check_array(11));
  }
  // Sizes are fixed at construction, so a filled structure is a loaded sample (of static
  // storage, which outlives what points into it).
  static void fill(TeraCount& count) {
    // The first sample is the one with classes. The object passed in takes its sizes from the
    // block, so a default-constructed one can be filled this way.
    static const Bytes sample = samples().front().bytes;
    AceFile file;
    (void)file.init_read(sample.data(), static_cast<int64_t>(sample.size()));
    EXPECT_SETUP(count.read(&file));
  }
  // Seventy entries need two words, the second with 6 used bits. Value 0 marks the even entries:
  // 15 (hex) in the second word is 64, 66 and 68. Value 2 marks the first 16 entries. The other
  // values get no array, which is the case this sample is for.
  static void fill_plain(TeraCount& count) {
    const uint64_t even[2] = {0x5555555555555555ull, 0x15ull};
    const uint64_t low[2] = {0xFFFFull, 0};
    EXPECT_SETUP(count.set_flags_vertical(0, even));
    EXPECT_SETUP(count.set_flags_vertical(2, low));
    count.enable_all();
  }
  static void use(const TeraCount& count, const Probe& probe) {
    count.print(AceReporter::null());
    count.get_density();
    // A block may claim many entries or values without holding an array; the queries work
    // by the claim, so they run on sizes a sample could have.
    if (count.NUM_WORDS > 1 << 12 || count.NUM_VALUES > 1 << 12) return;
    const int entries = count.NUM_ENTRY;
    const int values = count.NUM_VALUES;
    // Looks for set bits behind the last entry. With 70 entries the remainder is 6, so the second
    // word shifted right by 6 has to be 0. With a multiple of 64 the last word has no spare bits,
    // and a null array has nothing to check.
    auto past_last = [&](const uint64_t* a) {
      return a && (entries & 63) && (a[count.NUM_WORDS - 1] >> (entries & 63)) != 0;
    };
    AceAttach arena;
    const int pv = values > 0 ? static_cast<int>(probe.words[0] % values) : 0;
    // Codes for the queries: plain values, complemented ones, a repeat of the probe's value and
    // numbers at or past the last value. The remainder is taken by values + 1, which keeps it
    // defined for 0 values and lets the result hit one past the end.
    const int codes[] = {0, ~1, pv, ~pv, values, static_cast<int>(probe.words[1] % (values + 1u))};
    const int groups[] = {1, 1, 2, 2, 3, 3};
    const int n = 6;
    // Queries use the first k codes, so the code count runs from a single one up to the full list,
    // and each step adds one kind of code to those already tested.
    for (int k = 1; k <= n; ++k) {
      if (past_last(count.get_exact(k, codes, &arena)))
        throw Broken{"an exact query marks entries past the last"};
      // One code gives the stored array itself: the read must have checked it.
      if (past_last(count.get_group(k, codes, &arena)))
        throw Broken{"a group query marks entries past the last"};
    }
    const long long number = probe.words[2] % 16;
    for (int negate : {0, 1})
      if (past_last(count.get_numeric_exact(number, pv, 3, negate, &arena)))
        throw Broken{"a label query marks entries past the last"};
    if (past_last(count.get_numeric_geq(number, pv, 3, &arena)) ||
        past_last(count.get_numeric_smaller(number, pv, 3, &arena)))
      throw Broken{"a label query marks entries past the last"};
    // At most 64 values are listed to keep one input cheap. Each listed entry number is checked
    // against the count, since callers would use it as an index.
    for (int v = 0; v < values && v < 64; ++v) {
      int* list = nullptr;
      const int m = count.get_all_combis(v, &list, &arena);
      for (int i = 0; i < m; ++i)
        if (list[i] < 0 || list[i] >= entries) throw Broken{"a value lists an entry past the last"};
    }
    AceBulk bulk(0);
    const int last = entries > 0 ? entries - 1 : 0;
    // Entries asked about: the first, the middle, the last, one past the last and one from the
    // input. An entry count of 0 makes the first four the same number 0, which is then already
    // past the end.
    for (int e :
         {0, entries / 2, last, entries, static_cast<int>(probe.words[3] % (entries + 1u))}) {
      int out[16];
      count.get_flags(e, 16, out, 0);
      count.get_numeric_flag(e, pv, 3);
      count.num_groups(e);
      count.enabled(e);
      count.fold(e, n, codes, nullptr, &bulk);
      count.reeval(e, n, codes, groups);
    }
    // Collects the arrays of the first eight values and the probe's value again, so the matcher
    // also meets the same array twice. Values without an array are passed along as the accessor
    // gives them.
    std::vector<const uint64_t*> arrays;
    for (int v = 0; v < values && v < 8; ++v) arrays.push_back(count.value_array(v));
    arrays.push_back(count.value_array(pv));
    for (int model : {TeraEval::QUERY, TeraEval::MAXIMUM}) {
      TeraResult result(nullptr, 0, 100, 255, nullptr);
      (void)count.match(&result, static_cast<int>(arrays.size()), arrays.data(), model);
      // Walks through the candidates of each group and compares the ids as unsigned numbers, so a
      // negative id turned unsigned would fail the test as well.
      for (const TeraCandGroup& g : result.group_list())
        for (const TeraCand& cand : g) {
          const uint32_t* ids = nullptr;
          const int m = cand.get(&ids);
          for (int i = 0; i < m; ++i)
            if (ids[i] >= static_cast<uint32_t>(entries))
              throw Broken{"a count query lists an entry past the last"};
        }
    }
  }
  static std::vector<Sample> samples() {
    // The class sizes add up to the 100 entries of the first structure: 10 + 30 + 40 + 20. The
    // plain one is built without class sizes and the empty one without any sizes.
    int classes[] = {10, 30, 40, 20};  // entries holding 0, 1, 2 and 3 values
    TeraCount::Histo histo{3, classes, 0};
    TeraCount with_classes(100, 12, &histo);
    fill_classes(with_classes);
    TeraCount plain(70, 5, nullptr);
    fill_plain(plain);
    TeraCount empty;
    return {{"classes", saved_block<CountRow>(&with_classes)},
            {"plain", saved_block<CountRow>(&plain)},
            {"empty", saved_block<CountRow>(&empty)}};
  }
};

using BigTree = AceBigTree<unsigned long long>;

// As loads add to the tree, the driver must not fill it first: otherwise the saved bytes would mix
// the fill's keys with the file's, and a failed load would not compare equal to an empty tree.
struct BigTreeRow : BlockRow<BigTree> {
  // `read` adds to what the tree holds.
  static constexpr bool kReplaces = false;
  static void fill(BigTree& tree) {
    const char* keys[] = {"apple", "banana", "cherry", "", "date", "\xC3\xA9lan"};
    unsigned long long v = 1;
    // `insert` gives the address of the key's value, which is written through at once. The factor
    // makes the stored numbers larger than one byte and distinct.
    for (const char* k : keys) *tree.insert(k) = v++ * 1000003;
  }
  static int read(std::unique_ptr<BigTree>& tree, AceFile* file) { return tree->read(file); }
  // One search takes the text from the input and one takes a key of the sample; the walk then
  // touches each stored value.
  static void use(BigTree& tree, const Probe& probe) {
    (void)tree.search(probe.text.c_str());
    (void)tree.search("apple");
    tree.size();
    tree.action([](const char*, unsigned long long* v) { return static_cast<long long>(*v & 1); });
  }
  static std::vector<Sample> samples() { return {block_sample<BigTreeRow>("tree", fill)}; }
};

struct AutoIndexRow {
  using Object = TeraAuto;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  // Lines (string, id) for a build.
  class Lines : public TeraReader {
   public:
    // Gives one of six words per call with ids 10 to 15, returning 1 for a line and 0 at the end.
    // `rewind` starts again, so a build may pass over the lines more than once.
    int get_line(const char** string, uint32_t* id, long long* position) override {
      static const char* const words[] = {"main", "mainz", "man", "street", "strete", "robert"};
      if (at_ >= 6) return 0;
      *string = words[at_];
      *id = static_cast<uint32_t>(10 + at_);
      *position = at_++;
      return 1;
    }
    int rewind() override {
      at_ = 0;
      return 0;
    }

   private:
    int at_ = 0;
  };
  static void fill(TeraAuto& index) {
    // The phonetic transform is handed over before the build, so that the build can add the
    // phonetic part; the options ask for both directions and the reverse map. This fills the
    // optional tables that `use` looks into.
    PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
    index.init(nullptr, &soundex);
    Lines lines;
    EXPECT_SETUP(index.make(&lines, nullptr, 70, TeraAuto::BIDIRECT | TeraAuto::REVERSE, nullptr,
                            nullptr, nullptr));
  }
  static void use(const TeraAuto& index, const Probe& probe) {
    AceAttach arena;
    for (const char* text : {probe.text.c_str(), "main", kTexts[0]}) {
      int count = 0;
      const uint32_t* ids = nullptr;
      int path = index.get_infos(text, &count, &ids);
      // Adding up the ids reads each element of the returned list, which shows a count larger than
      // the stored list to a memory checker. The total itself has no meaning.
      uint64_t sum = 0;
      for (int i = 0; i < count; ++i) sum += ids[i];
      (void)sum;
      index.get_entry(path, &arena);
    }
    for (uint32_t id : {0u, 10u, 15u, probe.words[0]}) {
      (void)index.get_string(id, &arena);
      index.get_sort_key(id);
    }
    // The reverse map has one value for each path of the backward automaton, and each is tried as
    // a path of the index. Both parts are optional, so a loaded index may have one without the
    // other.
    const TeraAutoData* back = index.back_data();
    if (back && index.reverse_map())
      for (int p = 0; p < back->get_num_paths(); ++p)
        index.get_entry(static_cast<int>(index.reverse_map()[p]), &arena);
    // Each phonetic path leads through its hit list to path numbers of the main automaton;
    // following them shows lists that point outside it.
    const TeraAutoData* phone = index.phone_data();
    if (phone && index.phone_hit_lists())
      for (int p = 0; p < phone->get_num_paths(); ++p) {
        const uint32_t* ids = nullptr;
        int n = index.phone_hit_lists()->get_array(static_cast<uint32_t>(p), &ids);
        for (int i = 0; i < n; ++i) index.get_entry(static_cast<int>(ids[i]), &arena);
      }
    index.get_capacity();
  }
};

struct AutoDataRow : BlockRow<TeraAutoData> {
  // Builds the automaton from twelve words that share prefixes (main, mainz, man) or stand alone
  // (xyzzy). The counter limit has to be set on the object before `make`, since it shapes the
  // layout that the build chooses. The four fills differ only in compression and this limit.
  static void fill_with(TeraAutoData& data, bool compress, uint32_t counter_limit) {
    TeraAutoData::Tree tree;
    AceBulk bulk(10000);
    uint32_t id = 1;
    for (const char* w : {"main", "mainz", "man", "street", "strasse", "stream", "a", "ab", "abc",
                          "abd", "xyzzy", "\xC3\xA9t\xC3\xA9"})
      EXPECT_SETUP((bulk.inc(tree.insert(w), id++)));
    data.force_counter_limit = counter_limit;
    EXPECT_SETUP(data.make(&tree, nullptr, auto_test::make_options(70, false, false, compress, 0),
                           nullptr, nullptr));
  }
  static void fill(TeraAutoData& data) { fill_with(data, true, 0); }
  static void fill_plain(TeraAutoData& data) { fill_with(data, false, 0); }
  static void fill_extra(TeraAutoData& data) { fill_with(data, true, 2); }
  static void fill_per_slot(TeraAutoData& data) {
    fill_with(data, false, TeraAutoData::kCounterTop);
  }
  // Every path must rank back to itself; the lookups run on what the file says.
  static void use(const TeraAutoData& data, const Probe& probe) {
    AceAttach arena;
    // A text has to rank at a path number from 0 to the count - 1 whether or not it is stored.
    // With no paths at all, only a negative rank is a fault.
    for (const char* text : {probe.text.c_str(), "main", "abd", "str", kTexts[0]}) {
      int path = data.get_path_index(text);
      if (path < 0 || (data.get_num_paths() > 0 && path >= data.get_num_paths()))
        throw Broken{"a text ranks outside the paths"};
      (void)data.get_entry(path, &arena);
    }
    int listed = 0;
    // Checks both directions: the tokens must lead to the path and the path must give back the
    // same tokens. Returning 0 from the callback ends the walk, which limits it to 2000 paths
    // because damaged links can make the listing very long.
    data.for_each([&](const unsigned char* tokens, int path) {
      if (++listed > 2000) return 0;
      std::string back;
      if (data.get_token_path_index(tokens) != path || !data.get_entry_tokens(path, &back) ||
          back != reinterpret_cast<const char*>(tokens))
        throw Broken{"a path does not rank back to itself"};
      return 1;
    });
    // Reads the lines back through the reader interface, with the same limit of 2000.
    AutoReader reader(&data, nullptr);
    const char* s;
    uint32_t info;
    long long position;
    for (int i = 0; i < 2000 && reader.get_line(&s, &info, &position) == 1; ++i) {
    }
    data.print(AceReporter::null());
  }
  static std::vector<Sample> samples() {
    return {block_sample<AutoDataRow>("compressed", fill),
            block_sample<AutoDataRow>("plain", fill_plain),
            block_sample<AutoDataRow>("extra", fill_extra),
            block_sample<AutoDataRow>("per-slot", fill_per_slot)};
  }
};

// A transform's class is known only after its tag is read, so there is no object to start from:
// `fresh` gives null and `read` creates the transform. With `kReplaces` off the driver does not
// call a fill, which this row does not have.
struct TransformRow {
  using Object = TeraTransform;
  static constexpr bool kReplaces = false;
  static std::unique_ptr<TeraTransform> fresh() { return nullptr; }
  static int read(std::unique_ptr<TeraTransform>& transform, AceFile* file) {
    transform.reset(TeraTransform::magic_read(file));
    return transform ? 0 : -1;
  }
  static void save(const TeraTransform& transform, AceFile* file) {
    EXPECT_SETUP(transform.magic_save(file));
  }
  static void use(const TeraTransform& transform, const Probe& probe) {
    AceAttach arena;
    // The copy has to code the texts as well, because a copy of a loaded transform may share or
    // duplicate what the block described. The query runs on accented and on malformed text.
    std::unique_ptr<TeraTransform> copy(transform.copy());
    for (const char* text : {probe.text.c_str(), kTexts[0], kTexts[2]}) {
      transform.code(text, &arena);
      char** results = nullptr;
      transform.code(text, &results, &arena);
      transform.eval(text);
      if (copy) copy->code(text, &arena);
    }
    transform.needs_map();
    transform.is_parallelizable();
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out;
    // One chain per kind of transform. The name becomes the sample's name, and the chain is what
    // the factory parses; "chain" nests three transforms to cover transforms that hold others.
    const struct {
      const char* name;
      const char* chain;
    } kinds[] = {{"standard", "TRIM_ALL"},
                 {"latin", "ANY_TO_LATIN"},
                 {"chain", "TRIM_LEFT<TRIM_RIGHT<ANY_TO_LATIN"},
                 {"translit", "MANDARIN"},
                 {"pinyin", "PINYIN"},
                 {"phonetic", "KOELNER"},
                 {"stem", "STEM_DE"}};
    for (const auto& k : kinds) {
      std::unique_ptr<TeraTransform> t(TeraTransform::factory(k.chain));
      // A kind the factory no longer makes would silently lose its seed.
      if (!t) throw AceException("no transform for a sample", "%s", k.chain);
      out.push_back({k.name, saved_block<TransformRow>(t.get())});
    }
    // The coordinate normaliser ("GDNRM") no chain can name: made directly, saved as its bare
    // tag (the seed "T-geo").
    GeoNormalize geo;
    out.push_back({"geo", saved_block<TransformRow>(&geo)});
    // A Tcl transform is saved as its descriptor: made here without an interpreter.
    TieTransform tcl("string toupper");
    out.push_back({"tcl", saved_block<TransformRow>(&tcl)});
#ifdef PL_WITH_SEAM_JAVA
    // A Java transform likewise, made without a VM: it waits, uninitialised.
    JieTransform java("tag  extra");
    out.push_back({"java", saved_block<TransformRow>(&java)});
#endif
    return out;
  }
};

// Interval list: a lookup never names a group past the last boundary, and a list groups itself.
struct IntervalRow : BlockRow<DastInterval> {
  // The `force` flag is passed on to `add`; the sample with the repeated boundary 5 uses it, while
  // the strictly ascending lists do without.
  static void fill_bounds(DastInterval& list, const std::vector<uint32_t>& bounds, bool force) {
    for (uint32_t b : bounds) EXPECT_SETUP(list.add(b, force));
  }
  static void fill(DastInterval& list) { fill_bounds(list, {0, 3, 4, 9, 100, 70000}, false); }
  static void use(const DastInterval& list, const Probe& probe) {
    const uint32_t n = list.count();
    const uint32_t last = list.get_num_records();
    // Gives an id from 0 to the last record. The sum is made in 64 bits, since in 32 bits a last
    // record of FFFFFFFF (hex) would wrap to 0 and the remainder would divide by 0.
    const uint32_t within = static_cast<uint32_t>(probe.words[1] % (uint64_t{last} + 1));
    for (uint32_t id : {0u, 1u, last, last + 1, probe.words[0], within}) {
      // -1 is the answer for an id in no group; other results have to be below the number of
      // boundaries, as callers use them as an index.
      const int group = list.get_entry(id);
      if (group < -1 || (group >= 0 && static_cast<uint32_t>(group) >= n))
        throw Broken{"a lookup names a group past the last boundary"};
      (void)list.get_range_end(id);
      (void)list.get_record(id);
      (void)list.get_range(id);
    }
    // Grouping a list by itself puts each boundary on a boundary, so it has to work for a list
    // that has any. An empty list is left out of the test.
    if (n && !list.can_abstract(&list)) throw Broken{"a list does not group itself"};
    QuietReporter quiet;
    EXPECT_SETUP(list.make_abstract(&list));
    list.print(AceReporter::null());
  }
  static std::vector<Sample> samples() {
    return {block_sample<IntervalRow>("runs", fill),
            block_sample<IntervalRow>("repeats",
                                      [](DastInterval& l) {
                                        fill_bounds(l, {0, 5, 5, 9}, true);
                                      }),
            block_sample<IntervalRow>("empty", [](DastInterval&) {})};
  }
};

// Quad tree: towns, a shared cell, a tree of level 0 and the empty tree. A search of a loaded
// tree names only leaves it holds, each once, and ends.
struct QuadTreeRow : BlockRow<DimeQuadTree> {
  static void fill_indexes(DimeQuadTree& tree, std::vector<DimeCord> points) {
    // Takes the highest level any of the points needs, so that the indexes of all points are
    // computed on the same grid; indexes of different levels could not be compared. They are
    // sorted before the build.
    int level = 0;
    for (const DimeCord& p : points) level = std::max(level, p.min_level());
    std::vector<int64_t> indexes;
    for (const DimeCord& p : points) indexes.push_back(p.get_index(level));
    std::sort(indexes.begin(), indexes.end());
    EXPECT_SETUP(tree.make(indexes.data(), static_cast<int>(indexes.size())));
  }
  static void fill(DimeQuadTree& tree) {
    fill_indexes(tree,
                 {{3, 4}, {4, 4}, {5, 7}, {120, 90}, {121, 92}, {118, 95}, {60, 1}, {0, 200}});
  }
  static void use(const DimeQuadTree& tree, const Probe& probe) {
    for (int k = 0; k < 3; ++k) {
      // Splits one probe word into two 16-bit coordinates, so x and y lie between 0 and 65535. The
      // box grows with k: 0 by 0, then 7 by 1, then 14 by 2.
      const auto x = static_cast<int32_t>(probe.words[k] & 0xFFFF);
      const auto y = static_cast<int32_t>(probe.words[k] >> 16);
      TeraResult result("q", 0, 1000000, 255, nullptr);
      tree.find(&result, DimeBox(x, y, x + k * 7, y + k), DimeCord::half_dist_sigma(1 << k), k,
                {0, 0}, {1, 1});
      // A search must name existing leaves only, and a leaf once. The set notices a repeat through
      // the result of `insert`; a repeat would show a damaged tree in which two branches lead to
      // the same leaf.
      std::set<int> seen;
      for (TeraCandGroup* g = result.groups; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next)
          if (c->num < 0 || c->num >= tree.num_leaves || !seen.insert(c->num).second)
            throw Broken{"a search names a leaf the tree does not hold, or one twice"};
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<QuadTreeRow>("towns", fill),
            block_sample<QuadTreeRow>("shared-cell",
                                      [](DimeQuadTree& t) {
                                        fill_indexes(t, {{9, 2}, {9, 2}, {1, 1}});
                                      }),
            block_sample<QuadTreeRow>("level0",
                                      [](DimeQuadTree& t) {
                                        fill_indexes(t, {{0, 0}, {0, 0}});
                                      }),
            block_sample<QuadTreeRow>("empty", [](DimeQuadTree&) {})};
  }
};

// String storage of a base field, every kind; the method form reads back over one method. An id
// below the count shows a string in the numeric form.
struct StringStorageRow : BlockRow<DastStringStorage> {
  // The storage's method form refers to a method that lives outside it, so one method is built on
  // first use and kept until the process ends. Deleting it would leave loaded storages pointing at
  // nothing.
  static TestEditMethod* method() {
    static TestEditMethod* words = [] {
      auto* m = new TestEditMethod();
      edit_test::VectorReader reader({{"alpha", 1}, {"beta", 2}, {"gamma", 3}});
      m->make(&reader, DastDetectorInterface::kKeepStrings, AceReporter::null(), "words");
      return m;
    }();
    return words;
  }
  static int read(std::unique_ptr<DastStringStorage>& storage, AceFile* file) {
    return storage->read(file, method());
  }
  static void fill_indexed(DastStringStorage& storage) {
    // The strings go into an index that is then sorted by bytes, as the storage takes over the
    // finished index. The accented word tests values above the ASCII range.
    const char* strings[] = {"", "apple", "banana", "\xC3\xA9t\xC3\xA9"};
    auto index = std::make_unique<TeraIndex>();
    EXPECT_SETUP(index->make(4, strings, 0, 0, AceReporter::null()));
    EXPECT_SETUP(index->resort("ascii"));
    DastStringStorage made(std::move(index));
    storage = std::move(made);
  }
  static void fill_numeric(DastStringStorage& storage) {
    // Four ids from 0 to 3, the last with the largest value, 70000, which is also the number the
    // storage is created with. It does not fit in 16 bits.
    auto made = DastStringStorage::create_numeric_storage(70000, 3);
    const char* values[] = {"0", "12", "300", "70000"};
    for (uint32_t id = 0; id < 4; ++id) EXPECT_SETUP(made->add_entry(id, values[id]));
    storage = std::move(*made);
  }
  static void fill_method(DastStringStorage& storage) {
    DastStringStorage made(method(), 4);
    storage = std::move(made);
  }
  static void fill(DastStringStorage& storage) { fill_indexed(storage); }
  static void use(const DastStringStorage& storage, const Probe& probe) {
    AceAttach arena;
    const uint32_t n = static_cast<uint32_t>(storage.count());
    // Ids at the start, middle and end, one past the end and one from the input. An empty storage
    // makes the last id 0 instead of the wrapped -1.
    for (uint32_t id : {0u, 1u, n / 2, n ? n - 1 : 0, n, probe.words[0]}) {
      const char* text = storage.get_string(id, &arena);
      // Only the numeric form is held to showing a text for each id below the count. In the other
      // kinds a null can be an answer, and it is passed on to `compare` on purpose.
      if (storage.kind() == DastStringStorage::NUMERIC && id < n && !text)
        throw Broken{"a numeric id below the count shows nothing"};
      storage.get_string_copy(id, &arena);
      (void)storage.get_count_weight(id);
      storage.compare(text, probe.text.c_str());
    }
    for (const char* text : {probe.text.c_str(), "apple", "300", kTexts[0]})
      for (int mode : {0, 1, -1}) (void)storage.get_id(text, mode, 0);
  }
  static std::vector<Sample> samples() {
    return {block_sample<StringStorageRow>("indexed", fill_indexed),
            block_sample<StringStorageRow>("numeric", fill_numeric),
            block_sample<StringStorageRow>("method", fill_method),
            block_sample<StringStorageRow>("none", [](DastStringStorage&) {})};
  }
};

// Detector: loaded items keep the info space ordered, and every query of it stays in range.
struct DetectorRow : BlockRow<DastDetector> {
  // A pattern detector over an index of three words, its items at their own indexes.
  static void fill_pattern(DastDetector& det) {
    // Three fields with numbers 0, 2 and 5, so that the item's position and its field number
    // differ. The word ids 3, 4 and 5 follow behind the three items.
    det.reset("places", 3, 0x4, nullptr, false);
    const char* names[] = {"CITY", "STREET", "ZIP"};
    const int fields[] = {0, 2, 5};
    EXPECT_SETUP(det.assign_pattern(names, fields, 3));
    auto* words = new TestEditMethod();
    edit_test::VectorReader reader({{"berlin", 3}, {"main", 4}, {"elbe", 5}});
    words->make(&reader, 0, AceReporter::null(), "words");
    det.configure(words);
  }
  // A method detector as assigned before its build: word-list files, affixes, an extra file.
  static void fill_assigned(DastDetector& det) {
    // Assigns two fields without building or configuring a detector, so the saved block holds
    // names, file names and affixes but no detector of its own. One item has an affix pair and the
    // other has none.
    det.reset("names", 2, 0, "names.extra", false);
    EXPECT_SETUP(det.assign_field(0, 1, "FIRST", "first.words", nullptr, nullptr, true));
    EXPECT_SETUP(det.assign_field(1, 3, "CITY", "city.words", "in ", " city", false));
  }
  static void fill(DastDetector& det) { fill_assigned(det); }
  static void use(const DastDetector& det, const Probe& probe) {
    const int n = det.num_items();
    // The offsets divide the info numbers among the items, and finding an item for an info relies
    // on their order. Equal offsets are allowed: such an item owns no infos.
    for (int i = 1; i < n; ++i)
      if (det.item(i).offset < det.item(i - 1).offset) throw Broken{"item offsets descend"};
    // Infos from the start, from the input and the largest possible one. They are sorted first,
    // since the queries below work on an ascending list.
    uint32_t infos[6] = {0, 1, 2, probe.words[0], probe.words[1], 0xFFFFFFFFu};
    std::sort(infos, infos + 6);
    AceAttach arena;
    for (int i = 0; i < n; ++i) {
      uint32_t* ids = nullptr;
      // An item can select at most the six infos it was given, and the end position is a place in
      // that same list, so 6 is the upper bound for both.
      if (det.get_info_list(&ids, i, 6, infos, &arena) > 6) throw Broken{"more ids than infos"};
      if (det.get_end_position(infos, 6, i) > 6) throw Broken{"end position past the list"};
      (void)det.get_rep_infix(probe.text.c_str(), i, &arena);
    }
    for (uint32_t info : infos) {
      const int item = det.info_to_field(info);
      if (item < -1 || item >= n) throw Broken{"an info maps to no item"};
      (void)det.get_extra_origin(info);
    }
    det.get_initials_fields();
    // A detector saved before its build has no implementation, and a lookup needs one. The cast is
    // there because `lookup` is not const.
    if (det.impl()) {
      TeraScanGraphHandle graph =
          const_cast<DastDetector&>(det).lookup(probe.text.c_str(), DastOptions::APPROX, nullptr);
    }
  }
  // A pattern detector of regular expressions, one with a group and one with a transform.
  static void fill_regex(DastDetector& det) {
    det.reset("typed", 2, 0x3, nullptr, false);
    const char* names[] = {"ZIP", "PLATE"};
    const int fields[] = {0, 1};
    EXPECT_SETUP(det.assign_pattern(names, fields, 2));
    // The first expression is a plain five-digit pattern; the second has a group, whose content
    // the transform is applied to, and a penalty of 40. Arrays of expressions, penalties and
    // transforms run in parallel, one place per pattern.
    const char* exprs[] = {"\\d{5}", "([A-Z]{1,3})-[A-Z]{1,2} ?\\d+"};
    const int penalties[] = {0, 40};
    const char* transforms[] = {nullptr, "USE_PREFIX_3"};
    auto* regex = new DimeRegexDetector(2, exprs, penalties, transforms);
    EXPECT_SETUP(regex->make(nullptr, 0, AceReporter::null(), nullptr));
    det.configure(regex);
  }
  static std::vector<Sample> samples() {
    return {block_sample<DetectorRow>("pattern", fill_pattern),
            block_sample<DetectorRow>("assigned", fill_assigned),
            block_sample<DetectorRow>("regex", fill_regex)};
  }
};

// REGEXP method block: reserved, compile options and the "RXROP" recall options.
struct RegexpMethodRow : BlockRow<DimeRegexpMethod> {
  static void fill_caseless(DimeRegexpMethod& m) {
    // The build options come first, without settings of their own; the recall option then makes
    // the pattern ignore case, which is the difference to the plain sample.
    m.configure_build_options(nullptr, nullptr);
    EXPECT_SETUP(m.configure_recall_options("-ignore_case"));
  }
  static void fill_plain(DimeRegexpMethod&) {}
  static void fill(DimeRegexpMethod& m) { fill_caseless(m); }
  static void use(const DimeRegexpMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeRegexpMethod&>(m);
    AceAttach arena;
    // The nested repeat in the second pattern makes a backtracking matcher try very many ways on
    // the candidate of a's that ends in b. The candidate is kept short, and the match still has to
    // end.
    for (const char* query : {probe.text.c_str(), "(a+)+$", "^m(a|e)y?er$"})
      for (DastOptions::Call call :
           {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT}) {
        TeraQueryRef q = method.eval(call, query, nullptr);
        if (!q) throw Broken{"no query"};
        for (const char* candidate : {"mayer", probe.text.c_str(), "aaaaaaaaaaaaab"}) {
          // A regular expression either matches or does not, so there are two qualities: 255 and
          // 0.
          if (q->compare(candidate) != 0 && q->compare(candidate) != 255)
            throw Broken{"a pattern query scores other than 0 or 255"};
          q->display(candidate, &arena);
        }
      }
  }
  static std::vector<Sample> samples() {
    return {block_sample<RegexpMethodRow>("caseless", fill_caseless),
            block_sample<RegexpMethodRow>("plain", fill_plain)};
  }
};

// TIE method block: flags, the character map and the "TMROP" options with the routine names
// and stored objects, each saved with its own tag. Without an interpreter the lookups only
// reach the refusals.
struct TieMethodRow : BlockRow<TieMethod> {
  static void fill_names(TieMethod& m) {
    // Sets the map and the flags before the routine names, so that the block holds all three
    // parts. The routines need not exist: their names are only stored.
    m.init(TeraMap::get_nospace_map());
    m.set_flags(6);
    EXPECT_SETUP(m.configure_recall_options("-cmp cmp -prep prep -mark mark -del del"));
  }
  // Stored objects come only from a read block: one is written here field by field.
  static void fill_stored(TieMethod& m) {
    static const std::vector<uint8_t> block = [] {
      AceIdMap ids;
      AceStringTrie trie;
      Bytes out = saved_by([&](AceFile* f) {
        // Writes the fields in the order the block has them: flags, map, the option tag, four
        // routine names of which two are absent, and then a count followed by that many pairs of
        // name and object. The count has to match the pairs written, or the rest would be read as
        // something else.
        f->put_int(2);
        EXPECT_SETUP(TeraMap::get_nospace_map()->save(f));
        EXPECT_SETUP((f->put_magic("TMROP")));
        const char* names[] = {"cmp", nullptr, "mark", nullptr};
        for (const char* name : names) f->put_string(name);
        f->put_int(2);
        f->put_string("ids");
        ids.save_with_magic(f);
        f->put_string("trie");
        trie.save_with_magic(f);
      });
      return out;
    }();
    AceFile in;
    (void)in.init_read(block.data(), static_cast<int64_t>(block.size()));
    if (m.read(&in) < 0) throw AceException("the stored TIE sample does not read back");
  }
  static void fill(TieMethod& m) { fill_names(m); }
  static void use(const TieMethod& m, const Probe& probe) {
    auto& method = const_cast<TieMethod&>(m);
    for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::DETECT3}) {
      // Without an interpreter, creating a query may throw, which is a normal answer here. The
      // catch stands inside the loop so that the second call mode is still tried.
      try {
        TeraQueryRef q = method.eval(call, probe.text.c_str(), nullptr);
        if (q) q->compare(probe.text.c_str());
      } catch (const AceException&) {
      }
    }
    (void)method.init_vars();
    // The count is checked against the slots before it is used as a loop limit; then each counted
    // slot must hold an object, because a read that accepted the block has promised them.
    const TieRecallOptions& o = m.recall_options();
    if (o.stored_count() < 0 || o.stored_count() > TieRecallOptions::kMaxStored)
      throw Broken{"a stored count beyond the slots"};
    for (int i = 0; i < o.stored_count(); ++i)
      if (!o.stored(i)) throw Broken{"a stored object missing after a read"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<TieMethodRow>("names", fill_names),
            block_sample<TieMethodRow>("stored", fill_stored),
            block_sample<TieMethodRow>("empty", [](TieMethod&) {})};
  }
};

#ifdef PL_WITH_SEAM_JAVA
// JIE method block: flags, the character map when bit 0 says so, and the "JMROP" names. The
// target has no VM: lookups only reach the unbound answers.
struct JieMethodRow : BlockRow<JieMethod> {
  static void fill_names(JieMethod& m) {
    m.configure_recall_options("-create create -compare compare -display display -destroy d");
  }
  // Adds the character map to the names, which sets the case in which the block carries a map
  // behind its flags.
  static void fill_map(JieMethod& m) {
    fill_names(m);
    m.configure_build_options("", TeraMap::get_nospace_map());
  }
  static void fill(JieMethod& m) { fill_map(m); }
  static void use(const JieMethod& m, const Probe& probe) {
    auto& method = const_cast<JieMethod&>(m);
    for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::DETECT3}) {
      // Without a virtual machine no routine can be bound, so a query being returned would mean
      // that unbound names were used.
      TeraQueryRef q = method.eval(call, probe.text.c_str(), nullptr);
      if (q) throw Broken{"a JIE query without a VM"};
    }
    if (((m.flags() & 1) != 0) != m.has_map()) throw Broken{"flag bit 0 out of step with the map"};
    m.get_map();
  }
  static std::vector<Sample> samples() {
    return {block_sample<JieMethodRow>("names", fill_names),
            block_sample<JieMethodRow>("map", fill_map),
            block_sample<JieMethodRow>("empty", [](JieMethod&) {})};
  }
};

// The "JMROP" recall options alone: four names, each absent or a counted string.
struct JieRecallOptionsRow : BlockRow<JieRecallOptions> {
  static void fill(JieRecallOptions& o) {
    o.apply("-compare cmp -display shown", nullptr, nullptr);
  }
  // Identifiers are found by asking the virtual machine for the names. Loading restores the names
  // alone, so each slot has to be unresolved.
  static void use(const JieRecallOptions& o, const Probe&) {
    for (int slot = 0; slot < JieRecallOptions::kSlots; ++slot)
      if (o.id(slot)) throw Broken{"an identifier resolved without a VM"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<JieRecallOptionsRow>("names", fill),
            block_sample<JieRecallOptionsRow>("empty", [](JieRecallOptions&) {})};
  }
};
#endif

// Settings of the flag-set domain optimiser; the pessimism is the reader's and never saved.
struct FlagOptiConfigRow : BlockRow<FlagOptiConfig> {
  static void fill(FlagOptiConfig& config) {
    // The preset is applied first and single values are changed after it, as the preset would
    // overwrite them. 42.5 and -0.25 have exact binary forms, so they come back unchanged.
    EXPECT_SETUP(config.init("FAVOR_SPEED"));
    config.combination_weight = 42.5;
    config.cooc_weight = -0.25;
    config.lookahead_size = 3;
    config.bucket_type = FlagBucket::RANDOM;
  }
  static void use(const FlagOptiConfig& config, const Probe&) {
    // The lookahead has to be at least 1, since a search that looks no step ahead cannot choose.
    // Testing the sum is enough for the five weights, because one infinite or undefined weight
    // makes the sum infinite or undefined too.
    if (config.lookahead_size < 1 || config.max_lookahead < 0 || config.pre_split < 0 ||
        (config.enabled != 0 && config.enabled != 1) ||
        !std::isfinite(config.combination_weight + config.value_weight + config.global_weight +
                       config.local_weight + config.cooc_weight))
      throw Broken{"loaded settings the optimiser cannot run with"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<FlagOptiConfigRow>("defaults", [](FlagOptiConfig&) {}),
            block_sample<FlagOptiConfigRow>("favor_speed", fill),
            block_sample<FlagOptiConfigRow>("off_cooc", [](FlagOptiConfig& c) {
              EXPECT_SETUP(c.init("NOT_AT_ALL"));
              c.bucket_type = FlagBucket::COOCCURRENCE;
            })};
  }
};

// FLAGS method block: domains found by the optimiser, position-dependent labels, an unbuilt
// method. A loaded method's lookups in every call mode, its evaluation queries and displays end
// and name only its entries.
struct FlagsMethodRow : BlockRow<DimeFlagsMethod> {
  // Build options, the build, then recall options: the order the rows in this file follow for
  // methods. The lines are moved into the reader, so a caller's list is consumed.
  static void build(DimeFlagsMethod& m, const char* options, const char* recall,
                    std::vector<edit_test::Line> lines) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options(options, nullptr));
    edit_test::VectorReader reader(std::move(lines));
    EXPECT_SETUP(m.make(&reader, 0, AceReporter::null(), "status"));
    m.configure_recall_options(recall);
  }
  static void fill_built(DimeFlagsMethod& m) {
    // Ids 1, 2, 3, 5 and 6 leave a gap at 4, so that an id inside the range without a record is
    // covered. The values include a list ("gold,silver") and a flag without a name.
    build(m, "-optimization BALANCED", "-full_cands -approx_model MAXIMUM",
          {{"segment=gold&newsletter=yes", 1},
           {"segment=silver&newsletter=no&city=Bonn", 2},
           {"segment=gold&city=Koeln", 3},
           {"urgent&segment=gold,silver", 5},
           {"newsletter=yes", 6}});
  }
  static void fill_positions(DimeFlagsMethod& m) {
    // Here the meaning of a part comes from its position, given by the labels. The second line has
    // an empty middle part, and the lines have different numbers of parts.
    build(m, "-labels a&b&d:c -ignore_invalid -optimization NOT_AT_ALL", "-min_value 100",
          {{"x&y&z", 1}, {"x&&w", 2}, {"u&y", 3}, {"u&v&w", 4}});
  }
  // The built sample read back: every load fills anew, and a build costs far more than a read.
  static void fill(DimeFlagsMethod& m) {
    static const Bytes built = [] {
      DimeFlagsMethod made;
      fill_built(made);
      return saved_by([&](AceFile* f) { EXPECT_SETUP(made.save(f)); });
    }();
    AceFile file;
    (void)file.init_read(built.data(), static_cast<int64_t>(built.size()));
    EXPECT_SETUP(m.read(&file));
  }
  static void use(const DimeFlagsMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeFlagsMethod&>(m);
    AceAttach arena;
    // Texts in both notations are used, whichever sample was loaded: named values, with a list and
    // a negation, and bare positions.
    for (const char* text : {probe.text.c_str(), "segment=gold&newsletter=yes,~no", "x&y&z"})
      for (DastOptions::Call call :
           {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT3}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        if (q) {
          // Compares by id and by text, as a query takes either; the first id comes from the input
          // and may lie outside the records.
          q->compare(probe.words[0]);
          q->compare(2u);
          q->compare("segment=gold");
        }
      }
    // Every kind of id asked, for the sanitizers: the texts themselves are not needed.
    for (uint32_t id : {0u, 1u, 3u, 6u, probe.words[2]}) {
      (void)method.show(id, &arena);
      (void)method.get_item(id, &arena);
      uint32_t* items = nullptr;
      method.get_items(id, &items, &arena);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<FlagsMethodRow>("built", fill_built),
            block_sample<FlagsMethodRow>("positions", fill_positions),
            block_sample<FlagsMethodRow>("unbuilt", [](DimeFlagsMethod&) {})};
  }
};

// WORDS method block: the multi-word index, build settings and the "WOROP" recall options.
struct WordsMethodRow : BlockRow<DimeWordsMethod> {
  static void fill_built(DimeWordsMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("-single_hits -unique -add - -sort 70", letters_map()));
    // Records 1 and 4 hold the same phrase, so one entry leads to two records. Words such as "the"
    // and "old" occur in several phrases.
    edit_test::VectorReader reader({{"the old man and the sea", 1},
                                    {"the sea wolf", 2},
                                    {"old yeller", 3},
                                    {"the old man and the sea", 4}});
    // The build gets a name next to the scratch file, so that whatever it writes under that name
    // lands in the temporary directory and not where the tests run.
    const std::string name = std::string(scratch_path()) + ".words";
    EXPECT_SETUP(
        m.make(&reader, DastDetectorInterface::kKeepStrings, AceReporter::null(), name.c_str()));
    EXPECT_SETUP(m.configure_recall_options(
        "-reeval -decompose -model LONG -complete_markers * -num_cands 9"));
  }
  // Configured over its map but never built.
  static void fill_empty(DimeWordsMethod& m) {
    EXPECT_SETUP(m.configure_build_options("-use_auto -sep ,", letters_map()));
  }
  static void fill(DimeWordsMethod& m) { fill_built(m); }
  static void use(const DimeWordsMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeWordsMethod&>(m);
    AceAttach arena;
    for (uint32_t id : {0u, 1u, 4u, probe.words[0]}) method.show(id, &arena);
    // Builds a small graph by hand with nodes at the start, the middle and the end of the text,
    // which is what a query that spans several edges needs. For an empty text the three positions
    // coincide.
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, probe.text.c_str(), 128, 10, 255, -1);
    const int len = static_cast<int>(probe.text.size());
    graph.init(3);
    (void)graph.set_char_pos(0, 0);
    (void)graph.set_char_pos(1, len / 2);
    (void)graph.set_char_pos(2, len);
    TeraQueryRef q =
        TeraQueryRef::adopt(method.create_amortized_query(DastOptions::FS_DETECT, &graph));
    if (q) {
      const int values[] = {255, 100};
      // The two values stand for parts already scored; the bits that say which parts count come
      // from the input. The result is a quality and so must not pass 255.
      const int quality =
          static_cast<TeraAmortizedQuery*>(q.get())->get_quality(values, probe.words[1], 1);
      if (quality > 255) throw Broken{"an amortized quality above 255"};
    }
    for (DastOptions::Call call :
         {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX, DastOptions::DETECT,
          DastOptions::DETECT3, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
      TeraScanGraphHandle found = method.lookup(probe.text.c_str(), call, nullptr);
      TeraQueryRef eval = method.eval(call, probe.text.c_str(), nullptr);
      if (eval) {
        AceAttach texts;
        // Compares the query with strings the method itself shows, since those are the ones it
        // will meet in use. An id without a string is passed over.
        for (uint32_t id : {1u, probe.words[2]})
          if (const char* shown = method.show(id, &texts)) eval->compare(shown);
      }
    }
    for (const char* word : {"sea", probe.text.c_str()}) {
      // The caller owns the returned graph; the smart pointer frees it and also copes with null.
      std::unique_ptr<TeraScanGraph> single(
          method.detect_single(word, DastOptions::FS_DETECT, nullptr));
    }
    char** parts = nullptr;
    // A negative count skips the loop. Otherwise the array must have a part in each of the counted
    // places.
    const int n = method.split_entry(probe.text.c_str(), DastOptions::DETECT0, &parts, &arena);
    for (int i = 0; i < n; ++i)
      if (!parts[i]) throw Broken{"a split part is missing"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<WordsMethodRow>("built", fill_built),
            block_sample<WordsMethodRow>("empty", fill_empty)};
  }

 private:
  static const TeraMap* letters_map() {
    // Built once and kept, because configured methods may go on using the map they were given
    // after the call.
    static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
    return map.get();
  }
};

// CATEGORY method block: one reserved int.
struct CategoryMethodRow : BlockRow<DimeCategoryMethod> {
  // The method has no settings to fill, so its filled state and its fresh state save the same
  // bytes.
  static void fill(DimeCategoryMethod&) {}
  static void use(const DimeCategoryMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeCategoryMethod&>(m);
    AceAttach arena;
    for (DastOptions::Call call :
         {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT0, DastOptions::DETECT1}) {
      TeraQueryRef q = method.eval(call, probe.text.c_str(), nullptr);
      // This method has no index to miss, so a query is expected in each mode and null is a fault.
      if (!q) throw Broken{"no query"};
      q->compare("abc");
      q->display(probe.text.c_str(), &arena);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<CategoryMethodRow>("default", fill)};
  }
};

// EDIT method block: its index, build settings, alias file name and "EDROP" recall options.
struct AutoMethodRow : BlockRow<DimeAutoMethod> {
  static void fill_built(DimeAutoMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("-allow_wild -path_compress", letters_map()));
    // Entries 1 and 4 are the same word, the next two differ from it by a letter, and the last is
    // unrelated; this covers shared entries, near hits and misses.
    edit_test::VectorReader reader(
        {{"mayer", 1}, {"meyer", 2}, {"maier", 3}, {"mayer", 4}, {"schmidt", 5}});
    EXPECT_SETUP(
        m.make(&reader, DastDetectorInterface::kKeepStrings, AceReporter::null(), nullptr));
    EXPECT_SETUP(
        m.configure_recall_options("-no_transpose -complete_markers + -max_edit 1 -num_cands 9"));
  }
  // Configured over its map but never built.
  static void fill_empty(DimeAutoMethod& m) {
    EXPECT_SETUP(m.configure_build_options("-fast", letters_map()));
  }
  static void fill(DimeAutoMethod& m) { fill_built(m); }
  static void use(const DimeAutoMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeAutoMethod&>(m);
    AceAttach arena;
    // The probe's text, a near miss, a wildcard pattern and malformed UTF-8 go through the seven
    // call modes, so exact, completing and detecting lookups all meet each kind of text.
    for (const char* text : {probe.text.c_str(), "mayr", kTexts[1], kTexts[2]})
      for (DastOptions::Call call :
           {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX, DastOptions::DETECT,
            DastOptions::DETECT3, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        if (q) q->compare("mayer");
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[0]}) {
      (void)method.show(id, &arena);
      uint32_t* items = nullptr;
      // An id with exactly one item is followed from record to item and on to its text; then the
      // id itself is tried as an item number, which need not exist.
      if (method.get_items(id, &items, &arena) == 1) method.get_item(items[0], &arena);
      method.get_item(id, &arena);
    }
    method.get_num_items();
  }
  static std::vector<Sample> samples() {
    return {block_sample<AutoMethodRow>("built", fill_built),
            block_sample<AutoMethodRow>("empty", fill_empty)};
  }

 private:
  static const TeraMap* letters_map() {
    static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
    return map.get();
  }
};

struct NumberMethodRow : BlockRow<DimeNumberMethod> {
  static void fill_built(DimeNumberMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("-num_digits 8", nullptr));
    // The numbers differ in length, one repeats and one has leading zeros and letters. Its eight
    // characters use up the digits set in the options.
    edit_test::VectorReader reader({{"123", 1}, {"4711", 2}, {"00ABCDEF", 3}, {"123", 4}});
    EXPECT_SETUP(
        m.make(&reader, DastDetectorInterface::kKeepStrings, AceReporter::null(), nullptr));
    EXPECT_SETUP(m.configure_recall_options("-do_transpose -allow_wildcards -num_cands 9"));
  }
  static void fill(DimeNumberMethod& m) { fill_built(m); }
  static void use(const DimeNumberMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeNumberMethod&>(m);
    AceAttach arena;
    // The texts are a near miss of a stored number, a wildcard and the lettered number in lower
    // case without its zeros, so that case and leading zeros both matter.
    for (const char* text : {probe.text.c_str(), "124", "47*", "abcdef"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX,
                                     DastOptions::DETECT0, DastOptions::FS_DETECT}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        if (q) q->compare("4711");
      }
    for (uint32_t id : {0u, 1u, 3u, probe.words[0]}) method.show(id, &arena);
  }
  static std::vector<Sample> samples() {
    return {block_sample<NumberMethodRow>("built", fill_built)};
  }
};

struct EditMethodRow : BlockRow<DimeEditMethod> {
  static void fill_built(DimeEditMethod& m) {
    QuietReporter quiet;
    // The options add a phonetic index and the refining step to the plain edit index, so the block
    // carries these parts too.
    EXPECT_SETUP(m.configure_build_options("-phonetics SOUNDEX -refine 40", letters_map()));
    edit_test::VectorReader reader(
        {{"mayer", 1}, {"meyer", 2}, {"maier", 3}, {"mayer", 4}, {"schmidt", 5}});
    EXPECT_SETUP(
        m.make(&reader, DastDetectorInterface::kKeepStrings, AceReporter::null(), "names"));
    // The alias file is only named, not opened here, which is enough to put the name in the block.
    m.assign_alias_file("names.alias");
    EXPECT_SETUP(m.configure_recall_options(
        "-no_transpose -allow_wildcards -eval_type prefix -num_cands 9"));
  }
  // Configured over its map but never built: what a secondary method saves.
  static void fill_secondary(DimeEditMethod& m) {
    EXPECT_SETUP(m.configure_build_options("-secondary -filter 0 -compact", letters_map()));
  }
  static void fill(DimeEditMethod& m) { fill_built(m); }
  static void use(const DimeEditMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeEditMethod&>(m);
    AceAttach arena;
    for (const char* text : {probe.text.c_str(), "mayr", kTexts[1], kTexts[2]})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT3,
                                     DastOptions::FS_DETECT}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        // Some calls give no query for a text, so the result is tested before use.
        if (TeraQueryRef q = method.eval(call, text, nullptr)) {
          q->compare("mayer");
        }
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[0]}) method.show(id, &arena);
  }
  static std::vector<Sample> samples() {
    return {block_sample<EditMethodRow>("built", fill_built),
            block_sample<EditMethodRow>("secondary", fill_secondary)};
  }

 private:
  static const TeraMap* letters_map() {
    static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
    return map.get();
  }
};

struct DirectMethodRow : BlockRow<DimeDirectMethod> {
  static void build(DimeDirectMethod& m, const char* recall, std::vector<edit_test::Line> lines,
                    int type) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("", nullptr));
    edit_test::VectorReader reader(std::move(lines));
    EXPECT_SETUP(m.make(&reader, type, AceReporter::null(), "number"));
    EXPECT_SETUP(m.configure_recall_options(recall));
  }
  // Runs of keys with gaps, several records on a key, the reverse map.
  static void fill_runs(DimeDirectMethod& m) {
    // Keys 40 to 45 with holes, a repeat of 40 and a second run from 1000. Six records on five
    // keys make one hit list longer than one.
    build(m, "-log_max 5000 -factor 50",
          {{"40", 1}, {"42", 2}, {"45", 3}, {"40", 4}, {"1000", 5}, {"1001", 6}}, IN_INDEX_STORAGE);
  }
  static void fill_sparse(DimeDirectMethod& m) {
    // Three keys spread over nearly the whole positive 32-bit range, where a table indexed by the
    // key would be far too large. No reverse map is asked for.
    build(m, "-num_cands 9", {{"0", 1}, {"70000", 2}, {"2147482647", 3}}, 0);
  }
  static void fill_secondary(DimeDirectMethod& m) {
    EXPECT_SETUP(m.configure_build_options("-secondary", nullptr));
  }
  static void fill(DimeDirectMethod& m) { fill_runs(m); }
  static void use(const DimeDirectMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeDirectMethod&>(m);
    AceAttach arena;
    // Joins two numbers from the input with a semicolon, which this method reads as a range; the
    // first may be larger than the second.
    const std::string word = std::to_string(probe.words[0]) + ";" + std::to_string(probe.words[1]);
    for (const char* text : {probe.text.c_str(), word.c_str(), "42", "0;99999999999"})
      for (DastOptions::Call call :
           {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT, DastOptions::COMPLETE}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        // Used without a null test: the row relies on `eval` giving a query for each of these
        // texts, also for the range whose upper end does not fit in 32 bits.
        q->compare("41");
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      (void)method.show(id, &arena);
      (void)method.get_item(id, &arena);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<DirectMethodRow>("runs", fill_runs),
            block_sample<DirectMethodRow>("sparse", fill_sparse),
            block_sample<DirectMethodRow>("secondary", fill_secondary)};
  }
};

struct DoubleMethodRow : BlockRow<DimeDoubleMethod> {
  static void fill_built(DimeDoubleMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("-smallest 0.5", nullptr));
    // Values with a repeat and one that is larger by many orders of magnitude, so both dense and
    // sparse parts of the number line occur.
    edit_test::VectorReader reader({{"1.0", 1}, {"2.0", 2}, {"2.5", 3}, {"2.5", 4}, {"1e9", 5}});
    EXPECT_SETUP(m.make(&reader, IN_INDEX_STORAGE, AceReporter::null(), "amount"));
    EXPECT_SETUP(m.configure_recall_options("-function DIFF_OF_LOGS -num_dec_place 2"));
  }
  static void fill_secondary(DimeDoubleMethod& m) {
    EXPECT_SETUP(m.configure_build_options("-secondary", nullptr));
  }
  static void fill(DimeDoubleMethod& m) { fill_built(m); }
  static void use(const DimeDoubleMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeDoubleMethod&>(m);
    AceAttach arena;
    // A range with its ends in the wrong order and a number near the limit of a double test the
    // arithmetic on the distance, besides the ordinary value between two entries.
    for (const char* text : {probe.text.c_str(), "2.25", "3 ; 1", "-1e308"})
      for (DastOptions::Call call :
           {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT, DastOptions::COMPLETE}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        q->compare("2.0");
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      (void)method.show(id, &arena);
      (void)method.get_item(id, &arena);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<DoubleMethodRow>("built", fill_built),
            block_sample<DoubleMethodRow>("secondary", fill_secondary)};
  }
};

// UUID method: sorted values with a repeat and an invalid value skipped, the same unsorted in
// capitals without separators, and an unbuilt method.
struct UuidMethodRow : BlockRow<DimeUuidMethod> {
  static void build(DimeUuidMethod& m, const char* options, const char* recall) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options(options, nullptr));
    // Records 1 and 9 spell the same value with and without separators, so they have to share an
    // entry. The options skip the two lines that are no UUID. Id 40 leaves a wide gap in the
    // record numbers.
    edit_test::VectorReader reader({{"0f8fad5b-d9cb-469f-a165-70867728950e", 1},
                                    {"{7C9E6679-7425-40DE-944B-E07FC1F90AE7", 2},
                                    {"not a uuid", 3},
                                    {"", 4},
                                    {"0f8fad5bd9cb469fa16570867728950e", 9},
                                    {"00000000-0000-0000-0000-000000000000", 40}});
    EXPECT_SETUP(m.make(&reader, 0, AceReporter::null(), "id"));
    EXPECT_SETUP(m.configure_recall_options(recall));
  }
  static void fill_sorted(DimeUuidMethod& m) { build(m, "-sorted -skip_invalid", ""); }
  static void fill_plain(DimeUuidMethod& m) { build(m, "-skip_invalid", "-capital -no_sep"); }
  static void fill_empty(DimeUuidMethod&) {}
  static void fill(DimeUuidMethod& m) { fill_sorted(m); }
  static void use(const DimeUuidMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeUuidMethod&>(m);
    QuietReporter quiet;
    AceAttach arena;
    // Besides a stored value, the all-zero value, which is stored, and the all-ones value, which
    // is not, stand at the two ends of the sort order.
    for (const char* text :
         {probe.text.c_str(), "0f8fad5b-d9cb-469f-a165-70867728950e",
          "00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        if (TeraQueryRef q = method.eval(call, text, nullptr)) {
          q->compare("7c9e6679742540de944be07fc1f90ae7");
        }
      }
    for (uint32_t id : {0u, 1u, 9u, 40u, probe.words[2]}) (void)method.show(id, &arena);
  }
  static std::vector<Sample> samples() {
    return {block_sample<UuidMethodRow>("sorted", fill_sorted),
            block_sample<UuidMethodRow>("plain", fill_plain),
            block_sample<UuidMethodRow>("empty", fill_empty)};
  }
};

// Date method: dates in several spellings, month- and year-only values and non-dates with the
// reverse map and the string automaton, the same without string recall, and an unbuilt method.
// Lookups of a loaded method in every call mode, detection and evaluation end and name only
// its records.
struct DateMethodRow : BlockRow<DimeDateMethod> {
  static void build(DimeDateMethod& m, const char* options) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options(options, nullptr));
    // The first three lines are the same day in three spellings and share one date. The fifth and
    // sixth lack a day or a month, and two lines are no dates at all.
    edit_test::VectorReader reader({{"05.03.2001", 1},
                                    {"5.3.2001", 2},
                                    {"2001-03-05", 3},
                                    {"17.11.1999", 4},
                                    {"3.2001", 5},
                                    {"2001", 6},
                                    {"---", 7},
                                    {"caf\xC3\xA9", 8},
                                    {"31.12.2030", 9}});
    EXPECT_SETUP(m.make(&reader, IN_INDEX_STORAGE, AceReporter::null(), "born"));
    EXPECT_SETUP(
        m.configure_recall_options("-switched -switch_penalty 15 -smth STRING_TIME -dist LOG"));
  }
  static void fill_built(DimeDateMethod& m) { build(m, "-mode OFFICIAL_EUR"); }
  static void fill_no_strings(DimeDateMethod& m) { build(m, "-mode LONG_DE -no_string_recall"); }
  // Relative phrases from a dates file: aliases sharing an expression, a range, a broken one.
  static void fill_relative(DimeDateMethod& m) {
    static const TempDir dir;
    // The dates file is in a directory that lives as long as the process, since the method keeps
    // the file's name in its options.
    const std::string dates = dir.file("dates.txt");
    if (std::FILE* f = std::fopen(dates.c_str(), "w")) {
      // Each good line has phrases, a tab and an expression. "today" and "now" share one, "this
      // week" is a range, one line has no tab and one has an expression that does not parse, so
      // the reader has to skip bad lines.
      std::fputs(
          "today|now\t<DAY>\nyesterday\t<DAY-1>\nthis week\t<DAY-7>;<DAY>\n"
          "no tab\nbroken\t<DAY+x>\nnew year\t<NEXT=1-1>\n",
          f);
      std::fclose(f);
    }
    build(m, ("-mode OFFICIAL_EUR -dates_file " + dates).c_str());
  }
  // The built sample read back: a build costs far more than a read, and every load fills anew.
  static void fill(DimeDateMethod& m) {
    static const Bytes built = [] {
      DimeDateMethod made;
      fill_built(made);
      return saved_by([&](AceFile* f) { EXPECT_SETUP(made.save(f)); });
    }();
    AceFile file;
    (void)file.init_read(built.data(), static_cast<int64_t>(built.size()));
    EXPECT_SETUP(m.read(&file));
  }
  static void use(const DimeDateMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeDateMethod&>(m);
    AceAttach arena;
    // The texts include a negative date, a range, a wildcard and dates or phrases inside other
    // words, so parsing, detection and relative phrases all run on the loaded tables.
    for (const char* text : {probe.text.c_str(), "05.03.2001", "-1.1.2000", "1.1.1999;1.1.2002",
                             "1?.03.2001", "born 5 March 2001 in", "yesterday", "paid this week"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::FS_DETECT}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        if (q) {
          // Queries are compared with a text, an id from the input and a record of the sample,
          // which are separate paths in the query.
          q->compare("5.3.2001");
          q->compare(probe.words[0]);
          q->compare(3u);
        }
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      (void)method.show(id, &arena);
      method.get_item(id, &arena);
      (void)method.get_date(id);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<DateMethodRow>("built", fill_built),
            block_sample<DateMethodRow>("no-strings", fill_no_strings),
            block_sample<DateMethodRow>("relative", fill_relative),
            block_sample<DateMethodRow>("unbuilt", [](DimeDateMethod&) {})};
  }
};

// Grid method: towns on a chosen grid with the reverse map, a grid of one cell, and an unbuilt
// method. A loaded method's lookups name only records of its hit lists and end.
struct QuadTreeMethodRow : BlockRow<DimeQuadTreeMethod> {
  static void build(DimeQuadTreeMethod& m, const char* options,
                    std::vector<edit_test::Line> lines) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options(options, nullptr));
    edit_test::VectorReader reader(std::move(lines));
    EXPECT_SETUP(m.make(&reader, IN_INDEX_STORAGE, AceReporter::null(), "position"));
    EXPECT_SETUP(m.configure_recall_options("-half_approx 3 -hitcircle_detect 2 -num_cands 50"));
  }
  static void fill_towns(DimeQuadTreeMethod& m) {
    // The two unit settings are part of the options the block stores. Records 1 and 7 share a
    // position, and one point has a negative coordinate.
    build(m, "-xunit 0 -yunit 10",
          {{"30,40", 1},
           {"40,40", 2},
           {"50,70", 3},
           {"1200,900", 4},
           {"1210,920", 5},
           {"-80,950", 6},
           {"30,40", 7}});
  }
  // Two points close together, for which the row's own description expects a grid of one cell.
  static void fill_one_cell(DimeQuadTreeMethod& m) { build(m, "", {{"5,5", 1}, {"7,2", 2}}); }
  static void fill(DimeQuadTreeMethod& m) { fill_towns(m); }
  static void use(const DimeQuadTreeMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeQuadTreeMethod&>(m);
    AceAttach arena;
    // The words are turned into signed numbers, so the point may lie anywhere in the 32-bit plane,
    // the negative half included.
    const std::string word = std::to_string(static_cast<int32_t>(probe.words[0])) + "," +
                             std::to_string(static_cast<int32_t>(probe.words[1]));
    // The last text is a pair of points with the smallest and largest 32-bit values, where a
    // difference of coordinates no longer fits in 32 bits.
    for (const char* text :
         {probe.text.c_str(), word.c_str(), "40,40", "-2147483648,2147483647;0,0"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT,
                                     DastOptions::COMPLETE, DastOptions::DETECT5}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        q->compare("41,41");
        q->display("41,41", &arena);
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      (void)method.show(id, &arena);
      (void)method.get_item(id, &arena);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<QuadTreeMethodRow>("towns", fill_towns),
            block_sample<QuadTreeMethodRow>("one-cell", fill_one_cell),
            block_sample<QuadTreeMethodRow>("unbuilt", [](DimeQuadTreeMethod&) {})};
  }
};

// Colour tree: RGB and HSV fields, a leaf shared by two colours, records without a colour, and
// an empty tree. Recalls of a loaded tree name only its records and colours.
struct ColorTreeRow : BlockRow<DimeColorTree> {
  static void build(DimeColorTree& tree, int space, std::vector<edit_test::Line> lines) {
    edit_test::VectorReader inner(std::move(lines));
    // The colour reader wraps the line reader and turns texts into colours of the chosen space.
    // The tree has to be set to the same space before the build.
    DimeColorReader reader(&inner, nullptr, space, AceReporter::null());
    tree.init(space);
    AceAttach arena;
    EXPECT_SETUP(tree.make(&reader, AceReporter::null(), &arena));
  }
  static void fill_rgb(DimeColorTree& t) {
    // Record 2 has two colours, one of which it shares with record 1. "bad" leaves record 4
    // without a colour, and record 5 does not occur.
    build(t, DimeColor::kRgb,
          {{"#102030", 1},
           {"#102040", 2},
           {"#ff0000", 3},
           {"bad", 4},
           {"#ff1400", 6},
           {"#102030", 2}});
  }
  static void fill_hsv(DimeColorTree& t) {
    build(t, DimeColor::kHsv, {{"#00ff00", 1}, {"^200,50,50", 2}, {"#808080", 3}, {"#00ffff", 3}});
  }
  static void fill(DimeColorTree& t) { fill_rgb(t); }
  static void use(const DimeColorTree& tree, const Probe& probe) {
    const int colors = tree.num_colors();
    for (int k = 0; k < 3; ++k) {
      TeraResult result("q", 0, 1000000, 255, nullptr);
      // The query colour comes from the input. The distance setting doubles from round to round
      // (8, 16, 32).
      EXPECT_SETUP(
          tree.recall(&result, probe.words[k], DimeColor::divisor(1 << (k + 3)), 5 * k, 60));
      // Each candidate must carry its colour as text, shorter than the print size, since a buffer
      // of that size has to hold the text and its end.
      for (const TeraCand& c : result)
        if (!c.string || std::strlen(c.string) >= DimeColor::kPrintSize)
          throw Broken{"a colour recall gives a candidate without its colour"};
    }
    for (uint32_t info : {0u, 1u, 3u, probe.words[3]}) {
      // The part of the entry above its low 8 bits is the number of the colour: entry 0x203 names
      // colour 2. It has to be below the number of colours.
      const AceIdMap::Ids e = tree.entries_of(info);
      for (int i = 0; i < e.count; ++i)
        if (static_cast<int>(e.ids[i] >> 8) >= colors)
          throw Broken{"a record names a colour the tree lacks"};
    }
    // Runs from -1, which becomes the largest unsigned number, to the count itself, so both ends
    // are passed by one.
    for (int c = -1; c <= colors; ++c) tree.first_word(static_cast<uint32_t>(c));
  }
  static std::vector<Sample> samples() {
    return {block_sample<ColorTreeRow>("rgb", fill_rgb),
            block_sample<ColorTreeRow>("hsv", fill_hsv),
            block_sample<ColorTreeRow>("unparsed",
                                       [](DimeColorTree& t) {
                                         build(t, DimeColor::kHsv, {{"x", 1}});
                                       }),
            block_sample<ColorTreeRow>("empty", [](DimeColorTree&) {})};
  }
};

// Colour method: HSV with a colour dictionary, RGB, a secondary method and an unbuilt one.
// Lookups and the accessors of a loaded method in every call mode end and name its records.
struct ColorMethodRow : BlockRow<DimeColorMethod> {
  static void build(DimeColorMethod& m, std::string options, std::vector<edit_test::Line> lines) {
    QuietReporter quiet;
    static const TempDir dir;
    const std::string dict = dir.file("colors.txt");
    // DICT in the options is a placeholder for the dictionary's path, which is not known before
    // the directory exists. The file is written before the options are applied, because they name
    // it.
    if (options.find("DICT") != std::string::npos) {
      if (std::FILE* f = std::fopen(dict.c_str(), "w")) {
        // Two dictionary lines: one colour with two names and one with a number before its name.
        std::fputs("ff0000\tred|crimson\n00ff00\t5\tgreen\n", f);
        std::fclose(f);
      }
      options.replace(options.find("DICT"), 4, dict);
    }
    EXPECT_SETUP(m.configure_build_options(options.c_str(), nullptr));
    edit_test::VectorReader reader(std::move(lines));
    (void)m.make(&reader, 0, AceReporter::null(), "colour");
    EXPECT_SETUP(m.configure_recall_options("-half_approx 20 -lum_weight 80 -num_cands 50"));
  }
  static void fill_named(DimeColorMethod& m) {
    build(m, "-filename DICT",
          {{"red", 1}, {"#ff1000", 2}, {"green", 3}, {"mauve", 4}, {"^10,50,50", 5}});
  }
  static void fill_rgb(DimeColorMethod& m) {
    build(m, "-internal_cs 1", {{"#010203", 1}, {"#010204", 2}, {"#fefefe", 3}});
  }
  static void fill(DimeColorMethod& m) { fill_rgb(m); }
  static void use(const DimeColorMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeColorMethod&>(m);
    AceAttach arena;
    char word[16];
    // Writes the low 24 bits as six hex digits, so the word is a valid colour for whatever input:
    // 0x1 gives #000001. With the sign and the final NUL it takes 8 of the 16 bytes.
    std::snprintf(word, sizeof word, "#%06x", probe.words[0] & 0xFFFFFF);
    for (const char* text : {probe.text.c_str(), static_cast<const char*>(word), "red", "^0,0,0"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT,
                                     DastOptions::COMPLETE, DastOptions::DETECT5}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        q->compare("#ff0000");
        q->compare("green");
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      (void)method.show(id, &arena);
      // Records may have several colours, so the list form is asked beside the single item.
      uint32_t* items = nullptr;
      method.get_items(id, &items, &arena);
      (void)method.get_item(id, &arena);
    }
  }
  static std::vector<Sample> samples() {
    QuietReporter quiet;
    return {block_sample<ColorMethodRow>("named", fill_named),
            block_sample<ColorMethodRow>("rgb", fill_rgb),
            block_sample<ColorMethodRow>("secondary",
                                         [](DimeColorMethod& m) {
                                           build(m, "-secondary", {{"#ff0000", 1}});
                                         }),
            block_sample<ColorMethodRow>("unbuilt", [](DimeColorMethod&) {})};
  }
};

// STREET method: suffix and prefix grammars over a tiny affix list with a stem alias, and an
// unbuilt method. The resource files are written beside the scratch file for the build only;
// the block names them by fixed names, so the samples do not depend on where they were made.
// A loaded method's recalls, detections and queries end and name only its entries.
struct StreetMethodRow : BlockRow<DimeStreetMethod> {
  static void build(DimeStreetMethod& m, const char* grammar, std::vector<edit_test::Line> lines) {
    QuietReporter quiet;
    // The three resource files take their names from the scratch path, so they do not collide with
    // those of another process.
    const std::string base = scratch_path();
    const std::string affixes = base + ".affixes", rules = base + ".grammar",
                      aliases = base + ".aliases";
    write_text(affixes, "strasse\nstr.\nweg\nallee\nstraße\nrue\n");
    write_text(rules, grammar);
    write_text(aliases, "Linden\t10\tLime\n");
    const std::string options =
        "-affix_file " + affixes + " -grammar_file " + rules + " -stem_alias_file " + aliases;
    // The map accepts digits and capitals, folds lower case to capitals and expands umlauts. It
    // may be a local, so the method must not depend on it beyond this function.
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    TeraMap map;
    config.compile_map(&map);
    EXPECT_SETUP(m.configure_build_options(options.c_str(), &map));
    edit_test::VectorReader reader(std::move(lines));
    EXPECT_SETUP(m.make(&reader, 0, AceReporter::null(), "street"));
    // Run after the build, this replaces the temporary file names stored in the method with fixed
    // ones. Before the build it would make the method look for files that do not exist.
    EXPECT_SETUP(m.parse_options(
        "-affix_file affixes.txt -grammar_file grammar.txt -stem_alias_file aliases.txt"));
    m.configure_recall_options("-affix_weight 25 -min_value 170");
    for (const std::string& f : {affixes, rules, aliases}) std::remove(f.c_str());
  }
  // A file that cannot be opened is passed over silently; the build that reads it then has to
  // report the failure.
  static void write_text(const std::string& path, const char* text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fputs(text, out);
    std::fclose(out);
  }
  static void fill_suffix(DimeStreetMethod& m) {
    // Each grammar line is one allowed sequence, from two stems and an affix down to a bare stem,
    // which lets the entry without an affix through.
    build(m, "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\n",
          {{"Lindenweg", 1}, {"Karl-Marx-Allee", 2}, {"Rosental", 4}, {"Müllerstraße", 5}});
  }
  static void fill_prefix(DimeStreetMethod& m) {
    // Here the affix comes first, and record ids start at 0 with a gap up to 3.
    build(m, "AFFIX STEM\nSTEM\n", {{"Rue Cler", 0}, {"Montmartre", 3}});
  }
  // Loads go over the smallest built method: the damaged samples build one per load.
  static void fill(DimeStreetMethod& m) { fill_prefix(m); }
  static void use(const DimeStreetMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeStreetMethod&>(m);
    // Candidate ids are entry numbers, so the entry count is their limit; a negative count from a
    // damaged block becomes 0, which refuses each candidate.
    const uint32_t limit = static_cast<uint32_t>(std::max(0, m.num_entries()));
    auto check = [&](const TeraResult* r) {
      if (!r) return;
      for (const TeraCand& c : *r) {
        const uint32_t* ids = nullptr;
        const int n = c.get(&ids);
        for (int i = 0; i < n; ++i)
          if (ids[i] >= limit) throw Broken{"a street candidate beyond the entries"};
      }
    };
    for (const char* text : {probe.text.c_str(), "to Rue Cler 5"})
      for (DastOptions::Call call :
           {DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::FS_COMPLETE}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        // Results hang on the edges that leave each node of the graph. An edge may carry no
        // result, which `check` accepts.
        for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
          for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
            check(e->get_result());
        if (call == DastOptions::FS_DETECT || call == DastOptions::FS_COMPLETE) continue;
        TeraQueryRef q = method.eval(call, text, nullptr);
        if (!q) continue;
        for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) q->compare(id);
      }
    AceAttach arena;
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      method.show(id, &arena);
      (void)method.get_completion_quality(id);
      method.get_stem_aliases(method.get_stem_id(id));
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<StreetMethodRow>("suffix", fill_suffix),
            block_sample<StreetMethodRow>("prefix", fill_prefix),
            block_sample<StreetMethodRow>("unbuilt", [](DimeStreetMethod&) {})};
  }
};

// STREET recall options: defaults and a full set.
struct StreetRecallOptionsRow : BlockRow<DimeStreetRecallOptions> {
  static void fill(DimeStreetRecallOptions& o) {
    EXPECT_SETUP(o.apply("-affix_weight 35 -max_edits 1 -min_value 150 -max_dist 40 -num_cands 12",
                         nullptr));
  }
  static void use(const DimeStreetRecallOptions& o, const Probe&) {
    // An option string limits these values while it is parsed, but a block is read directly; so
    // the same limits are asked of the loaded numbers.
    if (o.affix_weight < 0 || o.affix_weight > 100 || o.max_edits < 0 ||
        o.max_edits > DimeStreetRecallOptions::kMaxEditsLimit)
      throw Broken{"loaded street options no option string could give"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<StreetRecallOptionsRow>("defaults", [](DimeStreetRecallOptions&) {}),
            block_sample<StreetRecallOptionsRow>("set", fill)};
  }
};

// Postcode method: codes with leading zeros and their aliases, kept strings, and an unbuilt
// method. Lookups of a loaded method in every call mode end and name only its records.
struct PostCodeMethodRow : BlockRow<DimePostCodeMethod> {
  static void fill_codes(DimePostCodeMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("", nullptr));
    // Codes with leading zeros, a repeat, a four-digit one and one that is only zeros, where
    // taking off the zeros leaves nothing.
    edit_test::VectorReader reader(
        {{"00123", 1}, {"01234", 2}, {"12345", 3}, {"7012", 4}, {"01234", 5}, {"000", 6}});
    EXPECT_SETUP(m.make(&reader, IN_INDEX_STORAGE, AceReporter::null(), "postcode"));
    EXPECT_SETUP(m.configure_recall_options("-weight_str 9-5-3-1 -lead_zero_pen 15 -num_cands 40"));
  }
  static void fill(DimePostCodeMethod& m) { fill_codes(m); }
  static void use(const DimePostCodeMethod& m, const Probe& probe) {
    auto& method = const_cast<DimePostCodeMethod&>(m);
    AceAttach arena;
    // The remainder gives a number of at most five digits, the length of the codes in the sample;
    // leading zeros are not printed.
    const std::string word = std::to_string(probe.words[0] % 100000);
    for (const char* text : {probe.text.c_str(), word.c_str(), "1234", "12*", "ship 01234 x"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT,
                                     DastOptions::COMPLETE, DastOptions::FS_DETECT}) {
        TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
        TeraQueryRef q = method.eval(call, text, nullptr);
        q->compare("01234");
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[2]}) {
      (void)method.show(id, &arena);
      (void)method.get_item(id, &arena);
    }
  }
  static std::vector<Sample> samples() {
    return {block_sample<PostCodeMethodRow>("codes", fill_codes),
            block_sample<PostCodeMethodRow>("unbuilt", [](DimePostCodeMethod&) {})};
  }
};

// Level map: `read_map` makes the map, so the object is a holder that takes it. Mapped sets
// and ids keep their forms, and a map answers for ids it does not know.
struct InfoMapHolder {
  // The holder owns one reference to the map, so copying is ruled out: two holders would release
  // it twice. The destructor's body runs before the members are destroyed, so the map is released
  // while the lists it shares still exist.
  InfoMapHolder() = default;
  InfoMapHolder(const InfoMapHolder&) = delete;
  InfoMapHolder& operator=(const InfoMapHolder&) = delete;
  ~InfoMapHolder() {
    if (map) map->release();
  }
  DastInfoMap* map = nullptr;
  // The boundaries a made single map shares.
  std::unique_ptr<DastInterval> lower, upper;
};

struct InfoMapRow {
  using Object = InfoMapHolder;
  static constexpr bool kReplaces = true;
  static std::unique_ptr<InfoMapHolder> fresh() { return std::make_unique<InfoMapHolder>(); }
  // The holder is replaced whether or not the read worked, so after a failure it is empty, as the
  // driver demands. `read_map` gives null for a refused block.
  static int read(std::unique_ptr<InfoMapHolder>& object, AceFile* file) {
    DastInfoMap* map = DastInfoMap::read_map(file);
    object = fresh();
    if (!map) return -1;
    object->map = map;
    return 0;
  }
  static void save(const InfoMapHolder& object, AceFile* file) {
    // An empty holder writes nothing, which gives the empty bytes that a failed load is compared
    // with.
    if (object.map) EXPECT_SETUP(object.map->save_map(file));
  }
  static std::unique_ptr<DastInterval> list_of(const std::vector<uint32_t>& bounds) {
    auto list = std::make_unique<DastInterval>();
    for (uint32_t b : bounds) EXPECT_SETUP(list->add(b));
    return list;
  }
  static void fill(InfoMapHolder& h) { fill_single(h, 1); }
  // The list belongs to the holder and not to this function, since the map made from it keeps
  // using it. The speedup value is the only difference between the two single samples.
  static void fill_single(InfoMapHolder& h, int speedup) {
    h.lower = list_of({0, 1, 4, 9, 12});
    h.map = DastInfoMap::make_map(h.lower.get(), nullptr, speedup, DastInfoMap::kLevelField);
  }
  static void fill_interval(InfoMapHolder& h) {
    h.lower = list_of({0, 1, 3, 6, 10});
    h.upper = list_of({0, 1, 5, 10});
    // The upper map is made over the finer one. The local reference to the finer map is given back
    // afterwards, so the upper map has to hold its own for as long as it needs it.
    DastInfoMap* fine = DastInfoMap::make_map(h.lower.get(), nullptr, 1, DastInfoMap::kLevelField);
    h.map = DastInfoMap::make_map(h.upper.get(), fine, 0, DastInfoMap::kLevelRelation);
    fine->release();
  }
  static void use(const InfoMapHolder& h, const Probe& probe) {
    if (!h.map) return;
    QuietReporter quiet;
    const DastInfoMap& map = *h.map;
    AceAttach arena;
    // Mapped sets have to ascend, with equal neighbours allowed. A null set is an answer and is
    // not looked into.
    auto check = [](const DastInfoList* s) {
      if (!s) return;
      for (int i = 1; i < s->count; ++i)
        if (s->ids[i] < s->ids[i - 1]) throw Broken{"a mapped set does not ascend"};
    };
    const uint32_t w = probe.words[0] % 64;
    // Small ids fall into the sample's range, the probe's word and the largest number fall
    // outside, where the map has to answer without a table entry.
    for (uint32_t id : {0u, 1u, 2u, w, probe.words[1], 0xFFFFFFFFu}) {
      map.up(id);
      (void)map.down(id);
      check(map.up(id, &arena));
      check(map.down(id, &arena));
      uint32_t first = 0, from = 0, to = 0;
      (void)map.range(id, &first, &from, &to);
      map.get_range(id, &first, &from, &to);
    }
    // The same queries run on both forms of a list: three single ids, and four numbers read as two
    // pairs, 1 to 3 and w + 4 to w + 9. Both ascend for each w below 64.
    const uint32_t ids[] = {1, 2, w + 3};
    const uint32_t ranges[] = {1, 3, w + 4, w + 9};
    for (const DastInfoList& s : {DastInfoList(3, ids, false), DastInfoList(4, ranges, true)}) {
      check(map.up(s, &arena));
      check(map.down(s, &arena));
      EXPECT_SETUP(map.get_num_entries(s));
    }
    EXPECT_SETUP(map.get_num_entries());
    (void)map.get_entries();
  }
  static std::vector<Sample> samples() {
    return {block_sample<InfoMapRow>("single", fill),
            block_sample<InfoMapRow>("single_lazy", [](InfoMapHolder& h) { fill_single(h, 2); }),
            block_sample<InfoMapRow>("interval", fill_interval),
            block_sample<InfoMapRow>(
                "offset", [](InfoMapHolder& h) { h.map = DastInfoMap::make_offset_map(-3); })};
  }
};

// Base field: its block with a method, maps, storage and alias configuration. Loaded into a
// filled field, which a read replaces; the lookups must agree with the maps read.
struct FieldRow : BlockRow<DastBaseField> {
  // Five records with a repeated and an empty string, from which the field builder makes the maps
  // and the storage that the shape asks for.
  static field_test::Built made(const field_test::Shape& shape) {
    return field_test::build({"anna", "bert", "", "anna", "carl"}, shape);
  }
  static field_test::Shape shape(bool advanced, uint32_t storage, bool interval, bool aliases,
                                 field_test::Shape::Generator generator) {
    field_test::Shape s;
    s.advanced = advanced;
    s.storage = storage;
    s.interval = interval;
    s.aliases = aliases;
    s.generator = generator;
    return s;
  }
  static void fill(DastBaseField& field) {
    // A read from memory points into it: the bytes live as long as the process.
    static const Bytes bytes = saved_block<FieldRow>(
        made(shape(true, ORIGINAL, false, false, field_test::Shape::kNative)).field.get());
    AceFile file;
    (void)file.init_read(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_SETUP(field.read(&file));
  }
  static void use(const DastBaseField& field, const Probe& probe) {
    QuietReporter quiet;
    AceAttach arena;
    for (const char* text : {probe.text.c_str(), "anna", "", kTexts[0], kTexts[2]}) {
      uint32_t* records = nullptr;
      // Records of one string must ascend strictly; an equal neighbour would mean that a record is
      // listed twice. An error gives a negative count, which skips the loop.
      int n = field.get_records_by_string(text, &records, &arena, AceReporter::null());
      for (int i = 1; i < n; ++i)
        if (records[i] <= records[i - 1]) throw Broken{"records of a string do not ascend"};
      // In a field of the advanced type the empty string has the base id 0; other field types do
      // not promise it, so the type is asked first.
      int64_t id = field.get_base_id(text, AceReporter::null());
      if ((field.get_type() & ADVANCED) && !*text && id != 0)
        throw Broken{"the empty string has a base id other than 0"};
      // The candidate belongs to the caller and is freed by the smart pointer, while its texts
      // live in the arena.
      std::unique_ptr<TeraCand> initial(field.get_initial_candidate(text, "q", &arena));
      field.compare_collation(text, probe.text.c_str(), 0);
    }
    std::unique_ptr<TeraCand> empty(field.get_empty_candidate(&arena));
    // Two small ids, one below 16 that may or may not exist in the five-record sample, and one
    // from the whole 32-bit range.
    for (uint32_t id : {0u, 1u, probe.words[0] % 16, probe.words[1]}) {
      const uint32_t* pairs = nullptr;
      field.get_global_aliases(id, &pairs);
      field.is_alias_cand(id);
    }
    field.print(AceReporter::null());
    field.has_intervals();
    field.is_numeric();
    (void)field.make_alias_generator(AceReporter::null());
    // Saving with a named scan gathers a list of memory points, which belongs to the caller and is
    // removed here, or each input would leak it.
    AceFile measure;
    measure.scan("field");
    EXPECT_SETUP(field.save(&measure));
    AceMemPoint::remove(measure.get_points());
  }
  static std::vector<Sample> samples() {
    using G = field_test::Shape;
    const struct {
      const char* name;
      field_test::Shape shape;
    } kinds[] = {
        {"advanced", shape(true, ORIGINAL, false, false, G::kNative)},
        {"numeric", shape(true, NUMERIC, false, false, G::kNoGenerator)},
        {"interval", shape(true, IN_INDEX_STORAGE, true, true, G::kScripting)},
        {"basic", shape(false, NOT_AT_ALL, false, true, G::kNoGenerator)},
    };
    std::vector<Sample> out;
    for (const auto& k : kinds) {
      field_test::Shape s = k.shape;
      std::vector<std::string> values = {"anna", "bert", "", "anna", "carl"};
      // A numeric storage takes digits only, so its values are exchanged for numbers with the same
      // pattern: the first repeated in fourth place and an empty one in third.
      if (s.storage == NUMERIC) values = {"12", "7", "", "12", "300"};
      field_test::Built b = field_test::build(values, s);
      out.push_back({k.name, saved_block<FieldRow>(b.field.get())});
    }
    return out;
  }
};

// Record base: the whole base file, "BASE6" with its field and detector blocks. Loaded into a
// filled base, which a read replaces; what the description promises must hold after a load.
struct BaseRow {
  using Object = DastBase;
  static constexpr bool kRegistered = false;
  static constexpr bool kReadThrows = false;
  // The sample base, its method detector assigned but not built, so that nothing is written
  // and the bytes do not depend on where the tests run.
  static const Bytes& built() {
    // Saved once from a base that is dropped right after; the bytes stay for the process, because
    // bases filled from them may point into them.
    static const Bytes bytes = saved_object(*base_test::build("out", false).base);
    return bytes;
  }
  static void fill(DastBase& base) {
    (void)base.read_with_magic(built().data(), static_cast<int64_t>(built().size()));
  }
  static void use(const DastBase& base, const Probe& probe) {
    AceAttach arena;
    const int n = base.get_num_fields();
    // Field sets are kept as bit masks, so a count beyond the limit would shift past the mask. The
    // test comes before the loops that use the count.
    if (n < 0 || n > DastBase::kMaxFields) throw Broken{"field count beyond the masks"};
    if (base.get_num_detectors() > DastBase::kMaxDetectors) throw Broken{"too many detectors"};
    if (base.get_num_records() < 1) throw Broken{"no record count for id 0"};
    unsigned int ranges[9];
    // Splits the records into 8 parts, which needs 9 boundaries. Equal neighbours are allowed,
    // since a small base cannot fill 8 parts.
    EXPECT_SETUP(base.get_record_ranges(8, ranges));
    for (int i = 1; i <= 8; ++i)
      if (ranges[i] < ranges[i - 1]) throw Broken{"record ranges descend"};
    // The loop starts at -1 and includes n, so the accessors are also asked about a field before
    // the first and one behind the last.
    for (int f = -1; f <= n; ++f) {
      (void)base.get_field_type(f);
      (void)base.get_field_num_unique(f);
      (void)base.get_field_tera_name(f, &arena);
      if (base.get_field_level(f) >= base.get_num_abstractions())
        throw Broken{"a field level past the levels"};
      const DastBaseFieldRecall* field = base.get_field(f);
      if (!field) continue;
      uint32_t* records = nullptr;
      // A base whose field data is damaged in ways no structure check sees may answer a lookup
      // with an error: that is an answer (the seeds' own check holds the intact samples to
      // succeeding lookups); a crash, a hang or a leak is not.
      (void)field->get_records_by_string(probe.text.c_str(), &records, &arena, AceReporter::null());
    }
    // An id field is a position among the fields and is used as an index, hence both bounds.
    for (int i = 0; i < base.get_num_primary(); ++i)
      if (base.get_primary()[i] < 0 || base.get_primary()[i] >= n)
        throw Broken{"an id field names no field"};
    for (int l = 0; l < base.get_num_abstractions(); ++l)
      if (!base.get_level(l)) throw Broken{"a level without interval list"};
    for (int j = 0; j < base.get_num_detectors(); ++j) {
      const DastDetector* det = base.get_detector(j);
      // The name becomes part of a file name, so a separator or a step upwards in it would lead
      // out of the base's directory.
      if (!dast_is_safe_name(det->name()))
        throw Broken{"a detector name that leaves its directory"};
      EXPECT_SETUP(base.get_detector_bin_name(j, &arena));
      EXPECT_SETUP(det->info_to_field(probe.words[0]));
    }
    (void)base.get_field_index(probe.text.c_str());
    base.config_string(&arena);
    base.print(AceReporter::null());
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out = {{"full", built()}};
    // Fields alone: no detectors, levels or id fields.
    const char* names[] = {"city"};
    DastBase plain(1, names, nullptr, "out/plain", "out", "utf-8", 0, 0, "", 0, 0);
    field_test::Built city = field_test::build({"berlin", "bonn", "berlin"}, field_test::Shape());
    // The field is built apart from the base and carried into it as a block, because the base only
    // offers its own empty field object to read into. The record count is then set by hand.
    Bytes block = saved_by([&](AceFile* f) { EXPECT_SETUP(city.field->save(f)); });
    AceFile file;
    (void)file.init_read(block.data(), static_cast<int64_t>(block.size()));
    EXPECT_SETUP(plain.get_base_field(0)->read(&file));
    plain.set_num_records(4);
    out.push_back({"one_field", saved_object(plain)});
    return out;
  }
};

// Street parser: affixes, grammar, affix automaton and separators in one block.
struct StreetParserRow : BlockRow<TeraStreetParser> {
  static void fill_with(TeraStreetParser& parser, std::vector<const char*> affixes,
                        std::vector<std::vector<StreetTag>> rules, const char* separators) {
    // Rules and separators are added to a parser that is not yet prepared; `prepare` builds the
    // automaton over the affixes and has to come last.
    TeraStreetParser made(affixes.data(), static_cast<int>(affixes.size()), nullptr, false);
    for (const auto& r : rules)
      EXPECT_SETUP(made.get_grammar()->add_rule(static_cast<int>(r.size()), r.data()));
    EXPECT_SETUP(made.set_separators(separators));
    EXPECT_SETUP(made.prepare(nullptr, AceReporter::null()));
    // Through the block, so the object is the one a load gives; a buffer load points into the
    // block, which therefore outlives every object (static storage).
    static std::list<Bytes> blocks;
    // Each call keeps its own block, and a std::list leaves earlier blocks where they are when
    // another is added, so the parsers pointing into them stay valid.
    const Bytes& block = blocks.emplace_back(saved_block<StreetParserRow>(&made));
    AceFile file;
    (void)file.init_read(block.data(), static_cast<int64_t>(block.size()));
    EXPECT_SETUP(parser.read(&file));
  }
  static void fill(TeraStreetParser& parser) {
    using T = StreetTag;
    fill_with(parser, {"strasse", "str", "weg", "rue"},
              {{T::STEM, T::AFFIX}, {T::AFFIX, T::STEM}, {T::STEM}}, " -");
  }
  static void use(const TeraStreetParser& parser, const Probe& probe) {
    QuietReporter quiet;
    const char* names[] = {"Hauptstrasse 5", "Rue Cler", "Karl-Marx-Weg",   "",
                           kTexts[0],        kTexts[2],  probe.text.c_str()};
    for (const char* name : names) {
      StreetGraph graph(name);
      // A name the parser refuses is an answer; the checks concern names it read.
      if (parser.parse(&graph, AceReporter::null()) < 0) continue;
      AceAttach arena;
      StreetEdgePath* paths;
      const int n = graph.walk(&paths, &arena, parser.allow_skip);
      // After pruning, one reading at most may be left. It must give back the name character by
      // character, separators included, so nothing of the input is lost or made up.
      if (n > 1) throw Broken{"a pruned graph keeps several readings"};
      if (n == 1 && std::string(paths[0].to_string(&arena)) != name)
        throw Broken{"a reading does not spell the name"};
    }
  }
  static std::vector<Sample> samples() {
    using T = StreetTag;
    return {
        block_sample<StreetParserRow>("german", fill),
        block_sample<StreetParserRow>(
            "prefixes",
            [](TeraStreetParser& p) {
              // Another rule shape, an affix followed by two stems, with a third separator and an
              // affix that is not plain ASCII.
              fill_with(p, {"via", "piazza", "caf\xC3\xA9"}, {{T::AFFIX, T::STEM, T::STEM}}, " -/");
            }),
        block_sample<StreetParserRow>("fresh", [](TeraStreetParser&) {})};
  }
};

// ---------------------------------------------------------------------------------------------
// Persisted objects: loaded through AceWrap (stamp first) and, when registered, the factory.

template <class Row>
Outcome load_wrap(const uint8_t* data, size_t size, const char* path) {
  using T = typename Row::Object;
  QuietReporter quiet;
  Outcome out;
  Probe probe(data, size);
  const Bytes empty = saved_object(T());
  // A failed load leaves the object as it was; a class without a read factory cannot be tried
  // on a fresh object first, and one whose read failed part-way is as after construction.
  Bytes filled;
  {
    // The block ends the life of this object early; its bytes are all that is kept.
    T before;
    Row::fill(before);
    filled = saved_object(before);
  }
  Bytes kept[kModes];
  for (int mode = 0; mode < kModes; ++mode) {
    auto object = std::make_unique<T>();
    Row::fill(*object);
    bool ok = false;
    try {
      if (mode == kStream)
        ok = object->load(path, AceWrap::kRead, nullptr) >= 0;
      else if (mode == kBuffer)
        ok = object->read_with_magic(size ? static_cast<const void*>(data) : "",
                                     static_cast<int64_t>(size)) >= 0;
      else
        ok = object->load(path, AceWrap::kMap, nullptr) >= 0;
    } catch (const AceException&) {
      // Only a row that declares its read to throw may end a load with an exception. The object is
      // still queried and compared afterwards.
      if (!Row::kReadThrows) set_fault(&out, mode, "load throws instead of failing");
    }
    try {
      Row::use(*object, probe);
    } catch (const AceException&) {
    } catch (const Broken& b) {
      set_fault(&out, mode, b.what);
    }
    kept[mode] = saved_object(*object);
    // `filled` is right for each class. `empty` is accepted only without a factory, where the load
    // had to read into the object itself and may have stopped in the middle.
    if (!ok && kept[mode] != filled && (Row::kRegistered || kept[mode] != empty))
      set_fault(&out, mode, "failed load changes the object");
    out.loaded[mode] = ok;
  }
  check_agreement(&out, kept);
  if (Row::kRegistered) {
    try {
      // The factory gets the class by its run-time type name and returns a new object or null. The
      // two negations turn pointer and flag into comparable truth values.
      std::unique_ptr<AceWrap> made(AceWrap::factory(path, typeid(T*).name()));
      if (!made != !out.loaded[kStream])
        set_fault(&out, kStream,
                  made ? "factory makes what load refuses" : "factory refuses what load takes");
    } catch (const AceException&) {
      if (!Row::kReadThrows) set_fault(&out, kStream, "factory throws instead of returning null");
    }
  }
  return out;
}

// For formats with one sample: the row's own fill, saved with its stamp.
template <class Row>
std::vector<Sample> wrap_samples(const std::string& name) {
  typename Row::Object object;
  Row::fill(object);
  return {{name, saved_object(object)}};
}

struct TeraMapRow {
  using Object = TeraMap;
  static constexpr bool kRegistered = false;
  static constexpr bool kReadThrows = true;  // its read reports a bad block by exception
  // Copies the map, since the helper returns a temporary that is gone after the statement.
  static void fill(TeraMap& map) { map.copy(tera_test::utf8_map().get()); }
  static void use(const TeraMap& map, const Probe& probe) {
    AceAttach arena;
    for (const char* text : {probe.text.c_str(), kTexts[0], kTexts[1], kTexts[2]}) {
      // Each operation is run with wildcard characters as wildcards and as plain characters, since
      // the two take different paths through the text.
      for (bool no_glob : {false, true}) {
        map.convert(text, no_glob, &arena);
        map.normalize(text, no_glob, &arena);
        map.tok_len(text, no_glob);
        (void)map.alt_len(text, no_glob);
        map.sort_key(text, no_glob);
      }
      map.compare(text, kTexts[0], false);
    }
    // The mask keeps 21 bits, which covers the Unicode range up to 10FFFF (hex) and some codes
    // past it.
    for (uint32_t code : {0xDFu, 0xE9u, 0x4E00u, probe.words[0] & 0x1FFFFF}) {
      map.map_unicode(code);
      map.map_any_char(code);
    }
    char utf[8];
    // Both limits hold, so a damaged token count cannot make the loop long. The buffer of 8 bytes
    // is reused for each token.
    for (int token = 0; token < map.num_tokens && token < 256; ++token) map.token2utf(token, utf);
    map.is_utf8();
  }
};

// String table: plain, in blocks, compressed alone and in blocks, sorted, with shared strings.
// A compressed string never comes back longer than the longest the table was found to hold.
struct StringTableRow {
  using Object = TeraIndex;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  // The same ten words for each form: one repeated, one empty, two sharing a prefix and one not
  // ASCII. The two numbers choose compression and the block form.
  static void make(TeraIndex& table, int compress, int shift) {
    const char* words[] = {"gamma", "alpha", "",        "beta", "alphabet", "\xC3\xA9t\xC3\xA9",
                           "beta",  "delta", "epsilon", "alp"};
    EXPECT_SETUP(table.make(10, words, compress, shift, AceReporter::null()));
  }
  static void fill(TeraIndex& table) { make(table, 0, 0); }
  static void use(const TeraIndex& table, const Probe& probe) {
    AceAttach arena;
    // At most 256 entries are read, as the count comes from the file.
    const uint32_t n = std::min<uint32_t>(table.numEntry, 256);
    for (uint32_t id = 0; id < n; ++id) {
      const char* s = table.get_line(id, &arena);
      // The longest length is recorded in the table, and callers may size buffers by it; a longer
      // string would overrun them. Only compressed tables are asked.
      if (table.compHandle && s && std::strlen(s) > static_cast<size_t>(table.compHandle->longest))
        throw Broken{"decodes a string longer than the table holds"};
      table.get_line_len(id);
      (void)table.get_heap_pos(id);
      // Gives the memory back after each entry, so long strings of a damaged table do not add up.
      arena.release();
    }
    const char* block[64];
    (void)table.get_block(0, block, 32, &arena);
    for (const char* text : {probe.text.c_str(), "beta", "alpha", kTexts[0]})
      for (int mode : {-1, 0, 1}) {
        (void)table.search(text, mode, 0);
        (void)table.search_interval(text, mode, 0);
      }
    table.print(AceReporter::null());
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out = wrap_samples<StringTableRow>("plain");
    // A table of its own for each form, because sorting and sharing change a table in place.
    TeraIndex blocks, coded, coded_blocks, sorted, shared;
    make(blocks, 0, 2);
    make(coded, 1, 0);
    make(coded_blocks, 1, 2);
    make(sorted, 0, 0);
    EXPECT_SETUP(sorted.resort("ascii"));
    make(shared, 0, 0);
    shared.optimize(AceReporter::null());
    out.push_back({"blocks", saved_object(blocks)});
    out.push_back({"compressed", saved_object(coded)});
    out.push_back({"compressed-blocks", saved_object(coded_blocks)});
    out.push_back({"sorted", saved_object(sorted)});
    out.push_back({"shared", saved_object(shared)});
    return out;
  }
};

struct IdMapRow {
  using Object = AceIdMap;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  // The place in the outer list is the key. A key without ids keeps a null list, which is how an
  // empty key is handed to `build`. The lists live in `bulk`, which ends with this function, after
  // the map has been built.
  static void fill_lists(AceIdMap& map, const std::vector<std::vector<uint32_t>>& by_key) {
    AceBulk bulk(100000);
    std::vector<AceBulk::List*> lists;
    for (const auto& ids : by_key) {
      AceBulk::List* list = nullptr;
      for (uint32_t id : ids) EXPECT_SETUP((bulk.inc(&list, id)));
      lists.push_back(list);
    }
    EXPECT_SETUP((map.build(static_cast<int64_t>(lists.size()), lists.data(), nullptr)));
  }
  static void fill(AceIdMap& map) { fill_lists(map, {{1, 2}, {3}, {}, {4, 5, 6}, {7}}); }
  // Mostly single ids: the primary entries carry them.
  static void fill_mixed(AceIdMap& map) {
    std::vector<std::vector<uint32_t>> by_key;
    // Keys 0, 9, 18, 27 and 36 get two ids, k and k + 1; the other 35 get the single id 3k.
    for (uint32_t k = 0; k < 40; ++k)
      by_key.push_back(k % 9 ? std::vector<uint32_t>{k * 3} : std::vector<uint32_t>{k, k + 1});
    fill_lists(map, by_key);
  }
  // Few keys far apart: the keys are listed.
  static void fill_sparse(AceIdMap& map) {
    // Of 3000 keys only 7, 1500 and 2999 have ids, so the last key of the range is one of them.
    std::vector<std::vector<uint32_t>> by_key(3000);
    by_key[7] = {1, 2, 3};
    by_key[1500] = {4, 5};
    by_key[2999] = {6, 7, 8, 9};
    fill_lists(map, by_key);
  }
  static void use(const AceIdMap& map, const Probe& probe) {
    uint32_t buffer[16];
    const uint32_t n = map.numKeys;
    // With no keys, n - 1 wraps to the largest number, which is a key outside the map like the
    // others. The last key lies between 0 and n, with the sum made in 64 bits so that it cannot
    // wrap.
    for (uint32_t key : {0u, 1u, n / 2, n - 1, n, probe.words[0],
                         static_cast<uint32_t>(probe.words[1] % (uint64_t{n} + 1))}) {
      AceIdMap::Ids ids = map.get(key);
      // Reading the list to its counted end is the test: a count reaching past the data shows up
      // in a memory checker.
      uint64_t sum = 0;
      for (int i = 0; i < ids.count; ++i) sum += ids.ids[i];
      (void)sum;
      (void)map.get_array_copy(key, buffer, 16);
      map.get_first(key);
      (void)map.find_key_index(key);
    }
    const uint32_t slots = map.num_slots();
    // The same idea for slot numbers, which differ from the keys when the map lists its keys:
    // first, middle, last and one past the last.
    for (uint32_t index : {0u, slots / 2, slots - 1, slots}) {
      uint32_t key;
      const uint32_t* ids;
      map.get_key(index);
      (void)map.get_by_index(index, &key, &ids);
    }
    map.layout();
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out = wrap_samples<IdMapRow>("dense");
    AceIdMap mixed, sparse;
    fill_mixed(mixed);
    fill_sparse(sparse);
    out.push_back({"mixed", saved_object(mixed)});
    out.push_back({"sparse", saved_object(sparse)});
    return out;
  }
};

struct StringTrieRow {
  using Object = AceStringTrie;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  static void fill(AceStringTrie& trie) {
    // Nested keys (main, mainz, man), an empty key and an accented one. Sorting comes after the
    // last `add`, before the trie is searched or saved.
    const char* pairs[][2] = {{"main", "street"},
                              {"mainz", "city"},
                              {"man", "person"},
                              {"", "root"},
                              {"\xC3\xA9t\xC3\xA9", "summer"}};
    for (const auto& p : pairs) (void)trie.add(p[0], p[1]);
    trie.sort();
  }
  static void use(const AceStringTrie& trie, const Probe& probe) {
    AceAttach arena;
    // The second text holds two keys with other words between, so locating has something to find
    // inside a text, not only at its start.
    for (const char* text : {probe.text.c_str(), "main street in mainz", kTexts[0]}) {
      (void)trie.search(text);
      int count = 0;
      trie.localize(text, &arena, nullptr, nullptr, &count);
      int length = 0;
      (void)trie.sequence(text, 1, &arena, &length);
    }
  }
  static std::vector<Sample> samples() { return wrap_samples<StringTrieRow>("trie"); }
};

struct EditRow {
  using Object = TeraEdit;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  static void build(TeraEdit& index, int options, int filter = 0) {
    // The words share prefixes of different lengths, and one is a single letter, too short for
    // most sections. With a filter the build also gets the second filter number, 20, otherwise 0.
    edit_test::VectorReader words({{"main", 1},
                                   {"mainz", 2},
                                   {"maine", 3},
                                   {"man", 4},
                                   {"street", 5},
                                   {"strasse", 6},
                                   {"a", 7},
                                   {"abcdefghij", 8}});
    EXPECT_SETUP(index.make(&words, tera_test::letters_map().get(), filter, filter ? 20 : 0,
                            options, 0, AceReporter::null(), nullptr));
  }
  static void fill(TeraEdit& index) { build(index, TeraEdit::kReverse); }
  static void use(const TeraEdit& index, const Probe& probe) {
    AceAttach arena;
    // Every mode with each option set once over the five queries (a damaged load is used
    // thousands of times by the mutation tests).
    const int kOptions[] = {0, 2, 8, 32};
    int q = 0;
    for (const char* query : {probe.text.c_str(), "mian", "ma*", "s?reet", kTexts[0]}) {
      for (int mode = 0; mode < TeraEval::kNumModes; ++mode) {
        TeraResult result(query, 100, 20, 255, nullptr);
        (void)index.recall(&result, static_cast<TeraEval::Mode>(mode), TeraEval::MAXIMUM, 0, 0,
                           kOptions[(mode + q) % 4], 50, nullptr);
      }
      // The remainder by the entry count + 1 may be the count itself, one past the last entry.
      index.is_equiv(query, probe.words[0] % (index.numEntry + 1));
      ++q;
    }
    for (uint32_t slot : {0u, 1u, index.numEntry / 2, index.numEntry, probe.words[1]}) {
      (void)index.get_entry(slot, &arena);
      index.get_string(slot, &arena);
    }
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out = wrap_samples<EditRow>("reverse");
    TeraEdit compact, plain;
    // Options other than the row's default fill: a compact index and one without strings.
    build(compact, TeraEdit::kCompact);
    build(plain, TeraEdit::kNoStrings);
    out.push_back({"compact", saved_object(compact)});
    out.push_back({"no_strings", saved_object(plain)});
    // A filter block in place of the bit modules, and a phonetic sub-index behind the index.
    TeraEdit filtered;
    build(filtered, 0, 2);
    out.push_back({"filtered", saved_object(filtered)});
    auto map = tera_test::letters_map();
    PhoneTransform coding(PhoneTransform::METAPHONE_8);
    TeraEdit phonetic(map.get(), &coding);
    // The transform is given when the index is constructed, and the build then adds the phonetic
    // sub-index.
    build(phonetic, 0);
    out.push_back({"phonetic", saved_object(phonetic)});
    // Enough sections for the coded form of the modules to be the smaller one, as a build
    // keeps it; and the same list with plain modules, the form that was the only one before.
    for (const auto& [name, options] :
         {std::pair{"coded", 0}, std::pair{"plain_modules", TeraEdit::kPlainModules}}) {
      std::vector<edit_test::Line> lines;
      for (uint32_t i = 0; i < 600; ++i)
        lines.push_back({std::string(1, static_cast<char>('a' + i % 7)) + "x" +
                             std::string(1 + i % 5, static_cast<char>('b' + i % 11)),
                         i + 1});
      edit_test::VectorReader words(std::move(lines));
      TeraEdit index;
      EXPECT_SETUP(index.make(&words, tera_test::letters_map().get(), 0, 0, options, 0,
                              AceReporter::null(), nullptr));
      out.push_back({name, saved_object(index)});
    }
    return out;
  }
};

struct SampleRow {
  using Object = SamplePersisted;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  // Numbers with the largest 32-bit value, a text and a fraction with an exact binary form, so
  // each kind of member is in the block.
  static void fill(SamplePersisted& object) { object.set({1, 2, 3, 0xFFFFFFFF}, "sample", 2.5); }
  static void use(const SamplePersisted& object, const Probe&) {
    uint64_t sum = 0;
    for (uint32_t v : object.values()) sum += v;
    (void)sum;
  }
};

struct TransitionRow {
  // What a load starts from: the identity map, first order.
  struct Object : TeraTransition {
    // The driver constructs its objects without arguments, which the base class does not offer
    // here; this type adds that constructor and is otherwise the same.
    Object() : TeraTransition(nullptr, 0) {}
  };
  static constexpr bool kRegistered = false;
  static constexpr bool kReadThrows = false;
  // Counts letter sequences from texts that share some of them, plus a text of one letter
  // repeated, an empty one and an accented one.
  static void count(TeraTransition& t) {
    for (const char* s : {"abc", "abd", "bca", "cab", "abcd", "dd", "", kTexts[0]})
      EXPECT_SETUP(t.stat(s));
  }
  static void fill(Object& t) { count(t); }
  static void use(const TeraTransition& t, const Probe& probe) {
    for (const char* text : {probe.text.c_str(), "abc", "dcba", kTexts[0], kTexts[2]}) t.eval(text);
    // The symbol count itself is one past the last symbol, so the tables are also asked outside
    // their range.
    const int n = t.symbols();
    for (int a : {0, n / 2, n})
      for (int b : {0, 1, n}) {
        t.bi_count(a, b);
        t.bi_level(a, b);
        t.tri_count(a, b, n);
        t.tri_level(a, b, n);
      }
  }
  static std::vector<Sample> samples() {
    // Trigrams over a three-letter map keep the seed small.
    auto small = std::make_unique<TeraMap>();
    // Token 0 is taken by characters outside the map, so three letters make four tokens. Both
    // directions of the map are set: letter to token and token to letter.
    small->num_tokens = 4;
    for (int i = 0; i < 3; ++i) {
      small->token_map['a' + i] = static_cast<uint32_t>(i + 1);
      small->token_list[i + 1] = static_cast<uint32_t>('a' + i);
    }
    TeraTransition bigrams(tera_test::letters_map().get(), 0);
    TeraTransition trigrams(small.get(), 1);
    count(bigrams);
    count(trigrams);
    return {{"bigrams", saved_object(bigrams)}, {"trigrams", saved_object(trigrams)}};
  }
};

struct MultiRow {
  using Object = TeraMulti;
  static constexpr bool kRegistered = true;
  static constexpr bool kReadThrows = false;
  // With `aliases` (lines of "phrase TAB phrase"), the phrases get a scanner in the block.
  static void build(TeraMulti& multi, bool use_auto, int options, const char* add_sep,
                    const std::vector<const char*>& aliases = {}) {
    auto map = tera_test::letters_map();
    multi.init(map.get(), ' ', nullptr, use_auto);
    // The lines contain a phrase that occurs twice, a double space, a word repeated within a line
    // and one joined by a hyphen, which the separator option can split.
    edit_test::VectorReader lines({{"main street", 1},
                                   {"main  road", 2},
                                   {"high street", 3},
                                   {"a b a", 4},
                                   {"main-street x", 5},
                                   {"main street", 6},
                                   {"old main street", 7}});
    // The build writes a helper file. The process number and the running count keep its name apart
    // from parallel test processes and from earlier builds in this one.
    static int serial = 0;
    std::string chunk = std::string(scratch_path()) + "." + std::to_string(getpid()) + "." +
                        std::to_string(++serial) + ".chunk";
    ReaderWordsReader reader(&lines, chunk.c_str());
    AceArrayReader alias_lines(aliases.data(), static_cast<int>(aliases.size()));
    TeraAliasFileReader alias_reader(&alias_lines);
    // The info option is added to each build. The separator comes with the number 2 when it is
    // given and with 0 otherwise; the alias reader is passed only when there are aliases.
    EXPECT_SETUP(multi.make_reader(
        &reader, nullptr, ' ', 0, 0, options | TeraMulti::kMakeInfo, add_sep, add_sep ? 2 : 0, 60,
        0, aliases.empty() ? nullptr : &alias_reader, nullptr, nullptr, AceReporter::null()));
  }
  // Built once: every load of a fuzz input starts from a filled index.
  static void fill(TeraMulti& multi) {
    static const Bytes built = [] {
      TeraMulti once;
      build(once, false, TeraMulti::kReverseInfo, nullptr);
      return saved_object(once);
    }();
    (void)multi.read_with_magic(built.data(), static_cast<int64_t>(built.size()));
  }
  static void use(const TeraMulti& multi, const Probe& probe) {
    AceAttach arena;
    std::vector<uint32_t> ids;
    // Record numbers inside the sample, at its count and beyond it.
    for (uint32_t n : {0u, 1u, 2u, multi.num_records(), probe.words[0] % 16, probe.words[1]}) {
      (void)multi.get_multiword(n, &arena);
      (void)multi.get_record_words(n, &ids);
      multi.get_line(n, &arena);
    }
    for (uint32_t id : {1u, 4u, probe.words[2] % 8, probe.words[3]}) {
      (void)multi.show(id, &arena);
      (void)multi.get_token_length(id);
    }
    multi.stat(AceReporter::null());
    // A loaded index answers queries from what it holds, whatever the block said.
    TeraResult result("mian street", 120, 50, 255, nullptr);
    (void)multi.recall(&result, 0, TeraEval::MAXIMUM, AceReporter::null(), -1, 1, 100, nullptr);
    // The result belongs to the caller. Deleting it directly is right for a null result as well.
    delete multi.exact("main street", 0, AceReporter::null());
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out = wrap_samples<MultiRow>("edit");
    TeraMulti separators, fast, automaton;
    // Each sample turns on other options, so the block's optional parts all occur: unique words,
    // the fast single-word part, the reverse info and the automaton in place of the edit index.
    build(separators, false, TeraMulti::kUniquify, "-");
    build(fast, false, TeraMulti::kFastSingle | TeraMulti::kOptimizeHits | TeraMulti::kReverseInfo,
          nullptr);
    build(automaton, true, TeraMulti::kReverseInfo, "-");
    out.push_back({"edit_separators", saved_object(separators)});
    out.push_back({"edit_fast", saved_object(fast)});
    out.push_back({"auto_separators", saved_object(automaton)});
    TeraMulti phrases, auto_phrases;
    build(phrases, false, TeraMulti::kMultiple, nullptr,
          {"main street\thigh road", "old main\tmain"});
    build(auto_phrases, true, TeraMulti::kReverseInfo, "-", {"high street\tmain road"});
    out.push_back({"edit_phrases", saved_object(phrases)});
    out.push_back({"auto_phrases_separators", saved_object(auto_phrases)});
    return out;
  }
};

// Full-text index: documents are the ids through a source transform, so no document files are
// needed; one sample in a single subindex, one with kept texts cut into length-ordered
// subindexes. Every lookup decodes its postings through its subindex's bits.
struct FulltextRow {
  using Object = DimeFulltext;
  static constexpr bool kRegistered = false;
  static constexpr bool kReadThrows = false;
  static void build(DimeFulltext& index, uint32_t cap, int options,
                    const char* phonetics = nullptr) {
    // The ids themselves are the texts. Among them are an empty one, one with a repeated word and
    // one with a hyphen, which the separator setting concerns; the seventh line repeats the second
    // text.
    static const char* ids[] = {
        "running dogs and cats",      "the dog runs", "cats", "a well-known fact", "",
        "dogs dogs dogs cats the end"};
    std::vector<edit_test::Line> lines;
    for (uint32_t i = 0; i < 6; ++i) lines.push_back({ids[i], i + 1});
    lines.push_back({ids[1], 7});
    edit_test::VectorReader reader(lines);
    EXPECT_SETUP(index.init(nullptr, nullptr, phonetics, nullptr, nullptr, nullptr, nullptr, 50, 1,
                            "STEM_EN", 1, "-", 2));
    // The limit must be set between `init` and `make`. With a cap of 2 the documents are spread
    // over several subindexes; the single sample passes 0.
    index.max_subindex_documents = cap;
    QuietReporter quiet;
    EXPECT_SETUP(index.make(&reader, options, nullptr, AceReporter::null()));
  }
  static void fill(DimeFulltext& index) {
    static const Bytes built = [] {
      DimeFulltext once;
      build(once, 0, 0);
      return saved_object(once);
    }();
    (void)index.read_with_magic(built.data(), static_cast<int64_t>(built.size()));
  }
  static void use(const DimeFulltext& index, const Probe& probe) {
    AceAttach arena;
    // The loop goes one past the last word but not beyond 64 paths. The item is looked up first,
    // as only a word that exists can be coded phonetically.
    for (int path = 0; path <= index.num_words() && path < 64; ++path) {
      if (char* word = index.get_item(path, &arena))
        if (const TeraTransform* code = index.phonetic_transform()) {
          int count = 0;
          const uint32_t* words = nullptr;
          // Leads from a word through its code to the words that sound the same; each has to be
          // one of the index's words, since the number is used as a word path.
          index.phonetic_index().get_infos(code->code(word, &arena), &count, &words);
          for (int i = 0; i < count; ++i)
            if (static_cast<int>(words[i]) >= index.num_words())
              throw Broken{"a phonetic code names no word"};
        }
      index.document_frequency(path);
      index.phonetic_frequency(path);
      const AceIdMap* hits = index.single_index().hit_lists();
      if (!hits) continue;
      AceIdMap::Ids keys = hits->get(static_cast<uint32_t>(path));
      // A key from the hit list is resolved to a posting list and the number of its subindex. That
      // number has to be valid before it selects the bits for decoding.
      for (int k = 0; k < keys.count; ++k) {
        const uint32_t* postings;
        int s;
        int n = index.sub_resolve(keys.ids[k], &postings, &s);
        if (n > 0 && (s < 0 || s >= index.num_subindexes()))
          throw Broken{"postings of a key outside the subindexes"};
        for (int p = 0; p < n; ++p) {
          // A posting of 0 is an empty place and names no document. Others hold the document
          // together with other data, which the subindex's bit layout separates.
          if (postings[p] == 0) continue;
          uint32_t d = index.get_ft_bits(s).document(postings[p]);
          if (d == 0 || static_cast<int>(d) > index.num_documents())
            throw Broken{"posting decodes to no document"};
          index.length_of(d);
        }
      }
    }
    for (uint32_t d : {0u, 1u, 2u, probe.words[0] % 16, probe.words[1]}) {
      char* id = index.get_id_string(d, &arena);
      (void)index.get_plain_text(id, &arena);
    }
    (void)index.get_plain_text(probe.text.c_str(), &arena);
    // Keys that did not come from a hit list: two from the input, a small one and one with the top
    // bit set. Resolving them has to end with an answer.
    for (uint32_t key : {probe.words[2], probe.words[3], 1u, 0x80000001u}) {
      const uint32_t* postings;
      int s;
      index.sub_resolve(key, &postings, &s);
    }
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out = wrap_samples<FulltextRow>("single");
    DimeFulltext parts;
    build(parts, 2, DimeFulltext::kKeepTexts);
    out.push_back({"subindexes_texts", saved_object(parts)});
    DimeFulltext phonetic;
    build(phonetic, 2, 0, "SOUNDEX");
    out.push_back({"phonetic", saved_object(phonetic)});
    return out;
  }
};

// The full-text method: its index over texts given as ids (a source transform), the FTROP
// recall options and its own words. Every lookup's records are records of the field.
struct FulltextMethodRow : BlockRow<DimeFulltextMethod> {
  static void fill_stored(DimeFulltextMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(m.configure_build_options("-store_text -src_transform STEM_EN -skip 50 -add_sep -",
                                           nullptr));
    edit_test::VectorReader reader({{"running dogs and cats", 1},
                                    {"the dog runs", 2},
                                    {"cats", 3},
                                    {"a well-known fact", 4},
                                    {"the dog runs", 5}});
    EXPECT_SETUP(m.make(&reader, 0, AceReporter::null(), "text"));
    m.configure_recall_options("-norm_tf -do_decompose -max_prox 7 -prefix [ -postfix ]");
    // Set on the options object directly after the option string has been applied.
    m.recall_options().complete_last = true;
  }
  static void fill_plain(DimeFulltextMethod& m) {
    QuietReporter quiet;
    EXPECT_SETUP(
        m.configure_build_options("-src_transform STEM_EN -skip 0 -exact_result 2", nullptr));
    edit_test::VectorReader reader({{"red blue", 1}, {"blue green", 2}, {"red", 3}});
    EXPECT_SETUP(m.make(&reader, 0, AceReporter::null(), "text"));
  }
  // From the saved bytes (kept for the process: a read in place points into them), so that a
  // fuzz run does not build an index per input.
  static void fill(DimeFulltextMethod& m) {
    static const Bytes built = [] {
      DimeFulltextMethod once;
      fill_stored(once);
      return saved_block<FulltextMethodRow>(&once);
    }();
    AceFile file;
    (void)file.init_read(built.data(), static_cast<int64_t>(built.size()));
    EXPECT_SETUP(m.read(&file));
  }
  static void use(const DimeFulltextMethod& m, const Probe& probe) {
    auto& method = const_cast<DimeFulltextMethod&>(m);
    AceAttach arena;
    for (const char* text : {probe.text.c_str(), "dog +cats", "\"the dog\" -fact", "runing"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::DETECT, DastOptions::DETECT0}) {
        // `scan` hands over the result, which is freed per round. No result is an answer.
        std::unique_ptr<TeraResult> result(method.scan(call, text));
        if (!result) continue;
        for (const TeraCand& c : *result) {
          const uint32_t* ids;
          int n = c.get(&ids);
          for (int i = 0; i < n; ++i)
            if (ids[i] == 0 || ids[i] > 64) throw Broken{"a full-text hit names no record"};
        }
        if (result->query) result->query->display("the dog runs", &arena);
      }
    for (uint32_t id : {0u, 1u, 5u, probe.words[0]}) method.show(id, &arena);
    for (uint32_t item : {0u, 1u, probe.words[1] % 64}) method.get_item(item, &arena);
  }
  static std::vector<Sample> samples() {
    return {block_sample<FulltextMethodRow>("stored", fill_stored),
            block_sample<FulltextMethodRow>("plain", fill_plain)};
  }
};

// ---------------------------------------------------------------------------------------------
// Deletion sets: the binary set by its file, by its bytes and through a mapping, against a base
// of 1000 records; the same bytes as a text set's lines, split for one primary and one
// secondary field.

// A field's frequency list ("%lld\t%s\n" lines by descending frequency), read back by the
// wizard's correlation pass. Only the lines of frequency 2 or more are read; a bad line among
// them refuses the list. The pass has one way in (the file), so every mode gives its verdict.
struct FrequencyListRow {
  // Turns literal text into bytes. The samples are written as lines because the list is a text
  // format.
  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  static std::vector<Sample> samples() {
    return {{"small", text("5\tanna\n3\tberlin\n2\tx y\n1\tsingle\n")},
            {"utf8", text("4\tStra\xC3\x9F"
                          "e\n2\tcaf\xC3\xA9\n")},
            {"crlf", text("9\ta\tb\r\n2\tc\r\n1\td\r\n")}};
  }

  // The lines as the file layer's stream reading gives them: LF ends a line, CR and NUL are
  // dropped. (A line filling a whole read buffer would end at its first CR: the inputs here are
  // shorter, longer ones are not compared.)
  static bool text_lines(const uint8_t* data, size_t size, std::vector<std::string>* lines) {
    std::string line;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
      const char c = static_cast<char>(data[i]);
      if (c == '\n') {
        lines->push_back(line);
        line.clear();
        start = i + 1;
        continue;
      }
      // Gives up on a line that would fill a whole read buffer, counting two bytes for its end.
      // The caller then skips the comparison instead of guessing how the reader would split it.
      if (i - start + 2 >= static_cast<size_t>(AceFile::kLinePiece)) return false;
      if (c && c != '\r') line += c;
    }
    // A last line without a line feed counts as a line; an input that ends in one adds no empty
    // line.
    if (start < size) lines->push_back(line);
    return true;
  }

  // What a plain reading accepts: value -> frequency, false for a bad line.
  static bool reference(const std::vector<std::string>& lines,
                        std::map<std::string, long long>* out) {
    for (const std::string& line : lines) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) return false;
      unsigned long long f = 0;
      for (size_t k = 0; k < tab; ++k) {
        if (line[k] < '0' || line[k] > '9') return false;
        const auto digit = static_cast<unsigned long long>(line[k] - '0');
        // The test comes before the multiplication: if f * 10 + digit would pass the largest
        // 64-bit number, the line is refused instead of wrapping.
        if (f > (UINT64_MAX - digit) / 10) return false;
        f = f * 10 + digit;
      }
      // Zero is no frequency, and the real list stores signed numbers, so the upper half of the
      // unsigned range is refused too.
      if (f == 0 || f > static_cast<unsigned long long>(INT64_MAX)) return false;
      // The list descends, so the first line below 2 ends it. Lines behind it are not looked at,
      // even bad ones.
      if (f < 2) break;
      (*out)[line.substr(tab + 1)] = static_cast<long long>(f);
    }
    return true;
  }

  static Outcome load(const uint8_t* data, size_t size, const char*) {
    static TempDir dir;
    QuietReporter quiet;
    Outcome out;
    const std::string list = dir.file("V.freq.txt");
    const std::string records = dir.file("records.txt");
    // Two records with the value v in the first field and w in the second. The list under test
    // belongs to V; W gets a fixed good list, so a refusal can only come from the input.
    if (!write_file(list.c_str(), data, size) ||
        !write_file(records.c_str(), reinterpret_cast<const uint8_t*>("v\tw\nv\tw\n"), 8) ||
        !write_file(dir.file("W.freq.txt").c_str(), reinterpret_cast<const uint8_t*>("2\tw\n"),
                    4)) {
      set_fault(&out, -1, "cannot write the list");
      return out;
    }
    const char* names[] = {"V", "W"};
    const int flags[] = {DastBaseWizard::kCorrelation, DastBaseWizard::kCorrelation};
    DastBaseWizard wizard(records.c_str(), false, true, '\t', 2, names, flags, "",
                          dir.path().string().c_str(), AceReporter::null());
    // Both fields have to take part, as a correlation needs two. The 2 is the lowest frequency
    // that is read, the same limit as in `reference`.
    EXPECT_SETUP(wizard.set_frequency_stats(0, 2, 0, 0));
    EXPECT_SETUP(wizard.set_frequency_stats(1, 2, 0, 0));
    long long read = -1;
    try {
      read = wizard.collect_correlation_stats();
    } catch (const AceException&) {
      set_fault(&out, kStream, "the correlation pass threw");
      return out;
    }
    // More than no records read counts as loaded. The one verdict is copied to the three modes, as
    // the caller expects an entry for each.
    const bool loaded = read > 0;
    for (int mode = 0; mode < kModes; ++mode) out.loaded[mode] = loaded;
    std::map<std::string, long long> want;
    std::vector<std::string> lines;
    if (!text_lines(data, size, &lines)) return out;
    // Both directions are faults: taking a list with a bad line and refusing a good one.
    if (reference(lines, &want) != loaded) {
      set_fault(&out, kStream, loaded ? "a bad line was taken" : "a sound list was refused");
      return out;
    }
    if (!loaded) return out;
    AceBigTree<long long>* tree = wizard.field(0)->tree.get();
    if (!tree) {
      set_fault(&out, kStream, "no frequencies after a load");
      return out;
    }
    // Looks up each expected value in the tree of the first field, V. Values the tree has beyond
    // these are not reported; the first difference is enough.
    for (const auto& [value, f] : want) {
      const long long* got = tree->search(value.c_str());
      if (!got || *got != f) {
        set_fault(&out, kStream, "a frequency read differs from its line");
        break;
      }
    }
    return out;
  }
};

struct DelsetRow {
  static constexpr uint32_t kRecords = 1000;

  static std::vector<Sample> samples() {
    std::vector<uint32_t> many;
    // Takes every seventh id from 3 on, 143 ids up to 997.
    for (uint32_t id = 3; id < kRecords; id += 7) many.push_back(id);
    return {{"empty", dast_delset_bytes({})},
            {"one", dast_delset_bytes({1})},
            {"three", dast_delset_bytes({2, 5, 999})},
            {"many", dast_delset_bytes(many)}};
  }

  // The ids of a loaded set as bytes, after checking what every loaded set promises.
  static Bytes kept(const DastInfoList* set) {
    const uint32_t* ids = nullptr;
    const int n = set->get(&ids);
    // A negative count stands for "no restriction", which for a deletion set would mean that all
    // records are deleted.
    if (n < 0) throw Broken{"a loaded set is unrestricted"};
    Bytes out;
    for (int i = 0; i < n; ++i) {
      // Record 0 is not a record, so valid ids run from 1 to 999. They must ascend strictly, and
      // the list must start on an address divisible by 8, as its users expect of such lists.
      if (ids[i] == 0 || ids[i] >= kRecords) throw Broken{"an id outside the records"};
      if (i && ids[i] <= ids[i - 1]) throw Broken{"ids not ascending"};
      if (reinterpret_cast<uintptr_t>(ids) % 8) throw Broken{"ids not 8-aligned"};
      // Written byte by byte from the lowest on, so the result is the same on machines of either
      // byte order.
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(ids[i] >> (8 * k)));
    }
    return out;
  }

  static Outcome load(const uint8_t* data, size_t size, const char* path) {
    QuietReporter quiet;
    Outcome out;
    Bytes kept_by[kModes];
    // The base is empty apart from its record count, which is what the loader compares the ids
    // with.
    DastBase base;
    base.set_num_records(kRecords);
    for (int mode = 0; mode < kModes; ++mode) {
      AceAttach arena;
      const DastInfoList* set = nullptr;
      DastInfoList parsed;
      if (mode == kStream) {
        set = base.load_delset(path, &arena, AceReporter::null());
      } else if (mode == kBuffer) {
        if (dast_parse_delset(data, size, kRecords, &arena, &parsed, nullptr) == 0) set = &parsed;
      } else {
        AceFile file;
        if (file.map(path, nullptr, nullptr, 0, nullptr, nullptr) >= 0) {
          const int64_t n = file.get_size();
          // An empty file gives no bytes to read; null with a length of 0 is then passed to the
          // parser.
          const char* bytes = n > 0 ? file.read(n, 1) : nullptr;
          if (n >= 0 && (n == 0 || bytes) &&
              dast_parse_delset(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(n),
                                kRecords, &arena, &parsed, nullptr) == 0)
            set = &parsed;
        } else if (dast_parse_delset(data, size, kRecords, &arena, &parsed, nullptr) == 0) {
          set = &parsed;  // an empty file cannot be mapped: read as the stream does
        }
      }
      out.loaded[mode] = set != nullptr;
      if (set) {
        try {
          kept_by[mode] = kept(set);
        } catch (const Broken& b) {
          set_fault(&out, mode, b.what);
        }
      }
    }
    check_agreement(&out, kept_by);
    // The text set's reader over the same bytes: every line splits into at most three values
    // that give the line back.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // With <= the piece after a final line feed is tested too, as an empty line, and an empty
    // input is tested once.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Copied before the split, which works on the line in place. Going through c_str() cuts the
      // copy at the first NUL, where the splitter's C strings end as well.
      const std::string whole = line.c_str();
      std::vector<const char*> values;
      // Two tabs at most split the line: a, b, c and d separated by tabs give a, b and "c tab d".
      // Putting tabs between the values has to give the line back.
      const int n = dast_split_delset_line(line.data(), 2, &values);
      if (n < 1 || n > 3 || static_cast<int>(values.size()) != n)
        set_fault(&out, -1, "a text line splits into a wrong number of values");
      std::string back;
      for (int i = 0; i < n; ++i)
        back += (i ? "\t" : "") + std::string(values[static_cast<size_t>(i)]);
      if (back != whole) set_fault(&out, -1, "a text line's values do not give it back");
      start = end + 1;
    }
    return out;
  }
};

// Any registered class by the factory, as the bytes are and behind a valid stamp, then the
// sample class through every load.
Outcome load_any(const uint8_t* data, size_t size, const char* path) {
  load_arbitrary_bytes(data, size);
  // Builds the second form with four bytes in front. Without them arbitrary bytes would mostly be
  // refused at the stamp and would not reach the readers behind it.
  Bytes stamped(size + 4);
  const uint8_t stamp[4] = {0x5A, 0x00, 0x08, 0xFF};
  std::memcpy(stamped.data(), stamp, 4);
  if (size) std::memcpy(stamped.data() + 4, data, size);
  load_arbitrary_bytes(stamped.data(), stamped.size());
  // load_arbitrary_bytes wrote its own file; this row's checks read `path`.
  write_file(path, data, size);
  // Last, the bytes as they came run through the stamped driver with the sample class, which
  // supplies the outcome; the factory loads before it are only required to end.
  return load_wrap<SampleRow>(data, size, path);
}

// Geo detector: places with several names and coordinates, and one without a locations file.
// Lookups of a loaded detector give coordinate texts only from its own tables.
struct GeoDetectorRow : BlockRow<DimeGeoDetector> {
  static void load_built(DimeGeoDetector& d, const char* places) {
    static TempDir dir;
    std::string path;
    if (places) {
      path = dir.file("locations.txt");
      write_file(path.c_str(), reinterpret_cast<const uint8_t*>(places), std::strlen(places));
    }
    // The file must be named before the build, which reads it. Without places the detector works
    // by its number patterns alone.
    d.set_locations_file(places ? path.c_str() : nullptr);
    EXPECT_SETUP(d.make(nullptr, 0, AceReporter::null(), nullptr));
    // The name is only kept: a fixed one keeps the sample the same from run to run.
    if (places) d.set_locations_file("locations.txt");
  }
  static void build_places(DimeGeoDetector& d) {
    // One place with two names and two coordinates, one with a single coordinate and a line
    // without a tab, which the build has to pass over.
    load_built(d, "Northfield|North Field\t10,20|+30,+40\nOldham\t-5,+7\nbad line\n");
  }
  // Every load goes into a filled detector: read from one saved build rather than building
  // the automaton again each time.
  static void fill_places(DimeGeoDetector& d) {
    static const Bytes saved = [] {
      DimeGeoDetector built;
      build_places(built);
      return saved_by([&](AceFile* f) { EXPECT_SETUP(built.save(f)); });
    }();
    AceFile file;
    (void)file.init_read(const_cast<uint8_t*>(saved.data()), static_cast<int64_t>(saved.size()));
    EXPECT_SETUP(d.read(&file));
  }
  static void fill_pattern_only(DimeGeoDetector& d) { load_built(d, nullptr); }
  static void fill(DimeGeoDetector& d) { fill_places(d); }
  static void use(const DimeGeoDetector& d, const Probe& probe) {
    auto& det = const_cast<DimeGeoDetector&>(d);
    // A misspelled name followed by coordinates tests the tolerant search and the pattern in one
    // text.
    for (const char* text : {probe.text.c_str(), "to North Feild 12,-4", "Oldham"}) {
      TeraScanGraphHandle graph = det.lookup(text, DastOptions::FS_DETECT, nullptr);
      if (!graph) throw Broken{"no graph"};
    }
    AceAttach arena;
    // Ids 0 and 1 may be in the tables and the third comes from the input; an id outside them has
    // to be refused or answered without reading past the tables.
    for (uint32_t id : {0u, 1u, probe.words[0]}) det.resolve_translation("x", "q", id, &arena);
  }
  static std::vector<Sample> samples() {
    return {block_sample<GeoDetectorRow>("places", build_places),
            block_sample<GeoDetectorRow>("pattern-only", fill_pattern_only),
            block_sample<GeoDetectorRow>("unbuilt", [](DimeGeoDetector&) {})};
  }
};

// The evaluation-only methods GEOMETRIC and PREMISE, read by their magic as the record layer
// reads a field's method. A loaded method scores within 0..255 whatever its options.
struct EvalMethod {
  std::unique_ptr<DastBaseMethod> method;
  int read(AceFile* file) {
    // Dropping the old method first makes each failure below leave an empty holder, which saves as
    // nothing.
    method.reset();
    const uint32_t magic = file->get_large();
    // Accepts the two evaluation-only kinds and refuses other tags before an object is made.
    // Without this test a tag of another registered method would bring that method's reader in
    // here.
    if (magic != static_cast<uint32_t>(magic_number(DimeGeoMethod::kMagic)) &&
        magic != static_cast<uint32_t>(magic_number(DimePremiseMethod::kMagic)))
      return -1;
    std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::produce(magic));
    if (!made || made->read(file) < 0) return -1;
    // The method is taken over only after its block was read completely.
    method = std::move(made);
    return 0;
  }
  int save(AceFile* file) const {
    if (!method) return 0;
    file->put_int(method->magic());
    return method->save(file);
  }
};

struct EvalMethodRow : BlockRow<EvalMethod> {
  static void make(EvalMethod& m, const char* name, const char* recall) {
    // Makes the method by its registered name, not by its class, as the record layer would. These
    // methods keep no index, so one line is enough for the build.
    m.method.reset(MagicConstructor<DastBaseMethod>::create(name));
    (void)m.method->configure_build_options("", nullptr);
    edit_test::VectorReader reader({{"12a", 1}});
    (void)m.method->make(&reader, 0, AceReporter::null(), "field");
    EXPECT_SETUP(m.method->configure_recall_options(recall));
  }
  static void fill_geo(EvalMethod& m) {
    make(m, "geometric", "-xunit 7 -yunit 9 -half_detect 3 -hitcircle_complete 2");
  }
  static void fill_premise(EvalMethod& m) {
    make(m, "premise", "-missing_extension 11 -display_minqual 5 -use_lcs -extension_penalty");
  }
  static void fill(EvalMethod& m) { fill_premise(m); }
  static void use(const EvalMethod& m, const Probe& probe) {
    // After a failed load the holder is empty and there is nothing to ask.
    if (!m.method) return;
    AceAttach arena;
    // A point from two signed words, used both as a query and as a value to compare with.
    const std::string point = std::to_string(static_cast<int32_t>(probe.words[0])) + "," +
                              std::to_string(static_cast<int32_t>(probe.words[1]));
    for (const char* text : {probe.text.c_str(), point.c_str(), "13", "10-20;-5,7"})
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT,
                                     DastOptions::COMPLETE, DastOptions::DETECT5}) {
        TeraScanGraphHandle graph = m.method->lookup(text, DastOptions::FS_DETECT, nullptr);
        TeraQueryRef q = m.method->eval(call, text, nullptr);
        if (!q) throw Broken{"no query"};
        for (const char* value : {"41,41", "12 b", "10!20", probe.text.c_str(), point.c_str()}) {
          // Values that do not fit the method, such as a house number given to the geometric one,
          // still have to score inside the range.
          const int quality = q->compare(value);
          if (quality < 0 || quality > 255) throw Broken{"quality outside 0..255"};
          q->display(value, &arena);
        }
      }
  }
  static std::vector<Sample> samples() {
    return {block_sample<EvalMethodRow>("geometric", fill_geo),
            block_sample<EvalMethodRow>("premise", fill_premise)};
  }
};

// Strategies hold their methods as magic and blocks: the held methods are made again through
// the method registry, so every damage of a held block reaches that method's reader.
std::vector<edit_test::Line> strategy_words() {
  return {{"mayer", 1}, {"meyer", 2}, {"maier", 3}, {"mayer", 4}, {"schmidt", 5}, {"schmitt", 6}};
}

// Returns a new configured method that is not built; the strategy that takes it builds it and owns
// it from then on.
DimeEditMethod* strategy_edit(const TeraMap* map) {
  auto* m = new DimeEditMethod();
  EXPECT_SETUP(m->configure_build_options("-refine 40", map));
  return m;
}

// Builds `strategy` from `lines` written as a word list in a fresh directory.
void build_strategy(DastBaseMethod& strategy, const std::vector<edit_test::Line>& lines,
                    const char* recall) {
  QuietReporter quiet;
  TempDir dir;
  // Strategies build from a file: one line per entry with the id as eight hex digits, a tab and
  // the text, so id 1 is written as 00000001. The directory is removed when the function returns,
  // after the build has read the file.
  const std::string list = dir.file("NAME.tera");
  if (FILE* f = std::fopen(list.c_str(), "w")) {
    for (const auto& l : lines) std::fprintf(f, "%08x\t%s\n", l.id, l.text.c_str());
    std::fclose(f);
  }
  // The recall options are set before the build here, unlike in the method rows.
  EXPECT_SETUP(strategy.configure_recall_options(recall));
  EXPECT_SETUP(
      strategy.make(list.c_str(), DastDetectorInterface::kKeepStrings, AceReporter::null()));
}

void use_strategy(DastBaseMethod& method, const Probe& probe) {
  AceAttach arena;
  // Near misses of the words, and a range for the strategy whose filter works on number keys.
  // Queries are tested for null, as held methods differ in which calls they answer.
  for (const char* text : {probe.text.c_str(), "mayr", "schmit", "40;45"})
    for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT3,
                                   DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
      TeraScanGraphHandle graph = method.lookup(text, call, nullptr);
      if (TeraQueryRef q = method.eval(call, text, nullptr)) {
        q->compare("mayer");
      }
    }
  for (uint32_t id : {0u, 1u, 6u, probe.words[0]}) (void)method.show(id, &arena);
}

struct PruneStrategyRow : BlockRow<DimePruneStrategy> {
  // Also used by the support, switch and vote rows, so all strategies share one map that stays
  // alive for the process.
  static const TeraMap* letters_map() {
    static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
    return map.get();
  }
  // An EDIT filter on word prefixes, an EDIT evaluation, the strings kept.
  static void fill_transform(DimePruneStrategy& m) {
    // The strategy gets its parts when it is constructed, so the object is replaced by a new one.
    // The filter and the evaluation each need a method of their own, since the strategy owns both.
    m = DimePruneStrategy(strategy_edit(letters_map()), strategy_edit(letters_map()), 0,
                          "USE_PREFIX_3");
    build_strategy(m, strategy_words(), "-weight 60 -min_value 150 -sub_mode complete");
  }
  // A DIRECT filter over keys, an EDIT evaluation over every byte, the strings kept.
  static void fill_direct(DimePruneStrategy& m) {
    auto* direct = MagicConstructor<DastBaseMethod>::create("direct");
    (void)direct->configure_build_options("", nullptr);
    // The evaluation method gets the map without spaces instead of the letters map, because the
    // entries here are digits.
    m = DimePruneStrategy(direct, strategy_edit(TeraMap::get_nospace_map()), 1, nullptr);
    build_strategy(m, {{"40", 1}, {"42", 2}, {"45", 3}, {"1000", 4}}, "-weight 50");
  }
  // A SUPPORT strategy over EDIT as the filter: strategies nest.
  static void fill_nested(DimePruneStrategy& m) {
    const char* t[] = {"USE_PREFIX_3"};
    // The inner strategy is given like any other method, so its block is nested in the outer one
    // and a read has to go through the registry twice.
    m = DimePruneStrategy(new DimeSupportStrategy(strategy_edit(letters_map()), 1, t),
                          strategy_edit(letters_map()), 0, nullptr);
    build_strategy(m, strategy_words(), "-min_value 120");
  }
  static void fill(DimePruneStrategy& m) { fill_transform(m); }
  static void use(const DimePruneStrategy& m, const Probe& probe) {
    use_strategy(const_cast<DimePruneStrategy&>(m), probe);
  }
  static std::vector<Sample> samples() {
    return {block_sample<PruneStrategyRow>("transform", fill_transform),
            block_sample<PruneStrategyRow>("direct", fill_direct),
            block_sample<PruneStrategyRow>("nested", fill_nested)};
  }
};

struct SupportStrategyRow : BlockRow<DimeSupportStrategy> {
  static void fill_two(DimeSupportStrategy& m) {
    // Two transforms over one method: the word's prefix and the word without its first letter.
    const char* t[] = {"USE_PREFIX_3", "DEL_FIRST"};
    m = DimeSupportStrategy(strategy_edit(PruneStrategyRow::letters_map()), 2, t);
    build_strategy(m, strategy_words(), "-combination plus -orig_weight 60 -sub_mode complete");
  }
  static void fill(DimeSupportStrategy& m) { fill_two(m); }
  static void use(const DimeSupportStrategy& m, const Probe& probe) {
    use_strategy(const_cast<DimeSupportStrategy&>(m), probe);
  }
  static std::vector<Sample> samples() {
    return {block_sample<SupportStrategyRow>("two", fill_two)};
  }
};

// SWITCH: sub-methods routed by thresholds, with bias, per-sub-method transforms, a pattern
// map and index; and one bare sub-method without any of them.
struct SwitchStrategyRow : BlockRow<DimeSwitchStrategy> {
  static void fill_patterns(DimeSwitchStrategy& m) {
    DastBaseMethod* subs[] = {strategy_edit(PruneStrategyRow::letters_map()),
                              strategy_edit(PruneStrategyRow::letters_map())};
    // One place per sub-method; null leaves the words of the first as they are. The new transforms
    // and methods are handed over to the strategy.
    TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3")};
    const int thresholds[] = {0, 0};
    m = DimeSwitchStrategy(2, subs, thresholds, transforms, nullptr,
                           TeraTransform::factory("USE_PREFIX_3"), 1,
                           PruneStrategyRow::letters_map(), nullptr);
    build_strategy(m, strategy_words(), "-pattern_min_value 150 -best_pattern_only");
  }
  static void fill_plain(DimeSwitchStrategy& m) {
    DastBaseMethod* subs[] = {strategy_edit(PruneStrategyRow::letters_map())};
    // One sub-method with nulls for the optional parts, so the block has to record that they are
    // absent.
    m = DimeSwitchStrategy(1, subs, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    build_strategy(m, strategy_words(), "-sub_mode exact");
  }
  static void fill(DimeSwitchStrategy& m) { fill_patterns(m); }
  static void use(const DimeSwitchStrategy& m, const Probe& probe) {
    // Sub-methods are selected by bits of a mask; a count beyond its width could not be expressed,
    // so it is tested before the lookups.
    if (m.num_sub_methods() > DimeSwitchStrategy::kMaxSubMethods)
      throw Broken{"more sub-methods than a mask holds"};
    use_strategy(const_cast<DimeSwitchStrategy&>(m), probe);
  }
  static std::vector<Sample> samples() {
    return {block_sample<SwitchStrategyRow>("patterns", fill_patterns),
            block_sample<SwitchStrategyRow>("plain", fill_plain)};
  }
};

struct SwitchRecallOptionsRow : BlockRow<DimeSwitchRecallOptions> {
  static void fill(DimeSwitchRecallOptions& o) {
    EXPECT_SETUP(
        o.apply("-best_pattern_only -pattern_mode PREFIX -pattern_model MAXIMUM -sub_mode exact "
                "-pattern_min_value 200 -pattern_num_cands 9",
                nullptr));
  }
  static void use(const DimeSwitchRecallOptions& o, const Probe&) {
    // Mode and model are stored as numbers. A number without a name would select no known way of
    // matching.
    if (!TeraEval::get_mode_name(o.pattern_mode) || !TeraEval::get_model_name(o.pattern_model))
      throw Broken{"loaded switch options name no mode or model"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<SwitchRecallOptionsRow>("defaults", [](DimeSwitchRecallOptions&) {}),
            block_sample<SwitchRecallOptionsRow>("set", fill)};
  }
};
// VOTE: an EDIT, an EDIT over word prefixes and an evaluation-only PREMISE under a weighted
// mean; and one bare EDIT without transforms.
struct VoteStrategyRow : BlockRow<DimeVoteStrategy> {
  static void fill_transforms(DimeVoteStrategy& m) {
    // Two methods with an index and one that can only evaluate. The third is excluded from the
    // search by "none" in the list of sub-modes.
    DastBaseMethod* subs[] = {strategy_edit(PruneStrategyRow::letters_map()),
                              strategy_edit(PruneStrategyRow::letters_map()),
                              MagicConstructor<DastBaseMethod>::create("premise")};
    TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3"), nullptr};
    m = DimeVoteStrategy(3, subs, transforms);
    // The penalty list has two values for three sub-methods, so a list shorter than the number of
    // sub-methods is part of the sample.
    build_strategy(m, strategy_words(),
                   "-combination MEAN -weight_list {2 1 1} -penalty_list {0 5} "
                   "-submode_list {? ! none}");
  }
  static void fill_plain(DimeVoteStrategy& m) {
    DastBaseMethod* subs[] = {strategy_edit(PruneStrategyRow::letters_map())};
    m = DimeVoteStrategy(1, subs, nullptr);
    build_strategy(m, strategy_words(), "-stop_threshold 200 -bias_list {5}");
  }
  static void fill(DimeVoteStrategy& m) { fill_transforms(m); }
  static void use(const DimeVoteStrategy& m, const Probe& probe) {
    // The skip mask has one bit for each sub-method, which limits their number.
    if (m.num_sub_methods() > DimeVoteStrategy::kMaxSubMethods)
      throw Broken{"more sub-methods than the skip mask holds"};
    use_strategy(const_cast<DimeVoteStrategy&>(m), probe);
  }
  static std::vector<Sample> samples() {
    return {block_sample<VoteStrategyRow>("transforms", fill_transforms),
            block_sample<VoteStrategyRow>("plain", fill_plain)};
  }
};

struct VoteRecallOptionsRow : BlockRow<DimeVoteRecallOptions> {
  static void fill(DimeVoteRecallOptions& o) {
    EXPECT_SETUP(
        o.apply("-combination MEAN -stop_threshold 9 -submode_list {exact ? none} "
                "-weight_list {2 1} -bias_list {-5 0 7} -penalty_list {3}",
                nullptr));
  }
  static void use(const DimeVoteRecallOptions& o, const Probe&) {
    // -1 stands beside the call numbers as an allowed value; the highest call is the last one
    // accepted.
    for (int32_t m : o.subModes)
      if (m < -1 || m > DastOptions::FS_COMPLETE) throw Broken{"loaded vote options name no call"};
  }
  static std::vector<Sample> samples() {
    return {block_sample<VoteRecallOptionsRow>("defaults", [](DimeVoteRecallOptions&) {}),
            block_sample<VoteRecallOptionsRow>("set", fill)};
  }
};
// Methods and strategies of every kind, read by their magic through the registry as the record
// layer reads a field's method (and a detector as it reads a detector): the file holds the
// kind's magic, then its block. The samples are each kind row's own, saved again behind the
// magic, and a loaded object is used as its kind row uses it.
template <class Interface>
struct Held {
  std::unique_ptr<Interface> object;
  int read(AceFile* file) {
    object.reset();
    std::unique_ptr<Interface> made(MagicConstructor<Interface>::produce(file->get_large()));
    if (!made || made->read(file) < 0) return -1;
    object = std::move(made);
    return 0;
  }
  int save(AceFile* file) const {
    if (!object) return 0;
    file->put_int(static_cast<int32_t>(object->magic()));
    return object->save(file);
  }
};

// The first (fullest) sample of `Row`, read back and saved again behind its object's magic.
template <class Row>
void add_held_sample(const char* kind, std::vector<Sample>* out) {
  // Kept in a local because the object read below may point into the sample's bytes until it has
  // been saved again.
  const std::vector<Sample> samples = Row::samples();
  const Sample& inner = samples.front();
  auto object = Row::fresh();
  AceFile in;
  // A sample that does not read back would give a seed that tests nothing, so building the samples
  // stops with the kind and name of the sample.
  if (inner.bytes.empty() ||
      in.init_read(inner.bytes.data(), static_cast<int64_t>(inner.bytes.size())) < 0 ||
      Row::read(object, &in) < 0)
    throw AceException(nullptr, "the %s sample %s does not read back", kind, inner.name.c_str());
  out->push_back({std::string(kind) + "-" + inner.name, saved_by([&](AceFile* f) {
                    // The magic comes first because the reader needs it to choose the class; the
                    // block behind it is the one the kind's own row writes.
                    f->put_int(static_cast<int32_t>(object->magic()));
                    Row::save(*object, f);
                  })});
}

// Uses `object` as the kind rows `Rows` use theirs, when it is of one of their kinds.
template <class... Rows, class Interface>
void use_held(const Interface& object, const Probe& probe) {
  // Each row is passed as an empty value just to carry its type. The cast gives null for objects
  // of another class, so the lookups run for the rows whose class fits.
  auto one = [&](auto row) {
    using Row = decltype(row);
    if (auto* own = dynamic_cast<const typename Row::Object*>(&object)) Row::use(*own, probe);
  };
  (one(Rows{}), ...);
}

struct HeldMethodRow : BlockRow<Held<DastBaseMethod>> {
  static void fill(Held<DastBaseMethod>& m) {
    // A newly made UUID method is the earlier content here. It is cheap and has to be gone after a
    // load, whatever kind the file holds.
    m.object.reset(MagicConstructor<DastBaseMethod>::create("uuid"));
  }
  static void use(const Held<DastBaseMethod>& m, const Probe& probe) {
    if (!m.object) return;
    // A kind missing from this list would still load but would not be queried, so a new method row
    // belongs here and in the samples below.
    use_held<EditMethodRow, AutoMethodRow, NumberMethodRow, DirectMethodRow, DoubleMethodRow,
             UuidMethodRow, DateMethodRow, QuadTreeMethodRow, ColorMethodRow, PostCodeMethodRow,
             RegexpMethodRow, CategoryMethodRow, WordsMethodRow, FlagsMethodRow, TieMethodRow,
#ifdef PL_WITH_SEAM_JAVA
             JieMethodRow,
#endif
             StreetMethodRow, FulltextMethodRow, PruneStrategyRow, SupportStrategyRow,
             SwitchStrategyRow, VoteStrategyRow>(*m.object, probe);
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out;
    add_held_sample<EditMethodRow>("edit", &out);
    add_held_sample<AutoMethodRow>("auto", &out);
    add_held_sample<NumberMethodRow>("number", &out);
    add_held_sample<DirectMethodRow>("direct", &out);
    add_held_sample<DoubleMethodRow>("double", &out);
    add_held_sample<UuidMethodRow>("uuid", &out);
    add_held_sample<DateMethodRow>("date", &out);
    add_held_sample<QuadTreeMethodRow>("quadtree", &out);
    add_held_sample<ColorMethodRow>("color", &out);
    add_held_sample<PostCodeMethodRow>("postcode", &out);
    add_held_sample<RegexpMethodRow>("regexp", &out);
    add_held_sample<CategoryMethodRow>("category", &out);
    add_held_sample<WordsMethodRow>("words", &out);
    add_held_sample<FlagsMethodRow>("flags", &out);
    add_held_sample<TieMethodRow>("tie", &out);
#ifdef PL_WITH_SEAM_JAVA
    add_held_sample<JieMethodRow>("jie", &out);
#endif
    add_held_sample<StreetMethodRow>("street", &out);
    add_held_sample<FulltextMethodRow>("fulltext", &out);
    add_held_sample<PruneStrategyRow>("prune", &out);
    add_held_sample<SupportStrategyRow>("support", &out);
    add_held_sample<SwitchStrategyRow>("switch", &out);
    add_held_sample<VoteStrategyRow>("vote", &out);
    return out;
  }
};

struct HeldDetectorRow : BlockRow<Held<DastDetectorInterface>> {
  static void fill(Held<DastDetectorInterface>& d) {
    // An unbuilt geo detector is the earlier content that a load must replace.
    d.object = std::make_unique<DimeGeoDetector>();
  }
  static void use(const Held<DastDetectorInterface>& d, const Probe& probe) {
    if (d.object) use_held<GeoDetectorRow>(*d.object, probe);
  }
  static std::vector<Sample> samples() {
    std::vector<Sample> out;
    add_held_sample<GeoDetectorRow>("geometric", &out);
    return out;
  }
};
}  // namespace

const std::vector<Format>& formats() {
  // One line per format: the key byte, a description, the function that makes the samples and the
  // driver. Keys have to be distinct, because the search takes the first match; the table tells
  // upper from lower case. The samples are made when the function is called, not when the table is
  // built.
  static const std::vector<Format> table = {
      {'W', "registered persisted objects", [] { return wrap_samples<SampleRow>("sample"); },
       load_any},
      {'M', "character map", [] { return wrap_samples<TeraMapRow>("utf8"); },
       load_wrap<TeraMapRow>},
      {'U', "code point index", UniIndexRow::samples, load_block<UniIndexRow>},
      {'T', "transform", TransformRow::samples, load_block<TransformRow>},
      {'H', "Huffman tree", HuffmanRow::samples, load_block<HuffmanRow>},
      {'S', "string model", StringCompRow::samples, load_block<StringCompRow>},
      {'G', "big tree", BigTreeRow::samples, load_block<BigTreeRow>},
      {'B', "bit array", BitsRow::samples, load_block<BitsRow>},
      {'F', "flag array", FlagsRow::samples, load_block<FlagsRow>},
      {'K', "block index", BlockIndexRow::samples, load_block<BlockIndexRow>},
      {'O', "bit module", ModuleRow::samples, load_block<ModuleRow>},
      {'N', "bit-counting flag index", CountRow::samples, load_block<CountRow>},
      {'I', "id map", IdMapRow::samples, load_wrap<IdMapRow>},
      {'Y', "string table", StringTableRow::samples, load_wrap<StringTableRow>},
      {'R', "string trie", StringTrieRow::samples, load_wrap<StringTrieRow>},
      {'A', "automaton", AutoDataRow::samples, load_block<AutoDataRow>},
      {'E', "edit index", EditRow::samples, load_wrap<EditRow>},
      {'C', "automaton index", [] { return wrap_samples<AutoIndexRow>("bidirect"); },
       load_wrap<AutoIndexRow>},
      {'X', "transition statistics", TransitionRow::samples, load_wrap<TransitionRow>},
      {'V', "interval list", IntervalRow::samples, load_block<IntervalRow>},
      {'D', "string storage", StringStorageRow::samples, load_block<StringStorageRow>},
      {'L', "level map", InfoMapRow::samples, load_block<InfoMapRow>},
      {'Z', "base field", FieldRow::samples, load_block<FieldRow>},
      {'P', "street parser", StreetParserRow::samples, load_block<StreetParserRow>},
      {'d', "detector", DetectorRow::samples, load_block<DetectorRow>},
      {'m', "multi-word index", MultiRow::samples, load_wrap<MultiRow>},
      {'q', "quad tree", QuadTreeRow::samples, load_block<QuadTreeRow>},
      {'o', "colour tree", ColorTreeRow::samples, load_block<ColorTreeRow>},
      {'b', "record base", BaseRow::samples, load_wrap<BaseRow>},
      {'e', "edit method", EditMethodRow::samples, load_block<EditMethodRow>},
      {'c', "automaton method", AutoMethodRow::samples, load_block<AutoMethodRow>},
      {'g', "number method", NumberMethodRow::samples, load_block<NumberMethodRow>},
      {'f', "full-text index", FulltextRow::samples, load_wrap<FulltextRow>},
      {'i', "integer key method", DirectMethodRow::samples, load_block<DirectMethodRow>},
      {'j', "floating-point key method", DoubleMethodRow::samples, load_block<DoubleMethodRow>},
      {'u', "UUID method", UuidMethodRow::samples, load_block<UuidMethodRow>},
      {'a', "date method", DateMethodRow::samples, load_block<DateMethodRow>},
      {'Q', "grid point method", QuadTreeMethodRow::samples, load_block<QuadTreeMethodRow>},
      {'h', "colour method", ColorMethodRow::samples, load_block<ColorMethodRow>},
      {'p', "postcode method", PostCodeMethodRow::samples, load_block<PostCodeMethodRow>},
      {'r', "regular-expression method", RegexpMethodRow::samples, load_block<RegexpMethodRow>},
      {'y', "category method", CategoryMethodRow::samples, load_block<CategoryMethodRow>},
      {'w', "multi-word method", WordsMethodRow::samples, load_block<WordsMethodRow>},
      {'n', "deletion set", DelsetRow::samples, DelsetRow::load},
      {'2', "frequency list", FrequencyListRow::samples, FrequencyListRow::load},
      {'k', "flag domain optimiser settings", FlagOptiConfigRow::samples,
       load_block<FlagOptiConfigRow>},
      {'1', "flag-set method", FlagsMethodRow::samples, load_block<FlagsMethodRow>},
      {'J', "Tcl-scripted method", TieMethodRow::samples, load_block<TieMethodRow>},
      {'z', "geo detector", GeoDetectorRow::samples, load_block<GeoDetectorRow>},
      {'5', "evaluation-only method", EvalMethodRow::samples, load_block<EvalMethodRow>},
      {'x', "street method", StreetMethodRow::samples, load_block<StreetMethodRow>},
      {'4', "street recall options", StreetRecallOptionsRow::samples,
       load_block<StreetRecallOptionsRow>},
      {'6', "filter strategy", PruneStrategyRow::samples, load_block<PruneStrategyRow>},
      {'7', "support strategy", SupportStrategyRow::samples, load_block<SupportStrategyRow>},
      {'8', "full-text method", FulltextMethodRow::samples, load_block<FulltextMethodRow>},
#ifdef PL_WITH_SEAM_JAVA
      {'v', "Java-scripted method", JieMethodRow::samples, load_block<JieMethodRow>},
      {'%', "Java method recall options", JieRecallOptionsRow::samples,
       load_block<JieRecallOptionsRow>},
#endif
      {'9', "switch strategy", SwitchStrategyRow::samples, load_block<SwitchStrategyRow>},
      {'0', "switch recall options", SwitchRecallOptionsRow::samples,
       load_block<SwitchRecallOptionsRow>},
      {'s', "vote strategy", VoteStrategyRow::samples, load_block<VoteStrategyRow>},
      {'_', "vote recall options", VoteRecallOptionsRow::samples, load_block<VoteRecallOptionsRow>},
      {'3', "method read by its kind", HeldMethodRow::samples, load_block<HeldMethodRow>},
      {'t', "detector read by its kind", HeldDetectorRow::samples, load_block<HeldDetectorRow>},
  };
  return table;
}

const Format* format_of(uint8_t key) {
  // Goes through the table from the front. The key is compared as an unsigned byte, since a plain
  // char may be negative. An unknown key gives null, which callers have to test.
  for (const Format& f : formats())
    if (static_cast<uint8_t>(f.key) == key) return &f;
  return nullptr;
}

const std::vector<Damaged>& damaged_samples() {
  // Each line names a format, a sample, the new sample's name, an offset, the bytes expected there
  // and the bytes to put in their place. The offsets fit the samples as they are built now; when a
  // fill or a block's layout changes, they have to be found again.
  static const std::vector<Damaged> table = {
      // The filter's log word says blocks of 4 where the string table holds blocks of 8.
      {'e', "built", "built-filter-log", 2092, {3}, {2}},
      // The automaton's hits claim 2^31 as their largest id.
      {'c', "built", "built-largest-id", 6332, {5, 0, 0, 0}, {0, 0, 0, 0x80}},
      // The flag sets' automaton claims all ones as its largest id.
      {'1', "positions", "positions-largest-id", 6512, {6, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  return table;
}

Bytes damaged_bytes(const Damaged& d) {
  const Format* f = format_of(static_cast<uint8_t>(d.key));
  if (!f) return {};
  for (const Sample& s : f->samples()) {
    if (s.name != d.sample) continue;
    // Compares the expected bytes first, so a sample whose layout has moved gives an empty result
    // and not a random change elsewhere. The bounds test covers the old bytes only, so the new
    // ones must not be longer.
    if (d.at + d.was.size() > s.bytes.size() ||
        !std::equal(d.was.begin(), d.was.end(), s.bytes.begin() + static_cast<long>(d.at)))
      return {};
    Bytes out = s.bytes;
    std::copy(d.now.begin(), d.now.end(), out.begin() + static_cast<long>(d.at));
    return out;
  }
  return {};
}

const char* scratch_path() {
  struct Scratch {
    Scratch() {
      // mkstemp replaces the X's in the array with a unique name and creates the file. The
      // descriptor is closed at once, because only the name is needed. The file is removed when
      // the process ends.
      char pattern[] = "/tmp/pl-formats-XXXXXX";
      int fd = mkstemp(pattern);
      if (fd >= 0) close(fd);
      path = pattern;
    }
    ~Scratch() { unlink(path.c_str()); }
    std::string path;
  };
  // Created on the first call and the same for the whole process, so callers overwrite each
  // other's contents. Rows that need further files append an ending to this name.
  static Scratch scratch;
  return scratch.path.c_str();
}

bool write_file(const char* path, const uint8_t* data, size_t size) {
  // A new file each time: ext4 writes a file truncated and rewritten back to disk when it is
  // closed, which made the damaged-sample runs wait on the disk for every mutation.
  unlink(path);
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  // An empty input is a success without a write. The file is closed in either case, and the result
  // of closing counts, since buffered bytes may reach the disk only then.
  bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace saved_formats
