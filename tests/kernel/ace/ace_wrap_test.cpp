/*
 * Dumps sample objects to temporary files and buffers, loads them back in each AceWrap mode, and
 * checks contents, return codes, failure texts, file mappings and object lifetimes.
 * SamplePersisted and OtherPersisted write the same stamp but different tags, so the tests can
 * tell a bad stamp from a valid file of another class. The failure record and the `live` counters
 * are shared state: tests clear the record before a call whose reason they check, and compare the
 * counters with the number of objects they still hold.
 */
#include "kernel/ace/ace_wrap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "testing/capture_reporter.h"
#include "testing/persisted_sample.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, so a missing file shows up as a size
// mismatch in the caller.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  // Opening for output truncates, so one path can be rewritten for case after case without bytes
  // left from a longer one.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// True when `path` is mapped into this process.
bool is_mapped_here(const std::string& path) {
  // The kernel lists one mapping per line with the path of the mapped file in it, so a substring
  // search is enough. This needs Linux's /proc.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

void fill(SamplePersisted& s) {
  // 0xFFFFFFFF uses all 32 bits of a value, and 2.25 is exact in binary, so a round trip can be
  // compared with plain equality.
  s.set({7, 8, 9, 0xFFFFFFFF}, "sample name", 2.25);
}

// Records are registered under the type name of a pointer to the class, not of the class itself.
// The returned text has static storage and can be kept.
const char* sample_name() {
  return typeid(SamplePersisted*).name();
}

}  // namespace

TEST(AceWrap, DumpAndLoadRoundTripInEveryMode) {
  TempDir dir;
  std::string path = dir.file("sample.obj");
  SamplePersisted original;
  fill(original);
  CaptureReporter reporter;
  ASSERT_EQ(original.dump(path.c_str(), &reporter), 0);
  EXPECT_EQ(original.size(), static_cast<int64_t>(read_bytes(path).size()));
  // The size as progress scale first, then the digest.
  ASSERT_EQ(reporter.lines.size(), 2u);
  EXPECT_EQ(reporter.lines[0].text, "PROGRESS\t~\t" + std::to_string(original.size()) + "\t");
  // rfind with position 0 tests for a prefix: the digest that follows it is not compared.
  EXPECT_EQ(reporter.lines[1].text.rfind("MD5 hash of file '" + path + "': ", 0), 0u);
  Bytes bytes = read_bytes(path);
  ASSERT_GE(bytes.size(), 4u);
  // The four stamp bytes every dump starts with. The wrong-stamp cases further down change them
  // one position at a time.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x5A, 0x00, 0x08, 0xFF}));

  for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapLock, AceWrap::kMapTouch}) {
    SCOPED_TRACE(mode);
    SamplePersisted loaded;
    ASSERT_EQ(loaded.load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(loaded.values(), original.values());
    EXPECT_EQ(loaded.name(), "sample name");
    EXPECT_EQ(loaded.weight(), 2.25);
    // Plain reading leaves no file behind in the object, while the three mapping modes keep theirs
    // for as long as the object lives.
    EXPECT_EQ(loaded.kept_file() != nullptr, mode != AceWrap::kRead);
    if (mode != AceWrap::kRead) {
      EXPECT_EQ(loaded.kept_file()->get_mode(), mode == AceWrap::kMapLock ? 49u : 17u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.raw_values()) % 8, 0u);
    }
  }
}

