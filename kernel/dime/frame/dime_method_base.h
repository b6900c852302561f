#pragma once
// The answers most matching methods give alike, written once between the method interface and
// the methods: the identity from the class's own `kName` and `kMagic`, and the answers of a
// method without a map, without items and safe for concurrent lookups. A method names itself
// as the first template argument and overrides only what it does differently:
//
//   class DimeEditMethod : public DimeInstantMethodBase<DimeEditMethod, DimeEditExtension> {
//     static constexpr const char* kName = "EDIT";
//     static constexpr const char* kMagic = "MEDIT";
//     static constexpr const char* kNoExtension = "Edit method has no instant extension.\n";
//     const TeraMap* get_map() const override { return &index_->mapConfig; }
//     ...
//   };
//
// The bodies stay virtual, so a strategy holding a method through `DastBaseMethod*` gets the
// same answers as before.

#include <cstdint>

#include "kernel/ace/ace_magic.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_frame.h"

class AceAttach;
class TeraMap;

// `Method` gives `kName` (the upper-case registered name) and `kMagic` (its magic tag);
// `Parent` is `DastBaseMethod` or a class between it and the method.
// Nothing throws but allocation; failures come back by value.
template <class Method, class Parent = DastBaseMethod>
class DimeMethodBase : public Parent {
 public:
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number(Method::kMagic)); }
  const char* get_name() const override { return Method::kName; }
  // No map of strings to tokens.
  [[nodiscard]] const TeraMap* get_map() const override { return nullptr; }
  // Lookups may run on several threads at once.
  int is_parallelizable() const override { return 1; }
  // No items: -1 and null, and item ids are no sort keys.
  [[nodiscard]] int get_items(uint32_t, uint32_t**, AceAttach*) override { return -1; }
  [[nodiscard]] int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  [[nodiscard]] const char* get_item(uint32_t, AceAttach*) override { return nullptr; }
};

// A method whose snapshot and instant-update hooks go to an extension it owns
// (`DastExtensionForwardMethod`), with the switch of instant update: on needs the extension,
// else `Method::kNoExtension` goes to the default reporter and -1 is returned.
// Nothing throws but allocation; failures come back by value.
template <class Method, class Extension>
class DimeInstantMethodBase : public DimeMethodBase<Method, DastExtensionForwardMethod<Extension>> {
 public:
  int set_instant_enabled(bool on) override {
    return dime_set_instant_enabled(on, this->extension != nullptr, &instant_enabled_,
                                    Method::kNoExtension);
  }
  bool instant_enabled() const { return instant_enabled_; }

 protected:
  // Set by `set_instant_enabled`; lookups and the item calls read it.
  bool instant_enabled_ = false;
};
