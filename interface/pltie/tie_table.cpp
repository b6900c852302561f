#include "interface/pltie/tie_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/tie/tie_option.h"
#include "support/tie/tie_registry.h"

namespace {

// A 64-bit integer, bounded where its declaration says.
long long wide(TieHandle& h, const char* name, int kind, const TieArg& a) {
  if (a.low == INT64_MIN && a.high == INT64_MAX) return h.arg(name, kind, a.number);
  return h.ranged(name, kind, a.number, a.low, a.high);
}

// The option of one row declaration: reads its value through the handle like an argument
// (kOptionValue), so usage lines and signature elements are those of the framework.
class RowOption : public TieOption {
 public:
  RowOption(const TieArg& arg, TieValue* target, TieOptionTable* table)
      : arg_(arg), target_(target) {
    table->enter(arg.name, this);
  }
  int eval(const char* name, TieHandle* handle) override { return read(name, handle); }
  int help(const char* name, TieHandle* handle) override { return read(name, handle); }
  int reset() override {
    *target_ = TieValue{arg_.number, arg_.real, arg_.text, nullptr, 0};
    return 0;
  }

 private:
  int read(const char* name, TieHandle* h) {
    const int kind = TieHandle::kOptionValue;
    target_->word = h->position;
    switch (arg_.kind) {
      case TieArgKind::kInt:
        target_->number = h->ranged(name, kind, arg_.number, std::max<long long>(arg_.low, INT_MIN),
                                    std::min<long long>(arg_.high, INT_MAX));
        break;
      case TieArgKind::kWide:
        target_->number = wide(*h, name, kind, arg_);
        break;
      case TieArgKind::kDouble:
        target_->real = h->arg(name, kind, arg_.real);
        break;
      case TieArgKind::kString:
        target_->text = h->arg(name, kind, arg_.text);
        break;
      case TieArgKind::kHandle:
        target_->object = h->_arg(name, arg_.type_name, kind, nullptr, arg_.rules);
        break;
      case TieArgKind::kObj:
        target_->object = h->arg(name, kind, static_cast<Tcl_Obj*>(nullptr));
        break;
      default:
        break;
    }
    return 0;
  }

  const TieArg& arg_;
  TieValue* target_;
};

// What one row keeps for the process: its command state, and its options with their values,
// made on the first call.
struct RowState {
  explicit RowState(const TieRow& row)
      : row(row), command(row.name, row.timer), twin_name(std::string("Tie::") + row.name) {}

  void build_options() {
    values.resize(row.args.size());
    for (size_t k = 0; k < row.args.size(); ++k) {
      const TieArg& a = row.args[k];
      std::unique_ptr<TieOption> option;
      if (a.kind == TieArgKind::kHelp)
        option = std::make_unique<HelpOption>(a.text, &command.options);
      else if (a.kind == TieArgKind::kFlag)
        option = std::make_unique<FlagOption>(static_cast<int>(a.number), &values[k].flag, a.name,
                                              &command.options);
      else if (a.presence == TieHandle::kOptionValue && a.kind != TieArgKind::kEval)
        option = std::make_unique<RowOption>(a, &values[k], &command.options);
      // The handle reset the table before these options were in it.
      if (option) option->reset();
      options.push_back(std::move(option));
    }
    built = true;
  }