TEST(AceWrap, BuffersRoundTripToo) {
  SamplePersisted original;
  fill(original);
  int64_t size = original.size();
  std::vector<char> buffer(static_cast<size_t>(size));
  EXPECT_EQ(original.collect(buffer.data(), size), size);

  // A lambda without captures can still use a static local, which is how the callback reaches the
  // vector. The pointer is set before copy() runs, as the callback writes through it.
  static std::vector<char>* allocated;
  std::vector<char> via_copy;
  allocated = &via_copy;
  EXPECT_EQ(original.copy([](int64_t n) -> void* {
    allocated->resize(static_cast<size_t>(n));
    return allocated->data();
  }),
            size);
  // copy() asks its callback for one byte more than it returns as the size. The comparison below
  // covers only the first `size` bytes, so the extra byte's value is left open.
  EXPECT_EQ(via_copy.size(), static_cast<size_t>(size + 1));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), via_copy.begin()));

  SamplePersisted loaded;
  ASSERT_EQ(loaded.read_with_magic(buffer.data(), size), 0);
  // The object reads its own copy: the caller's buffer may go.
  std::fill(buffer.begin(), buffer.end(), 0);
  EXPECT_EQ(loaded.values(), original.values());
  EXPECT_EQ(loaded.name(), "sample name");

  // Too small a buffer throws instead of writing past it.
  std::vector<char> small(static_cast<size_t>(size - 1));
  EXPECT_THROW((void)original.collect(small.data(), size - 1), AceException);
}

// A wrong stamp gives its code, and the object is left as after construction: its own data
// never reaches `read`, which is only offered bytes that are no block, to empty the object.
TEST(AceWrap, WrongStampsGiveTheirCodeAndLeaveTheObjectAsItWas) {
  TempDir dir;
  std::string path = dir.file("stamp.obj");
  struct Case {
    Bytes bytes;
    int result;
  };
  // Second, third and fourth stamp bytes that differ give -6, -7 and -8 in turn, and the right
  // bytes in reverse order also give -8. An unknown start gives -5, and so does a file too short
  // to hold four bytes, down to the empty one.
  const Case cases[] = {
      {{'a', 'b', 'c', 'd', 'e'}, -5},
      {{0x5A, 0x01, 0x08, 0xFF, 0}, -6},
      {{0x5A, 0x00, 0x07, 0xFF, 0, 0, 0}, -7},
      {{0x5A, 0x00, 0x08, 0xFE}, -8},
      {{0xFF, 0x08, 0x00, 0x5A}, -8},
      {{0x5A, 0x00}, -5},
      {{}, -5},
  };
  for (const auto& c : cases) {
    write_bytes(path, c.bytes);
    for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapLock, AceWrap::kMapTouch}) {
      SamplePersisted object;
      // Filled with known values, so that an object emptied by the failed load could be told from
      // an untouched one.
      object.set({1, 2}, "kept", 1.5);
      ace_clear_failure();
      EXPECT_EQ(object.load(path.c_str(), mode, nullptr), c.result) << mode;
      // The stamp is read before the object is touched; the reason names the file.
      EXPECT_EQ(object.values(), (std::vector<uint32_t>{1, 2})) << mode;
      EXPECT_NE(std::string(ace_failure_reason()).find("Cannot load '" + path + "'"),
                std::string::npos)
          << ace_failure_reason();
      EXPECT_EQ(object.kept_file(), nullptr);
    }
    // data() of an empty vector may be null, so the empty case is tried through files alone.
    if (!c.bytes.empty()) {
      SamplePersisted object;
      object.set({1, 2}, "kept", 1.5);
      EXPECT_EQ(object.read_with_magic(c.bytes.data(), static_cast<int64_t>(c.bytes.size())),
                c.result);
      EXPECT_EQ(object.values(), (std::vector<uint32_t>{1, 2}));
    }
    // Without a wanted type name the factory still returns null for every one of these stamps.
    EXPECT_EQ(AceWrap::factory(path.c_str(), nullptr), nullptr);
  }
}

