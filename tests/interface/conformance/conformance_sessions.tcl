# The session dialogue through the Tcl package: one line a step, as the kernel's driver prints
# it (conformance_data.h holds the form). The data set is the one the kernel's driver wrote
# into $CONFORMANCE_DATA.
#   tclsh8.6 conformance_sessions.tcl <steps file>
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt

set data $env(CONFORMANCE_DATA)
set fields 5

# A status's mode by its one-character form, as the kernel numbers it.
proc mode_of {code} { return [string first $code "-#!>?<0123456789+*"] }

proc num {n} { expr {$n < 0 ? "-" : $n} }

# The one-line form of a result handle, which it ends; "none" for none.
proc shown {r} {
    if {$r eq ""} { return none }
    lassign [DastResult::list $r] alts header suggs
    lassign $header ctx statuses alt undo redo cat
    set out "ctx=$ctx alt=$alt undo=$undo redo=$redo cat=$cat"
    foreach st $statuses {
        lassign $st name query status records - code best
        append out " | st $name '$query' $status $records [mode_of $code] $best"
    }
    foreach a $alts {
        lassign $a f text quality - hits
        append out " | a $f '$text' [num $quality] [num $hits]"
    }
    foreach sg $suggs {
        lassign $sg id quality - strings
        append out " | s $id $quality '[join $strings {;}]'"
    }
    return $out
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
                DastSession::update $s -force {*}[lrange $step 1 3]
                set rc done
            }
            select {
                DastSession::select $s [lindex $step 1]
                set rc done
            }
            clear {
                DastSession::clear $s [lindex $step 1]
                set rc done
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
            default { error "unknown step '$kind'" }
        }
        set micros [expr {[clock microseconds] - $start}]
        if {$rc eq "done"} {
            set answer done
        } elseif {$rc ne ""} {
            set answer "rc=$rc"
        } else {
            set answer [shown $r]
        }
        puts "@@[incr n]\t$kind\t$answer"
        # The benchmark reads each command's time (the reading of its result left out).
        if {$timed && $round + 1 == $rounds} { puts stderr "T\t$n\t$kind\t[expr {$micros * 1000}]" }
    }
}
~DastSessionManager $sm
~DareDataManager $dm
