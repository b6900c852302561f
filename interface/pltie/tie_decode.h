#pragma once
// `TclDecode`: the transform that turns source text in any encoding the Tcl library knows into
// UTF-8, through the interpreter's encoding tables. An extraction owns the one its
// `-source_encoding` option makes and decodes every source value with it before the fields
// see it. It persists nothing (its stored form is the magic "TDCOD" alone) and is no entry of
// the transform factory: it needs an interpreter.
//
//   TclDecode decode(interp, "iso8859-1");
//   char* utf8 = decode.code("\xE9", &arena);  // "\xC3\xA9"

#include <tcl.h>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

// Nothing throws but allocation. The transform is also the arena of its own name.
class TclDecode : public TeraTransform, public AceAttach {
 public:
  // Takes Tcl's encoding of `name`; none (Tcl's system encoding then applies) when Tcl does
  // not know the name.
  TclDecode(Tcl_Interp* interp, const char* name);
  ~TclDecode() override;
  TclDecode(const TclDecode&) = delete;
  TclDecode& operator=(const TclDecode&) = delete;

  // `text` (NUL-ended, in the encoding) as UTF-8 in `arena`; null for null.
  char* code(const char* text, AceAttach* arena) const override;
  using TeraTransform::code;
  int magic() const override;  // "TDCOD"
  // A decoder of the same interpreter for the encoding `name`; null when Tcl does not know
  // the name. `encoding` is not used.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  // Same interpreter, a copy of the name and a reference of its own to the encoding.
  TeraTransform* copy() const override;

  // True when Tcl knew the name.
  bool known() const { return encoding_ != nullptr; }
  const char* name() const { return name_; }

 private:
  Tcl_Interp* interp_;
  Tcl_Encoding encoding_;
  const char* name_;
};
