#pragma once
// The text a transform makes of `text`, "<null>" for a null result.

#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

inline std::string transform_text(const TeraTransform* t, const char* text) {
  AceAttach arena;
  char* out = t->code(text, &arena);
  return out ? std::string(out) : std::string("<null>");
}
