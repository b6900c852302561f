# A result value by value: the accessors of results, candidates, suggestions and status entries,
# the editing commands against a reference written here over plain lists, the part handles that
# go with their result or with an edit of their array, and the teaser commands.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
load $env(PLTIE_TEST_LIBRARY) Pltietest
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]

# A result of `n` fields with one suggestion per row {quality value ...}.
proc made {n rows} {
    set r [DastResult $n]
    DastResult::add_suggs $r [llength $rows]
    set k 0
    foreach row $rows {
        set s [DastResult::get_sugg $r $k]
        DastSuggestion::set_quality $s [lindex $row 0]
        set f 0
        foreach v [lrange $row 1 end] { DastSuggestion::set_rep $s $f $v; incr f }
        incr k
    }
    return $r
}
# Candidates {rep quality} appended to `field` of `r`.
proc add_alts {r field alts} {
    set at [DastResult::add_cands $r $field [llength $alts]]
    foreach a $alts {
        set c [DastResult::get_alt_field $r $field $at]
        DastResult::set_rep $r $c [lindex $a 0]
        DastResult::set_quality $r $c [lindex $a 1]
        incr at
    }
}
# The suggestions of `r` as {quality strings} (without ending it).
proc suggs {r} {
    set got {}
    for {set k 0} {$k < [DastResult::get_num_suggs $r]} {incr k} {
        set s [DastResult::get_sugg $r $k]
        lappend got [list [DastSuggestion::get_quality $s] [DastSuggestion::get_rep $s]]
    }
    return $got
}
# The first field's values of the suggestions.
proc firsts {r} { lmap s [suggs $r] {lindex $s 1 0} }
proc code {script} { lindex [uplevel 1 [list outcome $script]] 0 }
# A negative kernel code as the Tcl error it becomes (its result the kernel's reason, if any).
proc neg {script} {
    lassign [uplevel 1 [list outcome $script]] code result ec
    expr {$code == 1 && [lindex $ec end] eq "-1"}
}
# An error whose text (the result, or the framework's error info) matches `pattern`.
proc says {script pattern} {
    set code [catch {uplevel 1 $script} result]
    expr {$code == 1 && ([string match $pattern $result] || [string match $pattern $::errorInfo])}
}

test parts-1.1 {a constructed result's values} -body {
    set r [DastResult 2]
    set got {}
    foreach cmd {get_num_fields get_num_alts get_num_suggs get_curr_field can_undo can_redo
        get_reason get_rule get_category} {
        lappend got [DastResult::$cmd $r]
    }
    lappend got [neg {DastResult::get_size_context $r}] \
        [DastResult::set_size_context $r 12] [DastResult::get_size_context $r] \
        [DastResult::get_num_alts_field $r 1] [DastResult::get_num_alts_field $r -1] \
        [DastResult::get_num_alts_field $r 2]
    ~DastResult $r
    set got
} -result {2 0 0 0 1 1 ALL_OK {} 0 1 0 12 0 0 0}

test parts-1.2 {status entries and the index errors} -body {
    set r [DastResult 2]
    set got [list [says {DastResult::get_field_status $r 2} "*no object of type DastStatus*"] \
                 [says {DastResult::get_field_status $r -1} "*no object*"]]
    set st [DastResult::get_field_status $r 1]
    lappend got [DastStatus::get_mode $st] [DastStatus::get_status $st] \
        [says {DastStatus::get_string $st} "*no string returned*"] [DastStatus::best_cand $st] \
        [DastStatus::num_records $st] [expr {[DastStatus::ident $st] == $st}] \
        [expr {[DastResult::get_field_status $r 1] == $st}]
    foreach cmd {{DastResult::get_sugg $r -1} {DastResult::get_sugg $r 0} {DastResult::get_alt $r 0}
        {DastResult::get_alt_field $r 0 -1} {DastResult::get_alt_field $r 2 0}} {
        lappend got [says $cmd "*no object of type*"]
    }
    ~DastResult $r
    set got
} -result {1 1 - 0 1 0 0 1 1 1 1 1 1 1}

