# The field configuration, combination and layout commands of the sessions: the cases of each
# group as rows over the tuning data set (a fixed-form template with two combinations and a
# template with free-search fields and a control field), what the changes do to the next
# search, the parts a session lends, and the usage texts of wrong calls.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]

# The debug map is the process's: its handle stays.
get_debug_map
set handles_at_start [handles]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_tuning_[pid]]
set run [file join $tmp run]
lassign [pltie_tuning_set $run 1500 3] records ldb

proc collect {line} { lappend ::lines $line }
set lines {}
set default_rep [AceReporter -handler collect]
AceReporter::set_as_default $default_rep

set dm [DareDataManager]
set sm [DastSessionManager]
DareDataManager::load $dm people.ldb $run $run 1 $sm 0
proc fresh {{name default}} {
    DastSessionManager::get_session $::sm [DastSessionManager::create_session $::sm $name 0]
}
# The error code of a failing script, or {ok <result>}.
proc code_of {script} {
    lassign [uplevel 1 [list outcome $script]] code result ec
    return [expr {$code == 0 ? [list ok $result] : [lrange $ec 2 end]}]
}
# The lines reported while `script` runs, joined.
proc reported {script} {
    set ::lines {}
    uplevel 1 $script
    return [join $::lines \n]
}
proc suggs {r} { lindex [DastResult::list $r] 2 }
set first [lindex $records 0 0]
set last [lindex $records 0 1]
set city [lindex $records 0 2]

test field-1.1 {flags, display and transforms} -body {
    set s [fresh]
    set got [list [DastSession::inhibit_select $s FIRST] \
                 [expr {[DastSession::get_field_properties $s FIRST] & 1}] \
                 [DastSession::inhibit_select $s FIRST 0] \
                 [expr {[DastSession::get_field_properties $s FIRST] & 1}]]
    lappend got [DastSession::get_field_display $s LAST] \
        [DastSession::set_field_display $s LAST hit] [DastSession::get_field_display $s LAST] \
        [code_of {DastSession::set_field_display $s LAST bogus}] \
        [DastSession::get_field_display $s LAST] \
        [code_of {DastSession::set_field_display $s NOFIELD all}]
    lappend got [DastSession::set_query_transform $s FIRST SOUNDEX] \
        [DastSession::set_query_transform $s FIRST ""] \
        [code_of {DastSession::set_query_transform $s NOFIELD SOUNDEX}] \
        [code_of {DastSession::set_result_transform $s CITY "\{unbalanced"}] \
        [code_of {DastSession::use_display $s NOFIELD}] [DastSession::use_display $s CITY 0]
} -result {1 1 1 0 ALL 0 HIT -1 HIT -1 0 0 -1 -1 -1 1}

test field-1.2 {shapes and thresholds} -body {
    set s [fresh]
    set got [list [DastSession::set_field_shape $s FIRST ""] [DastSession::get_field_shape $s FIRST] \
                 [DastSession::set_field_shape $s FIRST mandatory] \
                 [DastSession::get_field_shape $s FIRST]]
    # An unknown shape is refused with the shapes allowed and never reaches the field.
    lassign [outcome {DastSession::set_field_shape $s FIRST bogus}] code text
    lappend got $code [string match "*No such shape (the names allowed are *): bogus*" $text] \
        [DastSession::get_field_shape $s FIRST]
    set text [reported {lappend got [code_of {DastSession::set_field_shape $s FIRST CUSTOM}]}]
    lappend got [string match "*Cannot instantiate custom rescale without rescale values*" $text] \
        [DastSession::get_field_shape $s FIRST]
    lappend got [DastSession::set_field_rescale $s LAST 170] [DastSession::get_field_rescale $s LAST] \
        [DastSession::get_field_rescale $s NOFIELD] \
        [code_of {DastSession::get_field_penalty $s NOFIELD}] \
        [code_of {DastSession::set_field_rescales $s {1 2}}] \
        [DastSession::get_field_rescale $s LAST] \
        [lindex [outcome {DastSession::set_field_rescales $s {1 x 2}}] 0] \
        [DastSession::get_field_rescale $s LAST] \
        [DastSession::set_field_rescales $s {10 20 30}] \
        [lmap f {FIRST LAST CITY} {DastSession::get_field_rescale $s $f}]
    lappend got [DastSession::set_field_penalty $s CITY 12] [DastSession::get_field_penalty $s CITY] \
        [DastSession::set_field_def_value $s CITY 300] \
        [code_of {DastSession::set_field_def_value $s NOFIELD 3}]
} -result {0 IDENTITY 0 MANDATORY 1 1 MANDATORY -1 1 MANDATORY 0 170 -1 -1 -1 170 1 170 0 {10 20 30} 1 12 1 -1}

