#pragma once
// Id relations in file-mapped shared memory: from keys to the values appended for them, read
// without locks by every process while one writer appends. Both keep a chain per key that runs
// from the newest value to the oldest, and collect a key's values on demand by walking it.
//
//   AceFileMapSingleInfo: every value belongs to one key; infoList[value] is the key's value
//     before it, startArray[key] the newest; with the reverse flag revArray[value] is its key.
//     Items: the "ARRAR" roots of infoList, startArray and revArray (all "ARRAL").
//   AceFileMapMultiInfo: one shared list of {value, next} items chained per key; startArray[key]
//     indexes the newest item. Items: the roots of infoList ("ARRAM") and startArray ("ARRAL").
//
// A writer stores the chain link, the reverse entry and the item before the key's new head, so
// a reader that finds a head finds its whole chain. A writer that died before the head leaves
// an entry no chain reaches: it stays invisible, and the next writer goes on past it.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"

class AceFileMapSingleInfo {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Touches no shared memory; `reverse` adds the array from value to key.
  AceFileMapSingleInfo(AceFileMapMem* memory, bool reverse);
  AceFileMapSingleInfo(const AceFileMapSingleInfo&) = delete;
  AceFileMapSingleInfo& operator=(const AceFileMapSingleInfo&) = delete;

  // 0, or -1 with an error line.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Records `value` as the newest of `key`: 0, or -1 when the memory is exhausted.
  [[nodiscard]] int append(uint32_t key, uint32_t value);
  // The number of values of `key`; when not 0, the values oldest first in an array in `arena`,
  // stored through `values`. A key without values, or whose chain is damaged into a circle,
  // gives 0 and leaves `values` untouched.
  uint32_t get_forward(uint32_t key, uint32_t** values, AceAttach* arena);
  // The key of `value`; kNone without the reverse array or for a value never appended.
  uint32_t get_reverse(uint32_t value);

 private:
  AceFileMapArray<unsigned int> infoList;
  AceFileMapArray<unsigned int> startArray;
  std::unique_ptr<AceFileMapArray<unsigned int>> revArray;
};

class AceFileMapMultiInfo {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  struct Item {
    static constexpr const char* kArrayTag = "ARRAM";
    uint32_t value;
    uint32_t next;  // the key's item before this one; kNone ends the chain
  };
  static_assert(sizeof(Item) == 8);

  explicit AceFileMapMultiInfo(AceFileMapMem* memory);
  AceFileMapMultiInfo(const AceFileMapMultiInfo&) = delete;
  AceFileMapMultiInfo& operator=(const AceFileMapMultiInfo&) = delete;

  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends an item for `key`: 0, or -1 when the memory is exhausted.
  [[nodiscard]] int append(uint32_t key, uint32_t value);
  // As AceFileMapSingleInfo::get_forward.
  uint32_t get_forward(uint32_t key, uint32_t** values, AceAttach* arena);

 private:
  AceFileMapArray<Item> infoList;
  AceFileMapArray<unsigned int> startArray;
};
