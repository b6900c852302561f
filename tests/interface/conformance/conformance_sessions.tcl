# The session dialogue through the Tcl package: one line a step, as the kernel's driver prints
# it (conformance_data.h holds the form). The data set is the one the kernel's driver wrote
# into $CONFORMANCE_DATA.
#   tclsh8.6 conformance_sessions.tcl <steps file>
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt

set data $env(CONFORMANCE_DATA)
set fields 5

# A status's mode by its one-character code (the list form's), as the kernel numbers it; " "
# none; a code the kernel has none of as itself, "?<code>".
proc mode_of {code} {
    if {$code eq " "} { return -1 }
    set at [expr {[string length $code] == 1 ? [string first $code "-#!>?<0123456789+*"] : -1}]
    expr {$at >= 0 ? $at : "?'$code'"}
}
# ... and by its display (the getter's): " " none, EMPTY to DETECT, FS_DETECT, FS_COMPLETE.
proc mode_of_display {display} {
    switch -- $display {
        + { return 16 }
        * { return 17 }
    }
    set at [expr {[string length $display] == 1 ? [string first $display " -#!>?<"] : -1}]
    expr {$at >= 0 ? $at - 1 : "?'$display'"}
}

# Numbers as answered.
proc num {n} { return $n }

# An alternative's context status as the list form gives it, and its status as answered.
proc context_status {status} { expr {$status == 4 ? 3 : $status == 2 ? 2 : 1} }
proc statuses {status} { return "[context_status $status] st=$status" }

# A string the package refuses to hand out: "<thrown>" then.
proc thrown {args} {
    if {[catch {{*}$args} text]} { return "<thrown>" }
    return $text
}
# A number as answered; "<thrown>" where the package refuses to hand it out.
proc thrown_num {args} {
    if {[catch {{*}$args} n]} { return "<thrown>" }
    return [num $n]
}

# The one-line form of a result's list form (DastResult::list).
proc shown_list {list sums} {
    lassign $list alts header suggs
    lassign $header ctx statuses alt undo redo cat rule reason max
    set na 0
    foreach a $alts { if {[lindex $a 0] == $alt} { incr na } }
    set out "ctx=$ctx alt=$alt undo=$undo redo=$redo cat=$cat nf=[llength $statuses]\
             ns=[llength $suggs] max=$max na=$na rule='$rule' reason='$reason'"
    foreach st $statuses sum $sums {
        lassign $st name query status records - code best weight
        append out " | st $name q='$query' s=$status rec=$records mode=[mode_of $code]\
                    best=$best w=$weight sum=$sum"
    }
    foreach a $alts {
        lassign $a f text quality cs hits
        # The list form has the context status alone.
        append out " | a $f '$text' q=[num $quality] hits=[num $hits] cs=$cs st=?"
    }
    foreach sg $suggs {
        lassign $sg id quality info strings qualities infos
        append out " | s $id q=$quality '[join $strings {;}]' fq=[qualities $qualities\
                    [llength $strings]] info='$info' fi='[join [padded $infos\
                    [llength $strings]] {;}]'"
    }
    return $out
}

# A record's field qualities, "-" for each when it has none.
proc qualities {list n} {
    if {[llength $list] == 0} { set list [lrepeat $n -1] }
    return [join [lmap q $list { num $q }] ,]
}
proc padded {list n} {
    if {[llength $list] == 0} { set list [lrepeat $n ""] }
    return $list
}

