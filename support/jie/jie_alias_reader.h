#pragma once
// The aliases of an index build handed in from Java as an array of com/quorvent/jie/JieAlias
// (String to, String from, byte penalty). The array is copied once into kernel strings, so it
// may change or go away once the reader is built; the reader serves the copies in order.
//
// It is the alias reader of index builds; it is meant to be built and used within one native
// call.

#include <jni.h>

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/store/tera_reader.h"

// Throws: the constructor for a null element; `read_entry` never throws.
class JieAliasReader : public TeraAliasReader {
 public:
  // Copies every element of `aliases` (not null). Throws AceException for a null element or a
  // JieAlias class without one of its three fields; nothing is kept then.
  JieAliasReader(JNIEnv* env, jobjectArray aliases);
  ~JieAliasReader() override = default;
  JieAliasReader(const JieAliasReader&) = delete;
  JieAliasReader& operator=(const JieAliasReader&) = delete;

  // 1 with the next alias (the strings may be null where Java had null; penalty and index only
  // where pointers are given), 0 when every alias was read.
  [[nodiscard]] int read_entry(const char** to, const char** from, int* penalty,
                               int64_t* index) override;
  // Starts again at the first alias; 0.
  [[nodiscard]] int rewind() override;

  int32_t size() const { return count_; }

 private:
  AceAttach arena_;
  int32_t count_ = 0;
  char** to_ = nullptr;
  char** from_ = nullptr;
  int8_t* penalties_ = nullptr;
  int32_t position_ = 0;
};
