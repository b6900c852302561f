// The module `tie_ace`: the base utilities no other module covers, as rows of thin commands
// over the kernel (tie_table.h): empty id maps, the persisted string trie with exact lookup and
// sequence search, the process's default thread count, managed files, the RSA helpers with which
// an installation makes and checks the key pair of its stored passwords, and the limit of
// printed configuration hints.
//
// Secrets: the private key and the decrypted message are command words and a result only; no
// usage line, error or report of these commands shows a word's value, and the decrypted text is
// wiped from the call's arena once the Tcl result holds it.

#include <tcl.h>

#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_crypto.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_managed.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string_trie.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_wrap.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

// Exposes kernel utilities as Tcl commands through one static table, where a row pairs the
// declared words of a command with a small lambda that reads them by name from the TieCall and
// hands back a TieReply. Constructor and factory rows give out objects as handles, the trie rows
// find their object again under the word "obj", and the "~" rows take back only handles the script
// owns. Work that needs more than one kernel call sits in load_into and sequence_list. Results
// that are plain pointers must outlive the lambda, so they come from the call's pool, while list
// results are copied into Tcl objects first.
TIE_TYPE_NAME(AceStringTrie, 13);

// The second word is the name listed in kPltieActivation, by which pltie_alive finds the module;
// the first is the identifier that TIE_ROWS at the end attaches the table to.
TIE_MODULE(tie_ace_module, tie_ace);