test parts-1.3 {candidates: one handle per part, setters, the list form's mapping} -body {
    set r [DastResult 2]
    add_alts $r 0 {{anna 200} {anne 150}}
    set c [DastResult::get_alt $r 0]
    set got [list [expr {[DastResult::get_alt $r 0] == $c}] [expr {[DastResult::get_alt_field $r 0 0] == $c}]]
    ~DastCandidate $c
    lappend got [DastResult::get_num_alts $r] [code {DastCandidate::get_rep $c}]
    set c [DastResult::get_alt $r 1]
    lappend got [DastCandidate::get_rep $c] [DastCandidate::get_quality $c] \
        [DastCandidate::get_status $c] [DastCandidate::get_num_hits $c] \
        [neg {DastCandidate::set_num_hits $c -1}] \
        [neg {DastCandidate::get_num_hits $c}] \
        [DastCandidate::set_num_hits $c 4] [DastCandidate::set_status $c 4] \
        [DastCandidate::get_status $c]
    lappend got [lrange [lindex [DastResult::list $r] 0] 0 1]
} -result {1 1 2 1 anne 150 0 0 1 1 4 4 4 {{0 anna 200 1 0} {0 anne 150 3 4}}}

test parts-1.4 {result setters: category unchecked, reason and rule copied} -body {
    set r [DastResult 1]
    set got {}
    foreach cat {5 0 9} { DastResult::set_category $r $cat; lappend got [DastResult::get_category $r] }
    set reason [string repeat x 3]
    DastResult::set_reason $r $reason
    DastResult::set_rule $r R7
    append reason y
    lappend got [DastResult::get_reason $r] [DastResult::get_rule $r]
    DastResult::set_category $r 9
    lappend got [lrange [lindex [DastResult::list $r] 1] 5 7]
} -result {5 0 9 xxx R7 {9 R7 xxx}}

test parts-1.5 {suggestions: record and field infos} -body {
    set r [made 2 {{100 a b} {90 c d}}]
    set s [DastResult::get_sugg $r 0]
    set t [DastResult::get_sugg $r 1]
    DastSuggestion::set_record_info $s a
    DastSuggestion::append_record_info $s b
    set got [list [DastSuggestion::get_record_info $s]]
    DastSuggestion::append_record_info $s ""
    DastSuggestion::append_record_info $t b
    lappend got [DastSuggestion::get_record_info $s] [DastSuggestion::get_record_info $t] \
        [DastSuggestion::get_field_rep $s 5] [DastSuggestion::get_field_rep $s -1] \
        [says {DastSuggestion::get_field_info $s 5} "*no string returned*"] \
        [DastSuggestion::get_field_info $s 1] \
        [DastSuggestion::set_field_info $s 1 note] [DastSuggestion::get_field_info $s 0] \
        [DastSuggestion::get_field_info $s 1] \
        [neg {DastSuggestion::set_field_info $s 2 x}] \
        [DastSuggestion::get_rep $s] [expr {[DastSuggestion::ident $s] == $s}]
    lappend got [lindex [DastResult::list $r] 2]
} -result {{a b} {a b} b {} {} 1 {} 0 {} note 1 {a b} 1 {{0 100 {a b} {a b} {} {{} note}} {0 90 b {c d} {} {}}}}

test parts-1.6 {suggestions: qualities} -body {
    set r [made 3 {{100 a b c}}]
    set s [DastResult::get_sugg $r 0]
    set got [list [DastSuggestion::get_qualities $s] \
                 [neg {DastSuggestion::get_field_quality $s 0}] \
                 [neg {DastSuggestion::set_quality $s 256}] \
                 [DastSuggestion::get_quality $s] [DastSuggestion::set_quality $s 255] \
                 [neg {DastSuggestion::set_quality $s -1}] \
                 [DastSuggestion::set_field_quality $s 1 7] [DastSuggestion::get_qualities $s] \
                 [DastSuggestion::get_field_quality $s 1]]
    # Outside the record: refused, nothing read.
    foreach f {3 -1 1000000} {
        lappend got [neg {DastSuggestion::get_field_quality $s $f}]
    }
    lappend got [neg {DastSuggestion::set_field_quality $s 3 1}] \
        [neg {DastSuggestion::set_field_quality $s 0 256}] \
        [DastSuggestion::get_qualities $s]
    ~DastResult $r
    set got
} -result {{} 1 1 100 255 1 0 {0 7 0} 7 1 1 1 1 1 {0 7 0}}

