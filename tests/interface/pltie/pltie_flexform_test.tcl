# The free-form configuration commands: a new configuration's settings, the evaluation model, the
# flags word and the plain settings; the output and input fields of a configuration filled from a
# template block (by the test extension), by position and by name; and who owns a configuration.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
load $env(PLTIE_TEST_LIBRARY) Pltietest
source [file join [file dirname [info script]] pltie_testing.tcl]

# The outcome of `script` and the warnings the kernel reported meanwhile: {outcome lines}.
proc with_warnings {script} {
    set ::lines {}
    set r [AceReporter -event_handler collect]
    AceReporter::set_as_default $r
    set out [uplevel 1 [list outcome $script]]
    ~AceReporter $r
    return [list $out $::lines]
}
proc collect {text args} { lappend ::lines $text }


# A configuration with two output fields (B_CITY plain, B_NAME absolute, additive, weight 150)
# and two input fields (NAME plain, STREET approx with "main st"), read from a template block.
proc filled_config {} {
    set x [DareFlexConfig]
    set b [DastBase {B_NAME B_CITY B_ZIP}]
    set block [join [list \
        "FF_FIELDS\t\{" "B_CITY\t\{\}" \
        "B_NAME\t\{" "RELEVANCE\tabsolute" "ADDITIVE\t1" "WEIGHT\t150" "\}" "\}" \
        "FIELDS\t\{" "NAME\t\{\}" \
        "STREET\t\{" "DEF_MODE\t?" "DEF_STRING\t\{main st\}" "\}" "\}" ""] \n]
    pltie_test_flex_block $x $b $block
    ~DastBase $b
    return $x
}

test flexform-1.1 {the module's 42 commands, each with its twin} -body {
    list [llength [module_commands {DareFlexConfig DareFlexConfig::* ~DareFlexConfig}]] \
        [tie_flexform::version]
} -result {84 90.0}

test flexform-1.2 {a new configuration and the free-form part of a new combination} -body {
    set x [DareFlexConfig]
    set got {}
    foreach cmd {get_eval_model_name get_min_value get_max_dist get_num_cands do_completion do_dedup
                 use_region_detect get_pessimism get_extra_char_weight get_num_regions
                 get_num_outputs get_num_inputs} {
        lappend got [DareFlexConfig::$cmd $x]
    }
    set c [DastCombination 1 {100}]
    set f [DastCombination::get_flex_config $c]
    lappend got [DareFlexConfig::get_min_value $f] [DareFlexConfig::get_max_dist $f] \
        [DareFlexConfig::get_num_cands $f] [DareFlexConfig::get_eval_model_name $f]
    ~DastCombination $c
    ~DareFlexConfig $x
    set got
} -result {MEAN 190 65 2500 0 1 0 5 5 0 0 0 190 50 100 MEAN}

test flexform-1.3 {the evaluation model by name: any case, synonyms, unknown names change nothing} -body {
    set x [DareFlexConfig]
    set got {}
    foreach name {jaccard maximum Union query_raw} {
        lappend got [DareFlexConfig::set_eval_model $x $name] [DareFlexConfig::get_eval_model_name $x]
    }
    lappend got [outcome {DareFlexConfig::set_eval_model $x nomodel}] \
        [DareFlexConfig::get_eval_model_name $x]
    ~DareFlexConfig $x
    set got
} -result {0 UNION 0 MAXIMUM 0 UNION 0 QUERY_RAW {1 -1 {TIE DareFlexConfig::set_eval_model -1}} QUERY_RAW}

test flexform-1.4 {the flags share one word: each setter answers the whole word} -body {
    set x [DareFlexConfig]
    set got {}
    lappend got [DareFlexConfig::set_completion $x 1] [DareFlexConfig::set_region_detect $x 1] \
        [DareFlexConfig::set_dedup $x 0]
    lappend got [DareFlexConfig::do_completion $x] [DareFlexConfig::do_dedup $x] \
        [DareFlexConfig::use_region_detect $x]
    lappend got [DareFlexConfig::set_region_detect $x 0] [DareFlexConfig::set_dedup $x -3] \
        [DareFlexConfig::do_dedup $x] [DareFlexConfig::set_completion $x 0] \
        [DareFlexConfig::set_region_detect $x 9] [DareFlexConfig::use_region_detect $x]
    ~DareFlexConfig $x
    set got
} -result {1 5 7 1 0 4 3 1 1 0 4 4}

