# The combination commands: a combination's fields, weights, thresholds and logic, `set` and
# `copy`, a free-form combination (read from a template block by the test extension), the
# free-form part handed out as a borrowed handle, and the refusals of bad input.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
load $env(PLTIE_TEST_LIBRARY) Pltietest
source [file join [file dirname [info script]] pltie_testing.tcl]

# The outcome of `script` and the warning lines the kernel reported on the default reporter
# meanwhile: {outcome lines}.
proc with_warnings {script} {
    set ::lines {}
    set r [AceReporter -event_handler collect]
    AceReporter::set_as_default $r
    set out [uplevel 1 [list outcome $script]]
    ~AceReporter $r
    return [list $out $::lines]
}
proc collect {text args} { lappend ::lines $text }


# A free-form combination: the test extension reads a FLEX_CONFIG block into it, as a session
# template does, with output fields of a base of two fields.
proc flex_combination {id weights} {
    set c [DastCombination $id $weights]
    set b [DastBase {B_NAME B_CITY}]
    pltie_test_combination_block $c $b "FLEX_CONFIG\t\{\n\tFF_FIELDS\t\{\n\t\tB_NAME\t\{\}\n\t\}\n\}\n"
    ~DastBase $b
    return $c
}

test combination-1.1 {the module's 24 commands, each with its twin} -body {
    list [llength [module_commands {DastCombination DastCombination::* ~DastCombination}]] \
        [tie_combination::version]
} -result {48 90.0}

test combination-1.0 {one walk through a combination and a free-form configuration, a row per call} -body {
    rows {
        {{set c [DastCombination 7 {100 50 0}]; DastCombination::get_id $c} 7}
        {{DastCombination::get_num_fields $c} 3}
        {{list [DastCombination::get_field_name $c 0] [DastCombination::get_field_name $c 1] [DastCombination::get_field_name $c 2]} {0 1 2}}
        {{DastCombination::get_sum_weights $c} 150}
        {{list [DastCombination::get_min_quality $c] [DastCombination::get_max_distance $c] [DastCombination::get_num_suggs $c]} {190 50 100}}
        {{DastCombination::get_collect_thresh $c} -1}
        {{DastCombination::set_field_weight $c 0 30} 30}
        {{DastCombination::get_sum_weights $c} 80}
        {{DastCombination::set_field_weight $c 2 0} 0}
        {{with_warnings {DastCombination::set $c 7 {300}}}
            {{1 -1 {TIE DastCombination::set -1}} {{Cannot apply weight 300 for field 0. Weight is too large}}}}
        {{lindex [outcome {DastCombination 7 {300}}] 0} 1}
        {{set f [DastCombination::get_flex_config $c]; DastCombination::set_min_quality $c 150} 150}
        {{DareFlexConfig::get_min_value $f} 150}
        {{DastCombination::set $c 7 {100 50 0} 120} 0}
        {{list [DastCombination::get_min_quality $c] [DareFlexConfig::get_min_value $f]} {120 150}}
        {{outcome {DastCombination::set_field_name $c 3 x}} {1 -1 {TIE DastCombination::set_field_name -1}}}
        {{DastCombination::get_num_fields $c} 3}
        {{set e [DastCombination 1 {}]; list [DastCombination::get_num_fields $e] [DastCombination::get_sum_weights $e]} {0 0}}
        {{set s [DastCombination 3 {10 20}]; DastCombination::set_logic $s {(0&1)}} 0}
        {{set t [DastCombination 9 {1}]; DastCombination::copy $t $s} 0}
        {{list [DastCombination::get_id $t] [DastCombination::get_logic $t]} {9 (0&1)}}
        {{set x [DareFlexConfig]; DareFlexConfig::get_eval_model_name $x} MEAN}
        {{list [DareFlexConfig::get_min_value $x] [DareFlexConfig::get_max_dist $x] [DareFlexConfig::get_num_cands $x]} {190 65 2500}}
        {{list [DareFlexConfig::get_min_value $f] [DareFlexConfig::get_max_dist $f] [DareFlexConfig::get_num_cands $f]} {150 50 100}}
        {{list [DareFlexConfig::set_completion $x 1] [DareFlexConfig::set_region_detect $x 1] [DareFlexConfig::set_dedup $x 0]} {1 5 7}}
        {{list [DareFlexConfig::do_dedup $x] [DareFlexConfig::use_region_detect $x]} {0 4}}
        {{DareFlexConfig::set_region_detect $x 0} 3}
        {{DareFlexConfig::set_eval_model $x jaccard; DareFlexConfig::get_eval_model_name $x} UNION}
        {{outcome {DareFlexConfig::set_eval_model $x nomodel}} {1 -1 {TIE DareFlexConfig::set_eval_model -1}}}
        {{DareFlexConfig::get_eval_model_name $x} UNION}
        {{foreach h [list $c $e $s $t] {~DastCombination $h}; ~DareFlexConfig $x} {}}
    }
} -result {}

