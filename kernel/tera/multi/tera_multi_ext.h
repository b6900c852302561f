#pragma once
// Records added to a built multi-word index while it is loaded: their texts, words new to the
// dictionary (with an instant word index over them: an instant edit index beside an edit
// single-word index, an instant automaton beside an automaton), hit lists and token lengths,
// kept in the file-mapped memory of the base so that every process attaching it reads them.
// Readers see the added data through snapshots; without an active one, everything published
// (the instant automaton then walks its live tries).
//
// Items, created or attached in this order: the instant word index's own, the info handle
// extension, the reverse info extension (with reverse information), the single-word
// extension, the fast single extension (with a fast single hit list), the new words, the
// record texts, the token length array and "TMULS" (the shared maxima).
//
// Snapshot words: shared maximum words and line, the instant word index's words, then the
// relations and string indexes in the order above. The token lengths take no part: a record
// is reached only through a visible hit list, and its length is published before that.
#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_index.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"

class AceIdMap;
class TeraAutoInstant;
class TeraInstEdit;
class TeraMap;
class TeraResult;
class TeraTransform;

struct TeraMultiExtSharedData : FileMapItem {
  static constexpr const char* kTag = "TMULS";
  int32_t maxWords;
  int32_t maxLine;
};
static_assert(sizeof(TeraMultiExtSharedData) == file_map_item_size("TMULS"));

