#pragma once
// Automata for tests: built from a plain map of token strings to ids through a big tree or a
// descending reader, reloaded from their saved block by stream, from a buffer or mapped, and a
// seeded random word-set maker over small alphabets.

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/store/tera_reader.h"
#include "testing/list_reader.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace auto_test {

// Token string -> ids (in the order given); an entry may have none.
using Words = std::map<std::string, std::vector<uint32_t>>;

using ListReader = tera_test::ListReader;

// The build options of `make` in the order the tests give them.
inline TeraAutoData::MakeOptions make_options(int capacity, bool reverse_info, bool keep_tree,
                                              bool path_compress, int num_paths) {
  TeraAutoData::MakeOptions options;
  options.capacity = capacity;
  options.reverse_info = reverse_info;
  options.keep_tree = keep_tree;
  options.path_compress = path_compress;
  options.num_paths = num_paths;
  return options;
}

// Builds `data` from `words`: a tree when `reader` is false (entries without ids allowed), else
// a descending reader (each entry needs an id). The result of `make`.
inline int build(TeraAutoData* data, const Words& words, bool reader, bool compress,
                 AceIdMap* ids = nullptr, int capacity = 70) {
  if (reader) {
    ListReader lines = ListReader::descending(words);
    return data->make(nullptr, &lines,
                      auto_test::make_options(capacity, false, false, compress,
                                              static_cast<int>(words.size()) + 1),
                      ids, nullptr);
  }
  AceBulk bulk(10000);
  TeraAutoData::Tree tree;
  for (const auto& [w, list] : words) {
    AceBulk::List** slot = tree.insert(w.c_str());
    for (uint32_t id : list) EXPECT_SETUP(bulk.inc(slot, id));
  }
  return data->make(&tree, nullptr, auto_test::make_options(capacity, false, false, compress, 0),
                    ids, nullptr);
}

// The saved block, and the block loaded back in one of three ways.
enum Load { kStream, kBuffer, kMapped };

inline std::vector<uint8_t> saved(const TeraAutoData& data) {
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(data.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_SETUP(data.save(&file));
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// Holds what a loaded automaton may point into.
struct Loaded {
  std::unique_ptr<TempDir> dir;
  std::vector<uint8_t> bytes;
  std::unique_ptr<AceFile> file;
  std::unique_ptr<TeraAutoData> data = std::make_unique<TeraAutoData>();
  int rc = -1;
};

inline std::unique_ptr<Loaded> load(const std::vector<uint8_t>& bytes, Load how) {
  auto out = std::make_unique<Loaded>();
  out->bytes = bytes;
  out->file = std::make_unique<AceFile>();
  if (how == kBuffer) {
    // An empty buffer would mean "up to the NUL".
    out->bytes.push_back(0);
    EXPECT_SETUP(out->file->init_read(out->bytes.data(), static_cast<int64_t>(bytes.size())));
  } else {
    out->dir = std::make_unique<TempDir>();
    std::string path = out->dir->file("auto.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (how == kStream)
      EXPECT_SETUP(out->file->prep(path.c_str(), nullptr));
    else
      EXPECT_SETUP(out->file->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr));
  }
  out->rc = out->data->read(out->file.get());
  return out;
}

// About `n` distinct non-empty strings over the first `alphabet` letters from 'a', of up to
// `max_len` tokens, ids counting from `next_id`, some entries with two ids.
inline Words random_words(std::mt19937& rng, int n, int alphabet, int max_len) {
  Words words;
  std::uniform_int_distribution<int> len(1, max_len);
  std::uniform_int_distribution<int> letter(0, alphabet - 1);
  uint32_t id = 1;
  for (int i = 0; i < n; ++i) {
    std::string w;
    for (int l = len(rng); l > 0; --l) w += static_cast<char>('a' + letter(rng));
    auto& ids = words[w];
    ids.push_back(id++);
    if (rng() % 5 == 0) ids.push_back(id++);
  }
  return words;
}

}  // namespace auto_test
