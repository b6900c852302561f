#pragma once
// Small methods for the registry tests: a method that does nothing but name itself, and one
// whose build always fails. Their records are made in a translation unit of their own
// (dast_method_other_unit.cpp), registered from its static initialisers.

#include <string>

#include "kernel/ace/ace_magic.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/store/tera_reader.h"

class StubMethod : public DastBaseMethod {
 public:
  explicit StubMethod(const char* name = "STUB", const char* tag = "STUBM")
      : name_(name), tag_(tag) {}

  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  // Counts the lines it is given; fails when `fail_make` is set.
  int make(TeraReader* reader, int, AceReporter*, const char* name) override {
    const char* text;
    uint32_t id;
    long long position;
    lines = 0;
    while (reader->get_line(&text, &id, &position) > 0) ++lines;
    source = name ? name : "";
    return fail_make ? -1 : lines;
  }
  int clean() override { return 0; }
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number(tag_.c_str())); }
  const char* get_name() const override { return name_.c_str(); }
  const TeraMap* get_map() const override { return nullptr; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  int is_parallelizable() const override { return 1; }

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  int reconfigure(const DastBaseMethod* other) override {
    return dynamic_cast<const StubMethod*>(other) ? 0 : -1;
  }
  int configure_recall_options(const char*) override { return 0; }
  int configure_build_options(const char*, const TeraMap*) override { return 0; }
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call, const char*, AceReporter*) override {
    return nullptr;
  }
  const char* show(uint32_t, AceAttach*) const override { return nullptr; }
  int get_items(uint32_t, uint32_t**, AceAttach*) override { return 0; }
  int get_num_items() override { return 0; }
  int can_sort() const override { return 0; }
  const char* get_item(uint32_t, AceAttach*) override { return nullptr; }

  int lines = 0;
  std::string source;
  bool fail_make = false;

 private:
  std::string name_;
  std::string tag_;
};

// Which record of a shadowed name made an object.
class ShadowMethod : public StubMethod {
 public:
  explicit ShadowMethod(int generation) : StubMethod("SHADOW", "SHADW"), generation(generation) {}
  int generation;
};