test field-1.3 {weights and force-exact} -body {
    set s [fresh]
    set got [list [DastSession::get_field_weight $s FIRST] \
                 [code_of {DastSession::set_field_weight $s FIRST 256}] \
                 [code_of {DastSession::set_field_weight $s FIRST -1}] \
                 [code_of {DastSession::set_field_weight $s NOFIELD 5}] \
                 [DastSession::set_field_weight $s FIRST 255] [DastSession::get_field_weight $s FIRST] \
                 [DastSession::get_field_weight $s LAST]]
    lappend got [DastSession::get_field_force_exact $s CITY] [DastSession::set_field_force_exact $s CITY] \
        [DastSession::get_field_force_exact $s CITY] [DastSession::clear_field_force_exact $s CITY] \
        [DastSession::get_field_force_exact $s CITY] \
        [code_of {DastSession::get_field_force_exact $s NOFIELD}]
} -result {80 -1 -1 -1 255 255 100 0 0 1 0 0 -1}

test field-1.4 {free-search fields and the control field} -body {
    set s [fresh free]
    set got [list [DastSession::get_flexform_fields $s INPUT] [DastSession::get_flexform_fields $s CTRL] \
                 [code_of {DastSession::get_flexform_fields $s NOFIELD}] \
                 [DastSession::set_flexform_fields $s FIRST {LAST CITY}] \
                 [code_of {DastSession::set_flexform_fields $s FIRST {LAST}}] \
                 [code_of {DastSession::set_flexform_fields $s CITY {}}] \
                 [DastSession::get_flexform_fields $s FIRST]]
    lappend got [DastSession::get_free_search_rescale $s INPUT CITY] \
        [DastSession::set_free_search_shape $s INPUT CITY filter] \
        [DastSession::get_free_search_shape $s INPUT CITY] \
        [DastSession::set_free_search_rescale $s INPUT CITY 90] \
        [DastSession::get_free_search_rescale $s INPUT CITY]
    set text [reported {lappend got [code_of {DastSession::get_free_search_shape $s INPUT FIRSTX}]}]
    lappend got [string match "*Index field 'FIRSTX' cannot be found as free search field on session field 'INPUT'*" $text]
    set f [DastSession::get_flex_config $s 4]
    lappend got [DareFlexConfig::get_num_outputs $f] \
        [code_of {DastSession::get_flex_config $s 5}] [code_of {DastSession::get_flex_config $s 1}]
} -result {{0 1 2} -1 NO_OBJECT 2 -1 -1 {0 1 2} 190 0 FILTER 0 90 NO_STRING 1 3 {DareFlexConfig NO_OBJECT} {DareFlexConfig NO_OBJECT}}

