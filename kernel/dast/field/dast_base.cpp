#include "kernel/dast/field/dast_base.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_md5.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/frame/dast_names.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

std::string text_of(const char* text) {
  return text ? text : "";
}

// A stored string as text; a null string is empty.
std::string take_string(AceFile* file) {
  AceAttach strings;
  return text_of(file->get_string(&strings));
}

// What the data holds behind the position, in every mode (a stream knows no length of its own).
int64_t bytes_left(AceFile* file) {
  return file->get_size() - file->get_position();
}

const char* or_null(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

uint64_t field_bit(int field) {
  return uint64_t{1} << field;
}

// Mask of the fields 0 .. n - 1.
uint64_t fields_mask(int n) {
  return n >= 64 ? ~uint64_t{0} : field_bit(n) - 1;
}

// One part of a type text: its words and the bits each adds.
struct TypeWord {
  const char* word;
  uint32_t bits;
};

// Index of `part` among `words`; -1 for none.
int find_word(const std::string& part, const TypeWord* words, int n) {
  for (int i = 0; i < n; ++i)
    if (part == words[i].word) return i;
  return -1;
}

}  // namespace

int DastBaseRecall::destroy() {
  const int before = ref_count_.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 1) {
    delete this;
    return before - 1;
  }
  return before - 1;
}

// --- construction ---------------------------------------------------------------------------

DastBase::DastBase() = default;

DastBase::DastBase(int num_fields, const char* const* names, const char* session,
                   const char* filename, const char* access_dir, const char* encoding, int presort,
                   int sort_level, const char* version, int num_levels, int num_hierarchies) {
  if (num_fields < 0 || num_fields > kMaxFields) {
    ACE_ERROR("num_fields <= 64", num_fields, 0);
    num_fields = 0;
  }
  for (int i = 0; i < num_fields; ++i) {
    auto field = std::make_unique<DastBaseField>();
    // A refused name is reported and leaves the field unnamed, as a bad count leaves none.
    if (names && names[i]) (void)field->set_name(names[i]);
    fields_.push_back(std::move(field));
  }
  own_fields_ = num_fields;
  desc_.field_levels.assign(static_cast<size_t>(num_fields), -1);
  desc_.field_ranks.assign(static_cast<size_t>(num_fields), 0);
  set_session(session);
  desc_.filename = text_of(filename);
  desc_.access_dir = text_of(access_dir);
  desc_.encoding = text_of(encoding);
  desc_.presort = presort;
  desc_.sort_level = sort_level;
  desc_.version = text_of(version);
  if (num_levels < 0) num_levels = 0;
  if (num_levels > kMaxLevels) {
    (void)ACE_REFUSE(-1, "DastBase: %d abstraction levels beyond the %d a base takes", num_levels,
                     kMaxLevels);
    num_levels = 0;
  }
  desc_.patterns.assign(static_cast<size_t>(num_levels), 0);
  for (int l = 0; l < num_levels; ++l) levels_.push_back(std::make_unique<DastInterval>());
  desc_.num_hierarchies = num_hierarchies > 0 ? num_hierarchies : 0;
}

DastBase::DastBase(const DastBase* other) {
  if (!other) return;
  const Description& d = other->desc_;
  desc_.base_name = d.base_name;
  desc_.filename = d.filename;
  desc_.access_dir = d.access_dir;
  desc_.session = d.session;
  desc_.version = d.version;
  desc_.encoding = d.encoding;
  desc_.presort = d.presort;
  desc_.sort_level = d.sort_level;
  desc_.flags = d.flags;
  desc_.num_records = d.num_records;
  desc_.to_block_id = d.to_block_id;
  mapped_ = other->mapped_;
  config_ = other->config_;
  digest_ = other->digest_;
  // The view fills its own fields and borrows the detectors; it owns neither here.
}

DastBase::~DastBase() {
  instant_.reset();
  clean();
  fields_.clear();
  detectors_.clear();
}

// --- configuration --------------------------------------------------------------------------

