#pragma once
// The FULLTEXT method: a field whose values are document ids, searched by the words of the
// documents behind them. Its index (`DimeFulltext`) is built from the field's ids; a lookup is
// the EXACT id, single words (DETECT levels) or the ranked search of COMPLETE and APPROX,
// whose candidates hold the records of documents of one quality.
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("FULL2"));
//   m->configure_build_options("-store_text -file_loc docs", map);
//   m->make(&field_reader, 0, rep, nullptr);            // the number of documents
//   TeraScanGraphHandle g = m->lookup("quick \"brown fox\" -lazy", DastOptions::APPROX, rep);
//
// Saved block (after the magic "FULL2" the record layer writes): the reserved word, the index,
// the "FTROP" recall options, the make flags and the alias file name. Registered in the method
// list only.
//
// Threads: keeps the promise of the method interface (dast_method.h) while its transforms are
// parallelizable; the item table of `get_items` is built once under a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"

class AceOptionsParser;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeFulltextMethod : public DimeMethodBase<DimeFulltextMethod> {
 public:
  static constexpr const char* kName = "FULLTEXT";
  static constexpr const char* kMagic = "FULL2";
  // Make flags.
  static constexpr int kStoreText = 1;
  static constexpr int kEnableSuffix = 2;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;

  DimeFulltextMethod();
  ~DimeFulltextMethod() override;

  // The build-option parser, filled on first use.
  static AceOptionsParser* get_build_parser();

  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] int init(const char* options, const TeraMap* map);
  int configure_recall_options(const char* options) override;
  // Reserved word, recall options and index settings of another FULLTEXT method; -1 for
  // another class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  // The number of documents, or -1.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  // FS_DETECT and FS_COMPLETE have no graph of their own: null.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // A new result of the call mode's lookup; null for a null or empty query, the modes without
  // a lookup and a failed one.
  [[nodiscard]] TeraResult* scan(DastOptions::Call call, const char* query);
  int clean() override;
  const TeraMap* get_map() const override { return index_->single_index().get_map(); }
  [[nodiscard]] int save(AceFile* file) const override;
  // The number of paths of the id index; -1 leaves the method as after construction.
  [[nodiscard]] int read(AceFile* file) override;
  int is_parallelizable() const override { return index_->is_parallelizable() ? 1 : 0; }
  // The document id string of a record.
  const char* show(uint32_t id, AceAttach* arena) const override;
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override { return index_->get_num_items(); }
  const char* get_item(uint32_t item, AceAttach* arena) override;
  // No query scorer.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call, const char*, AceReporter*) override {
    return nullptr;
  }

  const DimeFulltext& index() const { return *index_; }
  DimeFulltext& index() { return *index_; }
  const DimeFulltextRecallOptions& recall_options() const { return recall_; }
  DimeFulltextRecallOptions& recall_options() { return recall_; }
  int32_t make_flags() const { return make_flags_; }
  int32_t reserved() const { return reserved_; }
  const std::optional<std::string>& alias_file() const { return alias_file_; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);

  int32_t reserved_ = 0;  // carried through save, read and reconfigure
  std::unique_ptr<DimeFulltext> index_;
  int32_t make_flags_ = 0;
  std::optional<std::string> alias_file_;
  DimeFulltextRecallOptions recall_;
};

// Keeps the registration part of a static link; 1.
int DimeFulltextMethod_init();
