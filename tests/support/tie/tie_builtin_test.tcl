# The framework's own module "Tie" through tclsh8.6: traces, timers and time analysis,
# reporters with the worker-thread queue, the leak check, allocator and registry commands.
# Exits 1 when a case fails.
source [file join [file dirname [info script]] tie_testing.tcl]

load $env(TIE_TEST_LIBRARY) Tietie

proc collect {args} { lappend ::got $args }
proc collect_event {args} { lappend ::events $args }
proc fail_on_bad {text} {
    if {$text eq "bad"} { error "refused $text" }
    lappend ::got $text
}
# Runs `script` with puts replaced by a collector; the collected calls.
proc with_puts {script} {
    set ::got {}
    rename ::puts ::real_puts
    proc ::puts {args} { lappend ::got $args }
    set code [catch {uplevel 1 $script} result]
    rename ::puts {}
    rename ::real_puts ::puts
    if {$code} { error $result }
    return $::got
}
proc type_count {type} {
    foreach pair [tie_structures_count] {
        if {[lindex $pair 0] eq $type} { return [lindex $pair 1] }
    }
    return 0
}

# First, while the registry holds only what this test makes: the snapshot of load time is
# empty, so the 21st handle is the first growth beyond the initial maximum of 20.
test leak-1 {the leak check warns beyond 20 handles, then only beyond the last warning} -body {
    set ::got {}; set ::events {}
    set r [AceReporter -handler collect -event_handler collect_event]
    set off [tie_probe_leaks $r]
    ace_trace CHECK_SCRIPT_MEMLEAK
    set r2 [AceReporter]
    set below [tie_probe_leaks $r]
    set maps [tie_probe_handles 19]
    set first [tie_probe_leaks $r]
    set lines1 $::got; set events1 $::events
    set again [tie_probe_leaks $r]
    set ::got {}; set ::events {}
    ~AceReporter $r2
    tie_probe_handles 2
    set second [tie_probe_leaks $r]
    ace_trace CHECK_SCRIPT_MEMLEAK 0
    list $off $below $first $again $events1 $lines1 $second $::events $::got
} -result [list {0 0} {0 1} {1 2} {0 3} \
    {{{Potential Leak: Gained 1 scripting objects since last maximum} wPELL_0000}} \
    [list [list [format %20s\tchange "Object Type"]] [list [format %20s\t19 P7TeraMap]] \
          [list [format %20s\t2 P11AceReporter]]] \
    {1 4} {{{Potential Leak: Gained 1 scripting objects since last maximum} wPELL_0000}} \
    [list [list [format %20s\tchange "Object Type"]] [list [format %20s\t2 P7TeraMap]] \
          [list [format %20s\t-1 P11AceReporter]]]]