int DastBase::gen_storage_type(const char* text, const char** message) {
  static const TypeWord kFeatures[] = {{"BASIC", BASIC}, {"ADVANCED", ADVANCED}};
  static const TypeWord kIntervals[] = {{"CHANGING", 0}, {"OPTIMIZED", INTERVAL | OPTIMIZED}};
  // PARTIAL's bit 0x10 is taken only by advanced fields (below).
  static const TypeWord kIndexing[] = {
      {"FULL", HAS_INDEX | SCANNABLE}, {"PARTIAL", HAS_INDEX | SCANNABLE | PARTIAL}, {"NONE", 0}};
  static const TypeWord kStorage[] = {{"ORIGINAL", ORIGINAL},
                                      {"NUMERIC", NUMERIC},
                                      {"NOT_AT_ALL", NOT_AT_ALL},
                                      {"INDEXED", IN_INDEX_STORAGE}};
  const char* unused;
  if (!message) message = &unused;
  std::vector<std::string> parts(1);
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '|')
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  if (!text || parts.size() != 4) {
    *message = "incomplete storage type, must have 4 values";
    return -1;
  }
  const int feature = find_word(parts[0], kFeatures, 2);
  if (feature < 0) {
    *message = "unknown option for feature set setting!";
    return -1;
  }
  const int interval = find_word(parts[1], kIntervals, 2);
  if (interval < 0) {
    *message = "unknown option for interval setting!";
    return -1;
  }
  const int indexing = find_word(parts[2], kIndexing, 3);
  if (indexing < 0) {
    *message = "unknown option for index setting!";
    return -1;
  }
  const int storage = find_word(parts[3], kStorage, 4);
  if (storage < 0) {
    *message = "unknown option for string storage setting!";
    return -1;
  }
  uint32_t bits = kFeatures[feature].bits | kIntervals[interval].bits;
  uint32_t index_bits = kIndexing[indexing].bits;
  if (kFeatures[feature].bits == BASIC) index_bits &= ~static_cast<uint32_t>(PARTIAL);
  bits |= index_bits;
  // Strings kept in the index need an index that holds every string.
  uint32_t storage_bits = kStorage[storage].bits;
  if (storage_bits == IN_INDEX_STORAGE && !((index_bits & SCANNABLE) && !(index_bits & PARTIAL)))
    storage_bits = ORIGINAL;
  *message = nullptr;
  return static_cast<int>(bits | storage_bits);
}

int DastBase::assign(const char* field, const char* type, unsigned int partial_freq,
                     const char* collation, const char* global_alias_file,
                     const char* anti_alias_file, const char* gen_type, const char* gen_name,
                     const char* gen_options, const char* configure_cmd, const char* generate_cmd,
                     int level, AceReporter* rep, bool index_empty) {
  std::unique_ptr<TeraAliasReader> readers[2];
  const char* files[2] = {global_alias_file, anti_alias_file};
  for (int i = 0; i < 2; ++i) {
    if (!files[i] || !*files[i]) continue;
    try {
      readers[i] = std::make_unique<TeraAliasFileReader>(files[i]);
    } catch (const AceException&) {
      return ACE_ERROR("TeraAliasFileReader(alias file)", -1, -1);
    }
  }
  return assign_reader(field, type, partial_freq, collation, std::move(readers[0]),
                       std::move(readers[1]), gen_type, gen_name, gen_options, configure_cmd,
                       generate_cmd, level, rep, index_empty);
}

int DastBase::assign_reader(const char* field, const char* type, unsigned int partial_freq,
                            const char* collation, std::unique_ptr<TeraAliasReader> global_alias,
                            std::unique_ptr<TeraAliasReader> anti_alias, const char* gen_type,
                            const char* gen_name, const char* gen_options,
                            const char* configure_cmd, const char* generate_cmd, int level,
                            AceReporter* rep, bool index_empty) {
  if (replace_refused("assign")) return -1;
  const int index = field_index_or_refuse(field);
  if (index < 0) return -1;
  const char* message = nullptr;
  const int bits = gen_storage_type(type, &message);
  if (bits < 0) {
    AceReporter::of(rep)->printf(kAssignFailure, index, field, type ? type : "", message);
    return -1;
  }
  DastBaseField* f = fields_[static_cast<size_t>(index)].get();
  f->set_type(static_cast<uint32_t>(bits) | (index_empty ? uint32_t{EMPTY_INDEXED} : 0u));
  if (bits & PARTIAL) f->set_partial_freq(partial_freq);
  if (collation) f->set_collation(collation);
  f->set_global_alias(std::move(global_alias));
  f->set_anti_alias(std::move(anti_alias));
  if (gen_type || gen_name)
    f->set_alias_gen(gen_type, gen_name, gen_options, configure_cmd, generate_cmd);
  if (level >= 0 && level < get_num_abstractions())
    desc_.field_levels[static_cast<size_t>(index)] = level;
  return 0;
}

