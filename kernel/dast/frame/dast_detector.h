#pragma once
// A multi-field detector of a record base: finds, in one free-text query, the parts that belong
// to several of the base's fields at once. Each covered field is a pattern item; the work is
// done by an implementation behind `DastDetectorInterface`, either a method indexing the strings
// of all items in one index (a method detector) or a pattern detector recognising parts by form.
//
// Info space of a method detector, built by `make` through a `DetectorReader`:
//   [0, offset of item 0)            extra infos (k + 1) * 256 + penalty, k the item's index,
//                                    penalty 0..255 (strings of the extra file)
//   [offset of item i, next offset)  word-list id + offset of item i
//   from the instant first id on     new strings of instant update (the extension maps them)
// Item 0 starts at 2 without an extra file and at n * 256 + 513 with one (n items).
//
//   DastDetector det("names", 2, 0, "extra.txt", false);
//   det.assign_field(0, 0, "FIRST", "first.words", nullptr, nullptr, false);
//   det.assign_field(1, 3, "CITY", "city.words", nullptr, " city", false);
//   det.configure_method(MagicConstructor<DastBaseMethod>::create("testedit"));
//   det.make("/data/base", reporter);   // scratch file "/data/base.names.det.tmp"
//
// The block "DTCT1" holds the items and the implementation's own block (found again by its
// magic in the detector registry). A failed `read` leaves the detector empty.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/store/tera_reader.h"

class AceFileInput;
class DastBaseMethod;
class DetectorExtraReader;

// What a detector asks of its instant-update extension, which maps the detector infos given to
// new strings back to their field's base id and the detector's item.
// Nothing throws but allocation; failures come back by value.
class DastDetectorExtension : public AceSnapshotInterface {
 public:
  // Creates / attaches the shared arrays; negative on failure.
  [[nodiscard]] virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  // The first instant info; 0xFFFFFFFF when the extension holds nothing.
  virtual uint32_t first_id() const = 0;
  // Records a new string of the item; its detector info.
  virtual uint32_t add_hit(uint32_t base_id, int item) = 0;
  // Position of the first of the ascending `ids` not below `first_id`; 0 for an empty list, -1
  // when every id is below.
  [[nodiscard]] virtual int get_first_instant_info_pos(const uint32_t* ids, int count) const = 0;
  // The base ids of the instant ids of `item` among `ids` into an array from `arena`; their
  // number.
  virtual int get_inst_info_list(uint32_t** out, const uint32_t* ids, int count, int item,
                                 AceAttach* arena) const = 0;
  // Base id and item of one instant info.
  virtual uint32_t get_base_id(uint32_t info) const = 0;
  virtual int get_item(uint32_t info) const = 0;
};

// One covered field of a detector.
struct DastDetectorItem {
  int field_index = -1;
  int item_flags = 0;  // kInitials
  int offset = 0;      // first info of the field (a pattern item: its own index)
  const char* field_name = nullptr;
  const char* file = nullptr;  // the field's word-list file, or null
  const char* prefix = nullptr;
  const char* suffix = nullptr;

