/*
 * Checks DastStringStorage, which maps ids to strings in one of three forms: a string index, an
 * array of numbers, or an edit method that is asked for the text. Small builders make one storage
 * of each form, and the kForms table runs them through the same lookups and the same save and
 * read. Further tests cover a storage without a form, comparison, adding entries, building from a
 * text file, and refusing damaged blocks.
 */
#include "kernel/dast/frame/dast_string_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"
#include "testing/vector_reader.h"

namespace {

// The strings are in ascending order, so each keeps its place as its id after the sort: "banana"
// is 2.
const char* const kStrings[] = {"", "apple", "banana", "cherry", "date"};
// Ascending, as the numeric search takes them.
const char* const kNumbers[] = {"0", "9", "10", "250", "1000"};

// Ownership of the index moves into the storage, so it is filled and sorted before it is handed
// over.
std::unique_ptr<DastStringStorage> indexed() {
  auto index = std::make_unique<TeraIndex>();
  EXPECT_EQ(index->make(5, kStrings, 0, 0, AceReporter::null()), 0);
  EXPECT_EQ(index->resort("ascii"), 0);
  return std::make_unique<DastStringStorage>(std::move(index));
}

std::unique_ptr<DastStringStorage> numeric() {
  // The arguments are the largest value and the largest id, not a count: 4 makes room for the five
  // ids 0 to 4.
  auto storage = DastStringStorage::create_numeric_storage(1000, 4);
  for (uint32_t id = 0; id < 5; ++id) EXPECT_EQ(storage->add_entry(id, kNumbers[id]), 0);
  return storage;
}

// Shows the words "alpha", "beta", ... under the ids 1, 2, ...
TestEditMethod* words_method() {
  // Made on the first call and kept until the process ends. Storages hold a plain pointer to it,
  // so it has to outlive them all, including those read back from a file.
  static TestEditMethod* method = [] {
    auto* m = new TestEditMethod();
    edit_test::VectorReader reader({{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"delta", 4}});
    m->make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "words");
    return m;
  }();
  return method;
}

std::unique_ptr<DastStringStorage> by_method() {
  return std::make_unique<DastStringStorage>(words_method(), 5);
}

struct Form {
  const char* name;
  std::unique_ptr<DastStringStorage> (*make)();
  uint32_t id;       // an id with a string
  const char* text;  // its string
  int64_t found;     // get_id of that string
};

// The method form can show the text of an id but does not find an id by its text, so "gamma" gives
// -1 although id 3 shows it.
const Form kForms[] = {{"indexed", indexed, 2, "banana", 2},
                       {"numeric", numeric, 3, "250", 3},
                       {"method", by_method, 3, "gamma", -1}};

}  // namespace

// The lookups of every form in one table.
TEST(DastStringStorage, LookupsOfEveryForm) {
  for (const Form& f : kForms) {
    auto storage = f.make();
    ASSERT_NE(storage, nullptr) << f.name;
    AceAttach arena;
    EXPECT_EQ(storage->count(), 5) << f.name;
    // An empty or null string gives id 0 in each form without needing a match: in the numeric
    // form, id 0 holds "0".
    EXPECT_EQ(storage->get_id(""), 0) << f.name;
    EXPECT_EQ(storage->get_id(nullptr), 0) << f.name;
    EXPECT_STREQ(storage->get_string(f.id, &arena), f.text) << f.name;
    EXPECT_STREQ(storage->get_string_copy(f.id, &arena), f.text) << f.name;
    EXPECT_EQ(storage->get_id(f.text), f.found) << f.name;
    EXPECT_EQ(storage->get_id("nosuchvalue"), -1) << f.name;
    EXPECT_EQ(storage->get_string(99, &arena), nullptr) << f.name;
    // Kind 2 is the numeric form, where the weight is the stored number itself. The other forms
    // have no weight and give -1.
    EXPECT_EQ(storage->get_count_weight(f.id), storage->kind() == 2 ? 250 : -1) << f.name;
  }
  // A copy does not point into the table.
  auto storage = indexed();
  AceAttach arena;
  EXPECT_NE(storage->get_string_copy(2, &arena), storage->get_string(2, &arena));
  // The numeric search: a number not stored, and the neighbours of a positive mode.
  auto numbers = numeric();
  EXPECT_EQ(numbers->get_id("7"), -1);
  EXPECT_EQ(numbers->get_id("-3"), -1);
  // The stored numbers run 0, 9, 10, so 7 falls between ids 0 and 1. Mode 1 gives the neighbour
  // above, id 1, where the plain search gives -1.
  EXPECT_EQ(numbers->get_id("7", 1), 1);
  EXPECT_EQ(numbers->get_id("12x"), -1);
}