TEST(AceWrap, FailedOpeningsAndReadsGiveTheirCodes) {
  CaptureDefault capture;
  SamplePersisted object;
  // Read or mapped, the cause is kept for the host: the file and the system's reason.
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    ace_clear_failure();
    EXPECT_EQ(object.load("/nonexistent-dir/x", mode, nullptr), -2);
    EXPECT_EQ(ace_failure_code(), -2);
    EXPECT_STREQ(ace_failure_message(),
                 "Cannot open '/nonexistent-dir/x': No such file or directory");
  }
  ace_clear_failure();
  // load() got no reporter here, so its error line went to the default one, which `capture`
  // collects.
  EXPECT_NE(capture.all().find("ERROR in file->prep(path, 0), error code -2"), std::string::npos);
  TempDir dir;
  std::string path = dir.file("other.obj");
  OtherPersisted other;
  other.value = 5;
  ASSERT_EQ(other.dump(path.c_str(), nullptr), 0);
  // The stamp is right, the block is not the sample's: tried on a fresh sample, it leaves this
  // one as it was.
  fill(object);
  const std::vector<uint32_t> before = object.values();
  ace_clear_failure();
  // The code is -1, apart from the stamp codes -5 to -8, because the stamp passes and the failure
  // comes later.
  EXPECT_EQ(object.load(path.c_str(), AceWrap::kMap, nullptr), -1);
  EXPECT_EQ(object.kept_file(), nullptr);
  EXPECT_EQ(object.values(), before);
  EXPECT_NE(std::string(ace_failure_reason()).find("is damaged or holds another kind of object"),
            std::string::npos)
      << ace_failure_reason();
  // A folder opens on Linux, and would read as an endless or empty file: refused at the opening.
  const std::string folder = dir.path().string();
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    ace_clear_failure();
    EXPECT_EQ(object.load(folder.c_str(), mode, nullptr), -2) << mode;
    EXPECT_EQ(ace_failure_message(), "Cannot open '" + folder + "': it is a folder, not a file");
    EXPECT_EQ(object.values(), before);
  }
  // Cleared first, so that EISDIR can only come from the open below.
  errno = 0;
  EXPECT_EQ(AceFile::open(folder.c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST(AceWrap, FactoryFindsTheClassByItsTag) {
  TempDir dir;
  std::string sample_path = dir.file("sample.obj");
  std::string other_path = dir.file("other.obj");
  SamplePersisted sample;
  fill(sample);
  ASSERT_EQ(sample.dump(sample_path.c_str(), nullptr), 0);
  OtherPersisted other;
  other.value = 42;
  ASSERT_EQ(other.dump(other_path.c_str(), nullptr), 0);
  // Taken while `sample` and `other` are alive. The same sum after the factory calls shows that
  // every object made in between was destroyed, including those the factory refused.
  int live = SamplePersisted::live + OtherPersisted::live;

  AceWrap* found = AceWrap::factory(sample_path.c_str(), sample_name());
  ASSERT_NE(found, nullptr);
  auto* as_sample = dynamic_cast<SamplePersisted*>(found);
  ASSERT_NE(as_sample, nullptr);
  EXPECT_EQ(as_sample->values(), sample.values());
  delete found;

  // Here the file is opened by hand and produce() picks the class from the tag in it, handing the
  // matched name back through `name`. The caller owns the result and deletes it.
  AceFile file;
  ASSERT_EQ(file.prep(other_path.c_str(), nullptr), 0);
  const char* name = nullptr;
  found = MagicFactory<AceWrap>::produce(&file, &name);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(name, typeid(OtherPersisted*).name());
  EXPECT_EQ(dynamic_cast<OtherPersisted*>(found)->value, 42);
  delete found;

  // Another class's file is refused, and the object read from it is gone again.
  EXPECT_EQ(AceWrap::factory(other_path.c_str(), sample_name()), nullptr);
  // The file itself is valid; only the wanted name differs from its tag, and that alone makes the
  // factory return null.
  EXPECT_EQ(AceWrap::factory(sample_path.c_str(), "P8TeraAuto"), nullptr);
  EXPECT_EQ(SamplePersisted::live + OtherPersisted::live, live);

  // A known stamp with an unknown tag.
  AceFile unknown;
  std::string unknown_path = dir.file("unknown.obj");
  ASSERT_EQ(unknown.build(unknown_path.c_str(), nullptr), 0);
  // Builds the start of a file by hand: the valid stamp first, then a tag no class is registered
  // under. close() comes before the factory call, so that the bytes are on disk when it reads
  // them.
  unknown.put_int(AceFile::get_version_magic());
  EXPECT_TRUE(succeeded(unknown.put_magic("NOONE")));
  unknown.close();
  EXPECT_EQ(AceWrap::factory(unknown_path.c_str(), nullptr), nullptr);
}

TEST(AceWrap, FactoryListHoldsEveryRecordOnce) {
  int seen_sample = 0, seen_other = 0;
  // Walks the linked list to its end instead of stopping at a match, because a class registered
  // twice would be counted as 2 and fail the checks.
  for (auto* record = MagicFactory<AceWrap>::factoryList; record; record = record->next) {
    seen_sample += std::strcmp(record->name, sample_name()) == 0;
    seen_other += std::strcmp(record->name, typeid(OtherPersisted*).name()) == 0;
  }
  EXPECT_EQ(seen_sample, 1);
  EXPECT_EQ(seen_other, 1);
  std::unique_ptr<AceWrap> created(SamplePersistedfactory_instance.create_function());
  EXPECT_NE(dynamic_cast<SamplePersisted*>(created.get()), nullptr);
}

TEST(AceWrap, DestroyingAMappedObjectUnmapsItsFile) {
  TempDir dir;
  std::string path = dir.file("mapped.obj");
  SamplePersisted original;
  fill(original);
  ASSERT_EQ(original.dump(path.c_str(), nullptr), 0);
  {
    SamplePersisted loaded;
    ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kMap, nullptr), 0);
    // Checked while the object lives, so the later negative check proves an unmapping and not a
    // file that was never mapped.
    EXPECT_TRUE(is_mapped_here(path));
  }
  EXPECT_FALSE(is_mapped_here(path));
  {
    SamplePersisted loaded;
    ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kRead, nullptr), 0);
    // In read mode the file is not mapped even while the object is alive.
    EXPECT_FALSE(is_mapped_here(path));
  }
}

