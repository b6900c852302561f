#include "interface/pltie/tie_decode.h"

#include "kernel/ace/ace_magic.h"

// The interpreter's result is left alone: an unknown name is the caller's to report.
TclDecode::TclDecode(Tcl_Interp* interp, const char* name)
    : interp_(interp),
      encoding_(name ? Tcl_GetEncoding(nullptr, name) : nullptr),
      name_(attach(name ? name : "")) {}

TclDecode::~TclDecode() {
  if (encoding_) Tcl_FreeEncoding(encoding_);
}

char* TclDecode::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  Tcl_DString utf8;
  Tcl_DStringInit(&utf8);
  Tcl_ExternalToUtfDString(encoding_, text, -1, &utf8);
  char* out = arena->attach(Tcl_DStringValue(&utf8), Tcl_DStringLength(&utf8));
  Tcl_DStringFree(&utf8);
  return out;
}

int TclDecode::magic() const {
  static const int number = magic_number("TDCOD");
  return number;
}

TeraTransform* TclDecode::make(const char* name, const char* /*encoding*/) {
  auto* decoder = new TclDecode(interp_, name);
  if (decoder->known()) return decoder;
  delete decoder;
  return nullptr;
}

TeraTransform* TclDecode::copy() const {
  return new TclDecode(interp_, name_);
}