test field-1.5 {free-form alternatives: one evaluation per alternative, the input kept} -body {
    set s [fresh free]
    set whole "$first $last|[lindex $records 1 0] [lindex $records 1 1]|$city"
    DastSession::update $s INPUT $whole FS_DETECT
    set got [list [DastSession::evaluate_flexform_alternatives $s CTRL INPUT DETECT] \
                 [DastSession::get_field_query $s 0]]
    DastSession::update $s INPUT "$first $last" FS_DETECT
    lappend got [DastSession::evaluate_flexform_alternatives $s CTRL INPUT DETECT] \
        [code_of {DastSession::evaluate_flexform_alternatives $s NOFIELD INPUT DETECT}]
    DastSession::clear $s INPUT
    lappend got [code_of {DastSession::evaluate_flexform_alternatives $s CTRL INPUT DETECT}]
} -result [list 3 "$first $last|[lindex $records 1 0] [lindex $records 1 1]|$city" 1 -1 -1]

test combi-1.1 {switching combinations} -body {
    set s [fresh]
    set got [list [DastSession::get_num_combi $s] [DastSession::get_combination_names $s] \
                 [DastSession::switch_combination $s 0] [DastSession::switch_combination $s 1] \
                 [DastCombination::get_name [DastSession::get_active_combination $s]] \
                 [DastSession::get_logic $s] [DastSession::get_field_weight $s CITY] \
                 [code_of {DastSession::switch_combination $s 2}] \
                 [DastCombination::get_name [DastSession::get_active_combination $s]]]
    lappend got [DastSession::switch_active_combination $s names]
    DastResult::list [DastSession::undo $s 0]
    lappend got [DastCombination::get_name [DastSession::get_active_combination $s]] \
        [code_of {DastSession::switch_active_combination $s nosuch}]
} -result {2 {default names} 0 1 names (CITY&(FIRST|LAST)) 20 -1 default 1 default -1}

test combi-1.2 {combinations by name; unknown names as values or errors} -body {
    set s [fresh free]
    set got {}
    foreach c {default free nosuch} {
        lappend got [DastSession::get_combination_type $s $c] \
            [DastSession::get_combination_min_conf $s $c] [code_of {DastSession::get_combination_field_weights $s $c}]
    }
    lappend got [code_of {DastSession::get_combination $s nosuch}] \
        [DastCombination::get_name [DastSession::get_combination $s free]]
    set t [fresh]
    lappend got [DastSession::get_combination_field_weights $t names] \
        [DastSession::get_combination_max_dist $t names] [DastSession::get_combination_num_suggs $t names]
} -result {FixedForm 190 {ok {100 100 100 100 100}} FlexForm 190 {ok {-1 -1 -1 -1 -1}} {} -1 NO_OBJECT {DastCombination NO_OBJECT} free {100 60 20} 60 12}

test combi-1.3 {thresholds and the session's overrides} -body {
    set s [fresh]
    set base [DastSession::get_min_conf $s]
    set got [list [DastSession::set_min_conf $s 100] [DastSession::get_min_conf $s] \
                 [code_of {DastSession::set_min_conf $s -1}] [expr {[DastSession::get_min_conf $s] == $base}] \
                 [DastSession::set_num_suggs $s 3] [DastSession::set_max_dist $s 10]]
    DastSession::set_field_weight $s LAST 7
    lappend got [code_of {DastSession::set_globals $s default {1 2} 1 1 1}] \
        [DastSession::get_num_suggs $s] \
        [lindex [outcome {DastSession::set_globals $s default {1 x 3} 1 1 1}] 0] \
        [DastSession::get_field_weight $s LAST] \
        [DastSession::set_globals $s default {} -1 -1 -1] [DastSession::get_field_weight $s LAST] \
        [expr {[DastSession::get_num_suggs $s] == [DastSession::get_combination_num_suggs $s default]}] \
        [DastSession::set_globals $s names {5 6 7} 150 -1 4] \
        [DastSession::get_field_weight $s LAST] [DastSession::get_min_conf $s] \
        [DastSession::get_max_dist $s] \
        [code_of {DastSession::set_globals $s nosuch {} -1 -1 -1}] \
        [DastCombination::get_name [DastSession::get_active_combination $s]]
} -result {100 100 -1 1 3 10 -1 3 1 7 0 100 1 0 6 150 60 -1 names}

