#pragma once
// The line reader over a Java String array through which natives feed the kernel's index
// builders. Built on the native's stack for one call; the converted strings live in the call's
// arena until the native returns.

#include <jni.h>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/store/tera_reader.h"
#include "support/jie/jie_string.h"

// Nothing throws but the string conversion's allocation.
class JieArrayReader : public TeraReader {
 public:
  // The length is taken once, here.
  JieArrayReader(JNIEnv* env, AceAttach* arena, jobjectArray array);

  // Element i as UTF-8, info and position i; 0 at or past the end.
  [[nodiscard]] int get_line(const char** string, uint32_t* info, long long* position) override;
  // Back to the first element; 0.
  [[nodiscard]] int rewind() override;
  // The array's length.
  long long get_estimate() override { return length_; }

 private:
  JNIEnv* env_;
  AceAttach* arena_;
  jobjectArray array_;
  int length_;
  int position_ = 0;
  JieScratch scratch_ = {nullptr, nullptr};
};
