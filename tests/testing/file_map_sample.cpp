#include "testing/file_map_sample.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_index.h"
#include "kernel/ace/ace_file_map_info.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_file_map_tree.h"
#include "kernel/ace/ace_file_map_trie.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_index.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_inst_sort_tree.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "kernel/dast/instant/dast_instant_base.h"
#include "kernel/dast/instant/dast_instant_detector.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "kernel/dime/address/dime_postcode_extension.h"
#include "kernel/dime/address/dime_street_method_extension.h"
#include "kernel/dime/date/dime_date_extension.h"
#include "kernel/dime/flags/dime_flags_extension.h"
#include "kernel/dime/geo/dime_quadtree_method_extension.h"
#include "kernel/dime/strategy/dime_switch_strategy_extension.h"
#include "kernel/dime/text/dime_auto_method_extension.h"
#include "kernel/dime/text/dime_edit_method_extension.h"
#include "kernel/dime/typed/dime_color_extension.h"
#include "kernel/dime/typed/dime_direct_extension.h"
#include "kernel/dime/typed/dime_double_extension.h"
#include "kernel/dime/typed/dime_uuid_extension.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/index/tera_instant_trie.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace file_map_sample {
namespace {

constexpr uint32_t kNone = AceFileMapMem::kNone;
// Keys and values of the relations stay below these; readers ask a little beyond.
constexpr uint32_t kKeys = 40;
constexpr uint32_t kValues = 400;
// Reads of one structure stop here, so that a count raised by a mutation (still within what the
// files hold) costs a run no more than a large sample does.
constexpr uint32_t kMaxReads = 1u << 15;
// The instant structures number their strings and entries on from a static part of this size.
constexpr uint32_t kInstantBase = 100;
// Positions the DIRECT sample counts as built before the shared memory.
constexpr uint32_t kDirectStatics = 8;
// The FLAGS sample domain: its local flags and the combinations it counts as built.
constexpr int kFlagValues = 6;
constexpr int kFlagStatics = 3;
// Approximate lookups re-score every item of a length range: a few queries are enough.
constexpr uint32_t kMaxRecalls = 4;
// The QUADTREE sample: leaves counted as built and the leaf level (a 32 x 32 grid); the STREET
// sample's stems counted as built.
constexpr uint32_t kQuadStatics = 4;
constexpr int kQuadLevel = 5;
constexpr uint32_t kStreetStatics = 8;

using KeyTree = AceFileMapTree<AceFileMapValueCompare<int>, int>;

// Every structure, created and attached in one order; the snapshot carries the counts of the
// arrays.
struct Memory : AceSnapshotInterface {
  explicit Memory(AceFileMapMem* mem)
      : mem(mem),
        numbers(mem, 64, kNone),
        reals(mem, 16, -1.0),
        bytes(mem, 256, 0),
        keys(mem, 32, 0),
        wides(mem, 16, -1),
        unsigned_wides(mem, 16, 0),
        shorts(mem, 64, 0),
        order(&keys),
        tree(mem, &order),
        strings(mem),
        single(mem, true),
        multi(mem),
        sorted(mem, &strings, 0, 8),
        trie(mem),
        inst_strings(mem, kInstantBase),
        inst_multi(mem, 0),
        inst_trie(mem),
        inst_auto(&identity, mem),
        inst_edit(mem, &identity, kInstantBase, nullptr),
        inst_alias(mem),
        base_ext(mem, kInstantBase),
        field_strings(mem, kInstantBase, DastFileMapIndex::kSortStep, nullptr),
        detect(mem, kInstantBase),
        aliases(mem),
        field(make_field()),
        field_ext(mem, field.get(), kInstantBase, kInstantBase, kInstantBase, nullptr),
        postcode({mem, kInstantBase, kInstantBase, &identity, true}),
        auto_ext(mem, kInstantBase, kInstantBase, true, &identity, false, nullptr),
        edit_ext({mem, kInstantBase, kInstantBase, true, &identity, nullptr}),
        multi_ext(mem, &identity, kInstantBase, kInstantBase, kInstantBase, 2, 16, true, true,
                  false, nullptr),
        date({mem, kInstantBase, kInstantBase, true, &identity, DimeDateValues::OFFICIAL_EUR}),
        uuid({mem, kInstantBase, Uuid::nil()}),
        direct({mem, kDirectStatics, kInstantBase, true}),
        reals_ext({mem, kDirectStatics, kInstantBase, true}),
        colors(mem, kInstantBase),
        flags_ext(mem, kInstantBase),
        flags_domain(mem, kFlagValues, kFlagStatics, kInstantBase),
        quad({mem, kQuadStatics, kInstantBase, true, kQuadLevel + 1}),
        street(mem, kInstantBase, kStreetStatics, &identity),
        switch_ext(mem, &identity, true, kInstantBase, true) {}

  // An advanced interval field with a string table: every relation of a field extension.
  static std::unique_ptr<DastBaseField> make_field() {
    auto f = std::make_unique<DastBaseField>();
    EXPECT_SETUP(f->set_name("sample"));
    f->set_type(ADVANCED | INTERVAL | OPTIMIZED | ORIGINAL);
    return f;
  }

  int create() {
    return numbers.create() || reals.create() || bytes.create() || keys.create() ||
                   wides.create() || unsigned_wides.create() || shorts.create() || tree.create() ||
                   strings.create() || single.create() || multi.create() || sorted.create() ||
                   trie.create() || inst_strings.create() || inst_multi.create() ||
                   inst_trie.create() || inst_auto.ext_create() || inst_edit.ext_create() ||
                   inst_alias.relation.create() || base_ext.create() || field_strings.create() ||
                   detect.create() || aliases.create() || field_ext.create() || postcode.create() ||
                   auto_ext.create() || edit_ext.create() || multi_ext.create() || date.create() ||
                   uuid.create() || direct.create() || reals_ext.create() || colors.create() ||
                   flags_ext.create() || flags_domain.create() || quad.create() ||
                   street.create() || switch_ext.create() || share.create(mem, this)
               ? -1
               : 0;
  }
  int load() {
    return numbers.load() || reals.load() || bytes.load() || keys.load() || wides.load() ||
                   unsigned_wides.load() || shorts.load() || tree.load() || strings.load() ||
                   single.load() || multi.load() || sorted.load() || trie.load() ||
                   inst_strings.load() || inst_multi.load() || inst_trie.load() ||
                   inst_auto.ext_load() || inst_edit.ext_load() || inst_alias.relation.load() ||
                   base_ext.load() || field_strings.load() || detect.load() || aliases.load() ||
                   field_ext.load() || postcode.load() || auto_ext.load() || edit_ext.load() ||
                   multi_ext.load() || date.load() || uuid.load() || direct.load() ||
                   reals_ext.load() || colors.load() || flags_ext.load() || flags_domain.load() ||
                   quad.load() || street.load() || switch_ext.load() || share.load(mem, this)
               ? -1
               : 0;
  }

