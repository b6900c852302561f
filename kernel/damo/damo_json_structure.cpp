// The walk of JSON values into the tree of key paths, and its flattening into output lines.
// Node keys are copies in the owner's arena; each children map is keyed by those copies, so
// a map holds no text of its own.

#include "kernel/damo/damo_json_structure.h"

#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/damo/internal/damo_json_value.h"

namespace {

constexpr const char* kRootKey = "docRoot";
constexpr const char* kArrayKey = "[*]";
// The map key of a member with the empty key (such a child has no key of its own).
constexpr const char* kEmptyKey = "";

int32_t compare_keys(const char* a, const char* b) {
  return std::strcmp(a, b);
}

bool is_file(const char* path) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- nodes

DamoJsonNode::DamoJsonNode() : children_map(&compare_keys, nullptr) {}

// Nodes live in an arena, which runs no destructors: each node ends the children still in
// its map (after `flatten` every map is empty).
DamoJsonNode::~DamoJsonNode() {
  children_map.remove([](const char*, DamoJsonNode* child) {
    child->~DamoJsonNode();
    return 0;
  });
}

DamoJsonNode* DamoJsonNode::add_child(const char* child_key, AceAttach* arena) {
  DamoJsonNode* found = children_map.get(child_key);
  if (found) return found;
  DamoJsonNode* child = new (arena) DamoJsonNode();
  child->set_key(child_key, arena);
  // The map is keyed by the child's own copy (a static "" for the empty key).
  children_map.insert(child->key ? child->key : kEmptyKey)->value = child;
  return child;
}

void DamoJsonNode::flatten(AceAttach* arena) {
  num_children = children_map.count;
  children = arena->alloc_array<DamoJsonNode*>(num_children > 0 ? num_children : 1);
  int i = 0;
  children_map.remove([this, &i](const char*, DamoJsonNode* child) {
    children[i++] = child;
    return 0;
  });
  for (i = 0; i < num_children; ++i) children[i]->flatten(arena);
}

void DamoJsonNode::set_key(const char* text, AceAttach* arena) {
  if (text && *text) key = arena->attach(text);
}

void DamoJsonNode::set_value(const char* text, AceAttach* arena) {
  if (text && *text) value = arena->attach(text);
}

bool DamoJsonNode::needs_flattened() const {
  return num_children == 1 && children[0]->key && std::strcmp(children[0]->key, kArrayKey) == 0;
}

const char* DamoJsonNode::merge_array_keys(AceAttach* arena) const {
  const char* child_value = children[0]->value;
  if (child_value && *child_value) return key;
  if (!key) return kArrayKey;
  std::string merged = std::string(key) + kArrayKey;
  return arena->attach(merged.c_str());
}

void DamoJsonNode::flatten_array_node(AceAttach* arena) {
  DamoJsonNode* holder = children[0];
  key = merge_array_keys(arena);
  value = holder->value;
  children = holder->children;
  num_children = holder->num_children;
}

void DamoJsonNode::flatten_array_nodes(AceAttach* arena, const DamoJsonNode* root) {
  if (this != root && needs_flattened()) flatten_array_node(arena);
  for (int i = 0; i < num_children; ++i) children[i]->flatten_array_nodes(arena, root);
}

int DamoJsonNode::get_num_nodes() const {
  int n = 1;
  for (int i = 0; i < num_children; ++i) n += children[i]->get_num_nodes();
  return n;
}

int DamoJsonNode::write_output(JsonOutput* out, int depth) const {
  out[0] = {depth, key, value};
  int n = 1;
  for (int i = 0; i < num_children; ++i) n += children[i]->write_output(out + n, depth + 1);
  return n;
}

// ---- the walk

DamoJsonBase::DamoJsonBase() {
  init_root_node();
}

DamoJsonBase::~DamoJsonBase() = default;

// A walk starts from the bare root: a sample of an earlier walk is not this one's.
void DamoJsonBase::init_root_node() {
  root.key = kRootKey;
  root.value = nullptr;
}

const char* DamoJsonBase::protect_key(const std::string& key) {
  bool plain = true;
  for (unsigned char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) plain = false;
  if (plain)
    return key.empty() ? kEmptyKey : attach.attach(key.data(), static_cast<int64_t>(key.size()));
  std::string quoted = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return attach.attach(quoted.data(), static_cast<int64_t>(quoted.size()));
}

// The walk of JSON values into the tree of one `DamoJsonBase`.
class DamoJsonWalk {
 public:
  explicit DamoJsonWalk(DamoJsonBase* base) : base_(base), attach(base->attach) {}

  const char* get_json_value(const DamoJsonValue& value);
  int process_root_node(const DamoJsonValue& value);
  int process_object_node(const DamoJsonValue& object, DamoJsonNode* node);
  int process_array_node(const DamoJsonValue& array, DamoJsonNode* node);

