/*
 * Holds one field of a database: its name, type and counts, the maps between base ids, entries and
 * records, and the access method that finds strings. save writes these as a block whose presence
 * mask tells read_sections which sections follow, and check_counts then verifies that the maps fit
 * the counts. The access method can also live in a file of its own through dump_method and
 * load_method. Queries run from text to base id, then to entries and finally to records, where an
 * info map may translate entries further. Copies of a field share most of this data by reference
 * count.
 */
#include "kernel/dast/field/dast_field.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/frame/dast_names.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Opens each field block; read_sections refuses a block that starts otherwise.
constexpr const char* kMagic = "BFLD1";

// The block of an id map read into a new map; null after an error line.
std::shared_ptr<AceIdMap> read_id_map(AceFile* file, const char* what) {
  auto map = std::make_shared<AceIdMap>();
  // ACE_ERROR reports and then yields its third argument, so its result can be returned directly,
  // here as a null map.
  if (map->read_checked(file) < 0) return ACE_ERROR(what, -1, nullptr);
  return map;
}

// The largest id an id map holds plus one (0 for an empty map).
uint32_t id_bound(const AceIdMap& map) {
  // Ids 0, 4 and 7 give 8. The test keeps an empty map from seeming to contain id 0.
  return map.totalValues > 0 ? map.maxValue + 1 : 0;
}

}  // namespace

DastBaseField::DastBaseField() = default;

// Shares the maps, the storage, the method and the access file with the other field, so what one
// does to the method's contents shows in both. The alias generator configuration is copied for
// real, and the instant members are not taken over.
DastBaseField::DastBaseField(const DastBaseField* other)
    : name_(other->name_),
      partial_freq_(other->partial_freq_),
      type_(other->type_),
      collation_(other->collation_),
      num_entry_ids_(other->num_entry_ids_),
      num_base_ids_(other->num_base_ids_),
      num_all_base_ids_(other->num_all_base_ids_),
      global_alias_(other->global_alias_),
      anti_alias_(other->anti_alias_),
      alias_gen_(other->alias_gen_ ? other->alias_gen_->copy() : nullptr),
      alias_mask_(other->alias_mask_),
      alias_array_(other->alias_array_),
      base_to_entry_(other->base_to_entry_),
      entry_to_base_(other->entry_to_base_),
      alias_map_(other->alias_map_),
      reverse_alias_(other->reverse_alias_),
      artificial_(other->artificial_),
      storage_(other->storage_),
      info_map_(other->info_map_),
      method_(other->method_),
      access_file_(other->access_file_),
      method_configured_(other->method_configured_),
      mapped_(other->mapped_) {
  // info_map_ is a plain pointer counted by hand, and both destructors release it, so the copy
  // needs a reference of its own.
  if (info_map_) info_map_->retain();
}

DastBaseField::~DastBaseField() {
  release_info_map();
}

// Leaves null behind, so a second call, such as clean followed by the destructor, does not release
// twice.
void DastBaseField::release_info_map() {
  if (info_map_) info_map_->release();
  info_map_ = nullptr;
}

int DastBaseField::set_name(const char* name) {
  // A name can be set once; reset has to clear it before another is accepted.
  if (!name_.empty()) return ACE_ERROR("field without a name", -1, -1);
  if (dast_check_name(name, -1, "field", AceReporter::use_default()) < 0)
    return ACE_ERROR("dast_check_name(name)", -1, -1);
  name_ = name;
  return 0;
}

void DastBaseField::set_collation(const char* name) {
  collation_.clear();
  // The collation is dropped without an error for a field that is not ADVANCED, so the type must
  // be in place first.
  if (name && (type_ & ADVANCED)) collation_ = name;
}

void DastBaseField::set_global_alias(std::unique_ptr<TeraAliasReader> reader) {
  global_alias_ = std::move(reader);
}

void DastBaseField::set_anti_alias(std::unique_ptr<TeraAliasReader> reader) {
  anti_alias_ = std::move(reader);
}

void DastBaseField::set_alias_gen(const char* type, const char* name, const char* options,
                                  const char* configure_cmd, const char* generate_cmd) {
  // assign returns a configuration by value, which is moved into a new object that replaces an
  // earlier one.
  alias_gen_ = std::make_unique<AliasGenConfig>(
      AliasGenConfig::assign(type, name, options, configure_cmd, generate_cmd));
}

std::unique_ptr<DastAliasGenerator> DastBaseField::make_alias_generator(AceReporter* rep) const {
  if (!alias_gen_) return nullptr;
  return DastAliasGenerator::factory(alias_gen_.get(), rep, name_.c_str());
}