  // The structures that read under a snapshot, in snapshot order after the three array counts.
  std::vector<AceSnapshotInterface*> instant() {
    return {
        &inst_strings, &inst_multi,    &inst_trie,    &inst_auto, &inst_edit, &inst_alias.relation,
        &base_ext,     &field_strings, &detect,       &field_ext, &postcode,  &auto_ext,
        &edit_ext,     &multi_ext,     &date,         &uuid,      &direct,    &reals_ext,
        &colors,       &flags_ext,     &flags_domain, &quad,      &street,    &switch_ext};
  }
  uint32_t snapshot_len() const override {
    return 3 + inst_strings.snapshot_len() + inst_multi.snapshot_len() + inst_trie.snapshot_len() +
           inst_auto.snapshot_len() + inst_edit.snapshot_len() +
           inst_alias.relation.snapshot_len() + base_ext.snapshot_len() +
           field_strings.snapshot_len() + detect.snapshot_len() + field_ext.snapshot_len() +
           postcode.snapshot_len() + auto_ext.snapshot_len() + edit_ext.snapshot_len() +
           multi_ext.snapshot_len() + date.snapshot_len() + uuid.snapshot_len() +
           direct.snapshot_len() + reals_ext.snapshot_len() + colors.snapshot_len() +
           flags_ext.snapshot_len() + flags_domain.snapshot_len() + quad.snapshot_len() +
           street.snapshot_len() + switch_ext.snapshot_len();
  }
  int create_snapshot(SnapshotIter* it) const override {
    it->append(numbers.count());
    it->append(reals.count());
    it->append(bytes.count());
    return 3 + inst_strings.create_snapshot(it) + inst_multi.create_snapshot(it) +
           inst_trie.create_snapshot(it) + inst_auto.create_snapshot(it) +
           inst_edit.create_snapshot(it) + inst_alias.relation.create_snapshot(it) +
           base_ext.create_snapshot(it) + field_strings.create_snapshot(it) +
           detect.create_snapshot(it) + field_ext.create_snapshot(it) +
           postcode.create_snapshot(it) + auto_ext.create_snapshot(it) +
           edit_ext.create_snapshot(it) + multi_ext.create_snapshot(it) + date.create_snapshot(it) +
           uuid.create_snapshot(it) + direct.create_snapshot(it) + reals_ext.create_snapshot(it) +
           colors.create_snapshot(it) + flags_ext.create_snapshot(it) +
           flags_domain.create_snapshot(it) + quad.create_snapshot(it) +
           street.create_snapshot(it) + switch_ext.create_snapshot(it);
  }
  int activate_snapshot(SnapshotIter* it) override {
    if (!it) return 3;
    for (int i = 0; i < 3; ++i) limits[i] = it->fetch();
    int n = 3;
    for (AceSnapshotInterface* s : instant()) n += s->activate_snapshot(it);
    return n;
  }
  int release_snapshot() override {
    for (AceSnapshotInterface* s : instant()) s->release_snapshot();
    return 0;
  }
  int clean_snapshot(SnapshotIter* it) override {
    for (int i = 0; i < 3; ++i) it->fetch();
    int n = 3;
    for (AceSnapshotInterface* s : instant()) n += s->clean_snapshot(it);
    return n;
  }