test module-1 {version, build date and the cancel count of the module} -body {
    list [Tie::version] [regexp {^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [Tie::built]] \
         [string length [Tie::built]] [Tie::Tie::version]
} -result {90.0 1 20 {}}

test trace-1 {ace_trace switches a flag on and off; unknown flags are 0} -body {
    ace_trace FOO
    set on [get_trace_flag FOO]
    ace_trace FOO 0
    list $on [get_trace_flag FOO] [get_trace_flag NEVER_SET_ANYWHERE]
} -result {1 0 0}

test trace-2 {an expression sets every name; ace_traces lists them in byte order} -body {
    ace_trace {A|B} 2
    ace_trace lower 1
    set traces [ace_traces]
    set names {}
    foreach pair $traces { lappend names [lindex $pair 0] }
    list [expr {{A 2} in $traces}] [expr {{B 2} in $traces}] [expr {$names eq [lsort $names]}] \
         [expr {[lsearch $names A] < [lsearch $names lower]}]
} -result {1 1 1 1}

test trace-3 {a negative level is stored, and reading it is the integer-result error} -body {
    list [ace_trace X -3] [outcome {get_trace_flag X}] [ace_trace X 0]
} -result {0 {1 -3 {TIE get_trace_flag -3}} 0}

test trace-4 {a forbidden character sets nothing and still returns 0} -body {
    list [ace_trace {a*b}] [get_trace_flag a] [get_trace_flag a*b]
} -result {0 0 0}

test type-1 {tie_type names a timer handle; unknown values are NO_STRING and change nothing} -body {
    set t [AceTimer::get type_probe]
    set before [tie_structures_count]
    list [tie_type $t] [lindex [outcome {tie_type 0}] 2] [lindex [outcome {tie_type 12345}] 2] \
         [expr {$before eq [tie_structures_count]}]
} -result {P8AceTimer {TIE tie_type NO_STRING} {TIE tie_type NO_STRING} 1}

test timer-1 {ace_timer counts a command's calls while on, not after -off} -body {
    ace_timer tie_get_encoding
    tie_get_encoding
    set on [lsearch -inline -index 5 [ace_timers] tie_get_encoding]
    ace_timer -off tie_get_encoding
    tie_get_encoding
    set off [lsearch -inline -index 5 [ace_timers] tie_get_encoding]
    list [lindex $on 0] [lindex $on 1] [lindex $off 1]
} -result {- 1 1}

test timer-2 {after clear only ALL_TIMERS lists timers, all zero} -body {
    AceTimer::clear
    set plain [ace_timers]
    ace_trace ALL_TIMERS
    set all [ace_timers]
    ace_trace ALL_TIMERS 0
    set bad {}
    foreach t $all {
        # ace_timers itself runs while it lists.
        if {[lindex $t 5] eq "ace_timers"} continue
        if {[lrange $t 0 2] ne {- 0 0.0}} { lappend bad $t }
    }
    list $plain [expr {[llength $all] > 0}] $bad
} -result {{} 1 {}}

test timer-3 {ace_time: duration with -reset, the script's result without} -body {
    set us [ace_time -reset sleeper {after 10}]
    list [expr {$us >= 5000}] [AceTimer::time sleeper] [ace_time sleeper {set x done}] \
         [outcome {ace_time sleeper {error broken}}] [lindex [outcome {ace_time -reset sleeper {error broken}}] 2]
} -result {1 0.0 done {0 broken {}} {TIE ace_time NO_OBJECT}}

test timer-4 {ace_time evaluates in the caller's frame} -body {
    proc local_probe {} { set v 5; ace_time framed {incr v}; return $v }
    local_probe
} -result 6

test timer-5 {AceTimer::report: count in four columns, label, two blanks; never started empty} -body {
    set t [AceTimer::get report_probe]
    set fresh [AceTimer::report $t]
    AceTimer::start $t; AceTimer::stop $t
    list $fresh [regexp {^ -    1 +[0-9]+\.[0-9]{3} [0-9]+ [0-9]+ timer  $} [AceTimer::report $t]] \
         [regexp { mine  $} [AceTimer::report $t mine]] [lindex [outcome {AceTimer::report 0}] 0]
} -result {{} 1 1 1}

test timer-6 {AceTimer::get registers one handle per timer} -body {
    set before [type_count P8AceTimer]
    set a [AceTimer::get count_a]; AceTimer::get count_b; AceTimer::get count_c
    set three [expr {[type_count P8AceTimer] - $before}]
    list $three [expr {[AceTimer::get count_a] == $a}] [expr {[type_count P8AceTimer] - $before}]
} -result {3 1 3}

test timer-7 {timer names too long: errors, never a write past a buffer} -body {
    set long481 [string repeat n 481]
    list [lindex [outcome {AceTimer::get $long481}] 2] \
         [lindex [outcome {AceTimer::time $long481}] 0] \
         [lindex [outcome {ace_time $long481 {set x 1}}] 0] \
         [lindex [outcome {ace_timer [string repeat t 250]}] 0] \
         [outcome {ace_timer [string repeat t 249]}]
} -result {{TIE AceTimer::get AceTimer NO_OBJECT} 1 1 1 {0 0 {}}}

# The labels of a time-analysis list, nested as the list is.
proc labels {list} {
    set out {}
    foreach e $list {
        if {[llength [lindex $e 2]]} { lappend out [list [lindex $e 1] [labels [lindex $e 2]]] } \
        else { lappend out [lindex $e 1] }
    }
    return $out
}

test ta-1 {a section with a message: marker, section with its points, then empty} -body {
    time_analysis_reset
    time_analysis_switch 1
    time_analysis_open A
    time_analysis_message m
    time_analysis_close
    set got [get_time_analysis]
    time_analysis_switch 0
    get_time_analysis
    lassign $got start section
    lassign [lindex $section 2] m end
    list $start [lindex $section 1] [lindex $section 3] [labels $got] \
         [expr {[lindex $section 0] >= 0 && [lindex $m 0] >= 0 && [lindex $m 0] <= [lindex $end 0]}] \
         [lrange $m 1 3] [lrange $end 1 3] [get_time_analysis]
} -result {{-1 START {} {}} A A {START {A {m ---END---}}} 1 {m {} {}} {---END--- {} {}} {}}

test ta-2 {while restricted, close records nothing and sections nest} -body {
    time_analysis_switch 1
    time_analysis_set_restricted 1
    time_analysis_open A
    time_analysis_close
    time_analysis_open B
    time_analysis_set_restricted 0
    time_analysis_close
    time_analysis_close
    time_analysis_switch 0
    labels [get_time_analysis]
} -result {START {A {{B ---END---} ---END---}} STOP}

test ta-3 {a surplus close ends the top level; tails name the latest plain message} -body {
    time_analysis_switch 1
    time_analysis_message a
    time_analysis_open S
    time_analysis_close
    time_analysis_close
    time_analysis_message b
    time_analysis_switch 0
    set got [get_time_analysis]
    list [labels $got] [lindex $got 2 3]
} -result {{START a {S ---END---} ---END---} a}

test ta-4 {-with_auxilary adds two values; -offset shifts the top level; -inproc is its own clock} -body {
    time_analysis_switch 1
    # Without the start marker the first point is the top level's first: its time is the offset.
    time_analysis_reset
    time_analysis_message x
    set cpu [use_time_analysis -inproc]
    set wall [use_time_analysis]
    time_analysis_switch 0
    set got [get_time_analysis -offset 1000 -with_auxilary]
    list $cpu $wall [lindex $got 0 1] [llength [lindex $got 0]] [lindex $got 0 0] [get_time_analysis -inproc]
} -result {0 1 x 6 1000 {}}

test reporter-1 {reports of two workers, then the main thread: worker, worker, main} -body {
    set ::got {}
    set r [AceReporter -handler collect]
    set queued [tie_probe_workers $r {w1 w2}]
    set left [tie_probe_report $r main]
    list $queued $left $::got
} -result {2 0 {w1 w2 main}}

test reporter-2 {events: to the report command without code, or to the event command with it} -body {
    set ::got {}; set ::events {}
    set plain [AceReporter -handler collect]
    set both [AceReporter -handler collect -event_handler collect_event]
    tie_probe_report $plain text1 CODE1
    tie_probe_report $both text2 CODE2
    tie_probe_workers $both {queued3 queued4} {CODE3 {}}
    tie_probe_report $both main
    list $::got $::events
} -result {{text1 main} {{text2 CODE2} {queued3 CODE3} queued4}}

test reporter-3 {a failing report command: the reporting call fails with the Tcl message} -body {
    set r [AceReporter -handler fail_on_bad]
    outcome {tie_probe_report $r bad}
} -result [list 1 "Internal Exception in tied function 'tie_probe_report', refused bad\n\n" \
    {TIE tie_probe_report {refused bad}}]

test reporter-4 {a failing queued message: earlier ones delivered once, later ones dropped} -body {
    set ::got {}
    set r [AceReporter -handler fail_on_bad]
    tie_probe_workers $r {q1 bad q2}
    set failed [lindex [outcome {tie_probe_report $r main}] 0]
    set after $::got
    set left [tie_probe_report $r next]
    list $failed $after $left $::got
} -result {1 q1 0 {q1 next}}

test reporter-5 {-add_time_stamps prefixes formatted lines} -body {
    set ::got {}
    set r [AceReporter -add_time_stamps -handler collect]
    tie_probe_report $r hello
    regexp {^INFO \[[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] hello$} [lindex $::got 0 0]
} -result 1

test reporter-6 {ident, type name, and deletion removes the handle} -body {
    set r [AceReporter::factory -handler collect]
    set before [type_count P11AceReporter]
    set same [expr {[AceReporter::ident $r] == $r}]
    set type [tie_type $r]
    ~AceReporter $r
    list $same $type [lindex [outcome {tie_type $r}] 2] [expr {$before - [type_count P11AceReporter]}] \
         [lindex [outcome {~AceReporter $r}] 0]
} -result {1 P11AceReporter {TIE tie_type NO_STRING} 1 1}

test reporter-7 {the default: never freed when not ours, cleared when deleted} -body {
    set null [AceReporter::use_default]
    set twice [expr {[AceReporter::use_default] == $null}]
    ~AceReporter $null
    # Only its handle is forgotten: asked again, the default has a new one.
    set still [expr {[AceReporter::use_default] == $null}]
    set ::got {}
    set r [AceReporter -handler collect]
    AceReporter::set_as_default $r
    set is_default [expr {[AceReporter::use_default] == $r}]
    ~AceReporter $r
    # A default left pointing at the freed reporter would be used here.
    tie_probe_report [AceReporter::use_default] silent
    list $twice $still $is_default $::got
} -result {1 0 1 {}}

test reporter-8 {without -handler, reports and events go to puts} -body {
    set r [AceReporter]
    with_puts { tie_probe_report $r one; tie_probe_report $r two CODE }
} -result {one two}

test reporter-9 {the progress switch; a negative value is stored, then the error} -body {
    list [AceReporter::set_progress 1] [AceReporter::is_progress] [AceReporter::set_progress 0] \
         [lindex [outcome {AceReporter::set_progress -1}] 2] [AceReporter::set_progress 0]
} -result {1 1 0 {TIE AceReporter::set_progress -1} 0}

test alloc-1 {ace_alloc_show lines in order, to -report or to puts} -body {
    set ::got {}
    ace_alloc_show -report collect
    set lines $::got
    set n [llength $lines]
    set printed [with_puts { ace_alloc_show }]
    list [lindex $lines 0] [string match "SYSTEM\t*" [lindex $lines end-1 0]] \
         [string match "ACEMEM\t*\n" [lindex $lines end 0]] [expr {[llength $printed] >= 3}]
} -result [list [list "No debug info for malloc ready\n"] 1 1 1]

test alloc-2 {allocator settings return what they were given} -body {
    list [ace_alloc_warning] [lindex [outcome {ace_alloc_warning -5}] 2] [ace_alloc_warning 2048] \
         [ace_alloc_init 0] [ace_alloc_init] [ace_alloc_debug] [ace_alloc_clean]
} -result {2048 {TIE ace_alloc_warning -5} 2048 0 0 0 0}

test struct-1 {tie_structures_show: one "handle->type" text per entry, their number returned} -body {
    set t [AceTimer::get show_probe]
    set ::got {}
    set n [tie_structures_show -report collect]
    set bad {}
    foreach line $::got { if {![regexp {^-?[0-9]+->[A-Za-z0-9]+$} [lindex $line 0]]} { lappend bad $line } }
    list [expr {$n == [llength $::got]}] [expr {[list "$t->P8AceTimer"] in $::got}] $bad \
         [expr {[llength [with_puts { tie_structures_show }]] == $n}]
} -result {1 1 {} 1}

test struct-2 {tie_structures_count: one pair per type in byte order of the names, each counting the entries of its type} -body {
    set before [type_count P11AceReporter]
    set made {}
    for {set i 0} {$i < 3} {incr i} { lappend made [AceReporter] }
    set counts [tie_structures_count]
    # The same entries counted from their "handle->type" lines.
    set ::got {}
    tie_structures_show -report collect
    set shown {}
    foreach line $::got {
        if {[regexp {^-?[0-9]+->(.*)$} [lindex $line 0] -> type]} { dict incr shown $type }
    }
    set names {}
    set mismatched {}
    foreach pair $counts {
        lassign $pair name count
        lappend names $name
        if {![dict exists $shown $name] || [dict get $shown $name] != $count} { lappend mismatched $pair }
    }
    set grown [expr {[type_count P11AceReporter] - $before}]
    foreach r $made { ~AceReporter $r }
    list [expr {$names eq [lsort $names] && [llength $names] == [llength [lsort -unique $names]]}] \
         [expr {[dict size $shown] == [llength $counts]}] $mismatched $grown \
         [expr {[type_count P11AceReporter] - $before}]
} -result {1 1 {} 3 0}

test memcheck-1 {memory-check switches read back} -body {
    list [set_array_mem_check 1] [get_array_mem_check] [set_array_mem_check 0] [get_array_mem_check] \
         [set_type_mem_check 0] [get_type_mem_check]
} -result {0 1 0 0 0 0}

test encoding-1 {encoding commands: fixed answers, one optional argument} -body {
    list [tie_encoding] [tie_encoding -final] [tie_encoding anything] \
         [string match "wrong # args: should be \"tie_encoding*(1 words too many)*" [lindex [outcome {tie_encoding a b}] 1]] \
         [tie_get_encoding] [expr {[pl_is_debug] == [tie_test_debug_build]}]
} -result {0 0 0 1 utf-8 1}

test module-2 {cancel removes all 102 commands; a second cancel removes none} -body {
    set n [Tie::cancel]
    list $n [info commands ace_traces] [info commands Tie::Tie::built] [info commands Tie::version] \
         [info commands Tie::ace_*] [Tie::tie_probe_report] [tie_Tie_module_cancel_again]
} -result {102 {} {} {} {} {{P11AceReporter reporter} {String text} {String code NULL} } 0}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
