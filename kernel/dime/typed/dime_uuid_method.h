#pragma once
// The UUID method: fields of 128-bit identifiers, matched exactly (255 or nothing). Each record
// with a value gets a dense position through a `BlockIndex`; the value of every position sits
// in one array, and with "sorted" a second array orders the positions by value for a binary
// search (without it a lookup scans all positions). Registered as "UUID" (magic "MUUID"); the
// display options are the "UUROP" block.
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("uuid"));
//   m->configure_build_options("-sorted -skip_invalid", nullptr);
//   m->make(&reader, 0, rep, "id");
//   TeraScanGraphHandle graph = m->lookup("0F8FAD5B-D9CB-469F-A165-70867728950E",
//   DastOptions::EXACT, rep);
//
// With "skip_invalid" a value that does not parse gets no dense position (both build passes
// parse), so it is not taken for the nil UUID; without it such a value fails the build. The
// block index is built gapless: a record without a value (empty or skipped) between two with
// one gets no position either, so only a stored nil value answers the nil UUID. A block saved
// before with gap positions still reads; its gaps answer the nil UUID as they did.
//
// Saved block: stored word (int32), "UUROP" with `capital` and `no_sep`, the number of
// entries (uint32), the build flags (int32), the block index, then when there are entries the
// values (16 bytes each: first half, second half, little-endian, aligned to 8) and with
// "sorted" the sorted positions (uint32, aligned to 8). Read checks that the index has as many
// positions as there are entries and that the sorted positions are a permutation; a failed
// read leaves the method as after construction. Mapped arrays stay in the mapping.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups only read the value
// and sorted arrays.

#include <cstdint>

#include "kernel/ace/ace_block_index.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/typed/dime_uuid.h"
#include "kernel/dime/typed/dime_uuid_recall_options.h"

class AceFileMapMem;
class AceOptionsParser;
class AceReporter;
class TeraResult;

// What UUID asks of its instant-update extension: the values of records added since the build,
// in a file map shared by the processes that serve one base. The extension's own file sets the
// factory; without one `instant_extend` fails.
// Nothing throws but allocation; failures come back by value.
class DimeUuidMethodExt : public AceSnapshotInterface {
 public:
  struct Setup {
    AceFileMapMem* mem;
    uint32_t first_base_id;
    Uuid fill;
  };
  using Factory = DimeUuidMethodExt* (*)(const Setup& setup);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // Appends the value of `record`: the record, or -1 (no writer lock, a failed append).
  [[nodiscard]] virtual int append_item(uint32_t record, const Uuid& value) = 0;
  // Adds the visible records holding `value` to `result` with `text`; negative on failure.
  [[nodiscard]] virtual int scan(const Uuid& value, const char* text, TeraResult* result) = 0;
  [[nodiscard]] virtual const char* show(uint32_t record, bool capital, bool no_sep,
                                         AceAttach* arena) = 0;
  [[nodiscard]] virtual int get_num_items() = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeUuidMethod : public DimeInstantMethodBase<DimeUuidMethod, DimeUuidMethodExt> {
 public:
  static constexpr const char* kName = "UUID";
  static constexpr const char* kMagic = "MUUID";
  static constexpr const char* kNoExtension = "Uuid method has no instant extension.\n";
  static constexpr int32_t kSorted = 1;
  static constexpr int32_t kSkipInvalid = 2;
  static constexpr int kMaxCands = 2000;

  DimeUuidMethod() = default;
  ~DimeUuidMethod() override;
  DimeUuidMethod(const DimeUuidMethod&) = delete;
  DimeUuidMethod& operator=(const DimeUuidMethod&) = delete;

  // The process-wide parser of the build options ("sorted", "skip_invalid").
  static AceOptionsParser* get_parser();

  // --- Detector interface ----------------------------------------------------------------
  // Null for the free-search modes and for an empty query.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // The number of dense positions, or -1 (infos not ascending, an invalid value without
  // "skip_invalid"; the method is then empty).
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;

  // The candidates of `query`: null for a null or empty query; an empty result for one that
  // does not parse.
  [[nodiscard]] TeraResult* scan(const char* query) const;

  const DimeUuidRecallOptions& recall_options() const { return recallOpts; }
  int32_t flags() const { return flags_; }
  int32_t stored_word() const { return storedWord; }
  uint32_t num_entries() const { return numEntries; }
  const BlockIndex& dense_array() const { return denseArray; }
  const Uuid* values() const { return valueArray; }
  const uint32_t* sorted() const { return sortArray; }
  bool mapped() const { return valueArray.borrowed(); }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // Empties the built arrays.
  void drop_entries();

  int32_t storedWord = 0;
  BlockIndex denseArray;
  AceOwnedArray<Uuid> valueArray;
  AceOwnedArray<uint32_t> sortArray;
  uint32_t numEntries = 0;
  int32_t flags_ = 0;
  DimeUuidRecallOptions recallOpts;
};

// Keeps the registrations of this file part of a static link; 1.
int DimeUuidMethod_init();