  AceFileMapMem* mem;
  AceFileMapArray<unsigned int> numbers;
  AceFileMapArray<double> reals;
  AceFileMapArray<unsigned char> bytes;
  AceFileMapArray<int> keys;
  AceFileMapArray<long long> wides;
  AceFileMapArray<unsigned long long> unsigned_wides;
  AceFileMapArray<unsigned short> shorts;
  AceFileMapValueCompare<int> order;
  KeyTree tree;
  AceFileMapIndex strings;
  AceFileMapSingleInfo single;
  AceFileMapMultiInfo multi;
  AceInstantSortTree<AceFileMapIndex, const char*> sorted;
  AceFileMapTrie trie;
  TeraMap identity{static_cast<const TeraMap*>(nullptr)};
  AceInstantIndex inst_strings;
  AceInstMultiInfo inst_multi;
  TeraInstantTrie inst_trie;
  TeraAutoInstantData inst_auto;
  TeraInstEdit inst_edit;
  TeraInstantAliasMap inst_alias;
  DastInstantBaseExt base_ext;
  DastInstantIndex field_strings;
  DastInstantDetectExt detect;
  InstantAliasSet aliases;
  std::unique_ptr<DastBaseField> field;
  DastInstantFieldExt field_ext;
  DimePostCodeInstantExt postcode;
  DimeAutoMethodExt auto_ext;
  DimeEditMethodExt edit_ext;
  AceIdMap built_lists;  // an empty built part: every added pair is taken
  TeraMultiExt multi_ext;
  DimeDateInstantExt date;
  DimeUuidInstantExt uuid;
  DimeDirectInstantExt direct;
  DimeDoubleInstantExt reals_ext;
  DimeColorInstantExt colors;
  DimeFlagsMethodExt flags_ext;
  FlagsDomainExt flags_domain;
  DimeQuadTreeInstantExt quad;
  DimeStreetMethodExt street;
  DimeSwitchStrategyExtension switch_ext;
  AceSnapshotShare share;
  uint32_t limits[3] = {};
};

// The instant QUADTREE, STREET and SWITCH structures of entry i: a point (cells met again every
// few entries), a street with a stem of a few and an alias now and then, a pattern for one of
// three sub-methods and a bias of any category.
bool add_geo_entry(Memory& m, uint32_t i, const std::string& text) {
  const uint32_t record = kInstantBase + i;
  const int64_t cell =
      DimeCord(static_cast<int32_t>((i * 7) % 32), static_cast<int32_t>((i * 13) % 12))
          .get_index(kQuadLevel);
  bool ok = m.quad.append_item(record, cell) == 0;
  const std::string stem = "s" + std::to_string(i % 13);
  StreetItem item;
  item.string = text.c_str();
  item.stem = stem.c_str();
  item.stem_id = m.street.get_stem_id(stem.c_str());
  item.affix_id = static_cast<int32_t>(i % 3) - 1;
  // Every fifth entry skipped, so that gaps read as empty streets.
  if (i % 5 != 3) ok &= m.street.append_item(&item, record + i / 5) == 0;
  if (i % 4 == 1) ok &= m.street.add_stem_alias(stem.c_str(), (stem + "x").c_str(), 10) == 0;
  ok &= m.switch_ext.add_pattern(text.c_str(), static_cast<int>(i % 3)) == 0;
  ok &= m.switch_ext.add_bias(record, static_cast<long long>((i * 37) % 300) - 20) == 0;
  return ok;
}

// Appends entry i to every structure; whether each took it.
bool add_entry(Memory& m, uint32_t i) {
  bool ok = m.numbers.append(i * 2654435761u) != kNone;
  ok &= m.reals.append(i / 8.0) != kNone;
  for (uint32_t k = 0; k < 3; ++k)
    ok &= m.bytes.append(static_cast<unsigned char>(i * 7 + k)) != kNone;
  int key = static_cast<int>((i * 37u) % 1009u) - 500;
  ok &= m.wides.append(-static_cast<long long>(i) << 33) != kNone;
  ok &= m.unsigned_wides.append(0x9E3779B97F4A7C15ull * i) != kNone;
  ok &= m.shorts.append(static_cast<unsigned short>(i * 40503u)) != kNone;
  uint32_t id = m.keys.append(key);
  ok &= id != kNone && m.tree.insert(key, id) != kNone;
  std::string text = "w" + std::to_string((i * 53u) % 97u) + (i % 3 ? "-x" : "");
  ok &= m.strings.append(text.c_str()) != kNone;
  ok &= m.sorted.insert(i % 5, text.c_str()) != kNone;
  ok &= m.trie.insert(text.c_str(), i + 1) != kNone;
  ok &= m.single.append(i % kKeys, i % kValues) == 0;
  ok &= m.multi.append((i * 7) % kKeys, i) == 0;
  ok &= m.inst_strings.append_string(text.c_str()) != kNone;
  ok &= m.inst_multi.append((i * 11) % kKeys, i) == 0;
  ok &= m.inst_trie.insert(text.c_str(), i + 1) != kNone;
  ok &= m.inst_auto.append_entry(i + 1, text.c_str()) >= 0;
  ok &= m.inst_edit.append_entry(i, text.c_str()) != kNone;
  ok &= m.inst_alias.add_alias(i % kKeys, (i * 3) % kKeys, static_cast<int>(i % 7)) == 1;
  // The record layer's structures: a record per entry in blocks of four, a deletion of every
  // third record, the entry's text as a field string, a detector hit and an alias pair.
  uint32_t record = m.base_ext.get_next_record_id();
  ok &= record != kNone;
  ok &= m.base_ext.update_journal(i / 4, record, m.base_ext.get_next_delete_id()) >= 0;
  if (i % 3 == 0 && !m.base_ext.has_deletion(record / 2 + 1))
    ok &= m.base_ext.append_deletion(record / 2 + 1) != kNone;
  ok &= m.field_strings.append_string(text.c_str(), (i * 53u) % 97u) != kNone;
  // The field's value of the record: runs of equal neighbours join one entry.
  std::string value = i % 5 == 4 ? "" : "v" + std::to_string(i / 2) + (i % 7 ? "" : "|w");
  ok &=
      record == kNone || m.field_ext.append_entry(record, value.c_str(), AceReporter::null()) >= 0;
  ok &= m.detect.add_hit(kInstantBase + i, static_cast<int>(i % 3)) != kNone;
  // A postcode with none, one or two leading zeros, every fourth one met before.
  const std::string code =
      std::string(i % 3, '0') + std::to_string(100 + (i % 4 ? i : i / 4) * 7 % 900);
  ok &= m.postcode.append_item(kInstantBase + i, code.c_str()) == 0;
  // The text of an AUTO and of an EDIT field for record kInstantBase + i; every third record
  // holds an entry of the built index instead (a hit only).
  const uint32_t text_record = kInstantBase + i;
  if (i % 3 == 0) {
    ok &= m.auto_ext.add_hit(text_record, 1 + i % 5) == 0;
    ok &= m.edit_ext.add_hit(text_record, i % 5) == 0;
  } else {
    const uint32_t entry = m.auto_ext.append_item(text.c_str());
    ok &= entry != kNone && m.auto_ext.add_hit(text_record, entry) == 0;
    ok &= m.edit_ext.add_entry(text_record, text.c_str(), AceReporter::null()) == 0;
  }
  // A UUID per record, every third one a repeat of an earlier value.
  const Uuid id_value{0x0f8fad5bd9cb4000ull + (i % 3 ? i : i / 3), 0xa165708677289500ull ^ i};
  ok &= m.uuid.append_item(kInstantBase + i, id_value) == static_cast<int>(kInstantBase + i);
  // An integer key per record: a static position for every fifth, else one of a few new keys.
  const int position = i % 5 == 0 ? static_cast<int>(i % kDirectStatics)
                                  : m.direct.append_item(1000 + (i * 13) % 17);
  ok &= position >= 0 && m.direct.add_hit(kInstantBase + i, static_cast<uint32_t>(position)) == 0;
  // A floating-point value per record, one of a few.
  const int index = m.reals_ext.append_value(0.25 * ((i * 7) % 11));
  ok &= index >= 0 &&
        m.reals_ext.add_hit(kInstantBase + i, kDirectStatics + static_cast<uint32_t>(index)) == 0;
  // A colour for every other record, one of a few.
  if (i % 2 == 0)
    ok &= m.colors.append_item(kInstantBase + i, DimeColor(((i * 0x3B1D5Fu) % 7) << 8)) ==
          static_cast<int>(kInstantBase + i);
  // A multi-word record of the text and a second word, under record id kInstantBase + i.
  uint32_t word = m.multi_ext.get_singleword_id(text.c_str());
  if (word == kNone) word = m.multi_ext.append_singleword(text.c_str());
  uint32_t multi_record = m.multi_ext.append_multiword((" " + text + " r").c_str(),
                                                       static_cast<uint16_t>(text.size() + 1),
                                                       kInstantBase + i, &m.built_lists);
  ok &= word != kNone && multi_record != kNone;
  if (word != kNone && multi_record != kNone) {
    ok &= m.multi_ext.update_single_info(word, multi_record, &m.built_lists) == 0;
    ok &= m.multi_ext.update_fast_single(word, kInstantBase + i, &m.built_lists) == 0;
  }
  m.multi_ext.set_shared_max_words(2);
  m.multi_ext.set_shared_max_line(static_cast<int32_t>(text.size()) + 4);
  // A date of the record (none for every fifth), repeated every third entry.
  const uint32_t day = i % 3 == 2 ? i / 3 : i;
  const int date =
      i % 5 == 4 ? 0 : DimeDateValues::make_time(1 + day % 28, 1 + day % 12, 1995 + day % 9);
  ok &= m.date.add(kInstantBase + i, date, text.c_str()) == 0;
  // A flag set of two local flags; every fourth entry joins a built combination, others find
  // or add their row.
  {
    const uint32_t e = kInstantBase + i;
    std::vector<int> set = {static_cast<int>(i % kFlagValues),
                            static_cast<int>((i / kFlagValues + 1 + i) % kFlagValues)};
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    int64_t c = i % 4 == 0 ? static_cast<int64_t>(i % kFlagStatics) : -1;
    if (c < 0) {
      std::vector<int> codes;
      for (int j = 0; j < kFlagValues; ++j)
        codes.push_back(std::count(set.begin(), set.end(), j) ? j : ~j);
      c = m.flags_domain.get_exact(codes);
      if (c < 0) c = m.flags_domain.add_combination(set, static_cast<int>(set.size()));
    }
    ok &= c >= 0 && m.flags_domain.add_hit(static_cast<uint32_t>(c), e) == 0 &&
          m.flags_ext.append_item(e, static_cast<int>(set.size())) == 0;
  }
  int32_t penalty = static_cast<int32_t>(i % 4);
  if (m.aliases.getID(text.c_str(), penalty) == kNone)
    ok &= m.aliases.addAlias(text.c_str(), penalty, kInstantBase + i) == 0;
  ok &= add_geo_entry(m, i, text);
  return ok;
}

// Writes `n` entries into every structure, publishing a snapshot now and then.
bool fill(Memory& m, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!add_entry(m, i)) return false;
    if (i % 16 == 15 && m.share.publish() == kNone) return false;
  }
  return m.share.publish() != kNone;
}

Sample make(const char* name, uint32_t first_units, uint32_t n) {
  TempDir dir;
  std::string base = dir.file("m");
  {
    AceFileMapMem mem(base.c_str(), first_units);
    Memory m(&mem);
    // Commit gives back the creation's hold of the writer lock: the fill takes it anew.
    if (m.create() != 0 || mem.commit() != 0 || mem.lock_writer() != 0 || !fill(m, n))
      throw AceException("cannot write the sample memory");
  }
  return {name, pack(base)};
}