test parts-1.7 {copy: between equal records, refused between field counts, onto itself} -body {
    set a [made 2 {{100 a b} {90 c d}}]
    set b [made 3 {{80 x y z}}]
    set s [DastResult::get_sugg $a 0]
    set t [DastResult::get_sugg $a 1]
    set u [DastResult::get_sugg $b 0]
    DastSuggestion::set_field_quality $t 1 9
    DastSuggestion::set_record_info $t info
    set got [list [neg {DastSuggestion::copy $s $u}] \
                 [neg {DastSuggestion::copy $u $s}] [suggs $a] [suggs $b] \
                 [DastSuggestion::copy $t $t] [suggs $a] [DastSuggestion::copy $s $t]]
    lappend got [lindex [DastResult::list $a] 2]
    ~DastResult $b
    set got
} -result {1 1 {{100 {a b}} {90 {c d}}} {{80 {x y z}}} 0 {{100 {a b}} {90 {c d}}} 0 {{0 90 info {c d} {0 9} {}} {0 90 info {c d} {0 9} {}}}}

test parts-1.8 {record ids as unsigned values; all bits set is refused} -body {
    set r [made 1 {{1 a}}]
    set s [DastResult::get_sugg $r 0]
    set got [DastSuggestion::get_record_id $s]
    foreach id {7 4294967294 4294967295} {
        pltie_test_set_record_id $s $id
        lappend got [lindex [outcome {DastSuggestion::get_record_id $s}] 0]
    }
    lappend got [says {DastSuggestion::get_record_id $s} "*invalid LARGE_MAX returned*"]
    ~DastResult $r
    set got
} -result {0 0 0 1 1}

test parts-1.9 {the parts' constructors always fail} -body {
    lmap {cls name} {DastCandidate DastCandidate DastSuggestion DastSuggestion
        DastStatus DastStatus} {
        list [says $cls "*no object of type $name returned*"] \
            [string match "Private constructor for $cls cannot be called*" \
                 [lindex [outcome "$cls -help"] 1]]
    }
} -result {{1 1} {1 1} {1 1}}

test parts-2.1 {part handles go with their result, and with an edit of their array} -body {
    set r [made 2 {{100 a b} {90 c d} {80 e f}}]
    add_alts $r 0 {{anna 200} {anne 150}}
    set s [DastResult::get_sugg $r 1]
    set c [DastResult::get_alt $r 1]
    set st [DastResult::get_field_status $r 0]
    set got {}
    # Reordering the suggestions: the suggestion's handle goes, the others stay.
    DastResult::swap_suggs $r 0 2
    lappend got [says {DastSuggestion::get_quality $s} "*No object behind the handle*"] \
        [DastCandidate::get_rep $c] [DastStatus::get_mode $st]
    set s [DastResult::get_sugg $r 1]
    foreach edit {{DastResult::cut $r 2} {DastResult::add_suggs $r 1} {DastResult::remove_sugg $r 0}
        {DastResult::filter $r 0 zz} {DastResult::move_sugg $r 0 1} {DastResult::dedup_suggs $r 0}
        {DastResult::group_suggs $r 1} {DastResult::shuffle_suggs $r 0 2} {DastResult::resort $r}} {
        catch $edit
        lappend got [code {DastSuggestion::get_quality $s}]
        set s [DastResult::get_sugg $r 0]
    }
    foreach edit {{DastResult::add_cands $r 0 1} {DastResult::add_focus_cands $r 1}
        {DastResult::cut_cands $r 0 3} {DastResult::remove_cand $r 0} {DastResult::dedup_cands $r 0}
        {DastResult::resort $r}} {
        catch $edit
        lappend got [code {DastCandidate::get_rep $c}]
        set c [DastResult::get_alt $r 0]
    }
    lappend got [DastCandidate::get_rep $c] [DastStatus::get_mode $st]
    DastResult::list $r
    lappend got [code {DastStatus::get_mode $st}] [code {DastCandidate::get_rep $c}]
} -result {1 anne - 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 anne - 1 1}

test parts-2.2 {candidates of another result are refused by set_rep and set_quality} -body {
    set a [DastResult 1]
    set b [DastResult 1]
    add_alts $a 0 {{x 10}}
    add_alts $b 0 {{y 20}}
    set cb [DastResult::get_alt $b 0]
    set got [list [neg {DastResult::set_rep $a $cb z}] \
                 [neg {DastResult::set_quality $a $cb 1}] \
                 [DastCandidate::get_rep $cb] [DastCandidate::get_quality $cb] \
                 [DastResult::set_quality $b $cb 300] [DastCandidate::get_quality $cb]]
    ~DastResult $a
    ~DastResult $b
    set got
} -result {1 1 y 20 0 44}

