/*
 * Checks the named storages of DamoStorage: the error texts, the life of stored contents, and the
 * growth of the storage table. A storage is created first, then its variables are declared, and
 * only then can they be written and read. The tests share the one instance from get_instance, so
 * each uses its own storage names, because creating a name twice throws.
 */
#include "kernel/damo/damo_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel/ace/ace_exception.h"

namespace {

// The message of the AceException that `f` throws, or "<none>".
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const AceException& e) {
    // DamoStorage puts its whole message in dyn_cond and leaves cond null; both are checked for
    // each failing call.
    EXPECT_EQ(e.cond, nullptr);
    return e.dyn_cond ? e.dyn_cond : "";
  }
  return "<none>";
}

}  // namespace

TEST(DamoStorage, Messages) {
  DamoStorage* s = DamoStorage::get_instance();
  s->create_storage("msg");
  s->declare_variable("msg", "v");
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Some cases have two faults and fix which is reported first: reading with both names null
  // complains about the storage name, while a raw write to the unknown 'nope' with an empty
  // variable name complains about the variable.
  const Case cases[] = {
      {[&] { s->create_storage(""); }, "Can't create a storage with empty name"},
      {[&] { s->create_storage(nullptr); }, "Can't create a storage with empty name"},
      {[&] { s->create_storage("msg"); }, "A storage with the name 'msg' already exists"},
      {[&] { s->declare_variable("", "v"); }, "Storages with empty name aren't allowed"},
      {[&] { s->declare_variable("nope", "v"); }, "The storage 'nope' isn't defined"},
      {[&] { s->declare_variable("msg", "v"); }, "The variable 'v' is already defined"},
      {[&] { s->read_variable("", "v"); }, "Storages with empty names aren't allowed"},
      {[&] { s->read_variable(nullptr, nullptr); }, "Storages with empty names aren't allowed"},
      {[&] { s->write_variable("msg", "", "x"); }, "No variable name given"},
      {[&] { s->write_variable("nope", "v", "x"); }, "The storage 'nope' is not existing"},
      {[&] { (void)s->read_variable_raw("msg", "w", nullptr); },
       "The variable 'w' is undeclared in storage 'msg"},
      {[&] { s->write_variable_raw("nope", "", 1, "x"); }, "No variable name given"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.call), c.message);
}

TEST(DamoStorage, ContentsLiveUntilReset) {
  DamoStorage* s = DamoStorage::get_instance();
  s->create_storage("rec");
  s->declare_variable("rec", "text");
  s->declare_variable("rec", "bytes");
  const void* data = nullptr;
  // A declared variable that was never written reads as empty text, and only the raw read tells it
  // from a stored empty string, by returning -1.
  EXPECT_STREQ(s->read_variable("rec", "text"), "");
  EXPECT_EQ(s->read_variable_raw("rec", "text", &data), -1);

  s->write_variable("rec", "text", "");
  // Text is stored with its terminating zero, so "" has size 1 and "hello" has size 6. Raw writes
  // store exactly the bytes given.
  EXPECT_EQ(s->read_variable_raw("rec", "text", &data), 1);
  EXPECT_STREQ(s->read_variable("rec", "text"), "");
  s->write_variable("rec", "text", "hello");
  EXPECT_EQ(s->read_variable_raw("rec", "text", &data), 6);
  EXPECT_STREQ(static_cast<const char*>(data), "hello");

  const char bytes[] = {'a', '\0', 'b'};
  s->write_variable_raw("rec", "bytes", 3, bytes);
  ASSERT_EQ(s->read_variable_raw("rec", "bytes", &data), 3);
  // Compared by length, since a C string comparison would stop at the zero byte in the middle.
  EXPECT_EQ(std::string(static_cast<const char*>(data), 3), std::string(bytes, 3));
  // Size 0 empties the variable even though the pointer is not null; writing null text does the
  // same below.
  s->write_variable_raw("rec", "bytes", 0, bytes);
  EXPECT_EQ(s->read_variable_raw("rec", "bytes", &data), -1);
  s->write_variable("rec", "text", nullptr);
  EXPECT_EQ(s->read_variable_raw("rec", "text", &data), -1);

  // Both variables are filled again so that reset_data has contents to drop.
  s->write_variable("rec", "text", "again");
  s->write_variable_raw("rec", "bytes", 3, bytes);
  EXPECT_EQ(s->reset_data(), 0);
  EXPECT_STREQ(s->read_variable("rec", "text"), "");
  EXPECT_EQ(s->read_variable_raw("rec", "bytes", &data), -1);
  EXPECT_EQ(data, nullptr);
  // Declarations stay.
  s->write_variable("rec", "text", "next record");
  EXPECT_STREQ(s->read_variable("rec", "text"), "next record");
}

TEST(DamoStorage, TableGrowsByDoubling) {
  DamoStorage* s = DamoStorage::get_instance();
  int start = s->get_num_storages();
  int capacity = s->get_capacity();
  // Other tests may already have added storages to the shared instance, so the start values are
  // read rather than assumed.
  EXPECT_GE(capacity, DamoStorage::kInitialCapacity);
  int made = 0;
  // Runs until there is one storage more than the old capacity, which forces exactly one doubling.
  // With a capacity of 8 and 2 storages present, it makes 7 and stops at 9, leaving a capacity of
  // 16.
  while (s->get_num_storages() <= capacity) {
    std::string name = "grow" + std::to_string(made++);
    s->create_storage(name.c_str());
    s->declare_variable(name.c_str(), "v");
    s->write_variable(name.c_str(), "v", name.c_str());
  }
  EXPECT_EQ(s->get_capacity(), 2 * capacity);
  EXPECT_EQ(s->get_num_storages(), start + made);
  for (int i = 0; i < made; ++i) {
    std::string name = "grow" + std::to_string(i);
    // Each variable holds the name of its own storage, so contents lost or mixed up while the
    // table grew would show.
    EXPECT_STREQ(s->read_variable(name.c_str(), "v"), name.c_str());
  }
}