int DastBase::assign_detector(const char* name, int type, const char* extra_file, int count,
                              const char* const* field_names, uint64_t eval_fields,
                              const char* const* prefixes, const char* const* suffixes,
                              bool no_field_data, const int* initials) {
  if (get_num_detectors() >= kMaxDetectors)
    return ACE_ERROR("number of detectors < 64", get_num_detectors(), -1);
  // The name becomes the detector's access file and build scratch file.
  if (dast_check_name(name, -1, "detector", AceReporter::use_default()) < 0)
    return ACE_ERROR("dast_check_name(detector name)", -1, -1);
  if (get_detector_index(name) >= 0) return ACE_ERROR("detector name not taken", -1, -1);
  if (type < kIndexDetector || type > kGeoDetector) return ACE_ERROR("detector type", type, -1);
  if (count < 1 || count > DastDetector::kMaxItems || !field_names)
    return ACE_ERROR("detector field count in 1..64", count, -1);
  std::vector<int> indexes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    indexes[static_cast<size_t>(i)] = get_field_index(field_names[i]);
    // An INDEX detector reads the field's word list: the field must exist.
    if (type == kIndexDetector && indexes[static_cast<size_t>(i)] < 0)
      return ACE_ERROR("detector field known", i, -1);
  }
  auto det = std::make_unique<DastDetector>(name, count, eval_fields, extra_file, no_field_data);
  if (type == kIndexDetector) {
    AceAttach arena;
    for (int i = 0; i < count; ++i) {
      const int f = indexes[static_cast<size_t>(i)];
      DastBaseField* field = fields_[static_cast<size_t>(f)].get();
      field->set_type(field->get_type() | HAS_INDEX);
      const char* file = get_field_tera_name(f, &arena);
      if (det->assign_field(i, f, field_names[i], file && *file ? file : nullptr,
                            prefixes ? prefixes[i] : nullptr, suffixes ? suffixes[i] : nullptr,
                            initials && initials[i]) < 0)
        return ACE_ERROR("det->assign_field", i, -1);
    }
    index_detectors_ |= field_bit(get_num_detectors());
  } else if (det->assign_pattern(field_names, indexes.data(), count) < 0) {
    return ACE_ERROR("det->assign_pattern", count, -1);
  }
  detector_mask_ |= det->fields();
  detectors_.push_back(std::move(det));
  ++own_detectors_;
  return 0;
}

int DastBase::set_index_fields(const int* primary, int num_primary, const int* secondary,
                               int num_secondary) {
  if (num_primary < 0 || num_primary > kMaxIdFields || num_secondary < 0 ||
      num_secondary > kMaxIdFields)
    return ACE_ERROR("id field counts <= 64", -1, -1);
  if (num_secondary > 0 && num_primary == 0)
    return ACE_ERROR("secondary id fields with primary ones", -1, -1);
  if ((num_primary && !primary) || (num_secondary && !secondary))
    return ACE_ERROR("id field lists", -1, -1);
  for (int i = 0; i < num_primary; ++i)
    if (!valid_field(primary[i])) return ACE_ERROR("primary id field", primary[i], -1);
  for (int i = 0; i < num_secondary; ++i)
    if (!valid_field(secondary[i])) return ACE_ERROR("secondary id field", secondary[i], -1);
  desc_.primary.assign(primary, primary + num_primary);
  desc_.secondary.assign(secondary, secondary + num_secondary);
  return 0;
}

int DastBase::add_abstract(int level, int count, const char* const* names) {
  if (replace_refused("add_abstract")) return -1;
  if (level < 0 || level >= get_num_abstractions() || count <= 0 || !names) return 0;
  std::vector<int> named;
  for (int i = 0; i < count; ++i) {
    if (!names[i] || !*names[i]) continue;
    const int f = get_field_index(names[i]);
    if (f < 0) {
      AceReporter::use_default()->ev_wprintf("Unknown Field '%s' in abstractions configuration",
                                             names[i]);
      return ACE_ERROR("abstraction field known", -1, -1);
    }
    named.push_back(f);
  }
  if (named.empty()) return 0;
  uint64_t pattern = 0;
  for (int f : named) {
    int& rank = desc_.field_ranks[static_cast<size_t>(f)];
    rank = std::max(rank, desc_.num_hierarchies - level);
    pattern |= field_bit(f);
  }
  desc_.patterns[static_cast<size_t>(level)] = pattern;
  return 0;
}

void DastBase::set_session(const char* session) {
  desc_.session = text_of(session);
}
void DastBase::set_base_name(const char* name) {
  desc_.base_name = text_of(name);
}
void DastBase::set_filename(const char* filename) {
  desc_.filename = text_of(filename);
}

int DastBase::set_implicit_delete(bool on) {
  desc_.flags = on ? desc_.flags | kImplicitDelete : desc_.flags & ~kImplicitDelete;
  return 0;
}

int DastBase::set_latelink_field(int field, bool on) {
  if (!valid_field(field)) return -1;
  DastBaseField* f = fields_[static_cast<size_t>(field)].get();
  f->set_type(on ? f->get_type() | LATE_LINK : f->get_type() & ~static_cast<uint32_t>(LATE_LINK));
  return field;
}