test edit-1.1 {the editing rows} -body {
    set rows {{100 A} {90 B} {80 C} {70 D} {60 E}}
    set got {}
    set r [made 1 $rows]
    lappend got [DastResult::cut $r 0] [DastResult::get_num_suggs $r]
    ~DastResult $r
    set r [made 1 $rows]
    lappend got [DastResult::cut $r 5] [DastResult::cut $r -1] [DastResult::get_num_suggs $r] \
        [DastResult::cut $r 2] [firsts $r]
    ~DastResult $r
    set r [made 1 [lrange $rows 0 2]]
    lappend got [DastResult::remove_sugg $r 0] [neg {DastResult::remove_sugg $r 3}] \
        [firsts $r]
    ~DastResult $r
    set r [made 1 [lrange $rows 0 2]]
    lappend got [DastResult::add_suggs $r 2] [firsts $r]
    ~DastResult $r
    set r [made 1 [lrange $rows 0 2]]
    lappend got [DastResult::add_suggs $r 2 1] [firsts $r]
    ~DastResult $r
    set r [made 1 [lrange $rows 0 2]]
    lappend got [DastResult::add_suggs $r 2 6] [firsts $r]
    ~DastResult $r
    set r [made 1 [lrange $rows 0 3]]
    lappend got [DastResult::filter $r 0 Z] [DastResult::filter $r 0 B] [firsts $r] \
        [neg {DastResult::filter $r 1 A}]
    ~DastResult $r
    set r [made 1 [lrange $rows 0 3]]
    lappend got [DastResult::shuffle_suggs $r 2 2] [DastResult::shuffle_suggs $r 2 3] [firsts $r] \
        [neg {DastResult::shuffle_suggs $r -1 2}] \
        [neg {DastResult::shuffle_suggs $r 0 5}] [firsts $r] \
        [DastResult::move_sugg $r 0 2] [firsts $r] [DastResult::swap_suggs $r 0 9] \
        [DastResult::move_sugg $r 0 9] [DastResult::swap_suggs $r 0 3] [firsts $r]
    ~DastResult $r
    set got
} -result {5 0 0 0 5 3 {A B} 2 1 {B C} 5 {A B C {} {}} 5 {A {} {} B C} 8 {A B C {} {} {} {} {}} 0 0 {A C D} 1 0 1 {A B C D} 1 1 {A B C D} 0 {B C A D} 0 0 0 {D C A B}}

test edit-1.2 {candidates: blank ones, hits, removal} -body {
    set r [DastResult 2]
    add_alts $r 1 {{a 10} {b 20} {c 30}}
    set got [list [DastResult::add_cands $r 1 2] [DastResult::get_num_alts_field $r 1] \
                 [neg {DastResult::add_cands $r 2 1}]]
    lappend got [lmap a [lindex [DastResult::list [DastResult::ident $r]] 0] {lrange $a 1 2}]
} -result {3 5 1 {{a 10} {b 20} {c 30} {{} 0} {{} 0}}}

test edit-1.3 {deduplication and grouping} -body {
    set r [made 2 {{200 x p} {180 y q} {220 x r}}]
    set got [list [DastResult::dedup_suggs $r 0] [suggs $r]]
    ~DastResult $r
    set r [made 2 {{100 x a} {90 y z} {80 x b|c}}]
    lappend got [DastResult::group_suggs $r 0] [suggs $r] \
        [neg {DastResult::group_suggs $r 2}]
    ~DastResult $r
    set got
} -result {2 {{180 {y q}} {220 {x r}}} 2 {{100 {x a|b|c}} {90 {y z}}} 1}

test edit-1.4 {joins: field counts, consumed handles, a result with itself} -body {
    set got {}
    foreach op {concat merge} {
        set a [made 2 {{100 a b}}]
        set b [made 3 {{90 c d e}}]
        lappend got [neg {DastResult::$op $a $b}] [suggs $a] [suggs $b] \
            [neg {DastResult::$op $a $a}] [suggs $a]
        set c [made 2 {{95 f g}}]
        lappend got [DastResult::$op $a $c] [code {DastResult::ident $c}] [suggs $a]
        ~DastResult $a
        ~DastResult $b
    }
    set got
} -result {1 {{100 {a b}}} {{90 {c d e}}} 1 {{100 {a b}}} 0 1 {{100 {a b}} {95 {f g}}} 1 {{100 {a b}}} {{90 {c d e}}} 1 {{100 {a b}}} 0 1 {{100 {a b}} {95 {f g}}}}

