#pragma once
// An ordered map from text keys to Tcl objects for very large key sets, handed to scripts as a
// "P7BigTree" handle by the commands of module "tie_strings". Keys order by strcmp (unsigned
// bytes: "B" before "a" before "ab"); the empty key is always there, without a value unless
// one is stored under it, and walks skip it. The tree holds one Tcl reference on every stored
// value, released when the value is replaced, by `remove` and by the destructor.
//
// A tree does not change while a walk over it runs: `walking` tells the commands to refuse
// insert, remove and delete from inside a walk's script.

#include <tcl.h>

#include <cstdint>

#include "kernel/ace/ace_bigtree.h"
#include "support/tie/tie_types.h"

// What a walk hands to each step: the calling interpreter, the names of the key and value
// variables and the script evaluated per entry.
struct TclForeachArg {
  Tcl_Interp* interp;
  Tcl_Obj* key;
  Tcl_Obj* value;
  Tcl_Obj* script;
};

// Nothing throws but allocation and what the foreach script's conversion throws.
class BigTree : public AceBigTree<Tcl_Obj*> {
 public:
  BigTree() = default;
  ~BigTree() override;

  // Enters `key` if new and stores `value` (may be null: no value) under it, releasing the
  // value it held. The new value's reference count afterwards, 0 for no value.
  int enter(const char* key, Tcl_Obj* value);
  // The object stored under `key`; null for an absent key or one without value.
  [[nodiscard]] Tcl_Obj* find(const char* key);
  // Releases every stored value and empties the tree, freeing nodes as they are passed; the
  // number of entries there were, the empty key included.
  long long remove();
  // Sets the two variables to each key and value in ascending order (descending when `back`
  // is not 0) and evaluates the script; the empty key is skipped. The sum of the steps: +1
  // for every completion but an error, -1 for an error. The walk always visits every entry.
  long long foreach (TclForeachArg* arg, int back);
  bool walking() const { return busy > 0; }

 private:
  static long long release(const char* key, Tcl_Obj** slot);
};