// Nothing throws but allocation and what the shared memory's locks throw; failures come back by
// value.
class TeraMultiExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Nothing is touched in `mem` yet. `map` and `phonetic` must outlive the extension. With
  // `single_auto` the new words go into an instant automaton with option `auto_option`
  // (TeraAutoInstant::kBidirect for a backward part), else into an instant edit index.
  TeraMultiExt(AceFileMapMem* mem, const TeraMap* map, uint32_t first_instant_id,
               uint32_t stored_records, int32_t dictionary_words, int32_t max_words,
               int32_t max_line, bool has_reverse, bool has_fast, bool separator_token,
               bool single_auto, int auto_option, const TeraTransform* phonetic);
  // Beside an edit single-word index.
  TeraMultiExt(AceFileMapMem* mem, const TeraMap* map, uint32_t first_instant_id,
               uint32_t stored_records, int32_t dictionary_words, int32_t max_words,
               int32_t max_line, bool has_reverse, bool has_fast, bool separator_token,
               const TeraTransform* phonetic)
      : TeraMultiExt(mem, map, first_instant_id, stored_records, dictionary_words, max_words,
                     max_line, has_reverse, has_fast, separator_token, false, 0, phonetic) {}
  ~TeraMultiExt() override;
  TeraMultiExt(const TeraMultiExt&) = delete;
  TeraMultiExt& operator=(const TeraMultiExt&) = delete;

  // 0, or -1 after an error line naming the item that failed.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // A new word's id (after the dictionary's), entered into the instant word index; kNone
  // after an error line.
  [[nodiscard]] uint32_t append_singleword(const char* word);
  // The id of a visible new word equal to `word` byte for byte; kNone otherwise.
  [[nodiscard]] uint32_t get_singleword_id(const char* word);
  // The same among every published word, whatever snapshot is active: the writer's view, so
  // that a word added after the active snapshot is not added twice.
  [[nodiscard]] uint32_t get_published_singleword_id(const char* word);
  const char* get_singleword(uint32_t id, AceAttach* arena);
  // The text of a visible new word, always copied into `arena` (never a pointer into the
  // shared memory, which a later mapping may move); null for an invisible or built id.
  [[nodiscard]] char* get_singleword_copy(uint32_t id, AceAttach* arena);
  // The visible added record numbers of a word (built or new), oldest first, in `arena`; their
  // number (`*records` null for 0).
  [[nodiscard]] int get_singleword_infos(uint32_t word, uint32_t** records, AceAttach* arena);
  // The record number of a published added record whose stored text is `text`, whatever
  // snapshot is active (the writer's view, as above); kNone otherwise.
  [[nodiscard]] uint32_t get_published_multiword_id(const char* text);

  // Appends a record: its number (after the stored ones), or kNone after an error line.
  [[nodiscard]] uint32_t append_multiword(const char* text, uint16_t token_length,
                                          uint32_t record_id, const AceIdMap* info_handle);
  // Pairs by the rule of the built relation (`built` null: nothing, -1): a key below the
  // stored part whose built list is the skip list takes nothing, a range-form list takes
  // [value, value + 1), any other key takes the value. 0, or -1 after an error line.
  [[nodiscard]] int update_info_handle(uint32_t record, uint32_t record_id, const AceIdMap* built);
  [[nodiscard]] int update_single_info(uint32_t word, uint32_t record, const AceIdMap* built);
  [[nodiscard]] int update_fast_single(uint32_t word, uint32_t record_id, const AceIdMap* built);

  // Resolution of a result of the instant word index: -1 for a null result.
  [[nodiscard]] int resolve(TeraResult* result);
  // Moves every candidate of `other`, best group first, into `result` under its group's
  // quality, then the rest of its data. -1 for a null result, 0 for a null other.
  [[nodiscard]] int merge(TeraResult* result, TeraResult* other);

  // Text of a visible added record (number at or above the stored records), else null.
  const char* get_multiword(uint32_t record, AceAttach* arena);
  // The same, always copied into `arena`.
  [[nodiscard]] char* get_multiword_copy(uint32_t record, AceAttach* arena);
  // The token length of a record text as the index counts it: the tokens of its words, the
  // separators left out when the index's map makes its separator a token (`map` null: the
  // bytes of its words); cut to 16 bits as the token length array stores it.
  uint16_t get_record_length(const char* text, const TeraMap* map, char separator) const;
  // Token length of an added record; 0 for any other.
  int get_token_length(uint32_t record);
  // Stored plus visible added records; dictionary plus visible new words.
  uint32_t num_records();
  uint32_t num_words() { return static_cast<uint32_t>(dictWords) + stringArrayExt.get_size(); }
  // The built list of `key` followed by its visible added values; the count.
  int get_infos(uint32_t word, const AceIdMap* built, const uint32_t** ids, AceAttach* arena);
  int get_fast_infos(uint32_t word, const AceIdMap* built, const uint32_t** ids, AceAttach* arena);
  // Record number of a record id among the added pairs; kNone when none.
  [[nodiscard]] uint32_t get_multiword_id(uint32_t record_id);

  int get_max_words() const;
  int get_max_line() const;
  // Raise the shared values (never lower them).
  void set_shared_max_words(int32_t n);
  void set_shared_max_line(int32_t n);

  // The maxima, the first instant id, the new words and the added records, on the default
  // reporter.
  void print();

  uint32_t first_instant_id() const { return firstInstantId; }
  uint32_t stored_records() const { return storedRecords; }
  int32_t dictionary_words() const { return dictWords; }
  AceFileMapMem* memory() const { return fileMap; }
  // The instant word index: exactly one of the two is set.
  TeraInstEdit* edit() const { return editStructExt.get(); }
  TeraAutoInstant* automaton() const { return autoStructExt.get(); }
  AceInstMultiInfo& info_handle() { return infoHandleExt; }
  bool has_fast() const { return fastSingleExt != nullptr; }

  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  [[nodiscard]] int add_pair(AceInstMultiInfo* relation, AceInstMultiInfo* reverse, uint32_t key,
                             uint32_t value, const AceIdMap* built, uint32_t limit);
  void trace(const char* operation) const;
  AceSnapshotInterface* word_index() const;

  AceFileMapMem* fileMap;
  AceInstMultiInfo infoHandleExt;
  std::unique_ptr<AceInstMultiInfo> revInfoHandleExt;
  AceInstMultiInfo singleInfoExt;
  std::unique_ptr<AceInstMultiInfo> fastSingleExt;
  AceInstantIndex stringArrayExt;
  std::unique_ptr<TeraAutoInstant> autoStructExt;
  std::unique_ptr<TeraInstEdit> editStructExt;
  AceInstantIndex compHeapExt;
  AceFileMapArray<uint16_t> tokenLengthsExt;
  int32_t maxWords;
  int32_t maxLine;
  int32_t dictWords;
  uint32_t storedRecords;
  int32_t separatorToken;
  int32_t snapMaxWords = -1;
  int32_t snapMaxLine = -1;
  TeraMultiExtSharedData* sharedMultiExtData = nullptr;
  uint32_t firstInstantId;
};
