// Command module "tie_strings": the big string tree `BigTree` for scripts.

#include "support/tie/tie_strings.h"

#include "kernel/ace/ace_exception.h"
#include "support/tie/tie_define.h"

// The base class destructor runs after this body, so the nodes are still there to be walked. The
// references have to be given back here, because the release step is private to this class.
BigTree::~BigTree() {
  root->action(release);
}

// Walk step that gives back the tree's reference. The slot is nulled so that a second pass over it
// drops nothing. The 1 turns the sum of a walk into the number of entries, the empty key included,
// because no key is skipped here.
long long BigTree::release(const char*, Tcl_Obj** slot) {
  if (*slot) Tcl_DecrRefCount(*slot);
  *slot = nullptr;
  return 1;
}

// The count returned includes the tree's own reference: an object that arrives with count 1 comes
// back as 2. Storing the object the slot already holds takes its count up by one and down again.
int BigTree::enter(const char* key, Tcl_Obj* value) {
  Tcl_Obj** slot = insert(key);
  // Taken before the old one is released: the new value may be the old one.
  if (value) Tcl_IncrRefCount(value);
  if (*slot) Tcl_DecrRefCount(*slot);
  *slot = value;
  return value ? value->refCount : 0;
}

// No reference is added for the caller. Whoever keeps the object beyond the next replacement or
// removal must take one.
Tcl_Obj* BigTree::find(const char* key) {
  Tcl_Obj** slot = search(key);
  return slot ? *slot : nullptr;
}

long long BigTree::remove() {
  // Values are released in the same pass that frees the nodes, so clear() has to come after it.
  long long visited = root->remove(release);
  clear();
  return visited;
}

long long BigTree::foreach (TclForeachArg* arg, int back) {
  auto step = [arg](const char* key, Tcl_Obj** slot) -> long long {
    // The empty key adds 0 to the sum and does not run the script.
    if (*key == '\0') return 0;
    Tcl_ObjSetVar2(arg->interp, arg->key, nullptr, Tcl_NewStringObj(key, -1), 0);
    // An entry without value leaves the variable as it was.
    if (*slot) Tcl_ObjSetVar2(arg->interp, arg->value, nullptr, *slot, 0);
    // Codes other than TCL_ERROR count as 1, so a break in the script does not end the walk. Five
    // entries with one failing script give 4 - 1 = 3.
    return Tcl_EvalObjEx(arg->interp, arg->script, 0) == TCL_ERROR ? -1 : 1;
  };
  // A count and not a flag: the script may start another walk over the same tree, and the end of
  // the inner walk must not make walking() false while the outer one still runs. Leave lowers it
  // when a step throws, too.
  ++busy;
  struct Leave {
    int32_t& busy;
    ~Leave() { --busy; }
  } leave{busy};
  return back ? root->back(step) : root->action(step);
}

TIE_MODULE(tie_strings_module, tie_strings);

namespace {

constexpr const char* kNoString = nullptr;
constexpr Tcl_Obj* kNoObject = nullptr;

// Must be called before the tree is touched: the exception then leaves it unchanged. A removal in
// the middle of a walk would free nodes the walk still needs.
void refuse_while_walking(BigTree* tree, const char* what) {
  if (tree->walking())
    throw AceException("BigTree is being walked", "%s refused inside a foreach over the tree",
                       what);
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_new, "BigTree", "BigTree_new") {
  return tie_new_body<BigTree>(h);
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_ident, "BigTree::ident") {
  return tie_ident_body<BigTree>(h);
}

TIE_DEFINE(tie_strings_module, BigTree_delcmd, "~BigTree") {
  return tie_delete_body<BigTree>(h, [](BigTree* tree) { refuse_while_walking(tree, "~BigTree"); });
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_size, "BigTree::size") {
  BigTree* tree = h.handle_arg<BigTree>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.result(tree->size());
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_insert, "BigTree::insert") {
  BigTree* tree = h.handle_arg<BigTree>("obj", TieHandle::kRequired);
  const char* key = h.arg("key", TieHandle::kRequired, kNoString);
  Tcl_Obj* value = h.arg("value", TieHandle::kOptional, kNoObject);
  if (h.done()) return h.error;
  refuse_while_walking(tree, "BigTree::insert");
  return h.result(tree->enter(key, value));
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_search, "BigTree::search") {
  BigTree* tree = h.handle_arg<BigTree>("obj", TieHandle::kRequired);
  const char* key = h.arg("key", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  return h.result(tree->find(key));
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_remove, "BigTree::remove") {
  BigTree* tree = h.handle_arg<BigTree>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  refuse_while_walking(tree, "BigTree::remove");
  return h.result(static_cast<int>(tree->remove()));
}

TIE_DEFINE(tie_strings_module, cmd_BigTree_foreach, "BigTree::foreach") {
  BigTree* tree = h.handle_arg<BigTree>("obj", TieHandle::kRequired);
  static int back_flag = 0;
  // Static, as the option keeps the address of the flag and both must outlive a single call.
  static FlagOption back_option(0, &back_flag, "-back", &command.options);
  h.opt("-back", &back_option);
  Tcl_Obj* key = h.arg("key", TieHandle::kRequired, kNoObject);
  Tcl_Obj* value = h.arg("value", TieHandle::kRequired, kNoObject);
  Tcl_Obj* script = h.arg("script", TieHandle::kRequired, kNoObject);
  if (h.done()) return h.error;
  // The script may call this command again, which resets the flag.
  const int back = back_flag;
  // The words must outlive a script that redefines what they came from.
  Tcl_Obj* held[3] = {key, value, script};
  for (Tcl_Obj* o : held) Tcl_IncrRefCount(o);
  TclForeachArg arg{interp, key, value, script};
  long long sum = tree->foreach (&arg, back);
  for (Tcl_Obj* o : held) Tcl_DecrRefCount(o);
  return h.result(static_cast<int>(sum));
}

}  // namespace
