#pragma once
// The set-up the word-index methods share: the index initialised with its character map and
// the phonetic transform named by the build options, and the alias file opened for a build.

#include <memory>
#include <optional>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_transform.h"

class TeraMap;

// `index` initialised with `map` and the transform named `phonetics` (none when not given);
// the index keeps its own copy of the transform. 0; -1 after an error line for a name no
// transform has or an init that fails.
template <class Index>
int dime_init_index(Index* index, const TeraMap* map, const std::optional<std::string>& phonetics) {
  std::unique_ptr<TeraTransform> trafo;
  if (phonetics) {
    trafo = TeraTransform::factory_owned(phonetics->c_str());
    if (!trafo) return ACE_ERROR("TeraTransform::factory(phonetics)", -1, -1);
  }
  if (index->init(map, trafo.get()) < 0) return ACE_ERROR("index->init(map, trafo)", -1, -1);
  return 0;
}

// The aliases of a build: the file's reader while the build runs, none when no file is given.
class DimeAliasFile {
 public:
  // Opens `path` (nothing when not given). 0; -1 after an error line when it cannot be read.
  int open(const std::optional<std::string>& path, int buffer) {
    if (!path) return 0;
    try {
      input_ = std::make_unique<AceFileInput>(path->c_str(), buffer);
    } catch (const AceException&) {
      return ACE_ERROR("AceFileInput(alias)", -1, -1);
    }
    reader_ = std::make_unique<TeraAliasFileReader>(input_.get());
    return 0;
  }
  // The reader, null without a file.
  TeraAliasFileReader* get() const { return reader_.get(); }

 private:
  std::unique_ptr<AceFileInput> input_;
  std::unique_ptr<TeraAliasFileReader> reader_;  // reads `input_`, so it goes first
};