std::string chunk_path(const std::string& base, uint32_t k) {
  return base + "#" + std::to_string(k) + ".pls";
}

uint32_t read_u32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool write_chunk(const std::string& path, uint32_t file_size, const uint8_t* content, size_t n) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  size_t head = n < file_size ? n : file_size;
  bool ok = head == 0 || std::fwrite(content, 1, head, out) == head;
  if (ok && file_size > head) ok = ftruncate(fileno(out), file_size) == 0;
  return std::fclose(out) == 0 && ok;
}

// Reads every element below each array's count, one by one and as runs.
template <class T>
uint64_t read_array(AceFileMapArray<T>& a, std::string* fault) {
  uint32_t n = a.count();
  if (n > kMaxReads) n = kMaxReads;
  uint64_t seen = 0;
  std::vector<T> copy(n);
  uint32_t got = a.get(0, n, copy.data());
  if (got > n) *fault = "array run copies more than asked";
  for (uint32_t i = 0; i < n; ++i) {
    T v = a.get(i);
    T* ref = a.get_ref(i);
    if (ref && std::memcmp(ref, &v, sizeof(T)) != 0) *fault = "array get and get_ref differ";
    seen += ref != nullptr;
  }
  for (uint32_t start = 0; start < n; start += 5) {
    uint32_t len = n - start < 9 ? n - start : 9;
    if (const T* run = a.get(start, len)) {
      volatile T first = run[0], last = run[len - 1];
      (void)first;
      (void)last;
      ++seen;
    }
  }
  a.get(a.count());  // past the count: the fill value
  a.get(kNone);
  return seen;
}

// The record layer's instant structures: the journal and the deletions, the field strings with
// their sort keys, the detector hits and the alias pairs.
void read_record_layer(Memory& m, Outcome* result) {
  Outcome& out = *result;
  AceAttach arena;
  DastInstantBaseExt& base = m.base_ext;
  uint32_t items = base.get_journal_size();
  for (int64_t block = -1; block <= static_cast<int64_t>(items) / 4 + 2 && block < kMaxReads;
       ++block) {
    DastInstantBaseExt::JournalItem item;
    out.values += base.get_journal_item(block, &item);
    out.values += base.get_from_record_id(block) != kNone;
  }
  uint32_t last = base.get_max_record_id();
  for (uint32_t id = kInstantBase - 1; id <= last + 1 && id - kInstantBase < kMaxReads; ++id) {
    out.values += base.get_block_id(id) != DastInstantBaseExt::kNoBlock;
    out.values += base.has_deletion(id / 2 + 1);
  }
  out.values += base.get_num_records();
  DastInfoList hidden = base.make_delset(&arena);
  if (hidden.is_unrestricted()) out.fault = "hidden records are every record";
  out.values += static_cast<uint64_t>(hidden.get_size());

  // Field strings: each by id, found again, with its key and main position.
  uint32_t n = m.field_strings.get_size();
  uint64_t previous = 0;
  for (uint32_t k = 0; k <= n && k < kMaxReads; ++k) {
    uint32_t id = kInstantBase + k;
    const char* s = m.field_strings.get_string(id, &arena);
    if (s) {
      std::string copy = s;
      out.values += m.field_strings.get_id(copy.c_str()) != kNone;
    }
    out.values += m.field_strings.get_lexicographic_sort_key(id) != DastFileMapIndex::kNoKey;
    out.values += m.field_strings.get_main_index_pos(k) >= 0;
  }
  // Keys rise along the sorted view as far as its links are whole.
  auto& sorted = m.field_strings.strings().sorted();
  uint32_t walked = 0;
  for (uint32_t id = sorted.first_in_order(); id != kNone && walked < kMaxReads;
       id = sorted.next_in_order(), ++walked)
    previous = m.field_strings.strings().get_sort_key(id);
  out.values += walked + (previous != 0);

  // Detector hits and their lists.
  uint32_t hits = m.detect.get_num_hits();
  std::vector<uint32_t> infos;
  for (uint32_t k = 0; k <= hits && k < kMaxReads; ++k) {
    infos.push_back(kInstantBase + k);
    out.values += m.detect.get_base_id(kInstantBase + k) != kNone;
    out.values += m.detect.get_item(kInstantBase + k) >= 0;
  }
  for (int item = 0; item < 3; ++item) {
    uint32_t* ids = nullptr;
    int got = m.detect.get_inst_info_list(&ids, infos.data(), static_cast<int>(infos.size()), item,
                                          &arena);
    if (got > static_cast<int>(infos.size())) out.fault = "detector lists more ids than asked";
    out.values += static_cast<uint64_t>(got);
  }

  // The field extension: every visible record's entry, its range, base ids and strings, and
  // every base id's entries.
  DastInstantFieldExt& ext = m.field_ext;
  uint32_t records = ext.get_num_record_ids();
  for (uint32_t r = kInstantBase - 1; r <= records && r - kInstantBase < kMaxReads; ++r) {
    uint32_t from = 0, to = 0;
    const uint32_t e = ext.get_entry_id_ext(r, &from, &to);
    if (e == kNone) continue;
    if (from > r || to <= r) out.fault = "a record outside its entry's range";
    std::vector<uint32_t> ids;
    out.values += static_cast<uint64_t>(ext.get_base_ids(e, &ids));
    for (uint32_t b : ids) out.values += ext.get_string(b, &arena) != nullptr;
    const char* s = ext.get_entry_string(e, &arena);
    if (s) out.values += ext.get_base_id(std::string(s).c_str()) != kNone;
  }
  for (uint32_t b = 0; b <= ext.get_num_base_ids() && b < kInstantBase + kMaxReads; ++b) {
    std::vector<uint32_t> entries;
    out.values += static_cast<uint64_t>(ext.get_entry_ids(b, &entries));
  }
  out.values += ext.get_num_entry_ids() + ext.has_data_loaded();

  // Alias pairs of every string.
  uint32_t strings = m.aliases.get_num_strings();
  for (uint32_t k = 0; k < strings && k < kMaxReads; ++k) {
    AceAttach local;
    uint32_t* values = nullptr;
    int pairs = m.aliases.get_pairs(k, &values, &local);
    if (pairs > 0 && !values) out.fault = "alias pairs without an array";
    out.values += static_cast<uint64_t>(pairs);
    std::string s = m.aliases.strings().get_string(k, &local);
    for (int i = 0; i < pairs && values; ++i)
      out.values += m.aliases.getID(s.c_str(), static_cast<int32_t>(values[2 * i])) != kNone;
  }
}

// The readers below walk memory a fuzzer may have damaged: a search there may fail by value,
// which is what they probe, so its result is left unchecked.