int DastBase::get_latelink_field(int field) const {
  if (!valid_field(field)) return -1;
  return (fields_[static_cast<size_t>(field)]->get_type() & LATE_LINK) ? 1 : 0;
}

// --- build side -----------------------------------------------------------------------------

DastInterval* DastBase::get_level(int level) const {
  if (level < 0 || level >= get_num_abstractions()) return nullptr;
  return levels_[static_cast<size_t>(level)].get();
}

int DastBase::set_shared_interval(uint64_t mask, DastInfoMap* map) {
  if (!map || !mask || (mask & ~fields_mask(get_num_fields())))
    return ACE_ERROR("shared interval fields", -1, -1);
  for (int f = 0; f < get_num_fields(); ++f)
    if ((mask & field_bit(f)) && fields_[static_cast<size_t>(f)]->info_map())
      return ACE_ERROR("shared interval field without info map", f, -1);
  // Marked foreign in the field, so that only the base's block keeps the map.
  for (int f = 0; f < get_num_fields(); ++f)
    if ((mask & field_bit(f)) && fields_[static_cast<size_t>(f)]->expand_intervals(map) < 0)
      return ACE_ERROR("field->expand_intervals(map)", f, -1);
  map->retain();
  release_shared_map();
  shared_map_ = map;
  desc_.shared_mask = mask;
  return 0;
}

DastBaseField* DastBase::get_base_field(int field) const {
  return valid_field(field) ? fields_[static_cast<size_t>(field)].get() : nullptr;
}

// --- methods and detectors ------------------------------------------------------------------

int DastBase::configure_field(const char* field, DastBaseMethod* method) {
  const int index = get_field_index(field);
  if (index < 0) return -1;
  return access(index, method);
}

int DastBase::access(int field, DastBaseMethod* method) {
  if (replace_refused("configure_field")) return -1;
  if (!valid_field(field)) return -1;
  if (fields_[static_cast<size_t>(field)]->reconfigure(method) < 0)
    return ACE_ERROR("field->reconfigure(method)", field, -1);
  return field;
}

int DastBase::configure_detector(int index, DastDetectorInterface* impl) {
  if (replace_refused("configure_detector")) return -1;
  DastDetector* det = get_detector(index);
  if (!det || !impl) return -1;
  // An INDEX detector's implementation is a method over its fields' strings.
  auto* method = dynamic_cast<DastBaseMethod*>(impl);
  if ((index_detectors_ & field_bit(index)) && method)
    det->configure_method(method);
  else
    det->configure(impl);
  return 0;
}

int DastBase::reconfigure_field(int field, const DastBaseMethod* method) {
  DastBaseMethod* own = get_method(field);
  if (!own) return -1;
  return own->reconfigure(method);
}

int DastBase::reconfigure_detector(int index, const DastDetector* detector) {
  DastDetector* det = get_detector(index);
  if (!det) return -1;
  return det->reconfigure(detector);
}

int DastBase::reconfigure(const DastBase* other) {
  int result = 0;
  for (int f = 0; f < get_num_fields(); ++f) {
    DastBaseMethod* own = get_method(f);
    const DastBaseMethod* theirs = other ? other->get_method(f) : nullptr;
    result |= own ? own->reconfigure(theirs) : -1;
  }
  for (int j = 0; j < get_num_detectors(); ++j) {
    DastDetector* det = detectors_[static_cast<size_t>(j)].get();
    const DastDetector* theirs = other ? other->get_detector(j) : nullptr;
    result |= det ? det->reconfigure(theirs) : -1;
  }
  return result;
}

DastBaseMethod* DastBase::get_method(int field) const {
  return valid_field(field) ? fields_[static_cast<size_t>(field)]->method() : nullptr;
}

DastDetector* DastBase::get_detector(int index) const {
  if (index < 0 || index >= get_num_detectors()) return nullptr;
  return detectors_[static_cast<size_t>(index)].get();
}

int DastBase::get_detector_index(const char* name) const {
  if (!name) return -1;
  for (int j = 0; j < get_num_detectors(); ++j) {
    const char* own = detectors_[static_cast<size_t>(j)]->name();
    if (own && std::strcmp(own, name) == 0) return j;
  }
  return -1;
}

const char* DastBase::get_field_name(int field) const {
  return valid_field(field) ? fields_[static_cast<size_t>(field)]->get_name() : nullptr;
}

const char* DastBase::get_field_string(int field, uint32_t base_id, AceAttach* arena) const {
  if (!valid_field(field) || !arena) return nullptr;
  return fields_[static_cast<size_t>(field)]->get_string_by_baseid(base_id, arena);
}

