#pragma once
// A small record base as the base build would leave it, for the base's tests and the format
// samples: five fields of different kinds (filled from `field_fixture.h` models), a method
// detector over two of them with an extra file, a pattern detector, two abstraction levels in
// two hierarchies, primary and secondary id fields, a shared interval map, session, version
// and to-block id. Header only.
//
//   base_test::Built built = base_test::build(dir);   // writes word lists into `dir`
//   built.base->dump((dir + "/base.bin").c_str(), nullptr);

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "testing/field_fixture.h"
#include "testing/succeeded.h"
#include "testing/test_edit_method.h"

namespace base_test {

// A pattern detector: a query word of digits only is a candidate of its one item. Its block
// is the shortest length it accepts.
class DigitsDetector : public DastDetectorInterface {
 public:
  static constexpr const char* kTag = "TSTDG";
  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  int make(TeraReader*, int, AceReporter*, const char*) override { return 0; }
  int clean() override {
    min_length = 1;
    return 0;
  }
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number(kTag)); }
  const char* get_name() const override { return "TESTDIGITS"; }
  int reconfigure(const DastDetectorInterface* other) override {
    const auto* same = dynamic_cast<const DigitsDetector*>(other);
    if (!same) return -1;
    min_length = same->min_length;
    return 0;
  }
  const TeraMap* get_map() const override { return nullptr; }
  int read(AceFile* file) override {
    try {
      const int n = file->get_int();
      if (n < 1 || n > 64) return ACE_ERROR("digits length in 1..64", n, -1);
      min_length = n;
      return 0;
    } catch (const AceException&) {
      return ACE_ERROR("digits block within the file", -1, -1);
    }
  }
  int save(AceFile* file) const override { return file->put_int(min_length) < 0 ? -1 : 0; }
  int is_parallelizable() const override { return 1; }

  int min_length = 1;
};

inline MagicConstructor<DastDetectorInterface> digits_record(
    []() -> DastDetectorInterface* { return new DigitsDetector(); },
    static_cast<uint32_t>(magic_number(DigitsDetector::kTag)), "TESTDIGITS");

// Drops the creator's reference.
struct Release {
  void operator()(DastBase* base) const {
    if (base) base->destroy();
  }
};
using BasePtr = std::unique_ptr<DastBase, Release>;

struct Built {
  // The field blocks the base's fields were read from (memory reads point into them): they
  // outlive the base.
  std::vector<std::vector<uint8_t>> blocks;
  BasePtr base;
  DastInterval shared_list;  // the shared map's boundaries
};

inline const char* const kFieldNames[] = {"FIRST", "ZIP", "CITY", "CODE", "REGION"};
constexpr int kNumFields = 5;

inline std::vector<std::string> values_of(int field) {
  switch (field) {
    case 0:
      return {"anna", "bert", "", "anna", "carl"};
    case 1:
      return {"12", "7", "", "12", "300"};
    case 2:
      return {"berlin", "berlin", "bonn", "koeln", "koeln"};
    case 3:
      return {"a1", "b2", "c3", "d4", "e5"};
    default:
      return {"north", "north", "south", "south", "south"};
  }
}

inline field_test::Shape shape_of(int field) {
  field_test::Shape s;
  s.name = kFieldNames[field];
  if (field == 1) s.storage = NUMERIC;
  if (field == 2) {
    s.storage = IN_INDEX_STORAGE;
    s.interval = true;
  }
  if (field == 3) {
    s.advanced = false;
    s.storage = NOT_AT_ALL;
    s.aliases = true;
  }
  return s;
}

inline std::vector<uint8_t> block_of(const DastBaseField& field) {
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(field.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_SETUP(field.save(&file));
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

inline bool write_text(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && ok;
}

// The base over `dir` (its access directory, where the method detector's word lists and extra
// file go). `build_detector`: the method detector is built from them; else it stays assigned
// and nothing is written.
inline Built build(const std::string& dir, bool build_detector = true) {
  Built b;
  b.base.reset(new DastBase(kNumFields, kFieldNames, "session-a", "out/base", dir.c_str(), "utf-8",
                            2, 1, "v7", 2, 2));
  DastBase& base = *b.base;
  for (int f = 0; f < kNumFields; ++f) {
    field_test::Built made = field_test::build(values_of(f), shape_of(f));
    b.blocks.push_back(block_of(*made.field));
    AceFile file;
    EXPECT_SETUP(
        file.init_read(b.blocks.back().data(), static_cast<int64_t>(b.blocks.back().size())));
    EXPECT_SETUP(base.get_base_field(f)->read(&file));
  }
  base.set_num_records(6);
  const char* level0[] = {"CITY"};
  const char* level1[] = {"CITY", "ZIP"};
  EXPECT_SETUP(base.add_abstract(0, 1, level0));
  EXPECT_SETUP(base.add_abstract(1, 2, level1));
  for (uint32_t v : {0u, 1u, 3u, 6u}) EXPECT_SETUP(base.get_level(0)->add(v));
  for (uint32_t v : {0u, 1u, 2u, 3u, 5u, 6u}) EXPECT_SETUP(base.get_level(1)->add(v));
  const int primary[] = {0};
  const int secondary[] = {1, 3};
  EXPECT_SETUP(base.set_index_fields(primary, 1, secondary, 2));
  for (uint32_t v : {0u, 1u, 3u, 6u}) EXPECT_SETUP(b.shared_list.add(v));
  DastInfoMap* shared = DastInfoMap::make_offset_map(0);
  EXPECT_SETUP(base.set_shared_interval(uint64_t{1} << 4, shared));
  shared->release();
  base.set_to_block_id(0x123456789LL);

  // The method detector: word lists of its two fields and an extra file, written only for
  // its build.
  const std::string extra = dir + "/names.extra";
  if (build_detector)
    write_text(extra, "FIRST\t20\tjohnny\nCITY\t5\tberlin|mitte\nZIP\t1\tskipped\n");
  for (int f : {0, 2}) {
    if (!build_detector) break;
    std::string list;
    int id = 1;
    for (const std::string& v : values_of(f)) {
      char line[64];
      std::snprintf(line, sizeof line, "%08x\t%s\n", id++, v.c_str());
      if (!v.empty()) list += line;
    }
    write_text(dir + "/" + kFieldNames[f] + ".tera", list);
  }
  const char* names[] = {"FIRST", "CITY"};
  const char* suffixes[] = {nullptr, " city"};
  const int initials[] = {1, 0};
  EXPECT_SETUP(base.assign_detector("names", DastBase::kIndexDetector, extra.c_str(), 2, names, 0x1,
                                    nullptr, suffixes, false, initials));
  EXPECT_SETUP(base.configure_detector(0, new TestEditMethod()));
  if (build_detector)
    EXPECT_SETUP(base.get_detector(0)->make((dir + "/p").c_str(), AceReporter::null()));
  const char* digits[] = {"ZIP"};
  EXPECT_SETUP(base.assign_detector("digits", DastBase::kRegexpDetector, nullptr, 1, digits, 0,
                                    nullptr, nullptr, false, nullptr));
  auto* pattern = new DigitsDetector();
  pattern->min_length = 3;
  EXPECT_SETUP(base.configure_detector(1, pattern));
  return b;
}

// The bytes the object writes with its stamp.
inline std::vector<uint8_t> saved(const AceWrap& object) {
  const int64_t n = object.size();
  if (n < 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(n) + 1);
  const int64_t written = object.collect(out.data(), n + 1);
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

}  // namespace base_test