// The QUADTREE, STREET and SWITCH structures: every visible leaf with its records, every
// record's item, searches over the grid, every entry's street, stem and affix, every stem's
// entries and aliases, the biases and pattern recalls.
void read_geo(Memory& m, Outcome* result) {
  Outcome& out = *result;
  const int leaves = m.quad.get_num_items();
  if (leaves < 0 || static_cast<uint32_t>(leaves) > m.quad.leaf_index().stored())
    out.fault = "quad extension shows more leaves than were stored";
  for (uint32_t p = 0; p <= static_cast<uint32_t>(std::max(leaves, 0)) && p < kMaxReads; ++p) {
    AceAttach local;
    DimeCord cell;
    // A damaged memory may hold a negative cell, which is no point; a visible leaf with a
    // cell must read as one, and nothing beyond the visible count may.
    const bool readable = p < static_cast<uint32_t>(leaves) && m.quad.leaf_index().cell_at(p) >= 0;
    if (m.quad.point_at(p, &cell) != readable) out.fault = "quad leaves beyond the visible count";
    uint32_t* ids = nullptr;
    const int n = m.quad.records_of(kQuadStatics + p, &ids, &local);
    if (n > 0 && !ids) out.fault = "quad records without an array";
    out.values += static_cast<uint64_t>(std::max(n, 0)) + static_cast<uint64_t>(cell.x + cell.y);
  }
  // Both cell indexes: every visible cell found again at its own position.
  for (InstQuadIndex* index : {&m.quad.leaf_index(), &m.quad.node_index()}) {
    const uint32_t visible = index->visible();
    for (uint32_t p = 0; p < visible && p < kMaxReads; ++p) {
      const int64_t cell = index->cell_at(p);
      const uint32_t at = index->find(cell);
      if (at != kNone && at >= visible) out.fault = "quad cell found beyond the visible ones";
      out.values += at == p;
    }
  }
  for (uint32_t record = kInstantBase - 1; record < kInstantBase + kKeys; ++record) {
    const int64_t item = m.quad.get_item_id(record);
    if (item >= 0 && (item < kQuadStatics || item - kQuadStatics >= static_cast<uint32_t>(leaves)))
      out.fault = "quad record item outside the visible leaves";
    DimeCord cell;
    out.values += m.quad.point_of(record, &cell);
  }
  for (uint32_t q = 0; q < kMaxRecalls; ++q) {
    TeraResult found("", 0, 50, 255, nullptr);
    const DimeBox box(static_cast<int32_t>(q * 9), 0, static_cast<int32_t>(q * 9 + 2), 3);
    (void)m.quad.find(&found, box, DimeCord::half_dist_sigma(4), 0, {}, {1, 1});
    out.values += static_cast<uint64_t>(found.get_num_cands());
  }
  for (uint32_t entry = kInstantBase - 1; entry < kInstantBase + kKeys + 8; ++entry) {
    AceAttach local;
    if (const char* s = m.street.get_street_string(entry, &local)) out.values += std::strlen(s) + 1;
    if (char* s = m.street.get_street_string_copy(entry, &local)) out.values += std::strlen(s);
    const int stem = m.street.get_stem_id(entry);
    if (const char* s = m.street.get_stem_string(stem, &local)) out.values += std::strlen(s);
    out.values += static_cast<uint64_t>(m.street.get_affix_id(entry) + 1);
  }
  const uint32_t stems = m.street.num_stems();
  for (uint32_t stem = kStreetStatics; stem <= kStreetStatics + stems && stem < kMaxReads; ++stem) {
    AceAttach local;
    uint32_t* ids = nullptr;
    const int n = m.street.entries_of(stem, &ids, &local);
    if (n > 0 && !ids) out.fault = "street entries without an array";
    out.values += static_cast<uint64_t>(std::max(n, 0));
    out.values += static_cast<uint64_t>(std::max(m.street.get_stem_aliases(stem, &local).count, 0));
  }
  for (uint32_t record = kInstantBase - 1; record < kInstantBase + kKeys; ++record)
    out.values += static_cast<uint64_t>(m.switch_ext.get_bias_value(record));
  for (uint32_t q = 0; q < kMaxRecalls; ++q) {
    const std::string query = "w" + std::to_string(q * 11);
    TeraResult found(query.c_str(), 100, 50, 255, nullptr);
    (void)m.switch_ext.pattern_recall(&found, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, nullptr);
    out.values += static_cast<uint64_t>(found.get_num_cands());
  }
}