# The Tcl reference of the suggestion edits: a result as a list of {quality value...}.
proc ref_cut {l n} { if {$n < 0 || $n >= [llength $l]} { return $l }; lrange $l 0 [expr {$n - 1}] }
proc ref_remove {l k} { if {$k < 0 || $k >= [llength $l]} { return $l }; lreplace $l $k $k }
proc ref_swap {l a b} {
    set n [llength $l]
    if {$a < 0 || $b < 0 || $a >= $n || $b >= $n} { return $l }
    set x [lindex $l $a]
    lset l $a [lindex $l $b]
    lset l $b $x
    return $l
}
proc ref_move {l a b} {
    set n [llength $l]
    if {$a < 0 || $b < 0 || $a >= $n || $b >= $n} { return $l }
    set x [lindex $l $a]
    linsert [lreplace $l $a $a] $b $x
}
proc ref_filter {l f v} { lmap s $l { if {[lindex $s [expr {$f + 1}]] eq $v} continue; set s } }
# Of equal values in field f the first of the best quality, in the suggestions' order.
proc ref_dedup {l f} {
    set best {}
    set k 0
    foreach s $l {
        set v [lindex $s [expr {$f + 1}]]
        if {![dict exists $best $v] || [lindex $s 0] > [lindex $l [dict get $best $v] 0]} {
            dict set best $v $k
        }
        incr k
    }
    set keep [dict values $best]
    set out {}
    set k 0
    foreach s $l { if {$k in $keep} { lappend out $s }; incr k }
    return $out
}
# "|" sets: the values of `other` that `kept` lacks are appended; an empty value takes other's.
proc ref_join {kept other} {
    set out [list [lindex $kept 0]]
    foreach a [lrange $kept 1 end] b [lrange $other 1 end] {
        if {$a eq ""} { lappend out $b; continue }
        set parts [split $a |]
        foreach p [split $b |] { if {$p ne "" && $p ni $parts} { lappend parts $p } }
        lappend out [join $parts |]
    }
    return $out
}
proc ref_group {l f} {
    set kept {}
    set order {}
    foreach s $l {
        set v [lindex $s [expr {$f + 1}]]
        if {![dict exists $kept $v]} {
            dict set kept $v $s
            lappend order $v
            continue
        }
        set k [dict get $kept $v]
        if {[lindex $s 0] > [lindex $k 0]} {
            dict set kept $v [ref_join $s $k]
        } else {
            dict set kept $v [ref_join $k $s]
        }
    }
    lmap v $order { dict get $kept $v }
}
proc ref_resort {l} { lsort -integer -decreasing -index 0 $l }
proc as_rows {r} { lmap s [suggs $r] { list [lindex $s 0] {*}[lindex $s 1] } }

test edit-2.1 {seeded edit sequences against the reference} -body {
    pltie_srand 164
    set values {x y z x|y}
    set bad {}
    for {set round 0} {$round < 40} {incr round} {
        set rows {}
        for {set k [pltie_rand 9]} {$k > 0} {incr k -1} {
            lappend rows [list [expr {100 + [pltie_rand 20] * 5}] [pltie_pick $values] \
                              [pltie_pick $values]]
        }
        set r [made 2 $rows]
        for {set step 0} {$step < 8} {incr step} {
            set n [llength $rows]
            set a [expr {[pltie_rand [expr {$n + 2}]] - 1}]
            set b [expr {[pltie_rand [expr {$n + 2}]] - 1}]
            set f [pltie_rand 2]
            set v [pltie_pick $values]
            switch [pltie_rand 8] {
                0 { DastResult::cut $r $a; set rows [ref_cut $rows $a] }
                1 { catch {DastResult::remove_sugg $r $a}; set rows [ref_remove $rows $a] }
                2 { DastResult::swap_suggs $r $a $b; set rows [ref_swap $rows $a $b] }
                3 { DastResult::move_sugg $r $a $b; set rows [ref_move $rows $a $b] }
                4 { DastResult::filter $r $f $v; set rows [ref_filter $rows $f $v] }
                5 { DastResult::dedup_suggs $r $f; set rows [ref_dedup $rows $f] }
                6 { DastResult::group_suggs $r $f; set rows [ref_group $rows $f] }
                7 { DastResult::resort $r; set rows [ref_resort $rows] }
            }
            if {[as_rows $r] ne $rows} {
                lappend bad [list $round $step [as_rows $r] $rows]
                break
            }
        }
        ~DastResult $r
    }
    set bad
} -result {}

