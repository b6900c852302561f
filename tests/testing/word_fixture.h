#pragma once
// Pieces the token word tests share: token text as the bytes the measures take, a scoring
// function that records its arguments, and a word built from readable text.

#include <string>

#include "kernel/tera/tera_token_word.h"
#include "testing/edit_reference.h"

using uchar = unsigned char;

inline const uchar* u(const std::string& s) { return reinterpret_cast<const uchar*>(s.c_str()); }

// Records the arguments of the last scoring call.
struct ModelCall {
  int q = -1, k = -1, e = -1;
};
inline ModelCall g_call;
inline int record(int q, int k, int e) {
  g_call = {q, k, e};
  return 1000 + k;
}

struct Word {
  TeraTokenWord w;
  std::string tokens;
  explicit Word(const std::string& readable) : tokens(edit_tokens(readable)) { w.build(u(tokens)); }
};