test combination-1.2 {a new combination: id, fields named by position, sums and defaults} -body {
    set c [DastCombination 7 {100 50 0}]
    set wrong [rows {
        {{DastCombination::get_id $c} 7}
        {{DastCombination::get_num_fields $c} 3}
        {{list [DastCombination::get_field_name $c 0] [DastCombination::get_field_name $c 2]} {0 2}}
        {{DastCombination::get_field_weight $c 1} 50}
        {{DastCombination::get_field_weight $c 2} 0}
        {{DastCombination::get_sum_weights $c} 150}
        {{DastCombination::get_min_quality $c} 190}
        {{DastCombination::get_max_distance $c} 50}
        {{DastCombination::get_num_suggs $c} 100}
        {{DastCombination::get_collect_thresh $c} -1}
        {{outcome {DastCombination::get_logic $c}} {1 {} {TIE DastCombination::get_logic NO_STRING}}}
        {{outcome {DastCombination::get_name $c}} {1 {} {TIE DastCombination::get_name NO_STRING}}}
        {{outcome {DastCombination::get_field_name $c 3}} {1 {} {TIE DastCombination::get_field_name NO_STRING}}}
        {{outcome {DastCombination::get_field_weight $c -1}} {1 -1 {TIE DastCombination::get_field_weight -1}}}
    }]
    set e [DastCombination -3 {} 1 2 3 -9]
    lappend wrong {*}[rows {
        {{DastCombination::get_num_fields $e} 0}
        {{DastCombination::get_sum_weights $e} 0}
        {{list [DastCombination::get_id $e] [DastCombination::get_min_quality $e]} {-3 1}}
        {{list [DastCombination::get_max_distance $e] [DastCombination::get_num_suggs $e]} {2 3}}
        {{DastCombination::get_collect_thresh $e} -9}
    }]
    ~DastCombination $c
    ~DastCombination $e
    set wrong
} -result {}

test combination-1.3 {field weights: the sum follows, out-of-range positions and weights change nothing} -body {
    set c [DastCombination 7 {100 50 0}]
    set got {}
    lappend got [DastCombination::set_field_weight $c 0 30] [DastCombination::get_sum_weights $c]
    lappend got [DastCombination::set_field_weight $c 1 0] [DastCombination::get_sum_weights $c]
    lappend got {*}[with_warnings {DastCombination::set_field_weight $c 2 256}]
    lappend got {*}[with_warnings {DastCombination::set_field_weight $c 2 -1}]
    lappend got [outcome {DastCombination::set_field_weight $c 3 10}] \
        [outcome {DastCombination::set_field_weight $c -1 10}]
    lappend got [DastCombination::get_sum_weights $c] [DastCombination::get_field_weight $c 2]
    ~DastCombination $c
    set got
} -result [list 30 80 0 30 \
    {1 -1 {TIE DastCombination::set_field_weight -1}} {{Cannot apply weight 256 for field 2. Weight is too large}} \
    {1 -1 {TIE DastCombination::set_field_weight -1}} {{Cannot apply weight -1 for field 2. Weight is negative}} \
    {1 -1 {TIE DastCombination::set_field_weight -1}} {1 -1 {TIE DastCombination::set_field_weight -1}} \
    30 0]

test combination-1.4 {weight lists: the kernel's range, and words that are no list of integers} -body {
    set got {}
    # The kernel keeps weights in 0..255 from the start: 300 is its exception.
    lassign [outcome {DastCombination 7 {300}}] code message
    lappend got $code [string match "*Cannot apply weight 300 for field 0*" $message]
    foreach bad [list {100 x} "\{100"] {
        lassign [outcome {DastCombination 7 $bad}] code message
        lappend got $code [regexp {Not a (Tcl list|list of integers): weights} $message]
    }
    set c [DastCombination 7 {100 50 0}]
    foreach bad [list {100 x} "\{100"] {
        lappend got [lindex [outcome {DastCombination::set $c 8 $bad}] 0]
    }
    lappend got [DastCombination::get_id $c] [DastCombination::get_num_fields $c]
    ~DastCombination $c
    set got
} -result {1 1 1 1 1 1 1 1 7 3}