const char* DastBase::get_field_tera_name(int field, AceAttach* arena) const {
  if (!valid_field(field) || !arena) return nullptr;
  const DastBaseField* f = fields_[static_cast<size_t>(field)].get();
  if (!(f->get_type() & HAS_INDEX) || desc_.access_dir.empty()) return arena->attach("");
  return f->get_tera_name(desc_.access_dir.c_str(), arena);
}

const char* DastBase::get_detector_bin_name(int index, AceAttach* arena) const {
  const DastDetector* det = get_detector(index);
  if (!det || !arena || !dast_is_safe_name(det->name())) return nullptr;
  // Without an access directory the file stands in the working directory, never at the root.
  std::string path = std::string(det->name()) + ".det.bin";
  if (!desc_.access_dir.empty()) path = desc_.access_dir + "/" + path;
  return arena->attach(path.c_str(), static_cast<int64_t>(path.size()));
}

uint64_t DastBase::get_detector_mask(int index) const {
  const DastDetector* det = get_detector(index);
  return det ? det->fields() : 0;
}

int DastBase::compare_collation(int field, const char* a, const char* b) const {
  if (!valid_field(field)) return 0;
  return fields_[static_cast<size_t>(field)]->compare_collation(a ? a : "", b ? b : "", 0);
}

void DastBase::print(AceReporter* rep) const {
  rep = AceReporter::of(rep);
  rep->printf("FILENAMES\t%s\n", desc_.filename.c_str());
  rep->printf("RECORDS\t%d\n", static_cast<int>(desc_.num_records));
  for (const auto& field : fields_) field->print(rep);
}

const char* DastBase::config_string(AceAttach* arena) const {
  std::string text = "9-" + std::to_string(get_num_fields()) + "-";
  for (const auto& field : fields_)
    text += std::string(field->get_name()) + "-" + std::to_string(field->get_type()) + "-";
  if (!desc_.session.empty()) text += desc_.session + "-";
  if (!desc_.encoding.empty()) text += desc_.encoding + "-";
  text += std::to_string(desc_.presort) + "-" + std::to_string(desc_.sort_level) + "-";
  return arena ? arena->attach(text.c_str(), static_cast<int64_t>(text.size())) : nullptr;
}

void DastBase::compute_config() {
  AceAttach arena;
  config_ = config_string(&arena);
  digest_ = text_of(MD5_from_string(config_.c_str(), &arena));
}

const char* DastBase::get_session() const {
  return or_null(desc_.session);
}

int DastBase::get_field_level(int field) const {
  return valid_field(field) ? desc_.field_levels[static_cast<size_t>(field)] : -1;
}

int DastBase::get_field_rank(int field) const {
  return valid_field(field) ? desc_.field_ranks[static_cast<size_t>(field)] : 0;
}

// --- DastBaseRecall -------------------------------------------------------------------------

uint64_t DastBase::get_all_abstraction() const {
  uint64_t mask = 0;
  for (int f = 0; f < get_num_fields(); ++f)
    if (fields_[static_cast<size_t>(f)]->get_type() & INTERVAL) mask |= field_bit(f);
  return mask;
}

int DastBase::get_record_ranges(int n, unsigned int* out) const {
  if (n < 1 || !out) return ACE_ERROR("record ranges n >= 1", n, -1);
  // The records the active snapshot shows: an evaluation over the built ones only would miss
  // the instant records.
  const uint64_t records = get_num_records();
  out[0] = 0;
  for (int i = 1; i < n; ++i)
    out[i] =
        static_cast<unsigned int>(static_cast<uint64_t>(i) * records / static_cast<uint64_t>(n));
  out[n] = static_cast<unsigned int>(records);
  return n;
}

int DastBase::get_field_index(const char* name) const {
  if (!name) return -1;
  for (int f = 0; f < get_num_fields(); ++f)
    if (std::strcmp(fields_[static_cast<size_t>(f)]->get_name(), name) == 0) return f;
  return -1;
}

int DastBase::field_index_or_refuse(const char* name) const {
  const int index = get_field_index(name);
  if (index >= 0) return index;
  std::string names;
  for (int f = 0; f < get_num_fields(); ++f)
    names += std::string(f ? ", " : "") + fields_[static_cast<size_t>(f)]->get_name();
  return ACE_REFUSE(-1, "Unknown field '%.64s': the base's fields are %.300s (exact case)",
                    name ? name : "(null)", names.empty() ? "none" : names.c_str());
}

int DastBase::get_field_num_unique(int field) const {
  if (!valid_field(field)) return -1;
  return static_cast<int>(fields_[static_cast<size_t>(field)]->get_all_base_ids());
}