# The one-line form through the handles' getters: by field and rank ("get"), or by the focus
# field's getters and the suggestions' list getters ("forms"). The status's name and weight and
# the suggestion total have no getter: they stand as @name<f>@, @weight<f>@ and @max@ for the
# list form to fill in (`filled`).
proc shown_get {r path} {
    set max @max@
    set focus [DastResult::get_curr_field $r]
    set n [DastResult::get_num_fields $r]
    set na [expr {$path eq "forms" ? [DastResult::get_num_alts $r] \
                      : [DastResult::get_num_alts_field $r $focus]}]
    set out "ctx=[DastResult::get_size_context $r] alt=$focus undo=[DastResult::can_undo $r]\
             redo=[DastResult::can_redo $r] cat=[DastResult::get_category $r] nf=$n\
             ns=[DastResult::get_num_suggs $r] max=$max na=$na\
             rule='[DastResult::get_rule $r]' reason='[DastResult::get_reason $r]'"
    for {set f 0} {$f < $n} {incr f} {
        if {[catch {DastResult::get_field_status $r $f} st]} {
            append out " | st <missing>"
            continue
        }
        set name @name$f@
        set weight @weight$f@
        append out " | st $name q='[thrown DastStatus::get_string $st]'\
                    s=[DastStatus::get_status $st] rec=[DastStatus::num_records $st]\
                    mode=[mode_of_display [DastStatus::get_mode $st]]\
                    best=[DastStatus::best_cand $st] w=$weight\
                    sum=[DastResult::sum_alt_hits $r $f]"
    }
    for {set f 0} {$f < $n} {incr f} {
        set by_focus [expr {$path eq "forms" && $f == $focus}]
        set count [expr {$by_focus ? $na : [DastResult::get_num_alts_field $r $f]}]
        for {set k 0} {$k < $count} {incr k} {
            if {[catch {expr {$by_focus ? [DastResult::get_alt $r $k] \
                                  : [DastResult::get_alt_field $r $f $k]}} c]} {
                append out " | a $f <missing>"
                continue
            }
            append out " | a $f '[thrown DastCandidate::get_rep $c]'\
                        q=[thrown_num DastCandidate::get_quality $c]\
                        hits=[thrown_num DastCandidate::get_num_hits $c]\
                        cs=[statuses [DastCandidate::get_status $c]]"
        }
    }
    for {set k 0} {$k < [DastResult::get_num_suggs $r]} {incr k} {
        if {[catch {DastResult::get_sugg $r $k} sg]} {
            append out " | s <missing>"
            continue
        }
        if {$path eq "forms"} {
            set strings [DastSuggestion::get_rep $sg]
            set qs [qualities [DastSuggestion::get_qualities $sg] [llength $strings]]
        } else {
            set strings {}
            set qs {}
            for {set i 0} {$i < $::fields} {incr i} {
                lappend strings [DastSuggestion::get_field_rep $sg $i]
                lappend qs [thrown_num DastSuggestion::get_field_quality $sg $i]
            }
            set qs [join $qs ,]
        }
        set infos {}
        for {set i 0} {$i < [llength $strings]} {incr i} {
            lappend infos [DastSuggestion::get_field_info $sg $i]
        }
        append out " | s [DastSuggestion::get_record_id $sg] q=[DastSuggestion::get_quality $sg]\
                    '[join $strings {;}]' fq=$qs info='[DastSuggestion::get_record_info $sg]'\
                    fi='[join $infos {;}]'"
    }
    return $out
}

# A getter line with the values only the list form `list` has filled in.
proc filled {line list} {
    lassign $list - header -
    lassign $header - statuses - - - - - - max
    set map [list @max@ $max]
    set f 0
    foreach st $statuses {
        lappend map @name$f@ [lindex $st 0] @weight$f@ [lindex $st 7]
        incr f
    }
    return [string map $map $line]
}

# The result through every path, as {path line ...}; the result handle is ended (the list form
# ends it, so the getters go first).
proc shown {r} {
    if {$r eq ""} { return [list get none] }
    set get [shown_get $r get]
    set forms [shown_get $r forms]
    # The list form has no hits of a field's alternatives: the getter's stand in.
    set sums {}
    for {set f 0} {$f < [DastResult::get_num_fields $r]} {incr f} {
        lappend sums [DastResult::sum_alt_hits $r $f]
    }
    set list [DastResult::list $r]
    return [list get [filled $get $list] forms [filled $forms $list]\
                list [shown_list $list $sums]]
}

# One call of bad_calls.steps, made as a Tcl script could make it: "refused error <errorCode>"
# or "answered <value>". Tcl has no null: the null rows give an empty handle or leave the
# argument out.
proc bad_call {s name} {
    set q [lrepeat $::fields x]
    set m [lrepeat $::fields APPROX]
    switch -- $name {
        search_null_queries { set call [list DastSession::search "" $q $m] }
        select_null_field { set call [list DastSession::select "" NAME] }
        update_null_query { set call [list DastSession::update $s -force NAME] }
        view_text_for_number { set call [list DastSession::view $s a 1] }
        select_number_for_field { set call [list DastSession::select $s 42] }
        field_status_beyond_fields {
            set call [list DastResult::get_field_status [set r [DastSession::suggest $s]] \
                          2147483647]
        }
        alt_field_negative_field {
            set call [list DastResult::get_alt_field [set r [DastSession::suggest $s]] -1 0]
        }
        sugg_beyond_suggestions {
            set call [list DastResult::get_sugg [set r [DastSession::suggest $s]] 2147483647]
        }
        view_beyond_int { set call [list DastSession::view $s 0 2147483648] }
        search_too_few_queries { set call [list DastSession::search $s {x} {APPROX}] }
        result_after_delete {
            set r [DastSession::suggest $s]
            ~DastResult $r
            set call [list DastResult::get_num_fields $r]
        }
        status_after_result_delete {
            set r [DastSession::suggest $s]
            set st [DastResult::get_field_status $r 0]
            ~DastResult $r
            set call [list DastStatus::get_status $st]
        }
        select_unknown_field { set call [list DastSession::select $s NOSUCH] }
        count_unknown_field { set call [list DastSession::count $s NOSUCH "" EMPTY] }
        update_unknown_mode { set call [list DastSession::update $s -force NAME x NOSUCHMODE] }
        search_unknown_mode { set call [list DastSession::search $s $q [lreplace $m end end NOSUCHMODE]] }
        query_transform_unknown_name {
            set call [list DastSession::set_query_transform $s NAME no_such_trafo]
        }
        logic_empty { set call [list DastSession::set_logic $s ""] }
        logic_unbalanced { set call [list DastSession::set_logic $s ")"] }
        base_load_missing_file {
            set b [DastBase {NAME CITY BIRTH POSTCODE STATUS}]
            set call [list DastBase::load $b /nonexistent/x.pld]
        }
        base_load_folder {
            set b [DastBase {NAME CITY BIRTH POSTCODE STATUS}]
            set call [list DastBase::load $b $::data]
        }
        default { error "unknown bad call '$name'" }
    }
    set refused [catch $call value]
    if {[info exists b]} { ~DastBase $b }
    # The results made for the call, and one a call answers, are ended.
    if {[info exists r] && $name ni {result_after_delete status_after_result_delete}} {
        ~DastResult $r
    }
    if {$refused} { return "refused error" }
    if {[string is wide -strict $value]} { catch {~DastResult $value} }
    return "answered $value"
}

