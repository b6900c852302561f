# The process-wide tuning commands: detect levels, geo levels, length bias, plus weight, the
# custom recall options per level and the parallelism settings. Every test that tunes runs
# between `snapshot` and `restore`, so no value it changes outlives it.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set parallel_parts {build_worker_threads multifield_collect_parts multifield_eval_parts
                    flexform_collect_parts flexform_eval_parts}

# Every value the tests may change, in ::saved.
proc snapshot {} {
    global saved parallel_parts
    set saved [dict create]
    for {set n 0} {$n < 10} {incr n} {
        dict set saved edit $n [DastResource::set_edit_detect $n]
        dict set saved geo $n [DastResource::set_geo_detect $n]
    }
    set bias {}
    for {set l 0} {$l < 256} {incr l} { lappend bias [DastResource::get_length_bias $l] }
    dict set saved bias $bias
    dict set saved bias_base [DastResource::get_bias_base_model]
    dict set saved var [DastResource::get_var_model]
    dict set saved plus [DastResource::set_logic_plus_weight -1]
    set region [DastParallelResource::get_flex_region_parallel]
    DastParallelResource::set_flex_region_parallel 0
    foreach p $parallel_parts { dict set saved $p [DastParallelResource::get_$p] }
    DastParallelResource::set_flex_region_parallel $region
    dict set saved flex_region_parallel $region
    dict set saved single_field_parallel [DastParallelResource::get_single_field_parallel]
}

proc restore {} {
    global saved parallel_parts
    dict for {n row} [dict get $saved edit] {
        lassign $row mode model min dist cands transpose phonetics
        DastResource::set_edit_detect $n -algorithm $mode -model $model -min_value $min \
            -max_dist $dist -num_cands $cands -transpose $transpose -phonetics $phonetics
    }
    dict for {n pair} [dict get $saved geo] { DastResource::set_geo_detect $n {*}$pair }
    set l 0
    foreach b [dict get $saved bias] { catch {DastResource::set_length_bias $b $l}; incr l }
    DastResource::set_bias_base_model [dict get $saved bias_base]
    DastResource::set_var_model [dict get $saved var]
    DastResource::set_logic_plus_weight [dict get $saved plus]
    DastParallelResource::set_flex_region_parallel 0
    foreach p $parallel_parts { DastParallelResource::set_$p [dict get $saved $p] }
    catch {DastParallelResource::set_flex_region_parallel [dict get $saved flex_region_parallel]}
    catch {DastParallelResource::set_single_field_parallel \
               [dict get $saved single_field_parallel]}
}

# The whole tuned state as one value, to show that a test left it as it found it.
proc state {} {
    snapshot
    return $::saved
}
set initial [state]