// Keeps the threshold and the PARTIAL bit in step: either both are set or both are cleared. A
// value of 5 on a field without the bit ends as 0.
void DastBaseField::set_partial_freq(unsigned int value) {
  if (value > 0 && (type_ & PARTIAL)) {
    partial_freq_ = value;
    return;
  }
  partial_freq_ = 0;
  type_ &= ~static_cast<uint32_t>(PARTIAL);
}

// Ownership depends on the state: a first method is taken over and later deleted by the field,
// while with a method present the argument is read for its settings and stays with the caller.
int DastBaseField::reconfigure(DastBaseMethod* method) {
  if (!method) return -2;
  if (!method_) {
    method_.reset(method);
    // Marks the method as supplied from outside, which makes read keep it.
    method_configured_ = true;
    return 0;
  }
  // Settings can pass only between methods of the same kind, which the magic number identifies.
  if (method_->magic() != method->magic())
    return ACE_ERROR("method_->magic() == method->magic()", -1, -1);
  return method_->reconfigure(static_cast<const DastBaseMethod*>(method));
}

// Returns 1 if a method was dropped and 0 if there was none. Copies of the field that share it
// keep it alive.
int DastBaseField::delete_method() {
  if (!method_) return 0;
  method_.reset();
  method_configured_ = false;
  return 1;
}

void DastBaseField::print(AceReporter* rep) const {
  rep = AceReporter::of(rep);
  rep->printf("FIELD\t%s\n", name_.c_str());
  rep->print((type_ & ADVANCED) ? "TYPE\tRepeating values\n" : "TYPE\t(Almost) unique values\n");
  rep->print(alias_mask_ || alias_array_ ? "ALIASES\tYes\n" : "ALIASES\tNo\n");
}

// Returns 1 when the map is adopted as the first one and 0 when it is chained behind an existing
// map.
int DastBaseField::expand_intervals(DastInfoMap* map) {
  if (info_map_) {
    DastInfoMap* chained = DastInfoMap::make_chained_map(info_map_, map, false);
    if (!chained) return ACE_ERROR("DastInfoMap::make_chained_map(info_map_, map)", -1, -1);
    // The old map goes after the chain has been built from it; if chaining fails, the field keeps
    // the old map unchanged.
    info_map_->release();
    info_map_ = chained;
    return 0;
  }
  if (!map) return ACE_ERROR("map", -1, -1);
  map->retain();
  info_map_ = map;
  // This bit makes presence_mask leave the map out, so save does not write it into this field's
  // block.
  type_ |= FOREIGN_INFO_MAP;
  return 1;
}