// Reads the instant structures within the limits they hold (a snapshot's or the live ones).
void read_instant(Memory& m, Outcome* result) {
  Outcome& out = *result;
  AceAttach arena;
  // Strings numbered from the base: each found again by its text.
  uint32_t n = m.inst_strings.get_size();
  for (uint32_t id = kInstantBase - 1; id <= kInstantBase + n && id - kInstantBase < kMaxReads;
       ++id) {
    const char* line = m.inst_strings.get_string(id, &arena);
    char* copy = m.inst_strings.get_string_copy(id, &arena);
    if (!line != !copy || (line && std::strcmp(line, copy) != 0))
      out.fault = "instant string and its copy differ";
    if (line) {
      std::string text = line;
      out.values += m.inst_strings.get_id(text.c_str()) != kNone;
    }
  }
  m.inst_strings.get_string(kNone, &arena);

  // The relation of keys to ascending values.
  for (uint32_t key = 0; key < kKeys + 8; ++key) {
    uint32_t* values = nullptr;
    int count = m.inst_multi.get_forward(key, &values, &arena);
    if (count > 0 && !values) out.fault = "instant relation gives values without an array";
    for (int i = 0; i < count && values; ++i) out.values += values[i] != kNone;
    uint32_t buffer[16];
    out.values += m.inst_multi.copy_forward(key, buffer, 16);
    out.values += m.inst_multi.get_first(key) != kNone;
    out.values += m.inst_multi.get_size(key);
  }
  const uint32_t* listed = nullptr;
  (void)m.inst_multi.get_forward(kNone, nullptr, &listed, &arena);
  m.inst_multi.get_max_info();
  m.inst_multi.get_num_keys();

  // The instant trie: every visible node, its entry text found again, its ids and children.
  uint32_t nodes = m.inst_trie.get_array_size();
  for (uint32_t node = 0; node <= nodes && node < kMaxReads; ++node) {
    AceAttach local;
    uint32_t count = 0;
    (void)m.inst_trie.get_id_array(node, &count, &local);
    out.values += count + m.inst_trie.visible_count(node);
    (void)m.inst_trie.get_data_by_index(node);
    (void)m.inst_trie.get_first_visible_child(node);
    (void)m.inst_trie.get_sibling_index(node);
    m.inst_trie.get_level(node, 0);
    if (char* text = m.inst_trie.get_entry_by_node_index(node, &m.identity, &local)) {
      if (std::strlen(text) > kMaxReads) out.fault = "instant trie entry longer than any stored";
      out.values += m.inst_trie.get_node_index(text) >= 0;
    }
  }
  for (uint32_t id = 0; id < 8; ++id) (void)m.inst_trie.get_internal_id(id);

  // The instant automaton data: entries by id and by their tokens; the cache of an active record.
  for (uint32_t id = 0; id <= m.numbers.count() + 1 && id < kMaxReads; ++id) {
    AceAttach local;
    if (char* text = m.inst_auto.get_string(id, &local)) {
      uint32_t* ids = nullptr;
      out.values += m.inst_auto.get_infos_for_token_string(text, &ids, &local);
      if (TeraAutoInstantData::InstantTransCache* cache = m.inst_auto.cache())
        out.values += cache->consume_tokens(text) >= 0;
      (void)m.inst_auto.get_internal_id_by_cache(id);
    }
  }

  // The instant edit index: display strings and ids of every visible instant id, a few recalls.
  uint32_t items = m.inst_edit.get_num_items();
  for (uint32_t i = 0; i <= items && i < kMaxReads; ++i) {
    AceAttach local;
    const char* entry = m.inst_edit.get_entry(kInstantBase + i, &local);
    out.values += m.inst_edit.get_external_id(kInstantBase + i) != kNone;
    if (entry && i < kMaxRecalls) {
      std::string query = entry;
      for (TeraEval::Mode mode : {TeraEval::EXACT, TeraEval::LEVENSHTEIN}) {
        TeraResult found(query.c_str(), 100, 20, 255, nullptr);
        (void)m.inst_edit.recall(&found, mode, TeraEval::MAXIMUM, 0, 100, AceReporter::null());
        out.values += static_cast<uint64_t>(found.get_num_cands());
      }
    }
  }
  m.inst_edit.get_max_length();

  // The alias pairs of every key.
  for (uint32_t key = 0; key < kKeys + 8; ++key) {
    AceAttach local;
    TeraAliasList aliases = m.inst_alias.get_aliases(key, &local);
    out.values += static_cast<uint64_t>(aliases.count);
  }

  // The postcode extension: every auto id's kind, text and records, every record's codes, and
  // a few recalls resolved to records.
  const int codes = m.postcode.get_num_items();
  if (codes < 0 || static_cast<uint32_t>(codes) > m.postcode.last_auto_id())
    out.fault = "postcode extension counts more ids than it handed out";
  for (uint32_t id = 0; id <= static_cast<uint32_t>(codes) + 1 && id < kMaxReads; ++id) {
    AceAttach local;
    out.values += m.postcode.kind_of(id);
    const char* text = m.postcode.get_item_string(kInstantBase + id - 1, &local);
    uint32_t* ids = nullptr;
    const int n = m.postcode.bases_of(id, &ids, &local);
    if (n > 0 && !ids) out.fault = "postcode ids without an array";
    out.values += n > 0 ? static_cast<uint64_t>(n) : 0;
    if (text && id <= kMaxRecalls) {
      std::string query = text;
      TeraResult found(query.c_str(), 100, 20, 255, nullptr);
      const DimePostCodeExt::Recall how{DimePostCodeExt::Recall::APPROX,
                                        TeraEval::LEVENSHTEIN,
                                        TeraEval::MAXIMUM,
                                        0,
                                        1,
                                        0,
                                        false};
      (void)m.postcode.recall(&found, how);
      out.values += static_cast<uint64_t>(found.get_num_cands());
    }
  }
  for (uint32_t record = kInstantBase; record < kInstantBase + 8; ++record) {
    AceAttach local;
    uint32_t* ids = nullptr;
    out.values += static_cast<uint64_t>(std::max(0, m.postcode.autos_of(record, &ids, &local)));
    if (const char* shown = m.postcode.show(record, &local)) out.values += std::strlen(shown);
    out.values += m.postcode.sort_key(record) >= 0;
  }
  // The AUTO and EDIT extensions: every record's entry with its string and records, and a
  // lookup of each string resolved through the hit lists.
  out.values += static_cast<uint64_t>(std::max(m.auto_ext.get_num_items(), 0));
  const uint32_t text_records = m.auto_ext.reverse_count();
  for (uint32_t record = kInstantBase; record < text_records && record - kInstantBase < kMaxReads;
       ++record) {
    AceAttach local;
    const int64_t a = m.auto_ext.get_item(record);
    const int64_t e = m.edit_ext.entry_of_record(record);
    const char* auto_text =
        a >= 0 ? m.auto_ext.get_item_string(static_cast<uint32_t>(a), &local) : nullptr;
    const char* edit_text =
        e >= 0 ? m.edit_ext.get_entry(static_cast<uint32_t>(e), &local) : nullptr;
    out.values += auto_text ? std::strlen(auto_text) : 0;
    out.values += edit_text ? std::strlen(edit_text) : 0;
    uint32_t* ids = nullptr;
    if (a >= 0)
      out.values += static_cast<uint64_t>(
          std::max(m.auto_ext.hits()->get_forward(static_cast<uint32_t>(a), &ids, &local), 0));
    if (e >= 0)
      out.values += static_cast<uint64_t>(
          std::max(m.edit_ext.hits()->get_forward(static_cast<uint32_t>(e), &ids, &local), 0));
    if (edit_text && record < kInstantBase + kMaxRecalls) {
      std::string query = edit_text;
      TeraResult found(query.c_str(), 100, 20, 255, nullptr);
      if (m.edit_ext.recall(&found, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                            TeraEval::DONT_RESOLVE, 100, AceReporter::null()) == 0)
        (void)found.resolve_ext(nullptr, m.edit_ext.hits());
      out.values += static_cast<uint64_t>(found.get_num_cands());
    }
    if (auto_text && record < kInstantBase + kMaxRecalls) {
      std::string query = auto_text;
      TeraResult found(query.c_str(), 255, 20, 255, nullptr);
      if (m.auto_ext.instant().exact(&found, 0) == 0) {
        found.flags &= ~TERA_RESULT_RESOLVED;
        (void)found.resolve_ext(nullptr, m.auto_ext.hits());
      }
      out.values += static_cast<uint64_t>(found.get_num_cands());
    }
  }
  // The UUID extension: every record's value shown, and a scan for each.
  const int uuids = m.uuid.get_num_items();
  if (uuids < 0 || static_cast<uint32_t>(uuids) > m.uuid.values().count())
    out.fault = "uuid extension shows more items than it published";
  for (uint32_t record = kInstantBase; record < kInstantBase + 8; ++record) {
    AceAttach local;
    const char* shown = m.uuid.show(record, false, false, &local);
    if (!shown) continue;
    out.values += std::strlen(shown);
    Uuid value;
    if (value.init(shown, true) != 0) {
      out.fault = "uuid extension shows a value it cannot read back";
      continue;
    }
    TeraResult found(shown, 255, 20, 0, nullptr);
    if (m.uuid.scan(value, shown, &found) < 0) out.fault = "uuid scan failed";
    out.values += static_cast<uint64_t>(found.get_num_cands());
  }
  // The DIRECT extension: every position's key and records, every record's position.
  const int direct_keys = m.direct.get_num_items();
  if (direct_keys < 0) out.fault = "direct extension counts fewer than no keys";
  for (uint32_t p = 0;
       p < kDirectStatics + static_cast<uint32_t>(std::max(direct_keys, 0)) + 1 && p < kMaxReads;
       ++p) {
    AceAttach local;
    if (const char* key = m.direct.get_item(p, &local)) out.values += std::strlen(key);
    const uint32_t* ids = nullptr;
    out.values += static_cast<uint64_t>(std::max(0, m.direct.get_forward(p, &ids, &local)));
  }
  for (uint32_t record = kInstantBase; record < kInstantBase + 8; ++record) {
    AceAttach local;
    uint32_t* items = nullptr;
    out.values += static_cast<uint64_t>(std::max(0, m.direct.get_items(record, &items, &local)));
    if (const char* shown = m.direct.show(record, &local)) out.values += std::strlen(shown);
  }
  // The DOUBLE extension: every value, every record's value and position, a scan.
  const int reals = m.reals_ext.get_num_items();
  for (uint32_t k = 0; k < static_cast<uint32_t>(std::max(reals, 0)) + 1 && k < kMaxReads; ++k) {
    double v = 0;
    if (m.reals_ext.value_at(k, &v)) out.values += static_cast<uint64_t>(v >= 0);
  }
  for (uint32_t record = kInstantBase; record < kInstantBase + 8; ++record) {
    AceAttach local;
    double v = 0;
    out.values += m.reals_ext.value_of(record, &v);
    uint32_t* items = nullptr;
    out.values += static_cast<uint64_t>(std::max(0, m.reals_ext.get_items(record, &items, &local)));
  }
  {
    DimeDoubleRecallOptions opts;
    DoubleQuery query("0 ; 2", DimeDoubleMethod::EVAL_APPROX, DimeDoubleMethod::Scoring{});
    TeraResult found("0 ; 2", 0, 50, 255, nullptr);
    m.reals_ext.scan(query, opts, &found);
    out.values += static_cast<uint64_t>(found.get_num_cands());
  }
  // The COLOR extension: every record's colour, and a recall near one.
  for (uint32_t record = kInstantBase; record < kInstantBase + 8; ++record) {
    AceAttach local;
    if (const char* shown = m.colors.show(record, &local, DimeColor::kRgb))
      out.values += std::strlen(shown);
  }
  {
    TeraResult found("#000000", 0, 50, 255, nullptr);
    (void)m.colors.recall(&found, DimeColor(0x01000001u), 100.0, 10, 100, DimeColor::kHsv);
    out.values += static_cast<uint64_t>(found.get_num_cands());
  }
  // The FLAGS extension: every visible entry's length, combination and flags, every row's
  // flags, length and bit groups, and the entries of every combination.
  {
    const uint32_t items = std::min(m.flags_ext.get_num_items(), kMaxReads);
    std::vector<int> flags;
    std::vector<uint32_t> entries;
    for (uint32_t e = kInstantBase; e < kInstantBase + items; ++e) {
      out.values += static_cast<uint64_t>(m.flags_ext.length_of(e));
      const uint32_t c = m.flags_domain.combination_of(e);
      if (c == FlagsDomainExt::kNone) continue;
      if (m.flags_domain.is_instant(c) && c - kFlagStatics >= m.flags_domain.bits().visible_rows())
        out.fault = "an entry's row past the visible rows";
      out.values += static_cast<uint64_t>(m.flags_domain.get_flags(c, &flags, 0));
    }
    InstBitIndex& bits = m.flags_domain.bits();
    const uint32_t rows = std::min(bits.visible_rows(), kMaxReads);
    for (uint32_t r = 0; r < rows; ++r) {
      out.values += static_cast<uint64_t>(bits.get_flags(r, &flags, 0) + bits.row_length(r));
      for (int j : flags)
        if (!bits.is_set(j, r)) out.fault = "a row's flag not set";
    }
    for (uint32_t c = 0; c < kFlagStatics + rows; ++c)
      out.values += static_cast<uint64_t>(m.flags_domain.entries_of(c, &entries));
    std::vector<uint32_t> combis;
    for (int j = 0; j < kFlagValues; ++j) {
      out.values += static_cast<uint64_t>(bits.get_all_combis(j, &combis, kFlagStatics));
      out.values += bits.get_group_bits({j, ~((j + 1) % kFlagValues)}).size();
    }
    out.values += static_cast<uint64_t>(bits.exact({0, 1, ~2, ~3, ~4, ~5}, kFlagStatics) + 1);
    out.values +=
        bits.get_numeric_eq_bits(3, 0, 2).size() + bits.get_numeric_ge_bits(5, 1, 3).size();
  }
  // The multi-word extension: every visible record with its length and ids, every new word
  // with its records.
  const uint32_t records = m.multi_ext.num_records();
  for (uint32_t n = kInstantBase; n < records && n - kInstantBase < kMaxReads; ++n) {
    AceAttach local;
    const char* text = m.multi_ext.get_multiword(n, &local);
    out.values += text ? std::strlen(text) : 0;
    out.values += static_cast<uint64_t>(m.multi_ext.get_token_length(n));
    uint32_t* ids = nullptr;
    out.values +=
        static_cast<uint64_t>(std::max(m.multi_ext.info_handle().get_forward(n, &ids, &local), 0));
  }
  const uint32_t words = m.multi_ext.num_words();
  for (uint32_t w = kInstantBase; w < words && w - kInstantBase < kMaxReads; ++w) {
    AceAttach local;
    const char* word = m.multi_ext.get_singleword(w, &local);
    if (word) out.values += m.multi_ext.get_singleword_id(word) == w;
    const uint32_t* ids = nullptr;
    out.values +=
        static_cast<uint64_t>(std::max(m.multi_ext.get_infos(w, &m.built_lists, &ids, &local), 0));
    out.values += static_cast<uint64_t>(
        std::max(m.multi_ext.get_fast_infos(w, &m.built_lists, &ids, &local), 0));
  }
  for (uint32_t id = kInstantBase; id < kInstantBase + kKeys; ++id)
    out.values += m.multi_ext.get_multiword_id(id) != kNone;
  // The date extension: every visible value with its records, every record's value and entry,
  // and the searches over them.
  const int dates = m.date.get_num_items();
  if (dates < 0 || static_cast<uint32_t>(dates) > m.date.values().count())
    out.fault = "date extension shows more values than were published";
  for (uint32_t index = 0; index <= static_cast<uint32_t>(dates) && index < kMaxReads; ++index) {
    AceAttach local;
    int code = 0;
    if (m.date.value_at(index, &code) != (index < static_cast<uint32_t>(dates)))
      out.fault = "date extension values beyond the visible count";
    uint32_t* ids = nullptr;
    const int n = m.date.hits().get_forward(index, &ids, &local);
    if (n > 0 && !ids) out.fault = "date records without an array";
    out.values += n > 0 ? static_cast<uint64_t>(n) : 0;
    if (index < kMaxRecalls && code > 0) {
      DimeDateRecallOptions opts;
      TeraResult found("", 0, 20, 255, nullptr);
      (void)m.date.exact(&found, code);
      m.date.approx(&found, code, 0, opts);
      m.date.range(&found, code + 30, code - 30, 5, opts);
      out.values += static_cast<uint64_t>(found.get_num_cands());
    }
  }
  for (uint32_t record = kInstantBase - 1; record < kInstantBase + 8; ++record) {
    AceAttach local;
    int code = 0;
    out.values += m.date.value_of(record, &code) ? 1 + (code > 0) : 0;
    uint32_t* items = nullptr;
    const int n = m.date.get_items(record, &items, &local);
    if (n > 0 && (!items || items[0] - m.date.first_entry() >= static_cast<uint32_t>(dates)))
      out.fault = "date record entry outside the visible values";
  }
  {
    TeraResult strings("w1", 0, 20, 255, nullptr);
    (void)m.date.exact_strings(&strings);
    (void)m.date.recall_strings(&strings, 1, AceReporter::null());
    out.values += static_cast<uint64_t>(strings.get_num_cands());
  }
  out.values += static_cast<uint64_t>(m.multi_ext.get_max_words() > 0);
  out.values += static_cast<uint64_t>(m.multi_ext.get_max_line() > 0);

  read_geo(m, &out);
  read_record_layer(m, &out);
}