test combi-1.4 {sort order, run time and the session-wide values} -body {
    set s [fresh]
    set many [join [lrepeat 129 LAST] |]
    set got [list [DastSession::set_sort_order $s NOFIELD] [code_of {DastSession::set_sort_order $s ""}] \
                 [code_of {DastSession::set_sort_order $s $many}] \
                 [DastSession::set_sort_order $s [join [lrepeat 128 LAST] |]]]
    lappend got [DastSession::set_run_time $s 0] [DastSession::set_run_time $s -5] \
        [DastSession::set_run_time $s 2500] [DastSession::set_run_time $s 0]
    lappend got [DastSession::get_rule_file $s] [DastSession::get_name $s] \
        [code_of {DastSession::get_script_function $s}] \
        [DastSession::set_script_function $s score_it] [DastSession::get_script_function $s]
    lappend got [DastSession::is_auto $s] [DastSession::set_auto $s 4] [DastSession::is_auto $s] \
        [code_of {DastSession::set_auto $s -2}] [code_of {DastSession::is_auto $s}]
    set own [DastSession [DastSessionManager::get_base_recall $sm default] 0]
    DastSession::config_session $own $pltie_tuning_default
    lappend got [code_of {DastSession::get_name $own}]
    ~DastSession $own
    set got
} -result {0 -1 -1 0 10000 10000 2500 2500 {} default NO_STRING 0 score_it 0 4 4 -2 -2 NO_STRING}

test combi-1.5 {a logic that does not parse is refused and reported; the one before stays} -body {
    set s [fresh]
    set text [reported {set rc [code_of {DastSession::set_logic $s "(FIRST&LAST|CITY)"}]}]
    set got [list $rc [DastSession::get_logic $s] [expr {$text ne ""}]]
    lappend got [DastSession::set_logic $s (LAST&(FIRST|CITY))] [DastSession::get_logic $s]
    DastSession::switch_active_combination [set t [fresh free]] free
    lappend got [code_of {DastSession::get_logic $t}] [code_of {DastSession::set_logic $t (FIRST&LAST)}] \
        [code_of {DastSession::get_field_weight $t FIRST}]
} -result {-1 (FIRST&LAST&CITY) 1 0 (LAST&(FIRST|CITY)) NO_STRING -1 -1}

test combi-1.6 {abstraction levels group the suggestions by the interval field} -body {
    set s [fresh]
    set q [list [string range $first 0 1] "" ""]
    set m {COMPLETE EMPTY EMPTY}
    set records_level [llength [suggs [DastSession::search $s $q $m]]]
    set got [list [expr {$records_level > 1}] [code_of {DastSession::set_abstraction $s {FIRST LAST}}] \
                 [code_of {DastSession::set_abstraction_level $s FIRST}] \
                 [expr {[llength [suggs [DastSession::search $s $q $m]]] == $records_level}] \
                 [lindex [outcome {DastSession::set_abstraction $s "a \{b"}] 0]]
    lappend got [DastSession::set_abstraction $s CITY]
    set grouped [llength [suggs [DastSession::search $s $q $m]]]
    lappend got [expr {$grouped < $records_level}] [DastSession::clear_abstraction $s] \
        [expr {[llength [suggs [DastSession::search $s $q $m]]] == $records_level}] \
        [DastSession::set_abstraction_level $s] \
        [expr {[llength [suggs [DastSession::search $s $q $m]]] == $grouped}] \
        [DastSession::set_abstraction $s] [DastSession::clear_abstraction $s]
} -result {1 -1 -1 1 1 0 1 0 1 0 1 0 0}

