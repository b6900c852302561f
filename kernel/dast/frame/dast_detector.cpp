#include "kernel/dast/frame/dast_detector.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/frame/dast_names.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_map.h"

namespace {

DastDetector::ExtensionFactory& extension_factory() {
  static DastDetector::ExtensionFactory factory = nullptr;
  return factory;
}

// First position in the ascending `infos` not below `bound`.
int lower(const uint32_t* infos, int count, uint64_t bound) {
  return static_cast<int>(
      std::lower_bound(infos, infos + count, bound, [](uint32_t a, uint64_t b) { return a < b; }) -
      infos);
}

}  // namespace

void DastDetector::set_extension_factory(ExtensionFactory factory) {
  extension_factory() = factory;
}

DastDetector::DastDetector() = default;

DastDetector::DastDetector(const char* name, int num_items, uint64_t eval_fields,
                           const char* extra_file, bool no_field_data) {
  reset(name, num_items, eval_fields, extra_file, no_field_data);
}

void DastDetector::reset(const char* name, int num_items, uint64_t eval_fields,
                         const char* extra_file, bool no_field_data) {
  clean();
  eval_fields_ = eval_fields;
  name_ = name ? arena_.attach(name) : nullptr;
  extra_file_ = extra_file ? arena_.attach(extra_file) : nullptr;
  // The base's masks have one bit per field: a detector of more items is refused, item by item.
  if (num_items >= 0 && num_items <= kMaxItems)
    items_.resize(static_cast<size_t>(num_items));
  else
    ACE_ERROR("num_items <= 64", num_items, 0);
  options_ = no_field_data ? kNoFieldData : 0;
  state_ = extra_file ? kHasExtraFile : 0;
}

DastDetector::~DastDetector() {
  clean();
}

int DastDetector::assign_field(int item, int field_index, const char* field_name, const char* file,
                               const char* prefix, const char* suffix, bool initials) {
  if (item < 0 || item >= num_items()) return ACE_ERROR("item < num_items", item, -1);
  if (field_index < 0 || field_index >= kMaxItems)
    return ACE_ERROR("field_index < 64", field_index, -1);
  DastDetectorItem& it = items_[static_cast<size_t>(item)];
  it.field_index = field_index;
  it.item_flags = initials ? DastDetectorItem::kInitials : 0;
  it.offset = 0;
  it.field_name = field_name ? arena_.attach(field_name) : nullptr;
  it.file = file ? arena_.attach(file) : nullptr;
  it.prefix = prefix ? arena_.attach(prefix) : nullptr;
  it.suffix = suffix ? arena_.attach(suffix) : nullptr;
  fields_ |= uint64_t{1} << field_index;
  return 0;
}

int DastDetector::assign_pattern(const char* const* names, const int* field_indexes, int n) {
  if (n < 0 || n > num_items() || (n && (!names || !field_indexes)))
    return ACE_ERROR("pattern of n <= num_items", n, -1);
  for (int i = 0; i < n; ++i) {
    if (field_indexes[i] < -1 || field_indexes[i] >= kMaxItems)
      return ACE_ERROR("field index < 64", field_indexes[i], -1);
    DastDetectorItem& it = items_[static_cast<size_t>(i)];
    it = DastDetectorItem{};
    it.field_index = field_indexes[i];
    it.offset = i;
    it.field_name = names[i] ? arena_.attach(names[i]) : nullptr;
    if (field_indexes[i] >= 0) fields_ |= uint64_t{1} << field_indexes[i];
  }
  return 0;
}

void DastDetector::configure(DastDetectorInterface* impl) {
  impl_.reset(impl);
  state_ |= kConfigured;
}

void DastDetector::configure_method(DastBaseMethod* method) {
  configure(method);
  options_ |= kMethodIndex;
}

void DastDetector::configure_pattern(DastDetectorInterface* impl) {
  configure(impl);
  options_ &= ~kMethodIndex;
}

int DastDetector::reconfigure(const DastDetector* other) {
  if (!other) return -2;
  options_ = other->options_;
  if (impl_ && other->impl_) {
    if (impl_->magic() != other->impl_->magic())
      return ACE_ERROR("impl->magic() == other->impl->magic()", -1, -1);
    return impl_->reconfigure(other->impl_.get());
  }
  return 0;
}