TEST(AceWrap, FailedDumpLeavesNoFile) {
  TempDir dir;
  CaptureDefault capture;
  // Two ways to fail while saving: the save reports an error and dump() returns -3, or it throws
  // and the exception passes through dump(). The file must be gone in both.
  for (bool throws : {false, true}) {
    std::string path = dir.file(throws ? "thrown.obj" : "failed.obj");
    SamplePersisted sample;
    fill(sample);
    sample.fail_save = !throws;
    sample.throw_save = throws;
    CaptureReporter reporter;
    if (throws) {
      EXPECT_THROW((void)sample.dump(path.c_str(), &reporter), AceException);
    } else {
      EXPECT_EQ(sample.dump(path.c_str(), &reporter), -3);
      // The same flag makes size() fail too, with -1 in place of a byte count.
      EXPECT_EQ(sample.size(), -1);
    }
    EXPECT_EQ(AceFile::exists(path.c_str()), 0);
    EXPECT_TRUE(reporter.lines.empty());  // no digest for a file that is gone
  }
  SamplePersisted sample;
  // A file that cannot be created gives -1, so callers can tell it from a failed save, which gives
  // -3.
  EXPECT_EQ(sample.dump("/nonexistent-dir/x", nullptr), -1);
}

// Valid files cut short or with bytes flipped load or fail, never crash or read outside.
TEST(AceWrap, DamagedFilesFailCleanly) {
  SamplePersisted original;
  fill(original);
  std::vector<char> buffer(static_cast<size_t>(original.size()));
  ASSERT_GT(original.collect(buffer.data(), static_cast<int64_t>(buffer.size())), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  // Both ends are included: the empty input, every truncation and the whole valid buffer.
  for (size_t length = 0; length <= buffer.size(); ++length) load_arbitrary_bytes(bytes, length);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged(bytes, bytes + buffer.size());
    // One to three single-bit flips per round. Two may hit the same bit and cancel out, so a round
    // can also pass undamaged bytes, which is why loading is an accepted result.
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips)
      damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    load_arbitrary_bytes(damaged.data(), damaged.size());
  }
  // A higher count would mean that some load left an object behind.
  EXPECT_EQ(SamplePersisted::live, 1);  // only `original`
}