namespace {

// An option's value follows its name, as in "-seq 2", while optional words are positional and may
// be left out at the end, as the value of insert may.
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

// The help texts restate defaults that the rows set separately: kGenerate says 4096 and its row
// passes 4096 to tie_int, and kSequence does the same with 0. Change both places together.
constexpr const char* kFactory =
    "Creates a string trie from a file written by AceStringTrie::dump.\n"
    "(filename) the file";
constexpr const char* kDump =
    "Writes the trie to the file. Returns 0.\n"
    "(filename) the file\n"
    "(-report)  reporter of the writing's progress";
constexpr const char* kLoad =
    "Adds the entries of a file written by AceStringTrie::dump; keys the trie holds keep their\n"
    "values. Returns 0.\n"
    "(filename) the file\n"
    "(-map)     map the file instead of reading it";
constexpr const char* kInsert =
    "Stores the value at the key. Returns 0, or -1 when the key holds a value already (it\n"
    "keeps it).\n"
    "(key)   the key\n"
    "(value) the value (default empty)";
// The five fields named here are built by position in sequence_list; a script picks them by index,
// so the order in both places has to agree.
constexpr const char* kSequence =
    "Returns the keys whose characters occur in order in the string, each as {key value\n"
    "query_length entry_length match_length}, or the empty string for none.\n"
    "(string) the string\n"
    "(-seq)   the number of leading key characters that must stand at the same positions\n"
    "         (default 0)";
constexpr const char* kSetThreads =
    "Sets the process's default number of worker threads (limited to 1 to 2048) and returns\n"
    "the number stored.\n"
    "(num) the number of threads";
constexpr const char* kAddManaged =
    "Makes the file at runtime_path available under access_name; from the first call on only\n"
    "names so added resolve. Returns the number of managed files.\n"
    "(runtime_path) the file's path\n"
    "(access_name)  the name it is asked for by";
constexpr const char* kGetManaged =
    "Returns the path of a managed file; before any file was added, the name itself when it\n"
    "is a readable file.\n"
    "(access_name) the name";
constexpr const char* kEncrypt =
    "Encrypts a message under a public key; returns the ciphertext as hexadecimal text. Two\n"
    "encryptions of one message differ.\n"
    "(pub_key)       the public key text\n"
    "(plain_message) the message";
constexpr const char* kDecrypt =
    "Decrypts a ciphertext under a private key and returns the message.\n"
    "(priv_key)      the private key text\n"
    "(crypt_message) the ciphertext text";
constexpr const char* kGenerate =
    "Generates an RSA key pair and writes its texts to two new files; the private key file is\n"
    "readable by its owner only, and an existing file is never overwritten. Returns 0.\n"
    "(priv_file) the private key's file\n"
    "(pub_file)  the public key's file\n"
    "(-length)   the key's length in bits (default 4096)";
constexpr const char* kValidatePublic =
    "Returns 1 when the file holds a public key text, else 0.\n(key_file) the file";
constexpr const char* kValidatePrivate =
    "Returns 1 when the file holds a private key text, else 0.\n(key_file) the file";
constexpr const char* kSetLimit =
    "Sets how many configuration hints (\"[CONFOPT] \" lines) reporters print in the process\n"
    "(-1: all) and returns it.\n"
    "(limit) the number of hints";

// Works only in rows whose object word is named "obj", which TRIE_OBJ declares. The
// "~AceStringTrie" row names its word "object" and therefore asks for it directly.
AceStringTrie* trie(TieCall& c) {
  return c.obj<AceStringTrie>("obj");
}

// A row whose lambda calls trie(c) has to list this argument, since both refer to the word by the
// same name.
#define TRIE_OBJ tie_obj<AceStringTrie>("obj")

// The file's pairs go into a trie of their own first: what this trie holds stays as it is when
// the file is bad, and its keys keep their values when it is good. The values are copied, so
// nothing refers to a mapped file afterwards.
long long load_into(AceStringTrie* into, const char* path, int mode) {
  AceStringTrie read;
  // Set before load, so the temporary trie is filled under the same threshold as the one that
  // receives its entries.
  read.index_threshold = into->index_threshold;
  const int rc = read.load(path, mode, nullptr);
  // Leaves before the copy, so a failed read touches only the temporary, which is destroyed on
  // return.
  if (rc < 0) return rc;
  // With a=1 in this trie and a=2, b=3 in the file, the result is a=1, b=3.
  into->copy(&read);
  // The target's flag is read after the copy, so a trie still marked as sorted is not sorted a
  // second time. An unsorted file never causes a sort here.
  if (read.sorted && !into->sorted) into->sort();
  // A non-negative code from load is not passed on: success is 0, as the command's help promises.
  return 0;
}

// One {key value query_length entry_length match_length} per candidate, in the chain's order.
Tcl_Obj* sequence_list(const AceStringTrie* t, const char* text, int seq, AceAttach* arena) {
  // Filled by the sequence call in the loop's initialiser, before the first element is built; it
  // belongs to the query, so the same number is repeated in each element.
  int query_length = 0;
  // Stays an empty object when there is no candidate, which a script sees as the empty string.
  Tcl_Obj* out = Tcl_NewObj();
  for (const AceVTrie::Candidate* cand = t->sequence(text, seq, arena, &query_length); cand;
       cand = cand->next) {
    // Tcl_NewStringObj must not get a null text with length -1, so a key without a value is shown
    // with an empty one, the same as a key stored with the empty string.
    const char* value = static_cast<const char*>(cand->value);
    // The strings are copied here, so the list does not depend on the arena or on the trie
    // afterwards. The candidate's score is what the help calls match_length.
    Tcl_Obj* fields[] = {Tcl_NewStringObj(cand->key, -1), Tcl_NewStringObj(value ? value : "", -1),
                         Tcl_NewIntObj(query_length), Tcl_NewIntObj(cand->entry_length),
                         Tcl_NewIntObj(cand->score)};
    // No interpreter is needed for an error message: the list is new and unshared, so the append
    // has nothing to reject. The list takes over the references to its elements.
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewListObj(5, fields));
  }
  return out;
}