# A command's result handle; "" when it gives none (the command's error says so).
proc result_of {args} {
    if {[catch {{*}$args} r]} {
        if {[lindex $::errorCode end] ne "NO_OBJECT"} { error "$r ($::errorCode)" }
        return ""
    }
    return $r
}

set steps [lindex $argv 0]
set f [open $steps]
# The steps and the answers carry the data's letters as they are, whatever the locale.
fconfigure $f -encoding utf-8
fconfigure stdout -encoding utf-8
set lines [split [read -nonewline $f] \n]
close $f
# The benchmark runs the dialogue again on the same session (the data step once) and times the
# last round, when every path has run before.
set rounds [expr {[info exists env(CONFORMANCE_ROUNDS)] ? $env(CONFORMANCE_ROUNDS) : 1}]
set n 0
set timed [info exists env(CONFORMANCE_TIMES)]
for {set round 0} {$round < $rounds} {incr round} {
    foreach line $lines {
        if {$line eq "" || [string index $line 0] eq "#"} continue
        if {$round > 0 && [string match "data\t*" $line]} continue
        set step [split $line "\t"]
        set kind [lindex $step 0]
        set r ""
        set rc ""
        set start [clock microseconds]
        switch -- $kind {
            data {
                set dm [DareDataManager]
                set sm [DastSessionManager -timeout 3600]
                set rc [DareDataManager::load $dm people.ldb $data $data 0 $sm 0]
                set s [DastSessionManager::get_session $sm \
                           [DastSessionManager::create_session $sm default 0]]
            }
            search {
                set r [result_of DastSession::search $s [lrange $step 1 $fields] \
                           [lrange $step [expr {$fields + 1}] end]]
            }
            multi_select {
                set rc [DastSession::multi_select $s [lrange $step 1 $fields] \
                            [lrange $step [expr {$fields + 1}] end]]
            }
            update {
                set rc [DastSession::update $s -force {*}[lrange $step 1 3]]
            }
            update_result {
                set r [result_of DastSession::update_result $s {*}[lrange $step 1 3]]
            }
            result_type {
                set rc [DastSession::set_result_type $s [lindex $step 1]]
            }
            select {
                set rc [DastSession::select $s [lindex $step 1]]
            }
            clear {
                set rc [DastSession::clear $s [lindex $step 1]]
            }
            count {
                set sort [expr {[lindex $step 2] ? "-freq_sort" : ""}]
                set r [result_of DastSession::count $s {*}$sort -remove_empty 1 \
                           [lindex $step 1] "" EMPTY]
            }
            suggest { set r [result_of DastSession::suggest $s] }
            undo { set r [result_of DastSession::undo $s 1] }
            redo { set r [result_of DastSession::redo $s 1] }
            cache {
                set rc [DastSession::cache $s [DastSession::search $s [lrange $step 1 $fields] \
                                                   [lrange $step [expr {$fields + 1}] end]]]
            }
            view { set r [result_of DastSession::view $s {*}[lrange $step 1 2]] }
            get_row { set r [result_of DastSession::get_row $s [lindex $step 1]] }
            bad {
                set got [bad_call $s [lindex $step 2]]
                if {[string match "refused *" $got]} {
                    set answer "[lindex $step 2] refused [lindex $step 1] [lrange $got 1 end]"
                } else {
                    set answer "[lindex $step 2] $got"
                }
                set rc bad
            }
            default { error "unknown step '$kind'" }
        }
        set micros [expr {[clock microseconds] - $start}]
        incr n
        if {$rc eq "bad"} {
            puts "@@$n\t$kind\t$answer"
        } elseif {$rc ne ""} {
            puts "@@$n\t$kind\trc=$rc"
        } else {
            if {[catch {shown $r} paths]} {
                # A getter's error where the kernel answers is an answer of its own.
                set paths [list get "<error $paths>"]
            }
            foreach {path answer} $paths {
                puts "@@$n[expr {$path eq "get" ? "" : "~$path"}]\t$kind\t$answer"
            }
        }
        # The benchmark reads each command's time (the reading of its result left out).
        if {$timed && $round + 1 == $rounds} { puts stderr "T\t$n\t$kind\t[expr {$micros * 1000}]" }
    }
}
~DastSessionManager $sm
~DareDataManager $dm