int DastDetector::delete_internal() {
  state_ &= ~kConfigured;
  if (!impl_) return 0;
  impl_.reset();
  return 1;
}

void DastDetector::clean() {
  state_ = 0;
  options_ = 0;
  fields_ = eval_fields_ = 0;
  name_ = extra_file_ = nullptr;
  items_.clear();
  if (impl_) impl_->clean();
  impl_.reset();
  instant_ext_.reset();
  instant_enabled_ = 0;
  arena_.release();
}

TeraScanGraphHandle DastDetector::lookup(const char* query, DastOptions::Call call,
                                         AceReporter* rep) {
  TimerScope section("DETECTOR_DETECT");
  if (!impl_) return ACE_ERROR("detector implementation", -1, nullptr);
  return impl_->lookup(query, call, rep);
}

std::string DastDetector::temp_file_name(const char* path_prefix) const {
  if (!path_prefix) return {};
  return std::string(path_prefix) + "." + (name_ ? name_ : "") + ".det.tmp";
}

int DastDetector::make(const char* path_prefix, AceReporter* rep) {
  if (!impl_) return ACE_ERROR("detector implementation", -1, -1);
  if (dast_check_name(name_, -1, "detector", rep) < 0) return ACE_ERROR("detector name", -1, -1);
  std::string temp = temp_file_name(path_prefix);
  if (!temp.empty()) {
    // Created here, exclusively and private, so that nobody can have put a file or a link in
    // its place; the implementation then writes into it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ACE_ERROR("open(temp, O_EXCL)", errno, -1);
    ::close(fd);
  }
  const bool with_items = (options_ & kNoFieldData) == 0;
  DetectorReader reader(with_items ? items_.data() : nullptr, with_items ? num_items() : 0,
                        (state_ & kHasExtraFile) ? extra_file_ : nullptr, rep);
  int rc;
  try {
    rc = impl_->make(&reader, 0, rep, temp.empty() ? nullptr : temp.c_str());
  } catch (const AceException&) {
    rc = ACE_ERROR("impl->make(reader)", -1, -1);
  }
  if (!temp.empty()) ::unlink(temp.c_str());
  if (rc >= 0 && reader.failed()) return ACE_ERROR("detector strings read whole", -1, -1);
  return rc;
}

// --- info space -----------------------------------------------------------------------------

int DastDetector::get_extra_origin(uint32_t info) const {
  int k = static_cast<int>(info >> 8) - 1;
  if (k < 0 || k >= num_items()) return -1;
  return items_[static_cast<size_t>(k)].field_index;
}

uint64_t DastDetector::range_end(int item) const {
  if (item + 1 < num_items()) return static_cast<uint64_t>(items_[item + 1].offset);
  if (instant_enabled_ && instant_ext_ && instant_ext_->first_id() != 0xFFFFFFFFu)
    return instant_ext_->first_id();
  return uint64_t{1} << 32;
}

int DastDetector::get_info_list(uint32_t** ids, int item, int count, const uint32_t* infos,
                                AceAttach* arena) const {
  if (!ids || !arena || item < 0 || item >= num_items() || count < 0 || (count && !infos))
    return ACE_ERROR("get_info_list(item, infos)", item, -1);
  const uint64_t from = static_cast<uint32_t>(items_[item].offset);
  const int begin = lower(infos, count, from);
  const int end = std::max(begin, lower(infos, count, range_end(item)));
  uint32_t* instant = nullptr;
  int num_instant = 0;
  if (instant_enabled_ && instant_ext_)
    num_instant =
        std::max(0, instant_ext_->get_inst_info_list(&instant, infos, count, item, arena));
  const int n = end - begin + num_instant;
  uint32_t* out = arena->alloc_array<uint32_t>(std::max(n, 1));
  for (int i = begin; i < end; ++i) out[i - begin] = infos[i] - static_cast<uint32_t>(from);
  for (int i = 0; i < num_instant; ++i) out[end - begin + i] = instant[i];
  *ids = out;
  return n;
}

int DastDetector::get_end_position(const uint32_t* infos, int count, int item) const {
  if (item < 0 || item >= num_items() || count <= 0 || !infos) return 0;
  return lower(infos, count, range_end(item));
}