int DastBase::get_field_type(int field) const {
  if (field < 0) return 32;
  if (field >= get_num_fields()) return -1;
  return static_cast<int>(fields_[static_cast<size_t>(field)]->get_type());
}

uint64_t DastBase::get_abstraction(int level) const {
  if (level < 0 || level >= get_num_abstractions()) return 0;
  return desc_.patterns[static_cast<size_t>(level)];
}

DastBaseFieldRecall* DastBase::get_field(int field) const {
  return get_base_field(field);
}

DastInfoMap* DastBase::get_info_map(int field) const {
  return valid_field(field) ? fields_[static_cast<size_t>(field)]->info_map() : nullptr;
}

// --- lifecycle ------------------------------------------------------------------------------

void DastBase::release_shared_map() {
  if (shared_map_) shared_map_->release();
  shared_map_ = nullptr;
}

void DastBase::clean() {
  for (auto& field : fields_) field->clean();
  for (auto& det : detectors_) det->clean();
  desc_.num_records = 1;
  for (auto& copy : abstract_copies_) copy.second->destroy();
  abstract_copies_.clear();
  levels_.clear();
  desc_.filename.clear();
  desc_.access_dir.clear();
  desc_.patterns.clear();
  release_shared_map();
  desc_.shared_mask = 0;
  detector_mask_ = 0;
}

void DastBase::drop_read_parts() {
  fields_.resize(static_cast<size_t>(own_fields_));
  detectors_.resize(static_cast<size_t>(own_detectors_));
}

void DastBase::restore_configuration() {
  clean();
  drop_read_parts();
  desc_ = configured_;
  mapped_ = 0;
  config_.clear();
  digest_.clear();
  // A field reads nothing from bytes that are no block and is then as after construction,
  // with a configured method kept; the configuration's settings go back on top.
  static const char kNothing[8] = {};
  for (int f = 0; f < own_fields_; ++f) {
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    AceFile nothing;
    (void)nothing.init_read(kNothing, sizeof kNothing);  // never null
    (void)field->read(&nothing);                         // refuses the bytes, which is the reset
    if (static_cast<size_t>(f) >= field_settings_.size()) continue;
    const FieldSetting& s = field_settings_[static_cast<size_t>(f)];
    if (!s.name.empty()) (void)field->set_name(s.name.c_str());  // accepted when configured
    field->set_type(s.type);
    field->set_partial_freq(s.partial_freq);
    field->set_type(s.type);
    if (!s.collation.empty()) field->set_collation(s.collation.c_str());
  }
  for (size_t l = 0; l < desc_.patterns.size(); ++l)
    levels_.push_back(std::make_unique<DastInterval>());
  for (const auto& det : detectors_) detector_mask_ |= det->fields();
}

// --- the block "BASE6" ----------------------------------------------------------------------

int DastBase::save_levels(AceFile* file) const {
  const int n_levels = get_num_abstractions();
  file->put_int(n_levels);
  if (n_levels <= 0) return 0;
  file->put_int(desc_.num_hierarchies);
  file->mem_open("Abstractions");
  int rc = 0;
  for (int l = 0; l < n_levels && rc == 0; ++l) {
    std::string label;
    for (int f = 0; f < get_num_fields(); ++f) {
      if (!(desc_.patterns[static_cast<size_t>(l)] & field_bit(f))) continue;
      if (!label.empty()) label += "&";
      label += fields_[static_cast<size_t>(f)]->get_name();
    }
    file->mem_point(label.c_str(), 1);
    if (levels_[static_cast<size_t>(l)]->save(file) < 0) rc = ACE_ERROR("level->save(file)", l, -1);
  }
  file->mem_close();
  if (rc < 0) return rc;
  if (file->write(static_cast<int64_t>(n_levels) * 8, desc_.patterns.data(), 8) < 0)
    return ACE_ERROR("write(patterns)", -1, -1);
  return 0;
}