test combi-1.7 {the changes show in the next search; some drop the cached result} -body {
    set s [fresh]
    set q [list [string range $first 0 2] [string range $last 0 2] ""]
    set m {COMPLETE COMPLETE EMPTY}
    set before [suggs [DastSession::search $s $q $m]]
    set got {}
    foreach {cmd drops} {
        {DastSession::set_sort_order $s LAST:QUALITY|FIRST:REVERSE} 1
        {DastSession::set_field_weight $s LAST 3} 0
        {DastSession::switch_combination $s 1} 0
        {DastSession::set_globals $s default {} 250 -1 -1} 0
        {DastSession::set_field_shape $s FIRST filter} 1
        {DastSession::set_field_force_exact $s LAST} 1
        {DastSession::set_query_transform $s FIRST SOUNDEX} 1
        {DastSession::set_logic $s (FIRST&(LAST|CITY))} 1
        {DastSession::set_min_conf $s 10} 0
        {DastSession::get_field_properties $s FIRST} 0
    } {
        DastResult::list [DastSession::search $s $q $m]
        eval $cmd
        lassign [outcome {DastSession::view $s}] code view
        lappend got $code
        if {$code == 0} { ~DastResult $view }
    }
    set got
} -result {1 0 0 0 1 1 1 1 0 0}

test layout-1.1 {names, indexes, queries and modes} -body {
    set s [fresh free]
    set names [DastSession::get_field_names $s]
    set got [list $names [expr {[llength $names] == [DastSession::get_num_fields $s]}]]
    foreach n $names { lappend got [DastSession::get_field_index $s $n] }
    lappend got [code_of {DastSession::get_field_index $s NOFIELD}] \
        [code_of {DastSession::get_field_name $s -1}] [code_of {DastSession::get_field_name $s 5}] \
        [DastSession::get_field_name $s 4] \
        [DastSession::get_field_query $s 1] [DastSession::get_field_mode $s 1]
    DastResult::list [DastSession::search $s [list "" $first "" $city ""] {EMPTY APPROX EMPTY NOOP EMPTY}]
    lappend got [DastSession::get_field_query $s 1] [DastSession::get_field_mode $s 1] \
        [DastSession::get_field_query $s 3] [DastSession::get_field_mode $s 3] \
        [code_of {DastSession::get_field_mode $s 5}] [code_of {DastSession::get_field_query $s -1}]
} -result [list {INPUT FIRST LAST CITY CTRL} 1 0 1 2 3 4 -1 NO_STRING NO_STRING CTRL {} empty \
               $first approx $city noop NO_STRING NO_STRING]

test layout-1.2 {base fields, methods and the base} -body {
    set s [fresh free]
    set got [list [DastSession::get_related_index $s INPUT] [DastSession::get_related_index $s CITY] \
                 [code_of {DastSession::get_related_index $s CTRL}] \
                 [DastSession::get_build_index $s LAST] [code_of {DastSession::get_build_index $s INPUT}] \
                 [DastSession::get_num_build_fields $s] [DastSession::get_num_records $s] \
                 [DastSession::get_field_method $s FIRST] [DastSession::get_field_method $s CTRL] \
                 [code_of {DastSession::get_field_method $s NOFIELD}]]
    set cities [lsort -unique [lmap r $records {lindex $r 2}]]
    lappend got [expr {[DastSession::get_field_num_unique $s CITY] >= [llength $cities] &&
                       [DastSession::get_field_num_unique $s INPUT] == [DastSession::get_field_num_unique $s FIRST]}] \
        [code_of {DastSession::get_field_num_unique $s CTRL}] \
        [code_of {DastSession::get_field_num_unique $s NOFIELD}]
    # The control field: nothing above 0x08; its display counts as ALL whatever it is set to.
    lappend got [expr {[DastSession::get_field_properties $s CTRL] & ~0x0f}]
    DastSession::set_field_display $s CTRL none
    lappend got [DastSession::get_field_display $s CTRL] [DastSession::get_field_properties $s CTRL] \
        [code_of {DastSession::get_field_properties $s X}]
    DastSession::set_field_display $s CITY none
    lappend got [expr {[DastSession::get_field_properties $s CITY] & 0x02}]
} -result {0 2 -1 1 -1 3 1501 EDIT CONTEXT NO_STRING 1 -1 -1 0 NONE 0 -1 2}