uint32_t DastDetector::get_base_id(int item, uint32_t info) const {
  if (instant_enabled_ && instant_ext_ && info >= instant_ext_->first_id())
    return instant_ext_->get_base_id(info);
  if (item < 0 || item >= num_items()) return info;
  return info - static_cast<uint32_t>(items_[item].offset);
}

int DastDetector::info_to_field(uint32_t info) const {
  if (items_.empty()) return -1;
  if (instant_enabled_ && instant_ext_ && info >= instant_ext_->first_id())
    return instant_ext_->get_item(info);
  for (int i = 0; i < num_items(); ++i)
    if (info >= static_cast<uint32_t>(items_[i].offset) && info < range_end(i)) return i;
  return num_items() - 1;
}

uint64_t DastDetector::get_initials_fields() const {
  uint64_t mask = 0;
  for (const DastDetectorItem& it : items_)
    if ((it.item_flags & DastDetectorItem::kInitials) && it.field_index >= 0)
      mask |= uint64_t{1} << it.field_index;
  return mask;
}

uint64_t DastDetector::needs_initial_cands(const TeraScanGraph* graph, uint64_t field_mask,
                                           uint64_t* fields_out) const {
  if (!graph) return 0;
  uint64_t items = 0;
  for (int i = 0; i < num_items(); ++i) {
    const DastDetectorItem& it = items_[i];
    if (!(it.item_flags & DastDetectorItem::kInitials) || it.field_index < 0) continue;
    const uint64_t bit = uint64_t{1} << it.field_index;
    if (!(field_mask & bit)) continue;
    if (fields_out) *fields_out |= bit;
    items |= uint64_t{1} << i;
  }
  return items;
}

const char* DastDetector::get_rep_infix(const char* query, int item, AceAttach* arena) const {
  if (item < 0 || item >= num_items()) return nullptr;
  const DastDetectorItem& it = items_[item];
  return extract_query_infix(query, it.prefix, it.suffix, impl_ ? impl_->get_map() : nullptr,
                             arena);
}

const char* DastDetector::extract_query_infix(const char* query, const char* prefix,
                                              const char* suffix, const TeraMap* map,
                                              AceAttach* arena) {
  const bool no_prefix = !prefix || !*prefix;
  const bool no_suffix = !suffix || !*suffix;
  if (!query || !map || !arena || (no_prefix && no_suffix)) return nullptr;
  char* normal = map->normalize(query, false, arena);
  if (!normal) return nullptr;
  const int length = map->tok_len(normal, false);
  const int p = no_prefix ? 0 : map->tok_len(map->normalize(prefix, false, arena), false);
  const int s = no_suffix ? 0 : map->tok_len(map->normalize(suffix, false, arena), false);
  if (p > length - s) return nullptr;
  if (p == length - s) return arena->attach("");
  char *head = nullptr, *core = nullptr, *tail = nullptr;
  if (map->cut(normal, p, length - s, arena, &head, &core, &tail, false) < 0 || !core)
    return nullptr;
  TeraWord word(core, map, false);
  TeraWordResult located;
  if (word.localize(query, TeraWordOption::DELETE_PREFIX | TeraWordOption::DELETE_SUFFIX,
                    &located) < 0)
    return nullptr;
  char *before = nullptr, *middle = nullptr, *after = nullptr;
  if (map->cut(query, located.delete_prefix, located.delete_suffix, arena, &before, &middle, &after,
               false) < 0)
    return nullptr;
  return middle;
}

// --- instant update -------------------------------------------------------------------------

int DastDetector::add_instant_item(const char* field_name, uint32_t id, const char* text,
                                   AceReporter* rep) {
  if (!field_name) return -1;
  for (int i = 0; i < num_items(); ++i) {
    const DastDetectorItem& it = items_[i];
    if (!it.field_name || std::strcmp(it.field_name, field_name) != 0) continue;
    if (it.field_index < 0) return -1;
    if (!instant_ext_) return ACE_ERROR("detector instant extension", -1, -1);
    if (!impl_) return ACE_ERROR("detector implementation", -1, -1);
    const uint32_t info = instant_ext_->add_hit(id, i);
    // No info was given: the implementation must not index the string under a failure value.
    if (info == 0xFFFFFFFFu) return ACE_ERROR("instant_ext->add_hit(id, item)", -1, -1);
    return impl_->add_instant_item(info, text, rep);
  }
  return -1;
}

void DastDetector::set_instant_extension(DastDetectorExtension* ext) {
  instant_ext_.reset(ext);
}