int DastBase::save(AceFile* file) const {
  TimerScope section("SAVE_BASE");
  const int n = get_num_fields();
  file->mem_open("DastBase");
  file->mem_info("Encoding: '%s'", desc_.encoding.c_str());
  file->mem_info("Number of records: %d", static_cast<int>(desc_.num_records));
  struct Close {
    AceFile* file;
    ~Close() { file->mem_close(); }
  } close{file};
  if (file->put_magic("BASE6") < 0) return ACE_ERROR("put_magic(\"BASE6\")", -1, -1);
  file->put_string(or_null(desc_.base_name));
  file->put_string(or_null(desc_.filename));
  file->put_string(or_null(desc_.access_dir));
  file->put_int(desc_.flags);
  file->put_int(n);
  file->put_mask(detector_mask_);
  for (const auto& field : fields_) {
    file->put_int(static_cast<int>(field->get_type()));
    file->mem_open(field->get_name(), 1);
    const int rc = field->save(file);
    file->mem_close();
    if (rc < 0) return ACE_ERROR("field->save(file)", rc, -1);
  }
  file->put_int(get_num_detectors());
  for (const auto& det : detectors_) {
    file->mem_open(det->name() ? det->name() : "", 1);
    const int rc = det->save(file);
    file->mem_close();
    if (rc < 0) return ACE_ERROR("detector->save(file)", rc, -1);
  }
  file->put_int(desc_.num_records);
  file->mem_point("Config");
  file->put_string(or_null(desc_.session));
  file->put_string(or_null(desc_.encoding));
  file->put_int(desc_.presort);
  file->put_int(desc_.sort_level);
  if (int rc = save_levels(file); rc < 0) return rc;
  if (n > 0) {
    file->write(static_cast<int64_t>(n) * 4, desc_.field_levels.data(), 8);
    file->write(static_cast<int64_t>(n) * 4, desc_.field_ranks.data(), 8);
  }
  file->put_mask(desc_.shared_mask);
  if (desc_.shared_mask) {
    file->mem_point("Shared interval map of master sub table");
    if (!shared_map_ || shared_map_->save_map(file) < 0)
      return ACE_ERROR("shared_map->save_map(file)", -1, -1);
  }
  for (const std::vector<int>* ids : {&desc_.primary, &desc_.secondary}) {
    file->put_int(static_cast<int>(ids->size()));
    for (int id : *ids) file->put_int(id);
  }
  file->put_string(or_null(desc_.version));
  file->put_huge(desc_.to_block_id);
  return 0;
}

bool DastBase::replace_refused(const char* call) const {
  const int others = ref_count() - 1;
  if (others <= 0) return false;
  ACE_REFUSE(-1,
             "%s: the base is shared by %d session(s) or other holder(s), whose state points "
             "into it; delete them first, or load into a new base",
             call, others);
  return true;
}

int DastBase::read(AceFile* file) {
  TimerScope section("READ_BASE");
  if (replace_refused("read")) return -1;
  if (!read_made_) {
    // What the constructor and the configuration set, for a failed read to put back.
    configured_ = desc_;
    field_settings_.clear();
    for (int f = 0; f < own_fields_; ++f) {
      const DastBaseField* field = fields_[static_cast<size_t>(f)].get();
      field_settings_.push_back(
          {field->get_name(), field->get_type(), field->partial_freq(), field->collation()});
    }
  }
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("BASE6 block within the file", -1, -1);
  }
  if (rc < 0) {
    restore_configuration();
    return -1;
  }
  read_made_ = true;
  compute_config();
  return 0;
}

int DastBase::read_id_fields(AceFile* file, std::vector<int>* ids, int num_fields) {
  const int count = file->get_int();
  if (count < 0 || count > kMaxIdFields) return ACE_ERROR("stored id field count <= 64", count, -1);
  ids->resize(static_cast<size_t>(count));
  for (int& id : *ids) {
    id = file->get_int();
    if (id < 0 || id >= num_fields) return ACE_ERROR("stored id field names a field", id, -1);
  }
  return 0;
}

int DastBase::read_levels(AceFile* file, int num_fields) {
  const int n_levels = file->get_int();
  // Each level takes at least its interval block's 8 bytes and its 8-byte pattern.
  if (n_levels < 0 || static_cast<int64_t>(n_levels) * 16 > bytes_left(file))
    return ACE_ERROR("stored level count fits the file", n_levels, -1);
  desc_.num_hierarchies = 0;
  desc_.patterns.assign(static_cast<size_t>(n_levels), 0);
  if (n_levels > 0) {
    desc_.num_hierarchies = file->get_int();
    if (desc_.num_hierarchies < 0)
      return ACE_ERROR("stored hierarchies >= 0", desc_.num_hierarchies, -1);
    for (int l = 0; l < n_levels; ++l) {
      auto level = std::make_unique<DastInterval>();
      if (level->read(file) < 0) return ACE_ERROR("level->read(file)", l, -1);
      levels_.push_back(std::move(level));
    }
    if (file->copy(static_cast<int64_t>(n_levels) * 8, desc_.patterns.data(), 8) < 0)
      return ACE_ERROR("patterns within the file", -1, -1);
    for (uint64_t pattern : desc_.patterns)
      if (pattern & ~fields_mask(num_fields)) return ACE_ERROR("pattern names fields", -1, -1);
  }
  desc_.field_levels.assign(static_cast<size_t>(num_fields), -1);
  desc_.field_ranks.assign(static_cast<size_t>(num_fields), 0);
  if (num_fields > 0) {
    if (file->copy(static_cast<int64_t>(num_fields) * 4, desc_.field_levels.data(), 8) < 0 ||
        file->copy(static_cast<int64_t>(num_fields) * 4, desc_.field_ranks.data(), 8) < 0)
      return ACE_ERROR("field levels within the file", -1, -1);
    for (int f = 0; f < num_fields; ++f) {
      const int level = desc_.field_levels[static_cast<size_t>(f)];
      const int rank = desc_.field_ranks[static_cast<size_t>(f)];
      if (level < -1 || level >= n_levels) return ACE_ERROR("stored field level", level, -1);
      if (rank < 0 || rank > desc_.num_hierarchies) return ACE_ERROR("stored field rank", rank, -1);
    }
  }
  return 0;
}