test parts-1.1 {lent combinations and configurations are the session's} -body {
    set s [fresh free]
    set c [DastSession::get_active_combination $s]
    set f [DastSession::get_flex_config $s 4]
    set got [list [lindex [outcome {~DastCombination $c}] 0] [lindex [outcome {~DareFlexConfig $f}] 0] \
                 [DastCombination::get_name $c]]
    set t [DastSession::clone $s]
    set tc [DastSession::get_active_combination $t]
    lappend got [expr {$tc != $c}]
    ~DastSession $t
    lappend got [lindex [outcome {DastCombination::get_name $tc}] 0] [DastCombination::get_name $c]
} -result {1 1 default 1 1 default}

test usage-1.1 {wrong calls give the usage} -body {
    set s [fresh]
    set got {}
    foreach cmd {
        {DastSession::set_field_weight $s FIRST}
        {DastSession::set_field_weight $s FIRST heavy}
        {DastSession::get_field_name $s first}
        {DastSession::set_globals $s default {} 1 2}
        {DastSession::switch_combination $s}
        {DastSession::get_flex_config $s x}
        {DastSession::get_field_properties [DastSession::get_active_combination $s] FIRST}
    } {
        lassign [outcome $cmd] code result
        lappend got $code [string match "*Usage*" $result]
    }
    lassign [outcome {DastSession::set_field_rescales $s {1 x 3}}] code result
    lappend got $code [string match "*Not a Tcl list of integers: field_rescales*" $result]
} -result {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}

test module-1.1 {every command has its help and its signature} -body {
    set cmds {inhibit_select use_display set_field_display get_field_display set_query_transform
        set_result_transform get_field_rescale set_field_rescale set_field_rescales get_field_shape
        set_field_shape get_free_search_rescale set_free_search_rescale get_free_search_shape
        set_free_search_shape set_field_weight get_field_weight set_field_penalty get_field_penalty
        set_field_def_value set_field_force_exact clear_field_force_exact get_field_force_exact
        set_flexform_fields get_flexform_fields get_flex_config evaluate_flexform_alternatives
        set_logic get_logic switch_combination switch_active_combination get_active_combination
        get_combination get_combination_names get_num_combi get_combination_field_weights
        get_combination_min_conf get_combination_max_dist get_combination_num_suggs
        get_combination_type set_globals get_min_conf get_max_dist get_num_suggs set_min_conf
        set_max_dist set_num_suggs set_sort_order set_abstraction set_abstraction_level
        clear_abstraction set_run_time get_script_function set_script_function get_rule_file
        get_name is_auto set_auto get_num_fields get_field_names get_field_index get_field_name
        get_field_query get_field_mode get_related_index get_build_index get_num_build_fields
        get_num_records get_encoding get_field_method get_field_properties get_field_num_unique}
    set got [llength $cmds]
    set bad {}
    foreach c $cmds {
        set help [lindex [outcome {DastSession::$c -help}] 1]
        set sig [Tie::DastSession::$c]
        if {[string length $help] < 40 || [lindex $sig 0] ne {P11DastSession obj} ||
            [lindex $sig 1] ne {Flag -help}} {
            lappend bad $c
        }
    }
    lappend got $bad [Tie::DastSession::set_globals]
} -result {72 {} {{P11DastSession obj} {Flag -help} {String combination} {Obj field_weights} {Integer min_value} {Integer max_dist} {Integer num_suggs} }}

~DastSessionManager $sm
~DareDataManager $dm
~AceReporter $default_rep
test leak-1.1 {the script leaves no handle behind} -body {
    expr {[handles] - $handles_at_start}
} -result 0

file delete -force $tmp
finish
