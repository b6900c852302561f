#pragma once
// The evaluation-only pattern methods REGEXP and CATEGORY: they build no index and keep no
// strings; the record layer uses them through `eval`, whose query scores each candidate string
// 255 (matches) or 0. Registered as "REGEXP" (magic "REXM", with a recall option parser) and
// "CATEGORY" (magic "CATM") in the method list.
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("regexp"));
//   m->configure_build_options("", map);            // UTF-8 mode
//   m->configure_recall_options("-ignore_case");
//   TeraQueryRef q = m->eval(DastOptions::EXACT, "ab+c", rep);   // ^ab+c$, caseless
//
// REGEXP matches the query as an expression anchored by the call mode (`RegexpQuery`).
// CATEGORY tests candidates against the query's category strings (`CategoryQuery`), or in
// DETECT0 and DETECT1 matches the query as an unanchored caseless expression (DETECT1 in UTF-8
// mode). Query expressions run under the limits of `TeraRegex`.
//
// Saved blocks (after the magic the record layer writes): REGEXP reserved and compile options
// (int32 each), then the "RXROP" recall options; CATEGORY one reserved int32. `make` gives
// kCannotKeepStrings: a field of these methods cannot keep its strings (IN_FIELD).
//
// Threads: keeps the promise of the method interface (dast_method.h); the queries keep their
// compiled expression unchanged (the one report of the match limit is an atomic flag).

#include <cstdint>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/text/dime_regexp_recall_options.h"

// What both methods answer alike: no index, no strings, no lookups.
// Nothing throws but allocation; failures come back by value.
template <class Method>
class DimePatternMethodBase : public DimeMethodBase<Method> {
 public:
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;

  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  [[nodiscard]] int make(TeraReader*, int, AceReporter*, const char*) override {
    return DastBaseMethod::kCannotKeepStrings;
  }
  // Reads no word list: there is nothing to build.
  [[nodiscard]] int make(const char*, int, AceReporter*) override {
    return DastBaseMethod::kCannotKeepStrings;
  }
  int clean() override { return 0; }
  [[nodiscard]] const char* show(uint32_t, AceAttach*) const override { return nullptr; }
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeRegexpMethod : public DimePatternMethodBase<DimeRegexpMethod> {
 public:
  static constexpr const char* kName = "REGEXP";
  static constexpr const char* kMagic = "REXM";

  // Adds UTF-8 mode to the compile options; the option string and the map are not used. 0.
  int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] int init(const TeraMap* map) { return configure_build_options(nullptr, map); }
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Compile options, reserved and ignore_case of another REGEXP method; -1 for another class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  // A new `RegexpQuery` over `query`, caseless with ignore_case.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // A failed read leaves the method as after construction.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;

  int32_t compile_options() const { return compile_options_; }
  int32_t reserved() const { return reserved_; }
  const DimeRegexpRecallOptions& recall_options() const { return recall_; }

 private:
  int32_t compile_options_ = 0;
  int32_t reserved_ = 0;  // kept, saved and copied; nothing sets it
  DimeRegexpRecallOptions recall_;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeCategoryMethod : public DimePatternMethodBase<DimeCategoryMethod> {
 public:
  static constexpr const char* kName = "CATEGORY";
  static constexpr const char* kMagic = "CATM";

  // The three succeed without effect.
  int configure_build_options(const char*, const TeraMap*) override { return 0; }
  [[nodiscard]] int configure_recall_options(const char*) override { return 0; }
  [[nodiscard]] int reconfigure(const DastBaseMethod*) override { return 0; }
  // DETECT0: a caseless `RegexpQuery` in the unanchored form; DETECT1 the same in UTF-8 mode;
  // every other mode a `CategoryQuery`.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;

  int32_t reserved() const { return reserved_; }

 private:
  int32_t reserved_ = 0;  // kept and saved; nothing sets it
};

// Keep the registrations of both methods (they share one file) and the expression library's
// allocation hooks part of a static link; 1 each.
int DimeRegexpMethod_init();
int DimeCategoryMethod_init();