int DastDetector::instant_extend(AceFileMapMem* map, unsigned int first_id, unsigned int) {
  ExtensionFactory factory = extension_factory();
  if (!factory) return ACE_ERROR("detector extension factory", -1, -1);
  DastDetectorExtension* ext = factory(map, first_id);
  if (!ext) return ACE_ERROR("factory(map, first_id)", -1, -1);
  instant_ext_.reset(ext);
  if (!impl_) return 0;
  const int rc = impl_->instant_extend(map, first_id == 0xFFFFFFFFu ? 0 : first_id, 0);
  return rc < 0 ? ACE_ERROR("impl->instant_extend(map)", rc, -1) : rc;
}

void DastDetector::instant_ext_create() {
  if (instant_ext_ && instant_ext_->create() < 0) ACE_ERROR("instant_ext->create()", -1, -1);
  if (impl_) impl_->instant_ext_create();
}

int DastDetector::instant_ext_load() {
  if (instant_ext_ && instant_ext_->load() < 0) return ACE_ERROR("instant_ext->load()", -1, -1);
  if (impl_ && impl_->instant_ext_load() < 0) return ACE_ERROR("impl->instant_ext_load()", -1, -1);
  return 0;
}

int DastDetector::set_instant_enabled(bool on) {
  if (on && !instant_ext_) {
    AceReporter::use_default()->printf("%s", kNoInstantExtension);
    return -1;
  }
  instant_enabled_ = on ? 1 : 0;
  if (impl_ && impl_->set_instant_enabled(on) < 0)
    return ACE_ERROR("impl->set_instant_enabled(on)", -1, -1);
  return 0;
}

uint32_t DastDetector::snapshot_len() const {
  return (instant_ext_ ? instant_ext_->snapshot_len() : 0) + (impl_ ? impl_->snapshot_len() : 0);
}

int DastDetector::create_snapshot(SnapshotIter* iter) const {
  return (instant_ext_ ? instant_ext_->create_snapshot(iter) : 0) +
         (impl_ ? impl_->create_snapshot(iter) : 0);
}

int DastDetector::activate_snapshot(SnapshotIter* iter) {
  return (instant_ext_ ? instant_ext_->activate_snapshot(iter) : 0) +
         (impl_ ? impl_->activate_snapshot(iter) : 0);
}

int DastDetector::release_snapshot() {
  int rc = 0;
  if (instant_ext_ && instant_ext_->release_snapshot() < 0) rc = -1;
  if (impl_ && impl_->release_snapshot() < 0) rc = -1;
  return rc < 0 ? ACE_ERROR("release_snapshot()", rc, -1) : 0;
}

int DastDetector::clean_snapshot(SnapshotIter* iter) {
  return (instant_ext_ ? instant_ext_->clean_snapshot(iter) : 0) +
         (impl_ ? impl_->clean_snapshot(iter) : 0);
}

// --- the block ------------------------------------------------------------------------------

int DastDetector::save(AceFile* file) const {
  TimerScope section("SAVE_DETECTOR");
  file->mem_open("Detector");
  if (file->put_magic("DTCT1") < 0) {
    file->mem_close();
    return ACE_ERROR("file->put_magic(\"DTCT1\")", -1, -1);
  }
  file->put_int(state_);
  file->put_string(name_);
  file->put_mask(fields_);
  file->put_mask(eval_fields_);
  file->put_int(options_);
  file->put_int(num_items());
  for (const DastDetectorItem& it : items_) {
    file->put_int(it.field_index);
    file->put_int(it.item_flags);
    file->put_int(it.offset);
  }
  for (const DastDetectorItem& it : items_) {
    file->put_string(it.field_name);
    file->put_string(it.file);
    file->put_string(it.prefix);
    file->put_string(it.suffix);
  }
  if (state_ & kConfigured) {
    if (!impl_) {
      file->mem_close();
      return ACE_ERROR("configured detector has an implementation", -1, -1);
    }
    file->put_int(impl_->magic());
    if (int rc = impl_->save(file); rc < 0) {
      file->mem_close();
      return ACE_ERROR("impl->save(file)", rc, -1);
    }
  }
  if (state_ & kHasExtraFile) file->put_string(extra_file_);
  file->mem_close();
  return 0;
}