int DastBaseField::add_foreign_interval(DastInfoMap* map) {
  // Accepts a map just for a field that has none; unlike expand_intervals it never chains.
  if (info_map_ || !map) return ACE_ERROR("field without info map", -1, -1);
  map->retain();
  info_map_ = map;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Access files

const char* DastBaseField::get_tera_name(const char* dir, AceAttach* arena) const {
  if (!dir) return nullptr;
  std::string path = std::string(dir) + "/" + name_ + ".tera";
  // The path is a local string, so the result is the arena's copy and lasts as long as the arena.
  return arena->attach(path.c_str(), static_cast<int64_t>(path.size()));
}

int DastBaseField::make_method(const char* dir, int flags, AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (!method_) {
    rep->printf("ERROR: No method present to be made for %s\n", name_.c_str());
    return -1;
  }
  // No fixed bound on the path: a long directory is as good as a short one.
  std::string path = std::string(dir ? dir : "") + '/' + name_ + ".tera";
  int rc = method_->make(path.c_str(), flags, rep);
  // Being unable to keep strings matters just when the caller asked for them to be stored in the
  // index; otherwise the code is returned like any other.
  if ((flags & IN_INDEX_STORAGE) && rc == DastBaseMethod::kCannotKeepStrings) {
    rep->printf("Cannot make '%s'. So IN_FIELD flag cannot be used", name_.c_str());
    throw AceException("method_->make(path, flags)", "Secondary method can not store strings");
  }
  return rc;
}

// Writes the stamp and the method to a file of their own. With a reporter the method is saved
// twice, first into a counting file, so that the progress scale is known before the real write.
int DastBaseField::dump_method(const char* path, AceReporter* rep) const {
  if (!method_) return ACE_ERROR("method_", -1, -1);
  if (rep) {
    AceFile counting;
    if (counting.scan(nullptr) < 0) return ACE_ERROR("counting.scan(0)", -1, -1);
    int rc;
    try {
      // The stamp is counted as well, so that the scale equals the number of bytes written later.
      counting.put_int(kAccessStamp);
      rc = method_->save(&counting);
    } catch (const AceException&) {
      rc = -1;
    }
    if (rc < 0) return ACE_ERROR("method_->save(&counting)", rc, -1);
    rep->pscale(counting.get_position(), "Write access file");
  }
  AceFile file;
  if (file.build(path, rep) < 0) return ACE_ERROR("file.build(path)", -1, -1);
  int rc;
  try {
    file.put_int(kAccessStamp);
    rc = method_->save(&file);
    // Closing is part of the guarded write, because an error may not appear until then; such a
    // file is treated as failed and removed.
    if (rc >= 0) file.close();
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) {
    // A half-written access file must not be taken for a whole one later.
    file.set_reporter(nullptr);
    try {
      file.close();
    } catch (const AceException&) {
    }
    std::remove(path);
    return ACE_ERROR("method_->save(&file)", rc, rc);
  }
  return rc;
}

// Replaces the method's contents with those of an access file. The method object itself has to
// exist already, since the file carries no magic number to create one from.
int DastBaseField::load_method(const char* path, int mode, AceReporter* rep) {
  if (!method_) return ACE_ERROR("method_", -1, -1);
  auto file = std::make_shared<AceFile>();
  int rc = AceWrap::open_for_load(file.get(), path, mode, rep);
  // Nothing has been changed up to here, so a file that cannot be opened leaves the loaded method
  // usable. Later failures leave it empty.
  if (rc < 0) return rc;
  // The method's data may live in the previous mapping: empty the method before releasing it.
  method_->clean();
  access_file_.reset();
  rc = AceWrap::read_version_stamp(file.get());
  if (rc < 0) return ACE_ERROR("access file stamp", rc, rc);
  try {
    rc = method_->read(file.get());
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) {
    method_->clean();
    return ACE_ERROR("method_->read(file)", rc, rc);
  }
  // In this mode the file object is dropped on return and the check for unread bytes is skipped.
  if (mode == AceWrap::kRead) return rc;
  // Bytes left over mean that the method understood the file differently from its writer, so its
  // contents are not used.
  if (!file->is_fully_read()) {
    method_->clean();
    AceReporter::of(rep)->ev_wprintf(
        "Could not read file '%s' completely. May be binary incompatibility", path);
    return -1;
  }
  // The method may point into the mapping, so the field keeps the file open as long as the
  // contents are in use.
  access_file_ = std::move(file);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// The field block

int DastBaseField::presence_mask() const {
  // The counts are always marked, because save always writes them; read_sections still accepts
  // blocks without them.
  int mask = kCounts;
  if (method_) mask |= kMethod;
  if (alias_map_) mask |= kAliasMap;
  if (alias_mask_) mask |= kAliasMask;
  if (alias_array_) mask |= kAliasArray;
  if (base_to_entry_) mask |= kBaseToEntry;
  if (entry_to_base_) mask |= kEntryToBase;
  if (storage_) mask |= kStorage;
  if (info_map_ && !(type_ & FOREIGN_INFO_MAP)) mask |= kInfoMap;
  if (reverse_alias_) mask |= kReverseAliasMap;
  if (artificial_) mask |= kArtificialAliases;
  if (alias_gen_) mask |= kAliasGenConfig;
  return mask;
}

// The order of the sections is the format: they carry no length or tag here, so read_sections must
// test the same mask bits in the same order. The two base id counts sit between the reverse alias
// map and the artificial aliases.
int DastBaseField::save(AceFile* file) const {
  file->mem_point("DastBaseField");
  print_information(file);
  if (file->put_magic(kMagic) < 0) return -1;
  file->put_string(name_.c_str());
  // An empty collation is written as a null string, which read_sections turns back into an empty
  // one.
  file->put_string(collation_.empty() ? nullptr : collation_.c_str());
  file->put_int(static_cast<int>(partial_freq_));
  const int mask = presence_mask();
  file->put_int(mask);
  file->put_int(num_entry_ids_);
  file->put_int(static_cast<int>(type_));
  if (mask & kMethod) {
    file->mem_open("Access Method");
    // Lets a reader without a method create the right kind before its data is read.
    file->put_int(method_->magic());
    int rc = method_->save(file);
    file->mem_close();
    if (rc < 0) return ACE_ERROR("method_->save(file)", rc, -1);
  }
  if (mask & kAliasMask) {
    file->mem_point("Alias Bit Mask");
    alias_mask_->save(file);
  }
  if (mask & kAliasArray) {
    file->mem_point("Compressed Alias Array");
    alias_array_->save(file);
  }
  if (mask & kBaseToEntry) {
    file->mem_point("Mapping BaseID to RecordID");
    if (base_to_entry_->save(file) < 0) return ACE_ERROR("base_to_entry_->save(file)", -1, -1);
  }
  if (mask & kEntryToBase) {
    file->mem_point("Mapping RecordID to BaseID");
    if (entry_to_base_->save(file) < 0) return ACE_ERROR("entry_to_base_->save(file)", -1, -1);
  }
  if (mask & kStorage) {
    file->mem_point("String Storage");
    if (storage_->save(file) < 0) return ACE_ERROR("storage_->save(file)", -1, -1);
  }
  if (mask & kInfoMap) {
    file->mem_point("Interval Array");
    if (info_map_->save_map(file) < 0) return ACE_ERROR("info_map_->save_map(file)", -1, -1);
  } else if (info_map_) {
    file->mem_point("Not saving foreign info map");
  }
  if (mask & kAliasMap) {
    file->mem_point("Global and Anti Aliases");
    if (alias_map_->save(file) < 0) return ACE_ERROR("alias_map_->save(file)", -1, -1);
  }
  if (mask & kReverseAliasMap) {
    file->mem_point("Global and Anti Aliases (reverse)");
    if (reverse_alias_->save(file) < 0) return ACE_ERROR("reverse_alias_->save(file)", -1, -1);
  }
  file->put_int(num_base_ids_);
  file->put_int(num_all_base_ids_);
  if (mask & kArtificialAliases) {
    file->mem_point("Artificial alias generation list");
    if (artificial_->save(file) < 0) return ACE_ERROR("artificial_->save(file)", -1, -1);
  }
  if ((mask & kAliasGenConfig) && alias_gen_->write(file) < 0)
    return ACE_ERROR("alias_gen_->write(file)", -1, -1);
  return 0;
}

// Returns the field to its state before any read. A kept method is still emptied by clean; what
// survives is the object with its configuration.
void DastBaseField::reset(bool keep_method) {
  // A second reference holds the method while the members are reset; without keep_method the
  // assignment below drops the field's reference.
  std::shared_ptr<DastBaseMethod> method = keep_method ? method_ : nullptr;
  clean();
  method_ = std::move(method);
  method_configured_ = method_ != nullptr;
  name_.clear();
  collation_.clear();
  partial_freq_ = 0;
  type_ = 0;
  num_entry_ids_ = num_base_ids_ = num_all_base_ids_ = 0;
  global_alias_.reset();
  anti_alias_.reset();
  alias_gen_.reset();
  mapped_ = 0;
}

// Drops the loaded data but leaves the name, type, counts and alias configuration, which reset
// clears in addition.
void DastBaseField::clean() {
  release_info_map();
  access_file_.reset();
  if (method_) method_->clean();
  alias_mask_.reset();
  alias_array_.reset();
  base_to_entry_.reset();
  entry_to_base_.reset();
  alias_map_.reset();
  reverse_alias_.reset();
  artificial_.reset();
  storage_.reset();
  instant_enabled_ = false;
  instant_ext_.reset();
}

int DastBaseField::read(AceFile* file) {
  // A method handed over before the read is configuration and survives a failed read; one an
  // earlier read made goes with the rest.
  const bool configured = method_ && method_configured_;
  reset(configured);
  int rc;
  try {
    // Reading beyond the end of the file can throw; the catch turns that into the same failure as
    // a damaged section.
    rc = read_sections(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("field block within the file", -1, -1);
  }
  if (rc < 0) {
    // Removes the sections read before the failure, so the caller finds an empty field and not
    // half of one.
    reset(configured);
    return -1;
  }
  return 0;
}

int DastBaseField::read_sections(AceFile* file) {
  mapped_ = file->is_mapped() ? 1 : 0;
  if (file->get_magic(kMagic) != 0) return ACE_ERROR("magic BFLD1", -1, -1);
  AceAttach strings;
  // The stored length counts the NUL: a shorter text held a NUL inside.
  const int stored = file->preview_int();
  const char* name = file->get_string(&strings);
  const char* collation = file->get_string(&strings);
  // Passes the stored length without the NUL, so the check can compare it with the text actually
  // read.
  if (dast_check_name(name, stored > 0 ? stored - 1 : 0, "field", AceReporter::use_default()) < 0)
    return ACE_ERROR("dast_check_name(stored name)", -1, -1);
  name_ = name;
  collation_ = collation ? collation : "";
  partial_freq_ = static_cast<unsigned int>(file->get_int());
  const int mask = file->get_int();
  // An unknown bit announces a section that could not be skipped, as its length is unknown, and
  // everything after it would be misread.
  if (mask & ~kKnownSections) return ACE_ERROR("presence mask bits known", mask, -1);
  num_entry_ids_ = file->get_large();
  type_ = file->get_large();
  if (mask & kMethod) {
    const uint32_t magic = file->get_large();
    if (!method_) {
      method_.reset(MagicConstructor<DastBaseMethod>::produce(magic));
      // A method created here belongs to this block, so the next read discards it and creates its
      // own.
      method_configured_ = false;
      if (!method_) return ACE_ERROR("MagicConstructor<DastBaseMethod>::produce(magic)", -1, -1);
    }
    int rc = method_->read(file);
    if (rc < 0) return ACE_ERROR("method_->read(file)", rc, -1);
  }
  if (mask & kAliasMask) {
    // Read into a local object first, so the member is set only after the section was read whole.
    // The next sections do the same.
    auto flags = std::make_shared<AceFlags>();
    if (flags->read(file) < 0) return ACE_ERROR("alias_mask_->read(file)", -1, -1);
    alias_mask_ = std::move(flags);
  }
  if (mask & kAliasArray) {
    auto bits = std::make_shared<AceBits>();
    if (bits->read(file) < 0) return ACE_ERROR("alias_array_->read(file)", -1, -1);
    alias_array_ = std::move(bits);
  }
  if (mask & kBaseToEntry) {
    if (!(base_to_entry_ = read_id_map(file, "base_to_entry_->read(file)"))) return -1;
  }
  if (mask & kEntryToBase) {
    if (!(entry_to_base_ = read_id_map(file, "entry_to_base_->read(file)"))) return -1;
  }
  if (mask & kStorage) {
    auto storage = std::make_shared<DastStringStorage>();
    // The storage is given the method, so the method section has to come earlier in the block. The
    // pointer is null if the block has none.
    if (storage->read(file, method_.get()) < 0) return ACE_ERROR("storage_->read(file)", -1, -1);
    storage_ = std::move(storage);
  }
  if (mask & kInfoMap) {
    info_map_ = DastInfoMap::read_map(file);
    if (!info_map_) return ACE_ERROR("DastInfoMap::read_map(file)", -1, -1);
  }
  if (mask & kAliasMap) {
    if (!(alias_map_ = read_id_map(file, "alias_map_->read(file)"))) return -1;
  }
  if (mask & kReverseAliasMap) {
    if (!(reverse_alias_ = read_id_map(file, "reverse_alias_->read(file)"))) return -1;
  }
  if (mask & kCounts) {
    num_base_ids_ = file->get_large();
    num_all_base_ids_ = file->get_large();
  } else {
    // Marks both counts as unknown, which makes check_counts skip the comparisons that need them.
    num_base_ids_ = num_all_base_ids_ = kUnknownCount;
  }
  if (mask & kArtificialAliases) {
    if (!(artificial_ = read_id_map(file, "artificial_->read(file)"))) return -1;
  }
  if (mask & kAliasGenConfig) {
    auto config = std::make_unique<AliasGenConfig>();
    if (config->read(file) < 0) return ACE_ERROR("alias_gen_->read(file)", -1, -1);
    alias_gen_ = std::move(config);
  }
  return check_counts();
}

int DastBaseField::check_counts() const {
  // The lookups index the maps by these counts: a block whose maps reach past them is damaged.
  const bool known = num_all_base_ids_ != kUnknownCount;
  if (known && num_base_ids_ > num_all_base_ids_)
    return ACE_ERROR("base ids <= all base ids", -1, -1);
  // With 10 entry ids the largest id in the map may be 9, for which id_bound gives 10.
  if (base_to_entry_ && id_bound(*base_to_entry_) > num_entry_ids_)
    return ACE_ERROR("entries of the base-to-entry map < entry ids", -1, -1);
  if (known && base_to_entry_ && base_to_entry_->numKeys > num_all_base_ids_)
    return ACE_ERROR("keys of the base-to-entry map <= all base ids", -1, -1);
  if (entry_to_base_ && entry_to_base_->numKeys > num_entry_ids_)
    return ACE_ERROR("keys of the entry-to-base map <= entry ids", -1, -1);
  if (known && entry_to_base_ && id_bound(*entry_to_base_) > num_all_base_ids_)
    return ACE_ERROR("base ids of the entry-to-base map < all base ids", -1, -1);
  // get_records_by_string puts these values in place of alias ids, so each has to be a real entry
  // id.
  if (alias_array_)
    for (int64_t i = 0; i < alias_array_->count; ++i)
      if (alias_array_->get(i) >= num_entry_ids_)
        return ACE_ERROR("entries of the alias array < entry ids", -1, -1);
  // One position more than there are entries is accepted.
  if (alias_mask_ && alias_mask_->count > static_cast<int64_t>(num_entry_ids_) + 1)
    return ACE_ERROR("alias bit mask <= entry ids", -1, -1);
  if (known && storage_ && static_cast<int64_t>(storage_->count()) > num_all_base_ids_)
    return ACE_ERROR("string storage <= all base ids", -1, -1);
  return 0;
}

void DastBaseField::print_information(AceFile* file) const {
  // The statistics below walk the whole base-to-entry map, so they are skipped unless the file
  // gathers such notes.
  if (!file->collects_points()) return;
  int64_t entries = 0, records = 0;
  // The two maps are inverse to each other: the keys of one are bounded like the values of the
  // other, so either gives both numbers.
  if (base_to_entry_) {
    entries = base_to_entry_->numKeys;
    records = id_bound(*base_to_entry_);
  } else if (entry_to_base_) {
    entries = id_bound(*entry_to_base_);
    records = entry_to_base_->numKeys;
  }
  if (type_ & ADVANCED) {
    file->mem_info("Number of entries: %d", static_cast<int>(entries));
    file->mem_info("Proportion num. records/num. entries: %.3f",
                   entries ? static_cast<double>(records) / static_cast<double>(entries) : 0.0);
    if (alias_map_) {
      // Each alias takes two values in the map.
      int64_t pairs = alias_map_->totalValues / 2;
      file->mem_info("Number of aliases defined: %d", static_cast<int>(pairs));
    }
  }
  if (base_to_entry_ && !partial_freq_ && !info_map_ && entries >= 1100) {
    // One percent of the entries, but at most 3000: 1100 entries give 11, and 500000 give 3000
    // instead of 5000.
    const int64_t m = std::min<int64_t>(entries / 100, 3000);
    // The m largest entry lists, kept in a min-heap.
    std::priority_queue<int, std::vector<int>, std::greater<int>> largest;
    for (uint32_t key = 0; key < base_to_entry_->numKeys; ++key) {
      int size = base_to_entry_->get(key).count;
      if (static_cast<int64_t>(largest.size()) < m) {
        largest.push(size);
      } else if (size > largest.top()) {
        largest.pop();
        largest.push(size);
      }
    }
    std::vector<int> sizes;
    while (!largest.empty()) {
      sizes.push_back(largest.top());
      largest.pop();
    }
    // The heap gives up its smallest first; the coverage below needs the largest first.
    std::reverse(sizes.begin(), sizes.end());
    int64_t used = std::count_if(sizes.begin(), sizes.end(), [](int s) { return s > 0; });
    // If empty lists are among the m largest, every list in use is among them too, so used is then
    // the exact total.
    if (used < m)
      file->mem_info(
          "Number of actually used aliases is extremely low, only %i of %i are associated with "
          "a record",
          static_cast<int>(used), static_cast<int>(entries));
    int64_t sum = 0;
    int reached = 0;
    for (size_t k = 0; k < sizes.size() && reached < 90 && records > 0; ++k) {
      sum += sizes[k];
      // Rounds down to full tens and reports each new one once: with 1000 records, sizes 250 and
      // 100 give 20% after the first entry and 30% after the second. It stops at 90%.
      const int p = static_cast<int>(sum * 10 / records) * 10;
      if (p <= reached) continue;
      reached = p;
      file->mem_info(k == 0 ? "%d frequent entry covers %d%% of records using threshold %d"
                            : "%d frequent entries cover %d%% of records using threshold %d",
                     static_cast<int>(k + 1), p, sizes[k]);
    }
  }
  if (type_ & BASIC) {
    if (alias_array_) {
      file->mem_info("Number of records with aliases: %lld",
                     static_cast<long long>(alias_array_->count));
      file->mem_info(
          "Average number of aliases: %.3f",
          num_entry_ids_ ? static_cast<double>(alias_array_->count) / num_entry_ids_ : 0.0);
    } else {
      file->mem_info("Entries map 1:1 to records without any aliases.");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Queries

const TeraMap* DastBaseField::get_method_map() const {
  return method_ ? method_->get_map() : nullptr;
}

const char* DastBaseField::get_method_name() const {
  return method_ ? method_->get_name() : "";
}

// If the counts are unknown, both hold the same value and the range is empty, so no id counts as a
// candidate.
bool DastBaseField::is_alias_cand(uint32_t base_id) const {
  // The real base ids are 0 .. count - 1: the first alias id is the count itself.
  return (type_ & ADVANCED) && base_id >= num_base_ids_ && base_id < num_all_base_ids_;
}

// Tells whether the storage is of a kind that get_built_base_id asks directly for the id of a
// text.
bool DastBaseField::has_array_reeval() const {
  return storage_ && (storage_->kind() == DastStringStorage::INDEXED ||
                      storage_->kind() == DastStringStorage::NUMERIC);
}

bool DastBaseField::has_intervals() const {
  return (type_ & INTERVAL) || (info_map_ && info_map_->kind() == DastInfoMap::kSingle);
}

bool DastBaseField::is_numeric() const {
  // Matches the word anywhere in the collation, so a name with further parts counts as well.
  return (type_ & NUMERIC) || collation_.find("numeric") != std::string::npos;
}

int DastBaseField::is_parallelizable() const {
  // Without a method there is nothing that could forbid parallel work.
  return method_ ? method_->is_parallelizable() : 1;
}

bool DastBaseField::has_global_aliases() const {
  return !(type_ & BASIC) && reverse_alias_;
}

int DastBaseField::get_global_aliases(uint32_t base_id, const uint32_t** pairs) const {
  *pairs = nullptr;
  if (!(type_ & ADVANCED) || !reverse_alias_) return 0;
  return reverse_alias_->get_array(base_id, pairs);
}

int DastBaseField::compare_collation(const char* a, const char* b, int flag) const {
  // Without storage all strings compare as equal.
  return storage_ ? storage_->compare(a, b, flag) : 0;
}

// Gathers the ids of all edges whose best group has qual 255, sorted upwards but possibly
// repeated. When it finds nothing it returns 0 and leaves *ids untouched.
int DastBaseField::get_exact_hit_summary(const TeraScanGraph* graph, uint32_t** ids,
                                         AceAttach* arena) {
  if (!graph) return 0;
  std::vector<uint32_t> found;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      const TeraCandGroup* best = e->result ? e->result->get_best_group() : nullptr;
      if (!best || best->qual != 255) continue;
      for (const TeraCand& c : *best) {
        const uint32_t* infos = nullptr;
        int n = c.get(&infos);
        // A negative count from get adds nothing.
        if (infos) found.insert(found.end(), infos, infos + std::max(n, 0));
      }
    }
  std::sort(found.begin(), found.end());
  if (found.empty()) return 0;
  *ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(found.size()));
  std::copy(found.begin(), found.end(), *ids);
  return static_cast<int>(found.size());
}

// Returns the id, -1 when the text is not found and -2 for an error; get_base_id relies on that
// difference.
int64_t DastBaseField::get_built_base_id(const char* text, AceReporter* rep) const {
  if (!text) return ACE_ERROR("text", -1, -2);
  if (type_ & ADVANCED) {
    // In an ADVANCED field base id 0 stands for the empty value, so no lookup is needed.
    if (!*text) return 0;
    if (has_array_reeval()) {
      const int64_t id = storage_->get_id(text);
      return id >= 0 ? id : -1;
    }
  }
  if (!(type_ & SCANNABLE) || !method_) return -1;
  TeraScanGraphHandle graph = method_->lookup(text, DastOptions::EXACT, rep);
  if (!graph) return ACE_ERROR("method_->lookup(text, EXACT)", -1, -2);
  AceAttach arena;
  uint32_t* ids = nullptr;
  int n = get_exact_hit_summary(graph.get(), &ids, &arena);
  // The ids are sorted, so among several hits the smallest is taken.
  return n > 0 ? static_cast<int64_t>(ids[0]) : -1;
}

int64_t DastBaseField::get_base_id(const char* text, AceReporter* rep) const {
  const int64_t id = get_built_base_id(text, rep);
  // An error ends the search, while a text merely not found is still looked for among the instant
  // ids.
  if (id == -2) return -1;
  return id >= 0 ? id : instant_base_id(text);
}

// Sorts the entries and removes repeats first, so 7, 3, 7 becomes 3, 7. An empty list returns 0
// and leaves *records untouched.
int DastBaseField::entries_to_records(int n, const uint32_t* entries, uint32_t** records,
                                      AceAttach* arena) const {
  std::vector<uint32_t> sorted(entries, entries + std::max(n, 0));
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.empty()) return 0;
  // Without an info map the entry ids already are the record ids.
  if (!info_map_) {
    *records = arena->alloc_array<uint32_t>(static_cast<int64_t>(sorted.size()));
    std::copy(sorted.begin(), sorted.end(), *records);
    return static_cast<int>(sorted.size());
  }
  DastInfoList set(static_cast<int>(sorted.size()), sorted.data(), false);
  // Translates the entries into the records below them, so the result can be longer or shorter
  // than the input.
  DastInfoList* down = info_map_->down(set, arena);
  if (!down) return ACE_ERROR("info_map_->down(entries)", -1, -1);
  int count = down->get_single(records, arena);
  return count < 0 ? ACE_ERROR("down->get_single(records)", count, -1) : count;
}

int DastBaseField::get_records_by_string(const char* text, uint32_t** records, AceAttach* arena,
                                         AceReporter* rep) const {
  // In an ADVANCED field one base id leads to a list of entries. A failed lookup also returns 0
  // here, while the other branch returns -1.
  if (type_ & ADVANCED) {
    int64_t id = get_base_id(text, rep);
    if (id < 0 || !base_to_entry_) return 0;
    const uint32_t* entries = nullptr;
    int n = base_to_entry_->get_array(static_cast<uint32_t>(id), &entries);
    return entries_to_records(n, entries, records, arena);
  }
  if (!text) return ACE_ERROR("text", -1, -1);
  if (!(type_ & SCANNABLE) || !method_) return -1;
  TeraScanGraphHandle graph = method_->lookup(text, DastOptions::EXACT, rep);
  if (!graph) return -1;
  uint32_t* ids = nullptr;
  int n = get_exact_hit_summary(graph.get(), &ids, arena);
  // Entries are base ids; alias ids after them stand for the entry the alias array names.
  std::vector<uint32_t> entries;
  for (int i = 0; i < n; ++i) {
    uint32_t id = ids[i];
    // With 100 entry ids, id 103 is an alias and becomes the entry stored at position 3 of the
    // alias array. If the entry itself was hit as well, entries_to_records removes the repeat.
    if (id >= num_entry_ids_ && alias_array_ && id - num_entry_ids_ < alias_array_->count)
      id = static_cast<uint32_t>(alias_array_->get(id - num_entry_ids_));
    entries.push_back(id);
  }
  return entries_to_records(static_cast<int>(entries.size()), entries.data(), records, arena);
}

TeraCand* DastBaseField::get_empty_candidate(AceAttach* arena) const {
  if (!(type_ & ADVANCED)) return TeraCand::create_frequent_cand(kTeraBlankString);
  const uint32_t* entries = nullptr;
  // The entries of the empty value are those listed under base id 0.
  int n = base_to_entry_ ? base_to_entry_->get_array(0, &entries) : 0;
  if (n == 1 && entries[0] == 0) return TeraCand::create_frequent_cand(kTeraBlankString);
  // No entry has an empty value, so there is no candidate to offer.
  if (n <= 0) return nullptr;
  return new TeraCand(n, entries, kTeraBlankString);
}

int DastBaseField::scan_empty_string(int quality, TeraResult* result, const char* text) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  result->low_first();
  const char* shown = "";
  if (result->flags & TERA_RESULT_APPEND_QUERY) {
    std::string joined = std::string(kTeraBlankString) + "|" + (text ? text : "");
    // Attached to the result's own arena, because the candidate keeps using the text after this
    // call.
    shown = result->arena.arena.attach(joined.c_str(), static_cast<int64_t>(joined.size()));
  }
  return result->add(quality, new TeraCand(0u, shown));
}

// Applies the single-result version to each edge that accepts this quality and adds up what those
// calls return.
int DastBaseField::scan_empty_string(int quality, TeraScanGraph* graph) const {
  if (!graph) return ACE_ERROR("graph", -1, -1);
  int added = 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result && e->result->accept(quality))
        added += scan_empty_string(quality, e->result, e->result->query_string);
  return added;
}

TeraCand* DastBaseField::get_initial_candidate(const char* text, const char* query,
                                               AceAttach* arena) const {
  int64_t id = get_base_id(text, nullptr);
  // Id 0 is the empty value and gets no candidate. A null text gives -1 and also stops here,
  // before it would be turned into a string.
  if (id <= 0) return nullptr;
  // Text "abc" with query "ab" is shown as "abc|ab". The label lives in the arena, so the arena
  // must outlast the candidate.
  std::string joined = std::string(text) + "|" + (query ? query : "");
  const char* shown = arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
  return new TeraCand(static_cast<uint32_t>(id), shown);
}