// Reads every structure within what it publishes.
void read_memory(Memory& m, Outcome* result) {
  Outcome& out = *result;
  out.values += read_array(m.numbers, &out.fault);
  out.values += read_array(m.reals, &out.fault);
  out.values += read_array(m.bytes, &out.fault);
  out.values += read_array(m.keys, &out.fault);
  out.values += read_array(m.wides, &out.fault);
  out.values += read_array(m.unsigned_wides, &out.fault);
  out.values += read_array(m.shorts, &out.fault);
  out.values += read_array(m.tree.nodes(), &out.fault);
  out.values += read_array(m.strings.characters(), &out.fault);
  out.values += read_array(m.strings.offsets(), &out.fault);

  // The tree: the walk, and every key looked up from the root.
  uint32_t walked = 0;
  m.tree.walk([&](uint32_t id) {
    ++walked;
    return walked < kMaxReads ? 1 : -1;
  });
  out.values += walked;
  uint32_t nodes = m.tree.node_count();
  for (uint32_t i = 0; i < nodes && i < kMaxReads; ++i) {
    m.tree.height(i);
    if (AceFileMapTreeNode* node = m.tree.node(i))
      out.values += m.tree.lookup(m.keys.get(node->id)) != kNone;
  }

  // The strings: each through the shared text and as a copy, found again through the tree.
  uint32_t strings = m.strings.count();
  for (uint32_t id = 0; id <= strings && id < kMaxReads; ++id) {
    AceAttach arena;
    const char* line = m.strings.get_line(id, &arena);
    char* copy = m.strings.get_line_copy(id, &arena);
    if (!line || !copy) {
      out.fault = "string index gives a null line";
      continue;
    }
    if (std::strcmp(line, copy) != 0) out.fault = "string line and its copy differ";
    out.values += std::strlen(copy);
    std::string text = line;
    out.values += m.strings.search(text.c_str()) != kNone;
    if (id < 64) out.values += m.strings.search_unsorted(text.c_str()) != kNone;
  }

  // The relations, over every key and value the samples use and a few beyond.
  AceAttach arena;
  for (uint32_t key = 0; key < kKeys + 8; ++key) {
    uint32_t* values = nullptr;
    for (int which = 0; which < 2; ++which) {
      uint32_t n = which ? m.multi.get_forward(key, &values, &arena)
                         : m.single.get_forward(key, &values, &arena);
      if (n && !values) out.fault = "relation gives values without an array";
      for (uint32_t i = 0; i < n && values; ++i) out.values += values[i] != kNone;
    }
  }
  for (uint32_t key : {kNone - 1, kNone}) {
    uint32_t* values = nullptr;
    m.single.get_forward(key, &values, &arena);
    m.multi.get_forward(key, &values, &arena);
  }
  for (uint32_t v = 0; v < kValues + 8; ++v) out.values += m.single.get_reverse(v) != kNone;
  m.single.get_reverse(kNone);

  // The sort tree: the in-order walk and every sort key.
  out.values += read_array(m.sorted.nodes(), &out.fault);
  uint32_t sorted_nodes = m.sorted.node_count(), in_order = 0;
  for (uint32_t id = m.sorted.first_in_order(); id != kNone && in_order < kMaxReads;
       id = m.sorted.next_in_order())
    ++in_order;
  if (in_order > sorted_nodes) out.fault = "sort tree walk takes more nodes than there are";
  m.sorted.activate_snapshot(nullptr);  // a fresh cache of sort keys
  for (uint32_t id = 0; id <= sorted_nodes && id < kMaxReads; ++id)
    out.values += m.sorted.get_sort_key(id) != kNone;

  // The trie: every node's string, ids and count, and every stored string found again.
  out.values += read_array(m.trie.nodes(), &out.fault);
  out.values += read_array(m.trie.ids(), &out.fault);
  out.values += read_array(m.trie.versions(), &out.fault);
  uint32_t trie_nodes = m.trie.node_count(), id_count = m.trie.ids().count();
  for (uint32_t node = 0; node <= trie_nodes && node < kMaxReads; ++node) {
    AceAttach local;
    uint32_t* ids = nullptr;
    if (m.trie.get_ids(node, &ids, &local) > id_count) out.fault = "trie gives more ids than exist";
    out.values += m.trie.get_count(node) + m.trie.get_data_by_index(node);
    char* text = m.trie.get_string_by_index(node, &local);
    if (!text) continue;
    size_t length = std::strlen(text);
    if (length > m.trie.max_length()) out.fault = "trie string longer than the longest stored";
    const char* rest = nullptr;
    m.trie.consume_tokens(text, &rest);
    if (!rest || rest < text || rest > text + length) out.fault = "trie walk leaves its string";
    out.values += m.trie.get_index(text) != kNone;
  }
  if (trie_nodes < 4096) m.trie.print(kNone, 0);

  // The snapshot: the published words, activated and dropped.
  read_instant(m, &out);
  out.values += m.share.sequence();
  if (Snapshot* s = m.share.copy()) {
    m.share.activate(s);
    read_instant(m, &out);
    m.share.release();
    m.share.discard(s);
  }
}

}  // namespace

