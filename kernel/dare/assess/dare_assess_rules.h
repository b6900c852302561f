#pragma once
// The assessment rules of a session template, read once from their XML file and shared by
// reference count. Two formats are read: the current one, whose root `RuleConfiguration`
// carries plversion "90.0", with named filters and rules of their own input, output, filter,
// acceptance, decision and otherwise; and the older one, a `rules` root whose rules name a
// combination, thresholds and field conditions. A file failing the version check is read as
// the older format.
//
//   DareExreConfig* config = DareExreConfig::parse_config(path, combi_id, field_index, -1, rep);
//   if (!config) ...                      // reported through `rep`
//   DareExreEngine engine(&ops, config->get_start_rule());
//   config->release();
//
// The file is outside input: it is read without network access, without loading external
// DTDs and without substituting entities, within libxml2's nesting bound. A rule whose
// acceptance is missing or of an unknown class, or a filter or compound member of an unknown
// class, refuses the whole file (null), so every rule of a configuration has its acceptor.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/dare/assess/dare_assess.h"

class AceReporter;

// Nothing throws but allocation; failures come back by value.
class DareExreConfig {
 public:
  // Name to id; negative for an unknown name.
  using Lookup = std::function<int(const char*)>;
  static constexpr const char* kVersion = "90.0";

  // The configuration of the file (reference count 1), or null when it cannot be read.
  // `dedup_field` (-1 none) makes record-min-diff acceptors compare the suggestions' values of
  // that field. Messages go to `reporter`, or the default reporter for null.
  [[nodiscard]] static DareExreConfig* parse_config(const char* path, const Lookup& combi_id,
                                                    const Lookup& field_index, int dedup_field,
                                                    AceReporter* reporter);
  // True when the file's root carries the supported version. Prints its lines only when a
  // reporter is given.
  static bool check_version(const char* path, AceReporter* reporter);

  // The first rule of the file, or null.
  [[nodiscard]] const DareExreRule* get_start_rule() const {
    return rules_.empty() ? nullptr : rules_[0].get();
  }
  int get_num_rules() const { return static_cast<int>(rules_.size()); }
  const DareExreRule* get_rule(int i) const {
    return i >= 0 && i < get_num_rules() ? rules_[i].get() : nullptr;
  }

  // Templates sharing a configuration are cloned and destroyed on several threads.
  void add_ref() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference and deletes the configuration at 0.
  void release() {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
  }
  int get_ref_count() const { return ref_count_.load(std::memory_order_relaxed); }

  class Parser;
  class CompatParser;

 private:
  friend class Parser;
  friend class CompatParser;
  DareExreConfig() = default;
  ~DareExreConfig() = default;

  std::atomic<int> ref_count_{1};
  std::vector<std::unique_ptr<DareExreFilter>> filters_;
  std::vector<std::unique_ptr<DareExreAcceptor>> acceptors_;
  std::vector<std::unique_ptr<DareExreRule>> rules_;  // file order
};

// Releases a configuration held by a unique_ptr.
struct DareExreConfigRelease {
  void operator()(DareExreConfig* config) const { config->release(); }
};
using DareExreConfigRef = std::unique_ptr<DareExreConfig, DareExreConfigRelease>;