  const TieRow& row;
  TieCommand command;
  std::string twin_name;
  std::vector<std::unique_ptr<TieOption>> options;  // by declaration index; null for arguments
  std::vector<TieValue> values;                     // option targets, same index
  bool built = false;
};

struct Binding {
  RowState* state;
  bool twin;
};

int declare(RowState& st, TieHandle& h, std::vector<TieValue>& v) {
  const std::vector<TieArg>& args = st.row.args;
  for (size_t k = 0; k < args.size(); ++k) {
    const TieArg& a = args[k];
    if (st.options[k]) {
      h.opt(a.name, st.options[k].get());
      continue;
    }
    if (h.mode == TieHandle::kNormal && h.position < h.objc) v[k].word = h.position;
    switch (a.kind) {
      case TieArgKind::kInt:
        v[k].number = h.ranged(a.name, a.presence, a.number, std::max<long long>(a.low, INT_MIN),
                               std::min<long long>(a.high, INT_MAX));
        break;
      case TieArgKind::kWide:
        v[k].number = wide(h, a.name, a.presence, a);
        break;
      case TieArgKind::kBytes:
        v[k].text = reinterpret_cast<const char*>(
            h.arg(a.name, a.presence, static_cast<unsigned char*>(nullptr)));
        v[k].number = h.bytes;
        break;
      case TieArgKind::kDouble:
        v[k].real = h.arg(a.name, a.presence, a.real);
        break;
      case TieArgKind::kString:
        v[k].text = h.arg(a.name, a.presence, a.text);
        break;
      case TieArgKind::kHandle:
        v[k].object = h._arg(a.name, a.type_name, a.presence, nullptr, a.rules);
        break;
      case TieArgKind::kObj:
        v[k].object = h.arg(a.name, a.presence, static_cast<Tcl_Obj*>(nullptr));
        break;
      case TieArgKind::kEval:
        h.eval();
        break;
      default:
        break;
    }
  }
  return 0;
}

int answer(const TieRow& row, TieHandle& h, const TieReply& r) {
  switch (row.answer) {
    case TieAnswer::kInt:
      return h.result(static_cast<int>(r.number));
    case TieAnswer::kWide:
      return h.result(r.number);
    case TieAnswer::kString:
      return h.result(r.text);
    case TieAnswer::kHandle:
      return h._result(row.answer_type, r.object);
    case TieAnswer::kBorrowed:
      return h._borrowed_result(row.answer_type, r.object, r.parent);
    case TieAnswer::kList:
      return h.result(r.list);
    case TieAnswer::kEmpty:
      break;
    case TieAnswer::kUnsigned:
      return h.result(static_cast<unsigned int>(r.number));
    case TieAnswer::kShared:
      tie_declare_shared(row.answer_type, r.object);
      return h._result(row.answer_type, r.object);
  }
  Tcl_ResetResult(h.interp);
  return TCL_OK;
}

// A name outside its declared set is refused here, so that no command reaches the kernel
// with one (the kernel would take it as its default, or score with no function).
void check_choices(TieCall& c);

int row_command(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const Binding* b = static_cast<const Binding*>(cd);
  RowState& st = *b->state;
  return tie_run(st.command, b->twin ? TIE_TWIN : nullptr, interp, objc, objv, [&](TieHandle& h) {
    if (!st.built) st.build_options();
    // Arguments go to the call's own values; nested calls of the same command
    // (a script argument) must not overwrite them.
    std::vector<TieValue> v(st.row.args.size());
    declare(st, h, v);
    TieCall call{h, v, st.row.args};
    auto take_options = [&] {
      call.flags = 0;
      for (size_t k = 0; k < v.size(); ++k) {
        if (!st.options[k]) continue;
        v[k] = st.values[k];
        call.flags |= st.values[k].flag;
      }
    };
    if (h.mode == TieHandle::kNormal && !h.error) {
      take_options();
      check_choices(call);
      if (st.row.check) st.row.check(call);
    }
    if (h.done()) return h.error;
    take_options();
    h.result_check = st.row.error_switch ? 1 : 0;
    TieReply reply = st.row.call(call);
    // Objects handed to another owner leave the script with the call (their
    // borrowed parts with them).
    for (size_t k = 0; k < v.size(); ++k)
      if (st.row.args[k].kind == TieArgKind::kHandle &&
          (st.row.args[k].rules & TieHandle::kTakenOver))
        tie_erase(v[k].object);
    return answer(st.row, h, reply);
  });
}

}  // namespace

int TieCall::at(TieName name) const {
  for (size_t k = 0; k < args.size(); ++k)
    if (std::strcmp(args[k].name, name.text) == 0) return static_cast<int>(k);
  throw AceException("The command declares no such argument", "%s", name.text);
}