  static constexpr int kInitials = 0x1;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DastDetector : public AceWrap, public DastExtensionInterface {
 public:
  // `options`.
  static constexpr uint32_t kNoFieldData = 0x1;
  static constexpr uint32_t kMethodIndex = 0x2;
  // `state`.
  static constexpr uint32_t kConfigured = 0x1;
  static constexpr uint32_t kHasExtraFile = 0x2;
  // The base's masks have 64 bits: no more items or field indexes than that.
  static constexpr int kMaxItems = 64;
  static constexpr const char* kNoInstantExtension = "Detector has no instant extension.\n";

  // Makes the instant extension for `instant_extend` (installed by the instant-update module).
  using ExtensionFactory = DastDetectorExtension* (*)(AceFileMapMem* map, uint32_t first_id);
  static void set_extension_factory(ExtensionFactory factory);

  // An empty detector, as `read` wants it.
  DastDetector();
  // `no_field_data`: the build reader gets only the extra file. More than kMaxItems items give
  // an error line and no items (every `assign_field` then fails).
  DastDetector(const char* name, int num_items, uint64_t eval_fields, const char* extra_file,
               bool no_field_data);
  ~DastDetector() override;
  // `clean`, then set up as the constructor with the same arguments.
  void reset(const char* name, int num_items, uint64_t eval_fields, const char* extra_file,
             bool no_field_data);

  // --- configuration ------------------------------------------------------------------------
  // Fills item `item` (offset 0) and sets the field's bit; -1 for an item or field out of range.
  [[nodiscard]] int assign_field(int item, int field_index, const char* field_name,
                                 const char* file, const char* prefix, const char* suffix,
                                 bool initials);
  // Items 0 .. n - 1 without files and affixes, each with its index as offset.
  [[nodiscard]] int assign_pattern(const char* const* names, const int* field_indexes, int n);
  // Installs the implementation (owned; the previous one deleted).
  void configure(DastDetectorInterface* impl);
  void configure_method(DastBaseMethod* method);
  void configure_pattern(DastDetectorInterface* impl);
  // -2 without `other`; -1 when both implementations differ in magic (the own one kept).
  [[nodiscard]] int reconfigure(const DastDetector* other);
  // 1 when an implementation was deleted, 0 when there was none.
  int delete_internal();
  // Back to the state after the default constructor.
  void clean();

  // --- work ---------------------------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep);
  // Builds the implementation over the items' strings; with `path_prefix` the build's scratch
  // file is "<path_prefix>.<name>.det.tmp", created exclusively and removed afterwards. The
  // build's result; -1 without implementation, for a refused name or a failing reader.
  [[nodiscard]] int make(const char* path_prefix, AceReporter* rep);

  // --- info space ---------------------------------------------------------------------------
  int get_num_extra_infos() const { return num_items() ? items_[0].offset : 0; }
  // The field of an extra info; -1 for one that names no item.
  [[nodiscard]] int get_extra_origin(uint32_t info) const;
  // The infos of `item` among the ascending `infos`, minus the item's offset, then (instant
  // update on) the base ids of its instant infos: an array from `arena` through `ids`; their
  // number.
  [[nodiscard]] int get_info_list(uint32_t** ids, int item, int count, const uint32_t* infos,
                                  AceAttach* arena) const;
  // The position behind the infos of `item` in the ascending `infos`.
  int get_end_position(const uint32_t* infos, int count, int item) const;
  uint32_t get_base_id(int item, uint32_t info) const;
  // The item whose range holds `info` (the last item when none does); -1 without items.
  [[nodiscard]] int info_to_field(uint32_t info) const;
  // Fields (mask) of the items that may receive initial candidates.
  uint64_t get_initials_fields() const;
  // 0 without graph; else the items with initials whose field is in `field_mask` (their fields
  // into `fields_out`) as a mask of item indexes.
  uint64_t needs_initial_cands(const TeraScanGraph* graph, uint64_t field_mask,
                               uint64_t* fields_out) const;
  [[nodiscard]] const char* get_rep_infix(const char* query, int item, AceAttach* arena) const;
  // The part of `query` between `prefix` and `suffix` (token counts through `map`), from
  // `arena`; null without query, map or arena, without both affixes, or when they overlap.
  [[nodiscard]] static const char* extract_query_infix(const char* query, const char* prefix,
                                                       const char* suffix, const TeraMap* map,
                                                       AceAttach* arena);

  // --- instant update -----------------------------------------------------------------------
  // Gives a new string of field `field_name` (base id `id`) a detector info and hands it to the
  // implementation; -1 when the field has no item here or there is no extension.
  [[nodiscard]] int add_instant_item(const char* field_name, uint32_t id, const char* text,
                                     AceReporter* rep);
  // Installs an extension (owned), as `instant_extend` does.
  void set_instant_extension(DastDetectorExtension* ext);
  const DastDetectorExtension* instant_extension() const { return instant_ext_.get(); }

  // --- persisted block and extension hooks -------------------------------------------------
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int instant_extend(AceFileMapMem* map, unsigned int first_id,
                                   unsigned int) override;
  // The extension's `create`, then the implementation's; a failure gives an error line.
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  [[nodiscard]] int set_instant_enabled(bool on) override;
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  int set_from_limit(unsigned int) override { return 0; }

  // --- getters ------------------------------------------------------------------------------
  const char* name() const { return name_; }
  const char* extra_file() const { return extra_file_; }
  uint64_t fields() const { return fields_; }
  uint64_t eval_fields() const { return eval_fields_; }
  uint32_t options() const { return options_; }
  uint32_t state() const { return state_; }
  int num_items() const { return static_cast<int>(items_.size()); }
  const DastDetectorItem& item(int i) const { return items_[static_cast<size_t>(i)]; }
  DastDetectorInterface* impl() const { return impl_.get(); }
  bool instant_enabled() const { return instant_enabled_ != 0; }
  // The scratch file name `make` uses with `path_prefix`.
  std::string temp_file_name(const char* path_prefix) const;

 private:
  [[nodiscard]] int read_block(AceFile* file);
  const char* take_string(AceFile* file);
  // The end (exclusive) of item i's range.
  uint64_t range_end(int item) const;

  AceAttach arena_;
  uint64_t fields_ = 0;
  uint64_t eval_fields_ = 0;
  const char* name_ = nullptr;
  const char* extra_file_ = nullptr;
  std::vector<DastDetectorItem> items_;
  std::unique_ptr<DastDetectorInterface> impl_;
  uint32_t options_ = 0;
  std::unique_ptr<DastDetectorExtension> instant_ext_;
  int instant_enabled_ = 0;
  uint32_t state_ = 0;
};

// The build reader of a method detector: the extra file's lines of the items' fields, then each
// item's word list with the item's prefix, suffix and offset applied. Writes each item's offset
// into the item as it reaches it. A malformed extra line gives -1 and ends the reading.
// Nothing throws but allocation; failures come back by value.
class DetectorReader : public TeraReader {
 public:
  static constexpr int kExtraBuffer = 1000;
  static constexpr int kWordListBuffer = 10000;
  static constexpr int kWordListBase = 16;