# The edge vectors, in order, each {script expected}; "error V" stands for a failure whose
# error code ends in V (or names NO_OBJECT).
proc run {script} {
    if {[catch {uplevel #0 $script} r options]} {
        set ec [dict get $options -errorcode]
        if {[lindex $ec 0] eq "TIE" && [lindex $ec 1] in {ARGS HANDLE}} {
            return [list error [lindex $ec 1]]
        }
        return [list error [expr {[lindex $ec 1] eq "NO_OBJECT" ? "NO_OBJECT" : [lindex $ec end]}]]
    }
    return $r
}
set vectors {
    {DastParallelResource::set_build_worker_threads 0} 1
    {DastParallelResource::set_build_worker_threads 65} 64
    {DastParallelResource::set_build_worker_threads 8} 8
    {DastParallelResource::set_flexform_eval_parts 4} 4
    {DastParallelResource::set_flex_region_parallel 2} 2
    {DastParallelResource::get_flexform_eval_parts} 1
    {DastParallelResource::set_flex_region_parallel 0} 0
    {DastParallelResource::get_flexform_eval_parts} 4
    {DastParallelResource::set_single_field_parallel 5} 5
    {DastParallelResource::get_single_field_parallel} 5
    {lindex [run DastParallelResource] 0} error
    {string is integer -strict [DastParallelResource::get_multifield_eval_parts]} 1
    {DastResource::set_edit_detect 3} {EXTEND LONG -1 -1 -1 1 1}
    {DastResource::set_edit_detect 3} {EXTEND LONG -1 -1 -1 1 1}
    {DastResource::set_edit_detect 10} {error NO_OBJECT}
    {DastResource::set_edit_detect 3 -min_value 90} {EXTEND LONG 90 -1 -1 1 1}
    {DastResource::set_edit_detect 3 -max_dist 2} {EXTEND LONG 90 2 -1 1 1}
    {DastResource::set_edit_detect 3 -min_value -1} {EXTEND LONG -1 2 -1 1 1}
    {DastResource::set_edit_detect 3 -phonetics 0} {EXTEND LONG -1 2 -1 1 0}
    {DastResource::set_edit_detect 3 -phonetics 5} {EXTEND LONG -1 2 -1 1 1}
    {expr {[DastResource::set_geo_detect 4] eq [DastResource::set_geo_detect 4 -1 -1]}} 1
    {DastResource::set_length_bias 7 3} 7
    {DastResource::get_length_bias 3} 7
    {expr {[DastResource::get_length_bias 4] == [lindex $::saved_bias 4]}} 1
    {expr {[DastResource::get_length_bias 2] == [lindex $::saved_bias 2]}} 1
    {DastResource::set_length_bias 11 250 300} 11
    {DastResource::get_length_bias 255} 11
    {DastResource::get_length_bias 1000} 11
    {DastResource::set_length_bias 300 3} {error -1}
    {DastResource::get_length_bias 3} 7
    {DastResource::set_logic_plus_weight 40} 40
    {DastResource::set_logic_plus_weight 150} 40
    {DastResource::set_date_custom 3 {-switch_penalty 5}} 3
    {DastResource::set_date_custom detect3 {-switch_penalty 5}} 3
    {DastResource::set_date_custom exact {-switch_penalty 5}} {error -1}
    {string match "Template type DetectResourceOptsSetter call as *" [DetectResourceOptsSetter]} 1
}

test resource-0.1 {the edge vectors, one table} -setup {
    snapshot
    set ::saved_bias [dict get $::saved bias]
} -body {
    set wrong {}
    foreach {script expected} $vectors {
        set got [run $script]
        if {$got ne $expected} { lappend wrong [list $script $got $expected] }
    }
    set wrong
} -cleanup restore -result {}

test resource-1.1 {parallel settings: clamped parts, switches stored as given} -setup snapshot -body {
    set out {}
    foreach {command value} {
        set_build_worker_threads 0 set_build_worker_threads 65 set_build_worker_threads 8
        set_multifield_eval_parts -3 set_flexform_collect_parts 64
        set_single_field_parallel 5
    } {
        lappend out [DastParallelResource::$command $value]
    }
    lappend out [DastParallelResource::get_build_worker_threads] \
        [DastParallelResource::get_multifield_eval_parts] \
        [DastParallelResource::get_single_field_parallel]
} -cleanup restore -result {1 64 8 1 64 5 8 1 5}

test resource-1.2 {flex-region parallel hides the flexform part counts while above 1} -setup snapshot -body {
    DastParallelResource::set_flexform_eval_parts 4
    DastParallelResource::set_flexform_collect_parts 3
    DastParallelResource::set_flex_region_parallel 2
    set out [list [DastParallelResource::get_flexform_eval_parts] \
                 [DastParallelResource::get_flexform_collect_parts]]
    DastParallelResource::set_flex_region_parallel 0
    lappend out [DastParallelResource::get_flexform_eval_parts] \
        [DastParallelResource::get_flexform_collect_parts]
} -cleanup restore -result {1 1 4 3}

test resource-1.3 {a negative switch is stored: the setter fails, the getter answers it} -setup snapshot -body {
    list [outcome {DastParallelResource::set_single_field_parallel -2}] \
        [DastParallelResource::get_single_field_parallel] \
        [outcome {DastParallelResource::set_flex_region_parallel -1}] \
        [DastParallelResource::get_flex_region_parallel]
} -cleanup restore -match glob -result {{1 * {TIE * -2}} -2 {1 * {TIE * -1}} -1}

test resource-1.4 {the resource classes have no objects} -body {
    list [lindex [outcome {DastParallelResource}] 0] [lindex [outcome {DastResource}] 0] \
        [string match "*Private constructor for DastParallelResource*" [lindex [outcome {DastParallelResource -help}] 1]] \
        [string is integer [DastParallelResource::get_multifield_eval_parts]]
} -result {1 1 1 1}

test resource-2.1 {set_edit_detect without options answers the row and changes nothing} -body {
    list [DastResource::set_edit_detect 3] [DastResource::set_edit_detect 3] \
        [lindex [outcome {DastResource::set_edit_detect 10}] 2] \
        [lindex [outcome {DastResource::set_edit_detect -1}] 2]
} -match glob -result {{EXTEND LONG -1 -1 -1 1 1} {EXTEND LONG -1 -1 -1 1 1} {TIE *NO_OBJECT*} {TIE *NO_OBJECT*}}

test resource-2.2 {set_edit_detect: -1 unsets a count, -2 leaves it, flags stored as 0 or 1} -setup snapshot -body {
    set out [list [DastResource::set_edit_detect 3 -min_value 200 -max_dist 4 -num_cands 7]]
    lappend out [DastResource::set_edit_detect 3 -min_value -1 -phonetics 5 -transpose 0]
    lappend out [DastResource::set_edit_detect 3 -min_value 256 -algorithm seq]
    lappend out [DastResource::set_edit_detect 3 -model short]
    lappend out [lindex [outcome {DastResource::set_edit_detect 3 -model nonesuch}] 2] \
        [DastResource::set_edit_detect 3]
} -cleanup restore -result {{EXTEND LONG 200 4 7 1 1} {EXTEND LONG -1 4 7 0 1} {SEQ MAXIMUM -1 4 7 0 1} {SEQ SHORT -1 4 7 0 1} {TIE ARGS DastResource::set_edit_detect} {SEQ SHORT -1 4 7 0 1}}

test resource-2.3 {the free edit-detect setters: 0, or -1 for a bad level or value} -setup snapshot -body {
    set out {}
    foreach call {
        {set_edit_detect_min 2 255} {set_edit_detect_min 2 256} {set_edit_detect_dist 2 3}
        {set_edit_detect_dist 2 300} {set_edit_detect_cands 2 -5} {set_edit_detect_cands 10 1}
        {set_edit_detect_option_phonetics 2 7} {set_edit_detect_option_transpose 2 0}
        {set_edit_detect_algorithm 2 close} {set_edit_detect_algorithm 2 close partial}
        {set_edit_detect_algorithm -1 close}
    } {
        lappend out [lindex [outcome $call] 1]
    }
    lappend out [DastResource::set_edit_detect 2]
} -cleanup restore -result {0 -1 0 -1 0 -1 0 0 0 0 -1 {CLOSE PARTIAL 255 3 -5 0 1}}

test resource-3.1 {geo levels: optional values, the current pair answered} -setup snapshot -body {
    set before [DastResource::set_geo_detect 4]
    list [expr {[DastResource::set_geo_detect 4] eq $before}] \
        [DastResource::set_geo_detect 4 17] [DastResource::set_geo_detect 4 -1 23] \
        [DastResource::set_geo_detect_half_dist 4 9] [DastResource::set_geo_detect_hit_circle 4 8] \
        [DastResource::set_geo_detect 4] \
        [lindex [outcome {DastResource::set_geo_detect 10 1 1}] 2] \
        [lindex [outcome {DastResource::set_geo_detect_half_dist 10 1}] 1]
} -cleanup restore -match glob -result {1 {17 *} {17 23} 0 0 {9 8} {TIE *NO_OBJECT*} -1}

test resource-4.1 {length bias: one length, a clipped range, a refused value} -setup snapshot -body {
    set b4 [DastResource::get_length_bias 4]
    set out [list [DastResource::set_length_bias 7 3] [DastResource::get_length_bias 3] \
                 [expr {[DastResource::get_length_bias 4] == $b4}]]
    lappend out [DastResource::set_length_bias 9 200 300] [DastResource::get_length_bias 255] \
        [DastResource::get_length_bias 1000] [DastResource::get_length_bias 199]
    lappend out [outcome {DastResource::set_length_bias 300 3}] [DastResource::get_length_bias 3]
    lappend out [lindex [outcome {DastResource::set_length_bias -20 5}] 0] \
        [DastResource::get_length_bias 5] [lindex [outcome {DastResource::get_length_bias -1}] 0]
} -cleanup restore -match glob -result {7 7 1 9 9 9 * {1 * {TIE * -1}} 7 1 -20 1}

test resource-4.2 {bias base and var models refuse their own model} -setup snapshot -body {
    list [DastResource::set_bias_base_model short] [DastResource::get_bias_base_model] \
        [lindex [outcome {DastResource::set_bias_base_model bias}] 0] \
        [DastResource::get_bias_base_model] \
        [DastResource::set_var_model long] [DastResource::get_var_model] \
        [lindex [outcome {DastResource::set_var_model var}] 0] [DastResource::get_var_model] \
        [DastResource::default_model close]
} -cleanup restore -result {0 SHORT 1 SHORT 0 LONG 1 LONG LONG}

test resource-5.1 {plus weight, pessimism ids and percentages, reference dates} -setup snapshot -body {
    set current [DastResource::set_logic_plus_weight 150]
    list [expr {[DastResource::set_logic_plus_weight -3] == $current}] \
        [DastResource::set_logic_plus_weight 40] [DastResource::set_logic_plus_weight 150] \
        [DastResource::set_field_pessimism 63 100] [DastResource::set_field_pessimism 0 0] \
        [lindex [outcome {DastResource::set_field_pessimism 64 10}] 1] \
        [lindex [outcome {DastResource::set_field_pessimism -1 10}] 1] \
        [lindex [outcome {DastResource::set_field_pessimism 3 101}] 1] \
        [DastResource::set_ref_date 2013-04-30] [DastResource::set_ref_date ""] \
        [lindex [outcome {DastResource::set_ref_date tomorrowish}] 0]
} -cleanup {
    restore
    DastResource::set_field_pessimism 63 0
} -result {1 40 40 0 0 -1 -1 -1 0 0 1}

test resource-6.1 {every custom-options instance: level by number or name, none for other modes} -body {
    set out {}
    foreach kind {date double flags premise prune switch vote} {
        set row [list [DastResource::set_${kind}_custom 3 {}] \
                     [DastResource::set_${kind}_custom detect3 {}] \
                     [DastResource::set_${kind}_custom DETECT9 {}] \
                     [outcome [list DastResource::set_${kind}_custom exact {}]]]
        lappend out $row
    }
    lsort -unique $out
} -result {{3 3 9 {1 -1 {TIE DetectResourceOptsSetter -1}}}}

test resource-6.2 {the template alone and usage requests call nothing} -body {
    set before [DastResource::set_edit_detect 1]
    list [string match "Template type DetectResourceOptsSetter call as DetectResourceOptsSetter*" \
              [DetectResourceOptsSetter]] \
        [string match *value* [lindex [outcome {DastResource::set_default_biggest_group -help}] 1]] \
        [string match *value* [Tie::DastResource::set_default_biggest_group ??]] \
        [expr {[DastResource::set_edit_detect 1] eq $before}]
} -result {1 1 1 1}

test resource-6.3 {the default biggest group is answered as set} -body {
    list [DastResource::set_default_biggest_group 500] \
        [lindex [outcome {DastResource::set_default_biggest_group -1}] 0] \
        [DastResource::set_default_biggest_group 0]
} -result {500 1 0}

test resource-9.1 {the tests left every value as they found it} -body {
    expr {[state] eq $initial}
} -result 1

finish
