#include "interface/pljava/jie_array_reader.h"

#include "support/jie/jie_string.h"

JieArrayReader::JieArrayReader(JNIEnv* env, AceAttach* arena, jobjectArray array)
    : env_(env), arena_(arena), array_(array), length_(array ? env->GetArrayLength(array) : 0) {}

int JieArrayReader::get_line(const char** string, uint32_t* info, long long* position) {
  if (position_ >= length_) return 0;
  int i = position_++;
  auto element = static_cast<jstring>(env_->GetObjectArrayElement(array_, i));
  // The strings go into chunks of the arena, one pass each and no block of their own; a chunk
  // is taken while it may not hold the longest string converted on the stack.
  constexpr int64_t kChunk = 64 * 1024;
  constexpr int64_t kLongestShort = 3 * 256 + 1;
  if (scratch_.end - scratch_.next < kLongestShort) {
    scratch_.next = static_cast<char*>(arena_->alloc(kChunk));
    scratch_.end = scratch_.next + kChunk;
  }
  *string = jie_get_string(env_, element, &scratch_, arena_);
  if (element) env_->DeleteLocalRef(element);
  if (info) *info = static_cast<uint32_t>(i);
  if (position) *position = i;
  return 1;
}

int JieArrayReader::rewind() {
  position_ = 0;
  return 0;
}