test flexform-1.5 {plain settings: stored unchecked, a negative one fails its setter, its getter reads it} -body {
    set x [DareFlexConfig]
    set wrong {}
    foreach {set get} {set_min_value get_min_value set_max_dist get_max_dist
                       set_num_cands get_num_cands set_num_regions get_num_regions
                       set_pessimism get_pessimism set_extra_weight get_extra_char_weight} {
        foreach value {0 37 -5} {
            set answer [outcome {DareFlexConfig::$set $x $value}]
            set expected [expr {$value < 0 ? [list 1 $value [list TIE DareFlexConfig::$set $value]]
                                           : [list 0 $value {}]}]
            if {$answer ne $expected} {lappend wrong [list $set $value $answer]}
            set read [DareFlexConfig::$get $x]
            if {$read != $value} {lappend wrong [list $get $value $read]}
        }
    }
    ~DareFlexConfig $x
    set wrong
} -result {}

test flexform-2.1 {a configuration without fields: every field command fails} -body {
    set x [DareFlexConfig]
    set got {}
    foreach script {
        {DareFlexConfig::set_output_weight $x B_CITY 40}
        {DareFlexConfig::set_output_additive $x B_CITY 1}
        {DareFlexConfig::set_output_relevance $x B_CITY mandatory}
        {DareFlexConfig::set_input_mode $x NAME exact}
        {DareFlexConfig::set_input_string $x NAME smith}
    } {
        lassign [with_warnings $script] out lines
        # Refused, the reason reported the result too.
        lappend got [list [lindex $out 0] [expr {[lindex $out 1] eq [lindex $lines 0]}]] \
            [llength $lines] [string match "Fieldname '*' is not configured as*" [lindex $lines 0]]
    }
    foreach script {
        {DareFlexConfig::get_output_weight $x 0} {DareFlexConfig::get_output_additive $x 0}
        {DareFlexConfig::set_output_weight_index $x 0 5} {DareFlexConfig::set_output_additive_index $x 0 1}
        {DareFlexConfig::set_output_relevance_index $x 0 optional}
        {DareFlexConfig::set_input_mode_index $x 0 exact} {DareFlexConfig::set_input_string_index $x 0 a}
        {DareFlexConfig::get_output_name $x 0} {DareFlexConfig::get_relevance_level $x 0}
        {DareFlexConfig::get_input_name $x 0} {DareFlexConfig::get_input_mode $x 0}
        {DareFlexConfig::get_input_string $x 0}
    } {
        lappend got [lindex [outcome $script] 2 end]
    }
    lappend got [DareFlexConfig::get_num_outputs $x] [DareFlexConfig::get_num_inputs $x]
    ~DareFlexConfig $x
    set got
} -result {{1 1} 1 1 {1 1} 1 1 {1 1} 1 1 {1 1} 1 1 {1 1} 1 1\
    -1 -1 -1 -1 -1 -1 -1 NO_STRING NO_STRING NO_STRING NO_STRING NO_STRING 0 0}