int DastBase::read_block(AceFile* file) {
  if (file->get_magic("BASE6") < 0) return ACE_ERROR("file->get_magic(\"BASE6\")", -1, -1);
  clean();
  drop_read_parts();
  mapped_ = file->is_mapped() ? 1 : 0;
  desc_.base_name = take_string(file);
  desc_.filename = take_string(file);
  desc_.access_dir = take_string(file);
  desc_.flags = file->get_int();
  const int n = file->get_int();
  if (n < 0 || n > kMaxFields) return ACE_ERROR("stored field count <= 64", n, -1);
  if (own_fields_ > 0 && n != own_fields_)
    return ACE_ERROR("stored field count == constructed count", n, -1);
  const uint64_t stored_mask = file->get_mask();
  for (int f = 0; f < n; ++f) {
    if (f >= own_fields_) fields_.push_back(std::make_unique<DastBaseField>());
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    const uint32_t type = file->get_large();
    const uint32_t existing = field->get_type();
    if (existing && ((existing ^ type) & 0xFFFFu))
      return ACE_ERROR("stored field type agrees in its low 16 bits", f, -1);
    if (int rc = field->read(file); rc < 0) return ACE_ERROR("field->read(file)", rc, rc);
  }
  const int d = file->get_int();
  if (d < 0 || d > kMaxDetectors) return ACE_ERROR("stored detector count <= 64", d, -1);
  if (own_detectors_ > 0 && d != own_detectors_)
    return ACE_ERROR("stored detector count == assigned count", d, -1);
  for (int j = 0; j < d; ++j) {
    if (j >= own_detectors_) detectors_.push_back(std::make_unique<DastDetector>());
    DastDetector* det = detectors_[static_cast<size_t>(j)].get();
    if (int rc = det->read(file); rc < 0) return ACE_ERROR("detector->read(file)", rc, rc);
    if (get_detector_index(det->name()) != j) return ACE_ERROR("detector names unique", j, -1);
    detector_mask_ |= det->fields();
  }
  if (stored_mask != detector_mask_ || (detector_mask_ & ~fields_mask(n)))
    return ACE_ERROR("stored detector mask of the detectors' fields", -1, -1);
  desc_.num_records = file->get_large();
  if (desc_.num_records < 1) return ACE_ERROR("stored record count counts id 0", -1, -1);
  desc_.session = take_string(file);
  desc_.encoding = take_string(file);
  desc_.presort = file->get_int();
  desc_.sort_level = file->get_int();
  if (int rc = read_levels(file, n); rc < 0) return rc;
  desc_.shared_mask = file->get_mask();
  if (desc_.shared_mask & ~fields_mask(n)) return ACE_ERROR("shared mask names fields", -1, -1);
  if (desc_.shared_mask) {
    shared_map_ = DastInfoMap::read_map(file);
    if (!shared_map_) return ACE_ERROR("DastInfoMap::read_map(file)", -1, -1);
    for (int f = 0; f < n; ++f)
      if ((desc_.shared_mask & field_bit(f)) &&
          fields_[static_cast<size_t>(f)]->add_foreign_interval(shared_map_) < 0)
        return ACE_ERROR("field->add_foreign_interval(shared map)", f, -1);
  }
  if (read_id_fields(file, &desc_.primary, n) < 0 || read_id_fields(file, &desc_.secondary, n) < 0)
    return -1;
  if (!desc_.secondary.empty() && desc_.primary.empty())
    return ACE_ERROR("stored secondary id fields with primary ones", -1, -1);
  desc_.version = take_string(file);  // a null version reads as ""
  desc_.to_block_id = file->get_huge();
  if (bytes_left(file) != 0 || !file->is_fully_read())
    return ACE_ERROR("file->is_fully_read()", -1, -1);
  return 0;
}