test combination-1.5 {set: a refused weight changes nothing, the fixed-form part takes the thresholds} -body {
    set c [DastCombination 7 {100 50 0}]
    set f [DastCombination::get_flex_config $c]
    set got [with_warnings {DastCombination::set $c 7 {300}}]
    lappend got [DastCombination::get_num_fields $c] [DastCombination::get_sum_weights $c]
    lappend got [DastCombination::set $c 9 {10 20} 120]
    lappend got [DastCombination::get_id $c] [DastCombination::get_num_fields $c] \
        [DastCombination::get_field_name $c 1] [DastCombination::get_sum_weights $c] \
        [DastCombination::get_min_quality $c] [DastCombination::get_max_distance $c] \
        [DastCombination::get_collect_thresh $c] [DareFlexConfig::get_min_value $f]
    lappend got [DastCombination::set $c 9 {} 1 2 3 4] [DastCombination::get_num_fields $c] \
        [DastCombination::get_collect_thresh $c] [DastCombination::get_num_suggs $c]
    ~DastCombination $c
    set got
} -result [list {1 -1 {TIE DastCombination::set -1}} {{Cannot apply weight 300 for field 0. Weight is too large}} \
    3 150 0 9 2 1 30 120 50 -1 190 0 0 4 3]

test combination-1.6 {the three thresholds reach both parts; negative values are stored and fail} -body {
    set c [DastCombination 7 {100 50 0}]
    set f [DastCombination::get_flex_config $c]
    set got {}
    lappend got [DastCombination::set_min_quality $c 150] [DareFlexConfig::get_min_value $f]
    lappend got [DastCombination::set_max_distance $c 40] [DareFlexConfig::get_max_dist $f]
    lappend got [DastCombination::set_num_suggs $c 20] [DareFlexConfig::get_num_cands $f]
    lappend got [outcome {DastCombination::set_min_quality $c -5}] [DastCombination::get_min_quality $c]
    lappend got [outcome {DastCombination::set_collect_thresh $c -1}] \
        [DastCombination::get_collect_thresh $c] [DastCombination::set_collect_thresh $c 12] \
        [DastCombination::get_collect_thresh $c]
    ~DastCombination $c
    set got
} -result {150 150 40 40 20 20 {1 -5 {TIE DastCombination::set_min_quality -5}} -5\
    {1 -1 {TIE DastCombination::set_collect_thresh -1}} -1 12 12}

test combination-1.7 {field names and the logic: a refused logic keeps the one before} -body {
    set c [DastCombination 7 {100 50 0}]
    set got {}
    lappend got [DastCombination::set_field_name $c 1 street] [DastCombination::get_field_name $c 1]
    lappend got [outcome {DastCombination::set_field_name $c 3 x}] [DastCombination::get_num_fields $c]
    lappend got [DastCombination::set_logic $c {(0&(street|2))}] [DastCombination::get_logic $c]
    lappend got [lindex [outcome {DastCombination::set_logic $c ab}] 1] [DastCombination::get_logic $c]
    lappend got [lindex [outcome {DastCombination::set_logic $c {(0&street|2)}}] 1] \
        [DastCombination::get_logic $c]
    ~DastCombination $c
    set got
} -result {1 street {1 -1 {TIE DastCombination::set_field_name -1}} 3 0 (0&(street|2))\
    {Logic string 'ab' is too short: a logic is a group of fields in parentheses, as in '(A&B)' or '(A)'}\
    (0&(street|2)) {Type of node changed while parsing logic string '(0&street|2)'. Please check your logic string.}\
    (0&(street|2))}

test combination-1.8 {copy: the target keeps its id and takes fields, thresholds and logic} -body {
    set a [DastCombination 3 {10 20} 170 30 10 5]
    DastCombination::set_field_name $a 1 city
    DastCombination::set_logic $a {(0&city)}
    set b [DastCombination 9 {1 2 3}]
    set got [DastCombination::copy $b $a]
    lappend got [DastCombination::get_id $b] [DastCombination::get_num_fields $b] \
        [DastCombination::get_field_name $b 1] [DastCombination::get_field_weight $b 1] \
        [DastCombination::get_sum_weights $b] [DastCombination::get_logic $b] \
        [DastCombination::get_min_quality $b] [DastCombination::get_collect_thresh $b]
    # The copy is the target's own: changing the source leaves it.
    DastCombination::set_field_name $a 1 town
    lappend got [DastCombination::get_field_name $b 1] [DastCombination::copy $b $b]
    ~DastCombination $a
    lappend got [DastCombination::get_logic $b]
    ~DastCombination $b
    set got
} -result {0 9 2 city 20 30 (0&city) 170 5 city 0 (0&city)}

