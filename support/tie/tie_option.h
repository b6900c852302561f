#pragma once
// Command options: words beginning with a dash, with or without one value, that may stand
// anywhere between a command's positional arguments. Each option object knows its name, its
// default and its target, the command's static variable that receives the value of the
// current call. The objects and their targets are statics of the command that declares them,
// made on the first call that reaches the declaration and kept for the process; the handle
// resets every target to its default at the start of each call.
//
//   static TieOptionTable options;                     // one per command
//   ...
//   static int prefix = 15;
//   static TypeOption<int> prefix_opt(15, &prefix, "-prefix", &options);
//   h.opt("-prefix", &prefix_opt);

#include <cstring>

#include "kernel/ace/ace_avl.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_types.h"

// Nothing throws but allocation; a bad value is recorded in the handle.
class TieOption {
 public:
  virtual ~TieOption() = default;
  // Normal mode, after the option word was consumed: reads the value, if any, into the
  // target. A negative result ends option processing.
  virtual int eval(const char* name, TieHandle* handle) = 0;
  // Usage and signature mode: appends the option's line or element.
  virtual int help(const char* name, TieHandle* handle) = 0;
  // Puts the default into the target.
  virtual int reset() = 0;
};

// Option name -> option, in strcmp order (case-sensitive, dash included); names are static.
// Nothing throws but allocation.
class TieOptionTable : public AVLTree<const char*, TieOption*> {
 public:
  TieOptionTable() : AVLTree(&order, nullptr) {}
  // Enters `option` under `name`; a later option of the same name replaces an earlier one.
  void enter(const char* name, TieOption* option);
  // The option named `word`, or null (the node found last is tried first).
  [[nodiscard]] TieOption* find_option(const char* word) { return get(word); }
  // Resets every option, in key order.
  void reset_all();

  // True while every name begins with a dash: a word without one then ends option processing
  // without a search.
  bool dashed = true;

 private:
  static int32_t order(const char* a, const char* b) { return std::strcmp(a, b); }
};

// An option with one value of type T: int, char*, const char*, Tcl_Obj*, or a pointer type
// with a registered type name (an object handle, checked against the registry).
template <class T>
// Nothing throws but allocation; a bad value is recorded in the handle.
class TypeOption : public TieOption {
 public:
  TypeOption(T def, T* target, const char* name, TieOptionTable* table) : def(def), target(target) {
    table->enter(name, this);
  }
  int eval(const char* name, TieHandle* handle) override {
    *target = read(name, handle);
    return 0;
  }
  int help(const char* name, TieHandle* handle) override {
    *target = read(name, handle);
    return 0;
  }
  int reset() override {
    *target = def;
    return 0;
  }

  T def;
  T* target;

 private:
  T read(const char* name, TieHandle* handle) {
    if constexpr (TieNamedType<T>)
      return static_cast<T>(handle->_arg(name, tie_type_name<T>(), TieHandle::kOptionValue,
                                         const_cast<void*>(static_cast<const void*>(def))));
    else
      return handle->arg(name, TieHandle::kOptionValue, def);
  }
};

// An option without value: sets its target to 1 << bit when given, 0 otherwise. Every flag
// has its own target; a command combines them.
// Nothing throws.
class FlagOption : public TieOption {
 public:
  FlagOption(int bit, int* target, const char* name, TieOptionTable* table);
  int eval(const char* name, TieHandle* handle) override;
  int help(const char* name, TieHandle* handle) override;
  int reset() override;

  int bit;
  int* target;
};

// "-help": appends the help text and turns the call into a usage request.
// Nothing throws.
class HelpOption : public TieOption {
 public:
  HelpOption(const char* text, TieOptionTable* table);
  int eval(const char* name, TieHandle* handle) override;
  int help(const char* name, TieHandle* handle) override;
  int reset() override { return 0; }

  const char* text;
};