// A storage without a form has nothing to show and no method to ask.
TEST(DastStringStorage, EmptyStorageShowsNothing) {
  DastStringStorage none;
  AceAttach arena;
  EXPECT_EQ(none.kind(), 0);
  EXPECT_EQ(none.get_string(0, &arena), nullptr);
  EXPECT_EQ(none.get_string_copy(0, &arena), nullptr);
  EXPECT_EQ(none.get_id("x"), -1);
  DastStringStorage no_method(nullptr, 3);
  EXPECT_EQ(no_method.get_string(1, &arena), nullptr);
  // A null index leaves the storage without a form, kind 0, just like the default constructor.
  DastStringStorage no_index(std::unique_ptr<TeraIndex>{});
  EXPECT_EQ(no_index.kind(), 0);
  EXPECT_EQ(no_index.get_string(0, &arena), nullptr);
}

TEST(DastStringStorage, Comparisons) {
  auto numbers = numeric();
  auto strings = indexed();
  auto method = by_method();
  struct Case {
    const DastStringStorage* storage;
    const char* a;
    const char* b;
    int sign;
  };
  // The numeric form compares by value, so "10" is above "9", while the index compares text and
  // puts "10" first. Text that is no number sorts before the numbers and equals other such text,
  // and null sorts last. The pair of 19-digit numbers is too far apart for a 64-bit difference, so
  // the order cannot be taken from a subtraction.
  const Case cases[] = {
      {numbers.get(), "10", "9", 1},
      {numbers.get(), "9", "10", -1},
      {numbers.get(), "10", "10", 0},
      {numbers.get(), "x", "9", -1},
      {numbers.get(), "x", "y", 0},
      {numbers.get(), "9", "x", 1},
      {numbers.get(), nullptr, "9", 1},
      {numbers.get(), "9", nullptr, -1},
      {numbers.get(), nullptr, nullptr, 0},
      {numbers.get(), "-9000000000000000000", "9000000000000000000", -1},
      {strings.get(), "apple", "banana", -1},
      {strings.get(), "10", "9", -1},
      {strings.get(), nullptr, "a", 1},
      {method.get(), "beta", "alpha", 1},
      {method.get(), "a", "a", 0},
  };
  for (const Case& c : cases) {
    int got = c.storage->compare(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the check.
    EXPECT_EQ((got > 0) - (got < 0), c.sign)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
  }
  EXPECT_NE(strings->get_collation(), nullptr);
  EXPECT_EQ(numbers->get_collation(), nullptr);
}

TEST(DastStringStorage, AddEntry) {
  CaptureDefault capture;
  auto method = by_method();
  // The method form takes no new strings, yet the refused call still raises the count to the id
  // given, from 5 to 9.
  EXPECT_EQ(method->add_entry(9, "new"), -1);
  EXPECT_EQ(method->count(), 9);
  AceAttach arena;
  EXPECT_STREQ(method->get_string(2, &arena), "beta");

  // Room for values up to 255 under the ids 0 to 3. This is why "256" is refused below, leaving 0
  // in its place, and why id 4 is refused whatever its value.
  auto numbers = DastStringStorage::create_numeric_storage(255, 3);
  EXPECT_EQ(numbers->add_entry(1, "200"), 0);
  EXPECT_EQ(numbers->add_entry(2, "abc"), 0);  // not a number: what the parser gives, 0
  EXPECT_EQ(numbers->get_count_weight(1), 200);
  EXPECT_EQ(numbers->get_count_weight(2), 0);
  EXPECT_EQ(numbers->add_entry(3, "256"), -1);  // wider than the array
  EXPECT_EQ(numbers->add_entry(4, "1"), -1);    // past the array
  EXPECT_EQ(numbers->get_count_weight(3), 0);

  auto strings = indexed();
  // The index accepts a string under the next free id, 5. The count stays at 5, although the new
  // string can be read at once.
  EXPECT_EQ(strings->add_entry(5, "elder"), 0);
  EXPECT_EQ(strings->count(), 5);
  EXPECT_STREQ(strings->get_string(5, &arena), "elder");

  DastStringStorage none;
  EXPECT_EQ(none.add_entry(2, "x"), -1);
  EXPECT_EQ(none.count(), 2);
}

TEST(DastStringStorage, ArrayStorageFromAFile) {
  TempDir dir;
  const std::string path = dir.file("values.txt");
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // the storage reads it.
  std::ofstream(path) << "pear\napple\nfig\n";
  auto storage = DastStringStorage::create_array_storage(path.c_str());
  ASSERT_NE(storage, nullptr);
  AceAttach arena;
  EXPECT_EQ(storage->count(), 3);
  // The lines are sorted before they get ids, so "apple" is 0 and "pear", first in the file, is 2.
  EXPECT_STREQ(storage->get_string(0, &arena), "apple");
  EXPECT_EQ(storage->get_id("pear"), 2);
  CaptureDefault capture;
  EXPECT_EQ(DastStringStorage::create_array_storage(dir.file("missing.txt").c_str()), nullptr);
}

namespace {

// Returns nothing because the ASSERT macros leave by a plain return, which works only in a void
// function.
void save_all(const std::string& path, const std::vector<const DastStringStorage*>& storages) {
  AceFile f;
  ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
  // One byte ahead of the blocks shifts them all by one, and a reader has to take it off before
  // the first read.
  f.put_char('x');
  for (const DastStringStorage* s : storages) ASSERT_EQ(s->save(&f), 0);
  ASSERT_EQ(f.close(), 0);
}

int open_file(AceFile* f, const std::string& path, bool mapped) {
  return mapped ? f->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                : f->prep(path.c_str(), nullptr);
}

}  // namespace

// Every form saved and read back, into memory and mapped, gives the same answers; the method
// form reads back with the method given to `read`.
TEST(DastStringStorage, SaveReadRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("storage.bin");
  std::vector<std::unique_ptr<DastStringStorage>> saved;
  for (const Form& f : kForms) saved.push_back(f.make());
  saved.push_back(std::make_unique<DastStringStorage>());
  // The four blocks follow each other with nothing between them, so each read must take exactly
  // its own block. One byte too many or too few would spoil the next one.
  save_all(path, {saved[0].get(), saved[1].get(), saved[2].get(), saved[3].get()});
  for (bool mapped : {false, true}) {
    AceFile f;
    ASSERT_EQ(open_file(&f, path, mapped), 0);
    f.get_char();
    for (size_t k = 0; k < saved.size(); ++k) {
      // Declared inside the scope of the file, so a mapping is still open whenever the strings are
      // read.
      DastStringStorage back;
      ASSERT_EQ(back.read(&f, words_method()), 0) << k;
      EXPECT_EQ(back.kind(), saved[k]->kind());
      EXPECT_EQ(back.count(), saved[k]->count());
      AceAttach arena;
      // Id 5 lies past the strings of each form, so the null answer is compared as well.
      for (uint32_t id = 0; id < 6; ++id) {
        const char* a = back.get_string(id, &arena);
        const char* b = saved[k]->get_string(id, &arena);
        EXPECT_EQ(a ? std::string(a) : "(null)", b ? std::string(b) : "(null)") << k << " " << id;
      }
      for (const char* text : {"banana", "250", "gamma", "", "zzz"})
        EXPECT_EQ(back.get_id(text), saved[k]->get_id(text)) << k << " " << text;
    }
    // Shows that the last block was read to its end too, which no following block could reveal.
    EXPECT_TRUE(f.is_fully_read());
  }
}

// Stored kind and count are checked before use; a refused read leaves an empty storage.
TEST(DastStringStorage, DamagedBlocksAreRefused) {
  TempDir dir;
  const std::string path = dir.file("bad.bin");
  auto numbers = numeric();
  auto strings = indexed();
  struct Case {
    const char* what;
    int kind;
    int count;
    const DastStringStorage* block;  // whose block follows
    bool with_method;
    int expected;
  };
  // Each case writes kind, count and then the block, the order in which read takes them. The
  // intact case proves that this hand-made layout is accepted, so the refusals come from the one
  // thing changed, such as a count of 6 over an array of 5.
  const Case cases[] = {
      {"intact numeric", 2, 5, numbers.get(), true, 0},
      {"unknown kind", 7, 0, nullptr, true, -1},
      {"negative count", 2, -1, numbers.get(), true, -1},
      {"count past the array", 2, 6, numbers.get(), true, -1},
      {"count past the table", 1, 6, strings.get(), true, -1},
      {"no table", 1, 0, nullptr, true, -1},
      {"method form without method", 3, 4, nullptr, false, -1},
      {"numeric block is a table", 2, 1, strings.get(), true, -1},
  };
  for (const Case& c : cases) {
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      f.put_int(c.kind);
      f.put_int(c.count);
      if (c.block == numbers.get()) numbers->numbers()->save(&f);
      if (c.block == strings.get()) EXPECT_SETUP(strings->index()->save(&f));
      ASSERT_EQ(f.close(), 0);
    }
    for (bool mapped : {false, true}) {
      CaptureDefault capture;
      AceFile f;
      ASSERT_EQ(open_file(&f, path, mapped), 0);
      // Starts out with a method and a count of 3, so the checks below show that a refused read
      // also drops what the storage held before.
      DastStringStorage storage(words_method(), 3);
      EXPECT_EQ(storage.read(&f, c.with_method ? words_method() : nullptr), c.expected) << c.what;
      if (c.expected == 0) continue;
      EXPECT_EQ(storage.kind(), 0) << c.what;
      EXPECT_EQ(storage.count(), 0) << c.what;
      EXPECT_EQ(storage.method(), nullptr) << c.what;
      AceAttach arena;
      EXPECT_EQ(storage.get_string(1, &arena), nullptr) << c.what;
    }
  }
}