namespace {

int refuse_at(TieCall& c, size_t k, const char* message, const char* item) {
  if (c.h.error) return 0;
  // Named at its own word, as the framework names a word it cannot convert.
  if (c.v[k].word > 0) c.h.position = c.v[k].word;
  return c.h.error_cond(item, message);
}

// A refusal's text that lists the names allowed, in the call's own pool: it lives until the
// command has answered, and a second refusal of the call (the first one stands) frees nothing.
void refuse_choice(TieCall& c, size_t k, const TieChoices& set, const char* name) {
  const std::string message =
      std::string("No such ") + set.what + " (the names allowed are " + set.names() + "):";
  refuse_at(c, k, c.h.pool.attach(message.c_str()), name);
}

// A list's first element outside the set is refused; the list as a whole stays the call's to
// judge (its length, or a word that is no list).
void check_choice_list(TieCall& c, size_t k, const TieChoices& set) {
  int n = 0;
  Tcl_Obj** elements = nullptr;
  auto* list = static_cast<Tcl_Obj*>(c.v[k].object);
  if (!list || Tcl_ListObjGetElements(nullptr, list, &n, &elements) != TCL_OK) return;
  for (int i = 0; i < n; ++i) {
    const char* name = Tcl_GetString(elements[i]);
    if (set.find(name) < 0) return refuse_choice(c, k, set, name);
  }
}

void check_choices(TieCall& c) {
  for (size_t k = 0; k < c.args.size() && !c.h.error; ++k) {
    const TieChoices* set = c.args[k].choices;
    if (!set) continue;
    if (c.args[k].kind == TieArgKind::kObj) {
      check_choice_list(c, k, *set);
      continue;
    }
    const char* name = c.v[k].text;
    if (name && set->find(name) < 0) refuse_choice(c, k, *set, name);
  }
}

}  // namespace

int tie_refuse(TieCall& c, TieName name, const char* message, const char* item) {
  return refuse_at(c, static_cast<size_t>(c.at(name)), message, item);
}

const TieChoices kTieModes = {"mode", &TeraEval::find_mode_of, &TeraEval::mode_names};
const TieChoices kTieModels = {
    "model", [](const char* name) -> int { return TeraEval::get_model_enum(name); },
    &TeraEval::model_names};
const TieChoices kTieCalls = {"search mode", &DastOptions::get_call_mode,
                              [] { return DastOptions::call_mode_names(false); }};
const TieChoices kTieCallModes = {
    "search mode", [](const char* name) { return DastOptions::is_call_mode(name) ? 0 : -1; },
    [] { return DastOptions::call_mode_names(true); }};
const TieChoices kTieShapes = {
    "shape", &TeraRescaleConfig::enum_from_str, [] {
      std::string names;
      for (int shape = 0; TeraRescaleConfig::shape_name(shape) != std::string("UNKNOWN"); ++shape)
        names += (names.empty() ? "" : ", ") + std::string(TeraRescaleConfig::shape_name(shape));
      return names;
    }};

int tie_int_list_length(Tcl_Obj* list) {
  int n = 0;
  Tcl_Obj** e = nullptr;
  if (!list || Tcl_ListObjGetElements(nullptr, list, &n, &e) != TCL_OK) return -1;
  for (int i = 0; i < n; ++i) {
    Tcl_WideInt v = 0;
    if (Tcl_GetWideIntFromObj(nullptr, e[i], &v) != TCL_OK || v < INT_MIN || v > INT_MAX) return -1;
  }
  return n;
}

int tie_int_list(TieCall& c, Tcl_Obj* list, int** out) {
  *out = nullptr;
  int n = 0;
  Tcl_Obj** e = nullptr;
  if (!list || Tcl_ListObjGetElements(nullptr, list, &n, &e) != TCL_OK || n == 0) return 0;
  int* values = c.h.pool.calloc_array<int>(n);
  for (int i = 0; i < n; ++i) tie_get_int(nullptr, e[i], &values[i]);
  *out = values;
  return n;
}

int tie_enter_rows(TieModule* module, const TieRow* rows, int count, int line) {
  for (int i = 0; i < count; ++i) {
    // Entries, states and bindings live as long as the process, like every static entry.
    auto* st = new RowState(rows[i]);
    auto* plain = new Binding{st, false};
    auto* twin = new Binding{st, true};
    new TieEntry(module, row_command, rows[i].name, line, plain);
    new TieEntry(module, row_command, st->twin_name.c_str(), line, twin);
  }
  return count;
}