 private:
  DamoJsonBase* base_;
  AceAttach& attach;
};

const char* DamoJsonWalk::get_json_value(const DamoJsonValue& value) {
  if (value.is_string()) return attach.attach(value.get_ref<const std::string&>().c_str());
  return attach.attach(damo_json_text(value).c_str());
}

int DamoJsonWalk::process_object_node(const DamoJsonValue& object, DamoJsonNode* node) {
  if (!object.is_object()) return ACE_ERROR("object.is_object()", -1, -1);
  for (auto it = object.begin(); it != object.end(); ++it) {
    DamoJsonNode* child = node->add_child(base_->protect_key(it.key()), &attach);
    const DamoJsonValue& value = it.value();
    if (value.is_array()) {
      if (process_array_node(value, child) < 0)
        return ACE_ERROR("process_array_node(&child_arr, sub_node)", -1, -1);
    } else if (value.is_object()) {
      if (process_object_node(value, child) < 0)
        return ACE_ERROR("process_child_node(&child_obj, sub_node, false)", -1, -1);
    } else if (!child->value) {
      child->set_value(get_json_value(value), &attach);
    }
  }
  return 0;
}

int DamoJsonWalk::process_array_node(const DamoJsonValue& array, DamoJsonNode* node) {
  DamoJsonNode* holder = node->add_child(kArrayKey, &attach);
  // Only the first array met under a holder gives its sample: its scalars joined with '|'.
  bool sampling = holder->value == nullptr;
  std::string sample;
  for (const DamoJsonValue& e : array) {
    if (e.is_array()) {
      if (process_array_node(e, holder) < 0)
        return ACE_ERROR("process_array_node(&e, holder)", -1, -1);
    } else if (e.is_object()) {
      if (process_object_node(e, holder) < 0)
        return ACE_ERROR("process_object_node(&e, holder)", -1, -1);
    } else if (sampling) {
      std::string text = e.is_string() ? e.get<std::string>() : damo_json_text(e);
      if (text.empty()) continue;
      if (!sample.empty()) sample += '|';
      sample += text;
    }
  }
  if (sampling) holder->set_value(sample.c_str(), &attach);
  return 0;
}

int DamoJsonWalk::process_root_node(const DamoJsonValue& value) {
  DamoJsonNode& root = base_->root;
  if (value.is_array()) return process_array_node(value, &root);
  if (value.is_object()) return process_object_node(value, &root);
  if (!root.value) root.set_value(get_json_value(value), &attach);
  return 0;
}

void DamoJsonBase::flatten() {
  root.flatten(&attach);
  root.flatten_array_nodes(&attach, &root);
}

int DamoJsonBase::get_output(JsonOutput** out) {
  int n = root.get_num_nodes();
  *out = attach.alloc_array<JsonOutput>(n);
  return root.write_output(*out, 0);
}

// ---- one document

// An empty object until a document is read: a reader without one shows the bare root.
struct DamoJson::Document {
  DamoJsonValue value = DamoJsonValue::object();
};

DamoJson::DamoJson() : document(std::make_unique<Document>()) {}
DamoJson::~DamoJson() = default;

int DamoJson::init(const char* path) {
  if (!is_file(path)) return -1;
  try {
    document->value = damo_json_parse_file(path);
  } catch (const AceException&) {
    return -1;
  }
  return 0;
}

int DamoJson::get_structure() {
  init_root_node();
  const DamoJsonValue& value = document->value;
  bool empty = (value.is_string() && value.get_ref<const std::string&>().empty()) ||
               ((value.is_array() || value.is_object()) && value.empty());
  if (!empty && DamoJsonWalk(this).process_root_node(value) < 0) {
    flatten();
    return ACE_ERROR("process_root_node(&jsonDoc)", -1, -1);
  }
  flatten();
  return 0;
}

// ---- JSON lines

DamoJsonLines::DamoJsonLines() = default;
DamoJsonLines::~DamoJsonLines() = default;

int DamoJsonLines::init(const char* path, int n) {
  max_lines = n > 0 ? n - 1 : -1;  // at least one line; no overflow for INT_MIN
  if (!is_file(path)) return -1;
  try {
    input = std::make_unique<AceInput>(path, 10000, 1);
  } catch (const AceException&) {
    input.reset();
    return -1;
  }
  return 0;
}

void DamoJsonLines::parse_line(const char* line, long long length, long long line_nr) {
  DamoJsonValue value;
  try {
    value = damo_json_parse(line, static_cast<size_t>(length));
  } catch (const AceException& e) {
    throw AceException("Invalid JSON", "line %lld: %s", line_nr + 1, e.dyn_cond ? e.dyn_cond : "");
  }
  if (DamoJsonWalk(this).process_root_node(value) < 0)
    ACE_ERROR("process_root_node(&line)", -1, -1);
}

int DamoJsonLines::get_structure() {
  init_root_node();
  if (!input) return ACE_ERROR("input", -1, -1);
  char* line = nullptr;
  long long line_nr = 0;
  for (long long length; (length = input->read_line(&line, &line_nr)) >= 0;) {
    bool blank = true;
    for (long long i = 0; i < length && blank; ++i)
      blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\r';
    if (!blank) parse_line(line, length, line_nr);
    if (line_nr >= max_lines) break;
  }
  flatten();
  return 0;
}