test combination-1.9 {a free-form combination: the fixed-form commands fail, thresholds are the free-form part's} -body {
    set c [flex_combination 4 {100 100}]
    set f [DastCombination::get_flex_config $c]
    DareFlexConfig::set_min_value $f 171
    DareFlexConfig::set_num_cands $f 33
    set wrong [rows {
        {{outcome {DastCombination::get_num_fields $c}} {1 -1 {TIE DastCombination::get_num_fields -1}}}
        {{outcome {DastCombination::get_sum_weights $c}} {1 -1 {TIE DastCombination::get_sum_weights -1}}}
        {{outcome {DastCombination::get_field_weight $c 0}} {1 -1 {TIE DastCombination::get_field_weight -1}}}
        {{outcome {DastCombination::get_field_name $c 0}} {1 {} {TIE DastCombination::get_field_name NO_STRING}}}
        {{outcome {DastCombination::get_logic $c}} {1 {} {TIE DastCombination::get_logic NO_STRING}}}
        {{outcome {DastCombination::set $c 5 {1 2}}} {1 -1 {TIE DastCombination::set -1}}}
        {{outcome {DastCombination::set_logic $c {(0&1)}}} {1 -1 {TIE DastCombination::set_logic -1}}}
        {{outcome {DastCombination::set_field_weight $c 0 5}} {1 -1 {TIE DastCombination::set_field_weight -1}}}
        {{outcome {DastCombination::set_field_name $c 0 x}} {1 -1 {TIE DastCombination::set_field_name -1}}}
        {{DastCombination::get_id $c} 4}
        {{DastCombination::get_min_quality $c} 171}
        {{DastCombination::get_max_distance $c} 50}
        {{DastCombination::get_num_suggs $c} 33}
        {{DareFlexConfig::get_num_outputs $f} 1}
    }]
    # A copy takes the source's type and free-form part.
    set d [DastCombination 8 {1}]
    lappend wrong {*}[rows {
        {{DastCombination::copy $d $c} 0}
        {{DastCombination::get_id $d} 8}
        {{lindex [outcome {DastCombination::get_num_fields $d}] 0} 1}
        {{DareFlexConfig::get_output_name [DastCombination::get_flex_config $d] 0} B_NAME}
        {{DastCombination::get_min_quality $d} 171}
    }]
    ~DastCombination $c
    ~DastCombination $d
    set wrong
} -result {}

test combination-2.1 {the free-form part is borrowed: refused by its destructor, gone with its combination} -body {
    set c [DastCombination 7 {100 50 0}]
    set f [DastCombination::get_flex_config $c]
    set got [expr {[DastCombination::get_flex_config $c] == $f}]
    lappend got [lindex [outcome {~DareFlexConfig $f}] 0]
    lappend got [DareFlexConfig::ident $f] [lindex [outcome {~DareFlexConfig $f}] 0]
    lappend got [DareFlexConfig::get_min_value $f]
    ~DastCombination $c
    lappend got [lindex [outcome {DareFlexConfig::get_min_value $f}] 0] \
        [lindex [outcome {DastCombination::get_id $c}] 0] \
        [lindex [outcome {~DastCombination $c}] 0]
    set got
} -match glob -result {1 1 * 1 190 1 1 1}

test combination-2.2 {wrong handles and words are refused before the kernel} -body {
    set c [DastCombination 7 {100 50 0}]
    set x [DareFlexConfig]
    set got {}
    lappend got [lindex [outcome {DastCombination::get_id $x}] 0] \
        [lindex [outcome {DastCombination::copy $c $x}] 0] \
        [lindex [outcome {DastCombination::get_id 0}] 0] \
        [lindex [outcome {DastCombination::get_field_name $c one}] 0] \
        [lindex [outcome {DastCombination::set_min_quality $c}] 0] \
        [lindex [outcome {~DastCombination $x}] 0]
    lappend got [DastCombination::get_num_fields $c] [DareFlexConfig::get_min_value $x]
    ~DareFlexConfig $x
    ~DastCombination $c
    set got
} -result {1 1 1 1 1 1 3 190}

test combination-2.3 {help texts, usage and signatures} -body {
    set c [DastCombination 7 {1}]
    set got {}
    lappend got [string match "Gets the integer uniquely identifying this combination.*" \
                     [DastCombination::get_id $c -help]]
    lappend got [string match "Constructs a combination object.\n(idx)     integer*" [DastCombination -help]]
    lappend got [Tie::DastCombination::set_field_weight]
    lappend got [lrange [Tie::DastCombination] 0 3]
    ~DastCombination $c
    set got
} -result {1 1 {{P15DastCombination obj} {Flag -help} {Integer n} {Integer value} }\
    {{Flag -help} {Integer idx} {Obj weights} {Integer min 190}}}

finish
