#pragma once
// Small persisted classes for the tests of persisted objects and the read factories, and the
// entry that loads arbitrary bytes as one of them (shared by a test and the fuzz target).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ace/ace_wrap.h"

// Blocks: "SAMPL", a count, that many 32-bit values (at 8), a name string, then the nested
// block "NESTD" with a double.
class SamplePersisted : public AceWrap {
 public:
  SamplePersisted() { ++live; }
  ~SamplePersisted() override;
  int read(AceFile* file) override;
  int save(AceFile* file) const override;

  void set(const std::vector<uint32_t>& values, const std::string& name, double weight);
  std::vector<uint32_t> values() const { return {values_, values_ + count_}; }
  const uint32_t* raw_values() const { return values_; }
  const std::string& name() const { return name_; }
  double weight() const { return weight_; }

  // Save fails with -3 / throws halfway when set.
  bool fail_save = false;
  bool throw_save = false;

  static int reads;  // calls of `read`
  static int live;   // objects alive

 private:
  void release();
  int read_blocks(AceFile* file);
  const uint32_t* values_ = nullptr;
  int count_ = 0;
  bool owned_ = false;
  std::string name_;
  double weight_ = 0;
};

// Blocks: "OTHER" and one int.
class OtherPersisted : public AceWrap {
 public:
  OtherPersisted() { ++live; }
  ~OtherPersisted() override { --live; }
  int read(AceFile* file) override;
  int save(AceFile* file) const override;
  int value = 0;
  static int live;
};

// Their registration records.
extern MagicFactory<AceWrap> SamplePersistedfactory_instance;
extern MagicFactory<AceWrap> OtherPersistedfactory_instance;

// Loads `data` as a SamplePersisted by every way a file or buffer can be loaded, and through
// the factory. Failures are fine; crashes, leaks and reads outside the data are not.
void load_arbitrary_bytes(const uint8_t* data, size_t size);