// Designated initialisers must follow the order in which TieRow declares its fields, so keep the
// order used here when adding a row. Rows without .answer return plain integers. The rows with
// error_switch off are those where -1 is an ordinary answer: a key already present for insert, and
// "all" for the two hint limit commands.
const TieRow kRows[] = {
    {.name = "AceIdMap",
     .args = {tie_help("Creates new AceInfo structure.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(new AceIdMap); },
     .answer_type = tie_type_name<AceIdMap*>(),
     .timer = "AceInfo_new"},
    tie_ident_row<AceIdMap>("AceIdMap::ident"),
    // Only the maps this command made: a map another object lends (a word index's) stays its
    // owner's.
    {.name = "~AceIdMap",
     .args = {tie_obj<AceIdMap>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       AceIdMap* map = c.obj<AceIdMap>("object");
       // The handle leaves the registry before the object is freed, so no registered name ever
       // points at deleted memory.
       tie_erase(map);
       map->clean();
       delete map;
       return TieReply::none();
     }},

    {.name = "AceStringTrie",
     .args = {tie_help("Creates an empty string trie.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(new AceStringTrie); },
     .answer_type = tie_type_name<AceStringTrie*>()},
    tie_ident_row<AceStringTrie>("AceStringTrie::ident"),
    {.name = "~AceStringTrie",
     .args = {tie_obj<AceStringTrie>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       AceStringTrie* t = c.obj<AceStringTrie>("object");
       tie_erase(t);
       delete t;
       return TieReply::none();
     }},
    // Another persisted class, or a damaged trie, gives no object: nothing is registered.
    {.name = "AceStringTrie::factory",
     .args = {tie_help(kFactory), tie_string("filename")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The expected type name is passed along because the downcast below checks nothing itself;
       // it is valid only for an object of that class, or for null.
       AceWrap* read = AceWrap::factory(c.s("filename"), tie_type_name<AceStringTrie*>());
       // Cast to the trie first and only then to an untyped pointer: a base pointer may have
       // another address, and the handle is later read back as an AceStringTrie.
       return static_cast<const void*>(static_cast<AceStringTrie*>(read));
     },
     .answer_type = tie_type_name<AceStringTrie*>()},
    {.name = "AceStringTrie::dump",
     .args = {TRIE_OBJ, tie_help(kDump), tie_obj<AceReporter>("-report", kOpt),
              tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // Widened to match the kWide answer of the row; load_into returns long long for the same
       // reason.
       return static_cast<long long>(trie(c)->dump(c.s("filename"), c.obj<AceReporter>("-report")));
     }},
    {.name = "AceStringTrie::load",
     .args = {TRIE_OBJ, tie_help(kLoad), tie_flag("-map", 0), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // -map sets bit 0 and is the row's only flag, so testing the whole word is enough. A second
       // flag would need a mask here.
       return load_into(trie(c), c.s("filename"), c.flags ? AceWrap::kMap : AceWrap::kRead);
     }},
    {.name = "AceStringTrie::get_size",
     .args = {TRIE_OBJ, tie_help("Returns the number of keys.")},
     .call = [](TieCall& c) -> TieReply { return trie(c)->num_keys(); }},
    {.name = "AceStringTrie::insert",
     .args = {TRIE_OBJ, tie_help(kInsert), tie_string("key"), tie_string("value", kOptional, "")},
     .call = [](TieCall& c) -> TieReply { return trie(c)->add(c.s("key"), c.s("value")); },
     .error_switch = false},
    {.name = "AceStringTrie::sort",
     .args = {TRIE_OBJ,
              tie_help("Orders the children of every node, so that lookups bisect. Returns 1,\n"
                       "or 0 for an empty trie.")},
     .call = [](TieCall& c) -> TieReply { return trie(c)->sort(); }},
    {.name = "AceStringTrie::search",
     .args = {TRIE_OBJ, tie_help("Returns the value of the key.\n(key) the key"),
              tie_string("key")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // The trie returns values untyped; the cast relies on them being zero-terminated texts, as
       // those stored by insert are.
       return static_cast<const char*>(trie(c)->search(c.s("key")));
     }},
    {.name = "AceStringTrie::sequence",
     .args = {TRIE_OBJ, tie_help(kSequence), tie_int("-seq", kOpt, 0), tie_string("string")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       // Holds the candidates while sequence_list walks them. It can end with the lambda because
       // the list already owns copies.
       AceAttach arena;
       return sequence_list(trie(c), c.s("string"), c.i("-seq"), &arena);
     }},

    {.name = "ace_get_default_num_threads",
     .args = {tie_help("Returns the process's default number of worker threads.")},
     .call = [](TieCall&) -> TieReply { return ace_get_default_num_threads(); }},
    {.name = "ace_set_default_num_threads",
     .args = {tie_help(kSetThreads), tie_int("num")},
     .call = [](TieCall& c) -> TieReply { return ace_set_default_num_threads(c.i("num")); }},
    {.name = "ace_add_managed_file",
     .args = {tie_help(kAddManaged), tie_string("runtime_path"), tie_string("access_name")},
     .call = [](TieCall& c) -> TieReply {
       return ace_add_managed_file(c.s("runtime_path"), c.s("access_name"));
     }},
    {.name = "ace_get_managed_file",
     .args = {tie_help(kGetManaged), tie_string("access_name")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return ace_get_managed_file(c.s("access_name")); },
     // Named in the message: a bare failure would say nothing of why.
     .check =
         [](TieCall& c) {
           // Asks the same lookup as .call, so a name is refused exactly when the command would
           // have no path to return.
           if (!ace_get_managed_file(c.s("access_name")))
             tie_refuse(c, "access_name",
                        "No managed file (nor, before the first, a readable file) named",
                        c.s("access_name"));
         }},

    {.name = "AceCrypto::encrypt",
     .args = {tie_help(kEncrypt), tie_string("pub_key"), tie_string("plain_message")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // The reply is just a pointer to the text, so the text has to live in the call's pool; a
       // local arena like the one in sequence would be gone before the reply is read.
       return static_cast<const char*>(
           AceCrypto::encrypt(c.s("pub_key"), c.s("plain_message"), &c.h.pool));
     }},
    // The message goes into the Tcl result and is wiped from the arena at once.
    {.name = "AceCrypto::decrypt",
     .args = {tie_help(kDecrypt), tie_string("priv_key"), tie_string("crypt_message")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       char* plain = AceCrypto::decrypt(c.s("priv_key"), c.s("crypt_message"), &c.h.pool);
       // The null is typed as Tcl_Obj* to fit the kList answer, and returning here keeps null away
       // from the copy and the wipe.
       if (!plain) return static_cast<Tcl_Obj*>(nullptr);
       // The row answers with a Tcl object instead of kString because the copy must exist before
       // the wipe; a returned pointer into the pool would be read only after the text was erased.
       Tcl_Obj* out = Tcl_NewStringObj(plain, -1);
       AceCrypto::wipe(plain);
       return out;
     }},
    {.name = "AceCrypto::generate_keys",
     .args = {tie_help(kGenerate), tie_int("-length", kOpt, 4096), tie_string("priv_file"),
              tie_string("pub_file")},
     .call = [](TieCall& c) -> TieReply {
       // Both paths are plain strings, private first, so swapping them would still compile.
       return AceCrypto::generate_keys(c.s("priv_file"), c.s("pub_file"), c.i("-length"));
     }},
    {.name = "AceCrypto::validate_public_key",
     .args = {tie_help(kValidatePublic), tie_string("key_file")},
     .call = [](TieCall& c) -> TieReply {
       return AceCrypto::validate_public_key(c.s("key_file"));
     }},
    {.name = "AceCrypto::validate_private_key",
     .args = {tie_help(kValidatePrivate), tie_string("key_file")},
     .call = [](TieCall& c) -> TieReply {
       return AceCrypto::validate_private_key(c.s("key_file"));
     }},

    {.name = "AceReporter::set_num_conf_opt_limit",
     .args = {tie_help(kSetLimit), tie_int("limit")},
     .call = [](TieCall& c) -> TieReply {
       AceReporter::set_num_conf_opt_limit(c.i("limit"));
       // The setter's result is not used; the command answers with the word it was given, so -1
       // comes back as -1.
       return c.i("limit");
     },
     .error_switch = false},
    {.name = "AceReporter::get_num_conf_opt_limit",
     .args = {tie_help("Returns how many configuration hints reporters print (-1: all).")},
     .call = [](TieCall&) -> TieReply { return AceReporter::get_num_conf_opt_limit(); },
     .error_switch = false},
};
// Has to follow the finished table, since it attaches kRows to the module declared at the top; a
// new command needs only a row above.
TIE_ROWS(tie_ace_module, kRows);

}  // namespace
