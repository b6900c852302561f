#pragma once
// Structure discovery of JSON sources: before records and fields of a JSON document or a
// JSON-lines file can be extracted, a user needs expressions for them. `DamoJson` (one
// document) and `DamoJsonLines` (the first lines of a file) walk the data into a tree of every
// key path met, merged over all occurrences, with the first value met as each path's sample.
// The tree is then flattened: arrays show as "[*]" steps (a key holding an array becomes
// "key[*]", or keeps its name when the array holds scalars, whose texts joined with '|' become
// the sample), keys that are not plain identifiers are quoted, children are in byte order of
// their (quoted) keys. The result is a list of lines (depth, key, sample) in pre-order whose
// first line is the root "docRoot" at depth 0.
//
//   DamoJson json;
//   if (json.init(path) == 0 && json.get_structure() == 0) {
//     JsonOutput* lines;
//     int n = json.get_output(&lines);  // valid while `json` lives
//   }

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
class AceInput;

struct JsonOutput {
  int32_t depth;
  const char* key;    // null for a member with the empty key
  const char* value;  // null when no sample was found
};

// One key of the discovered structure.
class DamoJsonNode {
 public:
  DamoJsonNode();
  ~DamoJsonNode();
  DamoJsonNode(const DamoJsonNode&) = delete;
  DamoJsonNode& operator=(const DamoJsonNode&) = delete;
  // Store a copy of `text` in `arena` when it is non-empty.
  void set_key(const char* text, AceAttach* arena);
  void set_value(const char* text, AceAttach* arena);
  // The child under `key` (the map key; the child's own key is the same text), made when missing.
  DamoJsonNode* add_child(const char* key, AceAttach* arena);
  // Moves every children map into `children`, in key order, down the whole subtree.
  void flatten(AceAttach* arena);
  // True for a holder of one array: its only child is "[*]".
  bool needs_flattened() const;
  // The key this node takes when it absorbs its "[*]" child.
  const char* merge_array_keys(AceAttach* arena) const;
  // Absorbs the "[*]" child: its sample and children become this node's.
  void flatten_array_node(AceAttach* arena);
  // Absorbs array children down the subtree, at most one level per node; `root` never absorbs.
  void flatten_array_nodes(AceAttach* arena, const DamoJsonNode* root);
  // Nodes in the subtree, this one included (after `flatten`).
  int get_num_nodes() const;
  // Writes the subtree in pre-order from `out`; the number of lines written.
  int write_output(JsonOutput* out, int depth) const;

  AVLTree<const char*, DamoJsonNode*> children_map;
  DamoJsonNode** children = nullptr;
  int32_t num_children = 0;
  const char* key = nullptr;
  const char* value = nullptr;
};

class DamoJsonBase {
 public:
  DamoJsonBase();
  virtual ~DamoJsonBase();
  DamoJsonBase(const DamoJsonBase&) = delete;
  DamoJsonBase& operator=(const DamoJsonBase&) = delete;

  // Walks the source into the tree and flattens it: 0, or -1 after an error line.
  [[nodiscard]] virtual int get_structure() = 0;
  // The lines of the flattened tree (in the object's arena); their number.
  int get_output(JsonOutput** out);

  // `key` unchanged when it is empty or made only of A-Z, a-z and '_'; otherwise between
  // double quotes with '"' and '\' escaped by a backslash, copied into the arena.
  const char* protect_key(const std::string& key);

 protected:
  // The walk of JSON values into the tree: `get_json_value` (a string's text, any other
  // value's compact JSON), `process_root_node`, `process_object_node`, `process_array_node`.
  // It lives with the JSON library in damo_json_structure.cpp.
  friend class DamoJsonWalk;

  void init_root_node();
  void flatten();

  AceAttach attach;  // declared first: the root ends its children before the arena goes
  DamoJsonNode root;
};

class DamoJson : public DamoJsonBase {
 public:
  DamoJson();
  ~DamoJson() override;
  // Parses the file at `path`: 0, or -1 (the document unchanged) when the path is null or
  // empty, the file is missing or it is not JSON.
  [[nodiscard]] int init(const char* path);
  [[nodiscard]] int get_structure() override;

 private:
  struct Document;  // the parsed document
  std::unique_ptr<Document> document;
};

class DamoJsonLines : public DamoJsonBase {
 public:
  DamoJsonLines();
  ~DamoJsonLines() override;
  // Opens `path` to read at most `n` lines (at least one): 0, or -1 when the path is null or
  // empty or the file cannot be opened.
  [[nodiscard]] int init(const char* path, int n);
  // Reads the lines; a line that is not JSON throws AceException "Invalid JSON" with its line
  // number. 0.
  [[nodiscard]] int get_structure() override;
  // Adds one line's value to the tree; throws as `get_structure`.
  void parse_line(const char* line, long long length, long long line_nr);

 private:
  std::unique_ptr<AceInput> input;
  int32_t max_lines = 0;
};