const char* DastDetector::take_string(AceFile* file) {
  char* text = file->get_string(&arena_);
  // A mapped file hands out pointers into itself; the detector keeps its own copies.
  return text && file->is_mapped() ? arena_.attach(text) : text;
}

int DastDetector::read(AceFile* file) {
  TimerScope section("READ_DETECTOR");
  clean();
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("DTCT1 block within the file", -1, -1);
  }
  if (rc < 0) clean();
  return rc;
}

int DastDetector::read_block(AceFile* file) {
  if (file->get_magic("DTCT1") < 0) return ACE_ERROR("file->get_magic(\"DTCT1\")", -1, -1);
  const uint32_t state = file->get_large();
  if (state & ~(kConfigured | kHasExtraFile)) return ACE_ERROR("detector state bits", -1, -1);
  // The stored length counts the NUL: a shorter text held a NUL inside.
  const int stored = file->preview_int();
  name_ = take_string(file);
  if (dast_check_name(name_, stored > 0 ? stored - 1 : 0, "detector", nullptr) < 0)
    return ACE_ERROR("detector name", -1, -1);
  fields_ = file->get_mask();
  eval_fields_ = file->get_mask();
  options_ = file->get_large();
  const int n = file->get_int();
  if (n < 0 || n > kMaxItems) return ACE_ERROR("stored item count <= 64", n, -1);
  items_.resize(static_cast<size_t>(n));
  for (DastDetectorItem& it : items_) {
    it.field_index = file->get_int();
    it.item_flags = file->get_int();
    it.offset = file->get_int();
  }
  // Offsets order the info space: ascending and, for a built method detector, behind the
  // extra infos; a field index names one of the 64 mask bits.
  const int extra_end = (state & kHasExtraFile) ? n * 256 + 513 : 2;
  for (int i = 0; i < n; ++i) {
    const DastDetectorItem& it = items_[i];
    if (it.field_index < -1 || it.field_index >= kMaxItems)
      return ACE_ERROR("stored field index < 64", it.field_index, -1);
    if (it.offset < 0 || (i && it.offset < items_[i - 1].offset))
      return ACE_ERROR("stored offsets ascending", i, -1);
  }
  if ((options_ & kMethodIndex) && n && items_[0].offset != 0 && items_[0].offset < extra_end)
    return ACE_ERROR("first offset behind the extra infos", items_[0].offset, -1);
  for (DastDetectorItem& it : items_) {
    it.field_name = take_string(file);
    it.file = take_string(file);
    it.prefix = take_string(file);
    it.suffix = take_string(file);
  }
  if (state & kConfigured) {
    const uint32_t magic = file->get_large();
    std::unique_ptr<DastDetectorInterface> impl(
        MagicConstructor<DastDetectorInterface>::produce(magic));
    if (!impl) {
      AceReporter::use_default()->ev_wprintf("Unknown detector implementation 0x%08x\n", magic);
      return ACE_ERROR("MagicConstructor<DastDetectorInterface>::produce(magic)", -1, -1);
    }
    if (int rc = impl->read(file); rc < 0) return ACE_ERROR("impl->read(file)", rc, -1);
    impl_ = std::move(impl);
  }
  if (state & kHasExtraFile) extra_file_ = take_string(file);
  state_ = state;
  return 0;
}

// --- build reader ---------------------------------------------------------------------------

DetectorReader::DetectorReader(DastDetectorItem* items, int n, const char* extra_file,
                               AceReporter* rep)
    : items_(items),
      num_items_(items ? n : 0),
      extra_path_(extra_file ? extra_file : ""),
      rep_(rep),
      source_(extra_file ? -2 : -1) {
  get_next();
}

DetectorReader::~DetectorReader() {
  close_source();
}

void DetectorReader::close_source() {
  extra_.reset();
  words_.reset();
  input_.reset();
}