test flexform-2.2 {output fields by position and by name} -body {
    set x [filled_config]
    set wrong [rows {
        {{DareFlexConfig::get_num_outputs $x} 2}
        {{list [DareFlexConfig::get_output_name $x 0] [DareFlexConfig::get_output_name $x 1]} {B_CITY B_NAME}}
        {{list [DareFlexConfig::get_output_weight $x 0] [DareFlexConfig::get_output_weight $x 1]} {100 150}}
        {{list [DareFlexConfig::get_output_additive $x 0] [DareFlexConfig::get_output_additive $x 1]} {0 1}}
        {{list [DareFlexConfig::get_relevance_level $x 0] [DareFlexConfig::get_relevance_level $x 1]} {OPTIONAL ABSOLUTE}}
        {{DareFlexConfig::set_output_relevance_index $x 0 mandatory} 0}
        {{DareFlexConfig::get_relevance_level $x 0} MANDATORY}
        {{with_warnings {DareFlexConfig::set_output_relevance $x B_CITY FILTER}}
            {{1 {Unkown relevance level 'FILTER' for FlexForm output field 'B_CITY'} {TIE DareFlexConfig::set_output_relevance -1}} {{Unkown relevance level 'FILTER' for FlexForm output field 'B_CITY'}}}}
        {{with_warnings {DareFlexConfig::set_output_relevance_index $x 0 filter}}
            {{1 {Unkown relevance level 'FILTER' for FlexForm output field 'B_CITY'} {TIE DareFlexConfig::set_output_relevance_index -1}} {{Unkown relevance level 'FILTER' for FlexForm output field 'B_CITY'}}}}
        {{DareFlexConfig::get_relevance_level $x 0} MANDATORY}
        {{DareFlexConfig::set_output_relevance $x B_NAME Optional} 0}
        {{DareFlexConfig::get_relevance_level $x 1} OPTIONAL}
        {{DareFlexConfig::set_output_additive_index $x 0 7} 1}
        {{DareFlexConfig::get_output_additive $x 0} 1}
        {{DareFlexConfig::set_output_additive $x B_NAME 0} 0}
        {{DareFlexConfig::get_output_additive $x 1} 0}
        {{DareFlexConfig::set_output_additive $x B_NAME 7} 0}
        {{DareFlexConfig::get_output_additive $x 1} 1}
        {{DareFlexConfig::set_output_weight $x B_CITY 40} 40}
        {{DareFlexConfig::set_output_weight_index $x 1 255} 255}
        {{with_warnings {DareFlexConfig::set_output_weight $x B_CITY 1000}}
            {{1 -1 {TIE DareFlexConfig::set_output_weight -1}} {{Cannot apply weight 1000 for field B_CITY. Weight is too large}}}}
        {{with_warnings {DareFlexConfig::set_output_weight_index $x 1 -3}}
            {{1 -1 {TIE DareFlexConfig::set_output_weight_index -1}} {{Cannot apply weight -3 for field B_NAME. Weight is negative}}}}
        {{list [DareFlexConfig::get_output_weight $x 0] [DareFlexConfig::get_output_weight $x 1]} {40 255}}
        {{lindex [with_warnings {DareFlexConfig::set_output_weight $x b_city 50}] 1}
            {{Fieldname 'b_city' is not configured as FlexForm output field. Cannot set a weight for it.}}}
        {{lindex [outcome {DareFlexConfig::get_output_weight $x 2}] 1} -1}
        {{lindex [outcome {DareFlexConfig::get_output_name $x -1}] 2} {TIE DareFlexConfig::get_output_name NO_STRING}}
        {{lindex [outcome {DareFlexConfig::get_relevance_level $x 2}] 2} {TIE DareFlexConfig::get_relevance_level NO_STRING}}
        {{lindex [outcome {DareFlexConfig::set_output_weight_index $x 2 5}] 1} -1}
        {{lindex [outcome {DareFlexConfig::set_output_additive_index $x -1 1}] 1} -1}
        {{lindex [outcome {DareFlexConfig::set_output_relevance_index $x 9 mandatory}] 1} -1}
    }]
    ~DareFlexConfig $x
    set wrong
} -result {}