std::vector<Sample> samples() {
  QuietReporter quiet;
  return {make("empty", 1u << 8, 0), make("few", 1u << 8, 5), make("spread", 1u << 8, 150),
          make("one-chunk", 1u << 16, 40)};
}

uint32_t unpack(const uint8_t* data, size_t size, const std::string& base) {
  uint32_t k = 0;
  size_t at = 0;
  for (; k < kMaxChunks && at + 8 <= size; ++k) {
    uint32_t file_size = read_u32(data + at);
    uint32_t n = read_u32(data + at + 4);
    at += 8;
    size_t take = n < size - at ? n : size - at;
    std::string path = chunk_path(base, k);
    if (file_size == kDirectory) {
      mkdir(path.c_str(), 0700);
    } else if (file_size != kMissing) {
      if (file_size > kMaxFileSize) file_size = kMaxFileSize;
      if (!write_chunk(path, file_size, data + at, take)) break;
    }
    at += take;
  }
  return k;
}

Bytes pack(const std::string& base) {
  Bytes out;
  for (uint32_t k = 0; k < kMaxChunks; ++k) {
    std::ifstream in(chunk_path(base, k), std::ios::binary);
    if (!in) break;
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    size_t n = file.size();
    while (n > 0 && file[n - 1] == 0) --n;
    put_u32(out, static_cast<uint32_t>(file.size()));
    put_u32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), file.begin(), file.begin() + n);
  }
  return out;
}

Outcome read_all(const std::string& base) {
  QuietReporter quiet;
  Outcome out;
  try {
    AceFileMapMem mem(base.c_str(), 1u << 8);
    if (mem.attached() != 1) return out;
    Memory m(&mem);
    if (m.load() != 0) return out;
    out.attached = true;
    (void)mem.commit();

    read_memory(m, &out);
    // A writer that takes over the damaged memory: it completes what a dead writer left, adds
    // an entry everywhere, and the memory still reads.
    if (mem.lock_writer() == 0) {
      (void)m.strings.recover();
      add_entry(m, m.numbers.count());
      m.share.publish();
      mem.unlock_writer();
      read_memory(m, &out);
    }
  } catch (const AceException&) {
    // A refused memory.
  }
  return out;
}

}  // namespace file_map_sample