int DetectorReader::get_next() {
  close_source();
  if (source_ == -2) {
    source_ = -1;
    if (!extra_path_.empty()) {
      AceReporter::of(rep_)->printf("Reading strings from %s\n", extra_path_.c_str());
      try {
        input_ = std::make_unique<AceFileInput>(extra_path_.c_str(), kExtraBuffer);
      } catch (const AceException&) {
        failed_ = true;
        return ACE_ERROR("AceFileInput(extra file)", -1, 0);
      }
      extra_ = std::make_unique<DetectorExtraReader>(input_.get());
      return 1;
    }
  }
  if (source_ == -1 && !extra_path_.empty())
    last_info_ = static_cast<uint32_t>(num_items_) * 256 + 512;
  while (++source_ < num_items_) {
    DastDetectorItem& it = items_[source_];
    it.offset = static_cast<int>(last_info_ + 1);
    last_info_ = static_cast<uint32_t>(it.offset);
    if (!it.file) continue;
    AceReporter::of(rep_)->printf("Reading strings from %s\n", it.file);
    try {
      input_ = std::make_unique<AceFileInput>(it.file, kWordListBuffer);
    } catch (const AceException&) {
      failed_ = true;
      return ACE_ERROR("AceFileInput(word list)", source_, 0);
    }
    words_ = std::make_unique<TeraStandardReader>(input_.get(), kWordListBase);
    return 1;
  }
  return 0;
}

int DetectorReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (ended_ || failed_) return 0;
  for (;;) {
    if (extra_) {
      const char *field, *entry;
      int penalty;
      long long pos;
      const int rc = extra_->get_line(&field, &entry, &penalty, &pos);
      if (rc < 0) {
        failed_ = true;
        close_source();
        return -1;
      }
      if (rc > 0) {
        for (int k = 0; k < num_items_; ++k) {
          if (!items_[k].field_name || std::strcmp(items_[k].field_name, field) != 0) continue;
          *string = entry;
          *id = last_info_ = static_cast<uint32_t>(k + 1) * 256 + static_cast<uint32_t>(penalty);
          *position = pos;
          return 1;
        }
        continue;  // a field this detector does not cover
      }
    } else if (words_) {
      const char* text;
      uint32_t word_id;
      const int rc = words_->get_line(&text, &word_id, position);
      if (rc < 0) return rc;
      if (rc > 0) {
        const DastDetectorItem& it = items_[source_];
        const uint32_t info = word_id + static_cast<uint32_t>(it.offset);
        if (info < static_cast<uint32_t>(it.offset)) {
          failed_ = true;
          return ACE_ERROR("detector info within 32 bits", -1, -1);
        }
        if (it.prefix || it.suffix) {
          line_.assign(it.prefix ? it.prefix : "");
          line_ += text;
          line_ += it.suffix ? it.suffix : "";
          text = line_.c_str();
        }
        *string = text;
        *id = info;
        // The next item starts behind the highest info of this one, in whatever order the word
        // list gives its ids.
        last_info_ = std::max(last_info_, info);
        return 1;
      }
    }
    if (get_next() == 0) {
      ended_ = true;
      return 0;
    }
  }
}

int DetectorReader::rewind() {
  close_source();
  last_info_ = 1;
  failed_ = ended_ = false;
  source_ = extra_path_.empty() ? -1 : -2;
  get_next();
  return 0;
}

int DetectorExtraReader::get_line(const char** field_name, const char** entry, int* penalty,
                                  long long* position) {
  const char* text;
  long long number = 0;
  if (source_->read_line(&text, &number) < 0) return 0;
  line_.assign(text);
  *position = number;
  const size_t first = line_.find('\t');
  const size_t second = first == std::string::npos ? first : line_.find('\t', first + 1);
  if (second == std::string::npos || line_.find('\t', second + 1) != std::string::npos) {
    AceReporter::use_default()->printf(
        "Invalid format for detector extra file. Expected format "
        "'<fieldname><tab><penalty><tab><entry>' but found string '%s'\n",
        line_.c_str());
    return -1;
  }
  // The penalty is the low byte of the info: anything but a whole number 0..255 would move
  // the string into another item's range.
  const std::string digits = line_.substr(first + 1, second - first - 1);
  int value = 0;
  bool whole = !digits.empty() && digits.size() <= 3;
  for (char c : digits) {
    if (c < '0' || c > '9' || !whole) {
      whole = false;  // a long run of digits is refused before it can overflow
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!whole || value > 255) {
    AceReporter::use_default()->printf(
        "Invalid penalty for detector extra file. Expected a number from 0 to 255 but found "
        "string '%s'\n",
        line_.c_str());
    return -1;
  }
  line_[first] = line_[second] = '\0';
  *field_name = line_.c_str();
  *entry = line_.c_str() + second + 1;
  *penalty = value;
  return 1;
}