test flexform-2.3 {input fields by position and by name: modes by any name, unknown words refused} -body {
    set x [filled_config]
    set wrong [rows {
        {{DareFlexConfig::get_num_inputs $x} 2}
        {{list [DareFlexConfig::get_input_name $x 0] [DareFlexConfig::get_input_name $x 1]} {NAME STREET}}
        {{list [DareFlexConfig::get_input_mode $x 0] [DareFlexConfig::get_input_mode $x 1]} {empty approx}}
        {{DareFlexConfig::get_input_string $x 1} {main st}}
        {{lindex [outcome {DareFlexConfig::get_input_string $x 0}] 2} {TIE DareFlexConfig::get_input_string NO_STRING}}
        {{list [DareFlexConfig::set_input_mode_index $x 0 APPROX] [DareFlexConfig::get_input_mode $x 0]} {0 approx}}
        {{list [DareFlexConfig::set_input_mode_index $x 0 exact] [DareFlexConfig::get_input_mode $x 0]} {0 exact}}
        {{list [DareFlexConfig::set_input_mode_index $x 0 approx] [DareFlexConfig::get_input_mode $x 0]} {0 approx}}
        {{list [DareFlexConfig::set_input_mode_index $x 0 ?] [DareFlexConfig::get_input_mode $x 0]} {0 approx}}
        {{list [DareFlexConfig::set_input_mode_index $x 0 noop] [DareFlexConfig::get_input_mode $x 0]} {0 noop}}
        {{list [lindex [outcome {DareFlexConfig::set_input_mode_index $x 0 nonsense}] 2] [DareFlexConfig::get_input_mode $x 0]}
            {{TIE ARGS DareFlexConfig::set_input_mode_index} noop}}
        {{list [DareFlexConfig::set_input_mode_index $x 1 approx] [DareFlexConfig::get_input_mode $x 1]} {0 approx}}
        {{list [lindex [outcome {DareFlexConfig::set_input_mode_index $x 1 Detect3}] 2] [DareFlexConfig::get_input_mode $x 1]}
            {{TIE ARGS DareFlexConfig::set_input_mode_index} approx}}
        {{list [DareFlexConfig::set_input_mode $x STREET DETECT3] [DareFlexConfig::get_input_mode $x 1]} {0 detect3}}
        {{list [DareFlexConfig::set_input_mode $x NAME >] [DareFlexConfig::get_input_mode $x 0]} {0 complete}}
        {{with_warnings {DareFlexConfig::set_input_mode $x name exact}}
            {{1 {Fieldname 'name' is not configured as default FlexForm input field. Cannot set a default mode for it.} {TIE DareFlexConfig::set_input_mode -1}} {{Fieldname 'name' is not configured as default FlexForm input field. Cannot set a default mode for it.}}}}
        {{DareFlexConfig::get_input_mode $x 0} complete}
        {{list [DareFlexConfig::set_input_string_index $x 0 smith] [DareFlexConfig::get_input_string $x 0]} {0 smith}}
        {{list [DareFlexConfig::set_input_string $x STREET {elm st}] [DareFlexConfig::get_input_string $x 1]} {0 {elm st}}}
        {{with_warnings {DareFlexConfig::set_input_string $x CITY x}}
            {{1 {Fieldname 'CITY' is not configured as default FlexForm input field. Cannot set a default string for it.} {TIE DareFlexConfig::set_input_string -1}} {{Fieldname 'CITY' is not configured as default FlexForm input field. Cannot set a default string for it.}}}}
        {{lindex [outcome {DareFlexConfig::set_input_mode_index $x 2 exact}] 1} -1}
        {{lindex [outcome {DareFlexConfig::set_input_string_index $x -1 a}] 1} -1}
        {{lindex [outcome {DareFlexConfig::get_input_mode $x 2}] 2} {TIE DareFlexConfig::get_input_mode NO_STRING}}
        {{lindex [outcome {DareFlexConfig::get_input_name $x 5}] 2} {TIE DareFlexConfig::get_input_name NO_STRING}}
    }]
    ~DareFlexConfig $x
    set wrong
} -result {}

test flexform-2.4 {a combination's part is changed in place through its borrowed handle} -body {
    set c [DastCombination 2 {100}]
    set b [DastBase {B_NAME}]
    pltie_test_combination_block $c $b "FLEX_CONFIG\t\{\n\tFF_FIELDS\t\{\n\t\tB_NAME\t\{\}\n\t\}\n\}\n"
    ~DastBase $b
    set f [DastCombination::get_flex_config $c]
    DareFlexConfig::set_output_weight $f B_NAME 60
    DareFlexConfig::set_min_value $f 175
    # A copy of the combination carries what the handle changed.
    set d [DastCombination 3 {}]
    DastCombination::copy $d $c
    set g [DastCombination::get_flex_config $d]
    set got [list [DastCombination::get_min_quality $c] [DareFlexConfig::get_output_weight $g 0] \
                 [DareFlexConfig::get_min_value $g] [expr {$f != $g}]]
    ~DastCombination $c
    lappend got [DareFlexConfig::get_output_weight $g 0] [lindex [outcome {DareFlexConfig::get_num_outputs $f}] 0]
    ~DastCombination $d
    lappend got [lindex [outcome {DareFlexConfig::get_num_outputs $g}] 0]
} -result {175 60 175 1 60 1 1}

test flexform-2.5 {a configuration the script made is the script's} -body {
    set x [DareFlexConfig]
    set got [list [DareFlexConfig::ident $x] [~DareFlexConfig $x]]
    lappend got [lindex [outcome {DareFlexConfig::get_min_value $x}] 0] \
        [lindex [outcome {~DareFlexConfig $x}] 0] \
        [lindex [outcome {DareFlexConfig::get_min_value [set b [DastBase]]}] 0]
    ~DastBase $b
    list [expr {[lindex $got 0] == $x}] {*}[lrange $got 1 end]
} -result {1 {} 1 1 1}

test flexform-2.6 {help texts and signatures} -body {
    set x [DareFlexConfig]
    set got [list [string match "Returns whether region detection (FED) is enabled or not*" \
                       [DareFlexConfig::use_region_detect $x -help]] \
                 [Tie::DareFlexConfig::set_input_mode_index] [Tie::DareFlexConfig]]
    ~DareFlexConfig $x
    set got
} -result {1 {{P14DareFlexConfig obj} {Flag -help} {Integer index} {String mode} } {{Flag -help} }}

finish