  // `items` (not owned, may be null with n 0) get their offsets written; `extra_file` may be
  // null or empty.
  DetectorReader(DastDetectorItem* items, int n, const char* extra_file, AceReporter* rep);
  ~DetectorReader() override;

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  int rewind() override;
  // True once a source could not be read or an extra line was malformed.
  bool failed() const { return failed_; }

 private:
  // Moves to the next source; 1, or 0 after the last.
  int get_next();
  void close_source();

  DastDetectorItem* items_;
  int num_items_;
  std::string extra_path_;
  AceReporter* rep_;
  int source_ = -2;
  std::unique_ptr<AceFileInput> input_;
  std::unique_ptr<TeraStandardReader> words_;
  std::unique_ptr<DetectorExtraReader> extra_;
  std::string line_;  // the last string with affixes
  uint32_t last_info_ = 1;
  bool failed_ = false;
  bool ended_ = false;
};

// The detector extra file: lines "<fieldname><tab><penalty><tab><entry>" with exactly two TABs,
// the entry whole (a bar inside kept), the penalty a decimal number 0..255.
// Nothing throws but allocation; failures come back by value.
class DetectorExtraReader {
 public:
  explicit DetectorExtraReader(AceReader* source) : source_(source) {}
  // 1 for a line, 0 at the end, -1 (after a message on the default reporter) for a malformed
  // one. The strings stay valid until the next call.
  [[nodiscard]] int get_line(const char** field_name, const char** entry, int* penalty,
                             long long* position);

 private:
  AceReader* source_;
  std::string line_;
};
