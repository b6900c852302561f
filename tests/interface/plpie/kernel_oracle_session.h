#pragma once
// The session cases of the kernel oracle (kernel_oracle_session.cpp): a session over a saved base
// driven straight on the kernel, step for step as the face's tests drive theirs.

#include <nlohmann/json.hpp>

class DastResult;

// A session result as the face reads it (kernel_oracle.cpp).
nlohmann::json oracle_result_dump(const DastResult& r);

// The cases whose name starts with "session_":
//   {"case": "session_dialogue", "base": path, "access": {name: path}, "mode": m,
//    "fields": [[session field, base field], ...], "steps": [[op, args...], ...]}
//     -> {"answers": [one per step]}: a session on the loaded base with those fields and the
//        default combination, or configured from "template" (a template text) when given; an int
//        command answers its value, a result command the dump of its result or "none". Ops: search
//        strings modes delayed; multi_select strings modes; cross_count strings modes freq_sort
//        reverse max_alt no_blank; update field query mode force; update_result field query mode;
//        select field; deselect fields; clear field reselect; clear_all; clear_context; suggest
//        delayed logic; count field query mode {options}; undo s; redo s; cache_last (the last
//        result handed out); cache_none; view from to; generate_sample field; dedup_context field
//        global save; widen_context field save; persist_result field; copy_result from to;
//        add_context_sort_key field abstr; clear_context_sort_key; reshape_quality field qual
//        empty. Settings: get_row list keys start end reverse abstr; get_cached_result;
//        set_field_weight field weight (checked as the face does); set_/get_ min_conf, max_dist,
//        num_suggs; set_field_rescale, set_field_penalty, set_field_def_value, set_field_shape
//        field value; get_field_weight, _rescale, _penalty, _shape, _force_exact, _num_unique
//        field; set_/clear_field_force_exact field; get_total_count field entry; set_result_type t;
//        get_result_type; set_sort_order text; set_logic text; get_logic; switch_combination i;
//        get_context_size; get_summary; set_globals combination weights min max num;
//        set_abstraction names; get_field_properties, _method, _display, get_related_index,
//        get_field_index field; get_field_query, get_field_mode index; set_alias_display,
//        inhibit_select, use_display field value; set_field_rescales list;
//        get_combination_min_conf, _type name. Free form: switch_active_combination name;
//        get_flex_config index ("view" or "none"); get_flexform_fields field (null without a list);
//        set_flexform_fields field names; evaluate_flexform_alternatives control input mode. A text
//        answers null when there is none.
nlohmann::json session_answer(const nlohmann::json& request);
