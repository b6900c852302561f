#include "kernel/dime/frame/dime_option_table.h"

#include <algorithm>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"

int dime_decode_mode(const char* name, int32_t* value) {
  *value = TeraEval::get_mode(name);
  return 0;
}

int dime_decode_model(const char* name, int32_t* value) {
  return dime_eval_model(name, value);
}

int dime_decode_call(const char* name, int32_t* value) {
  *value = DastOptions::get_call_mode(name);
  return 0;
}

namespace dime_option_rows {
namespace {

template <class T>
T& member(const DimeOptionField& row, void* owner) {
  return *static_cast<T*>(row.at(owner));
}

template <class T>
const T& member(const DimeOptionField& row, const void* owner) {
  return *static_cast<const T*>(row.at(const_cast<void*>(owner)));
}

// The named rows in the parser's order: by `shown` where the rows give it, else as listed.
std::vector<const DimeOptionField*> parser_order(const DimeOptionField* rows, int n) {
  std::vector<const DimeOptionField*> out;
  for (int i = 0; i < n; ++i)
    if (rows[i].name) out.push_back(&rows[i]);
  std::stable_sort(out.begin(), out.end(), [](const DimeOptionField* a, const DimeOptionField* b) {
    return a->shown < b->shown;
  });
  return out;
}

bool is_int32(DimeOptionKind kind) {
  return kind == DimeOptionKind::kInt || kind == DimeOptionKind::kChoice;
}

}  // namespace

void declare(const DimeOptionField* rows, int n, AceOptionsParser* parser) {
  for (const DimeOptionField* row : parser_order(rows, n)) {
    switch (row->kind) {
      case DimeOptionKind::kFlag:
        parser->add_flag_option(row->name, row->help);
        break;
      case DimeOptionKind::kInt:
      case DimeOptionKind::kPercent:
        parser->add_int_option(row->name, row->int_default, row->help);
        break;
      case DimeOptionKind::kFloat:
        parser->add_float_option(row->name, static_cast<float>(row->real_default), row->help);
        break;
      case DimeOptionKind::kDouble:
        parser->add_double_option(row->name, row->real_default, row->help);
        break;
      case DimeOptionKind::kText:
      case DimeOptionKind::kOptionalText:
      case DimeOptionKind::kChoice:
      case DimeOptionKind::kDeclared:
        parser->add_string_option(row->name, row->text_default, row->help, nullptr);
        break;
    }
  }
}

int read_back(const DimeOptionField* rows, int n, AceOptionsParser* parser, void* owner) {
  for (const DimeOptionField* row : parser_order(rows, n)) {
    if (!row->read_back) continue;
    switch (row->kind) {
      case DimeOptionKind::kFlag:
        member<bool>(*row, owner) = parser->get_bool_value(row->name) != 0;
        break;
      case DimeOptionKind::kInt:
        member<int32_t>(*row, owner) = parser->get_int_value(row->name);
        break;
      case DimeOptionKind::kPercent:
        member<double>(*row, owner) = parser->get_int_value(row->name) / 100.0;
        break;
      case DimeOptionKind::kFloat:
        member<float>(*row, owner) = parser->get_float_value(row->name);
        break;
      case DimeOptionKind::kDouble:
        member<double>(*row, owner) = parser->get_double_value(row->name);
        break;
      case DimeOptionKind::kText: {
        const char* value = parser->get_string_value(row->name);
        member<std::string>(*row, owner) = value ? value : "";
        break;
      }
      case DimeOptionKind::kOptionalText: {
        auto& field = member<std::optional<std::string>>(*row, owner);
        if (const char* value = dime_given_name(parser->get_string_value(row->name)))
          field = std::string(value);
        else
          field.reset();
        break;
      }
      case DimeOptionKind::kChoice: {
        int32_t value = 0;
        if (row->decode(parser->get_string_value(row->name), &value) < 0)
          return row->refused ? ACE_ERROR(row->refused, -1, -1) : -1;
        member<int32_t>(*row, owner) = value;
        break;
      }
      case DimeOptionKind::kDeclared:
        break;
    }
  }
  return 0;
}

int check(const DimeOptionField* rows, int n, const void* owner, bool saved) {
  for (int i = 0; i < n; ++i) {
    const DimeOptionField& row = rows[i];
    const char* error = saved ? row.saved_error : row.parsed_error;
    if (!row.valid || !error || !is_int32(row.kind)) continue;
    const int32_t value = member<int32_t>(row, owner);
    if (!row.valid(value)) return ACE_ERROR(error, value, -1);
  }
  return 0;
}

void save(const DimeOptionField* rows, int n, const void* owner, AceFile* file) {
  for (int i = 0; i < n; ++i) {
    const DimeOptionField& row = rows[i];
    if (!row.saved) continue;
    switch (row.kind) {
      case DimeOptionKind::kFlag:
        file->put_bool(member<bool>(row, owner));
        break;
      case DimeOptionKind::kInt:
      case DimeOptionKind::kChoice:
        file->put_int(member<int32_t>(row, owner));
        break;
      case DimeOptionKind::kFloat:
        file->put_float(member<float>(row, owner));
        break;
      case DimeOptionKind::kDouble:
      case DimeOptionKind::kPercent:
        file->put_double(member<double>(row, owner));
        break;
      case DimeOptionKind::kText:
        // An empty string is saved as "", not null: a string of length 1.
        file->put_string(member<std::string>(row, owner).c_str());
        break;
      case DimeOptionKind::kOptionalText: {
        const auto& field = member<std::optional<std::string>>(row, owner);
        file->put_string(field ? field->c_str() : nullptr);
        break;
      }
      case DimeOptionKind::kDeclared:
        break;
    }
  }
}

void read(const DimeOptionField* rows, int n, void* owner, AceFile* file, bool strict,
          bool* flags_ok) {
  AceAttach strings;
  for (int i = 0; i < n; ++i) {
    const DimeOptionField& row = rows[i];
    if (!row.saved) continue;
    switch (row.kind) {
      case DimeOptionKind::kFlag:
        member<bool>(row, owner) = strict ? dime_read_flag(file, flags_ok) : file->get_char() != 0;
        break;
      case DimeOptionKind::kInt:
      case DimeOptionKind::kChoice:
        member<int32_t>(row, owner) = file->get_int();
        break;
      case DimeOptionKind::kFloat:
        member<float>(row, owner) = file->get_float();
        break;
      case DimeOptionKind::kDouble:
      case DimeOptionKind::kPercent:
        member<double>(row, owner) = file->get_double();
        break;
      case DimeOptionKind::kText: {
        const char* value = file->get_string(&strings);
        member<std::string>(row, owner) = value ? value : "";
        break;
      }
      case DimeOptionKind::kOptionalText: {
        auto& field = member<std::optional<std::string>>(row, owner);
        if (const char* value = file->get_string(&strings))
          field = std::string(value);
        else
          field.reset();
        break;
      }
      case DimeOptionKind::kDeclared:
        break;
    }
  }
}

}  // namespace dime_option_rows