test teaser-1.1 {marking the words of a query} -body {
    set t [DastTeaser [get_debug_map]]
    set got [list [DastTeaser::add_query_matches $t {main} main] \
                 [DastTeaser::add_query_matches $t {main} main] \
                 [DastTeaser::add_query_matches $t -quality 100 {low} main] \
                 [DastTeaser::add_query_matches $t -quality 200 {road lane} main] \
                 [DastTeaser::add_query_matches $t {other} ""]]
    lappend got [DastTeaser::generate $t "the main street"] [DastTeaser::generate $t "mainly cloudy"] \
        [DastTeaser::generate $t -suffix "mainly cloudy"] [DastTeaser::generate $t "a lane"] \
        [DastTeaser::generate $t ""] [expr {[DastTeaser::ident $t] == $t}]
    ~DastTeaser $t
    set got
} -result {1 0 0 2 0 {the <b>main</b> street} {mainly cloudy} {<b>main</b>ly cloudy} {a <b>lane</b>} {} 1}

test teaser-1.2 {shortening; the legacy names; options without effect} -body {
    set t [DastTeaser -pre "" -max_length 10 [get_debug_map]]
    set got [list [DastTeaser::generate $t abcdefghijklmnop] [DastTeaser::generate $t abc]]
    ~DastTeaser $t
    set long [string repeat "word " 40]
    set t [DastTeaser -pre "" -max_length 0 [get_debug_map]]
    lappend got [expr {[DastTeaser::generate $t $long] eq $long}]
    ~DastTeaser $t
    set a [DastTeaser [get_debug_map]]
    set b [DastTeaser [get_debug_map]]
    lappend got [DastTeaser::add_query_matches $a {street main} main] \
        [DastTeaser::add_strings $b -min_len 9 -min_value 90 {street main} main]
    foreach text {"the main street" "main streets" "x"} {
        lappend got [expr {[DastTeaser::generate $a $text] eq [DastTeaser::generate_teaser $b $text]}]
        lappend got [expr {[DastTeaser::generate $a -prefix $text] eq [DastTeaser::generate_teaser $b -prefix $text]}]
    }
    ~DastTeaser $a
    ~DastTeaser $b
    set got
} -result {abcdefghij... abc 1 2 2 1 1 1 1 1 1}

test teaser-1.3 {a teaser without a map; a teaser keeps its map} -body {
    set t [DastTeaser]
    set got [list [DastTeaser::generate $t "plain"] [DastTeaser::add_query_matches $t {main} main]]
    lappend got [string match "*no map specified!*" [lindex [outcome {DastTeaser::generate $t "the main"}] 1]]
    ~DastTeaser $t
    set c [TeraMapConfig utf-8]
    TeraMapConfig::set_tokens $c a-z
    TeraMapConfig::map_lower $c
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set t [DastTeaser -pre "\[" -post "\]" $m]
    ~TeraMap $m
    DastTeaser::add_query_matches $t {main} main
    lappend got [DastTeaser::generate $t "the MAIN road"]
    ~DastTeaser $t
    # A UTF-8 map cuts before a character, never inside it.
    set c [TeraMapConfig utf-8]
    TeraMapConfig::set_tokens $c "a-z\u00e9"
    set u [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set t [DastTeaser -pre "" -max_length 4 $u]
    ~TeraMap $u
    lappend got [DastTeaser::generate $t "abc\u00e9def"] [DastTeaser::generate $t "ab\u00e9"]
    ~DastTeaser $t
    set got
} -result "plain 0 1 {the \[MAIN\] road} abc... ab\u00e9"

test teaser-1.4 {teaser handles and no other} -body {
    set r [DastResult 1]
    set t [DastTeaser [get_debug_map]]
    set got [list [says {DastTeaser::ident $r} "*Invalid type*"] [says {~DastTeaser $r} "*Invalid type*"] \
                 [says {DastTeaser::generate [get_debug_map] x} "*Invalid type*"] \
                 [says {~DastResult $t} "*Invalid type*"] [tie_type $t]]
    ~DastTeaser $t
    lappend got [says {DastTeaser::generate $t x} "*No object behind the handle*"]
    ~DastResult $r
    set got
} -result {1 1 1 1 P10TeraTeaser 1}

finish
