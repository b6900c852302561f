# Interpreters on several threads at once (the Thread package): the same seeded calls on each
# thread's own objects give the main thread's answers; reporters and the process default
# reporter, the objects threads can reach in common, made, set and deleted while other threads
# report through them; a Tcl handler made the process default runs on its own thread only,
# with the main thread in vwait; interpreters made and deleted on threads while others work.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
package require Thread
source [file join [file dirname [info script]] pltie_testing.tcl]
source [file join [file dirname [info script]] pltie_fixture.tcl]

set dir [file join [temporaryDirectory] pltie_threads_[pid]]
file mkdir $dir
set run [file join $dir people]
pltie_people_set $run 400 11

# The work every thread runs, defined in each thread's interpreter and in the main one.
set work {
    # Seeded calls on objects of the caller's own: an edit index and an automaton built from a
    # word list, their recalls, a session of the people set in $run searching, failures with
    # their reasons. Every object is freed again. Their answers, as one list.
    proc seeded_calls {dir run seed rounds} {
        pltie_srand $seed
        set words {}
        foreach first [lrange $::pltie_first 0 15] {
            foreach last [lrange $::pltie_last 0 15] { lappend words $first$last }
        }
        file mkdir $dir
        set path [file join $dir words.tera]
        set f [open $path w]
        set id 0
        foreach w $words { puts $f [format "%08x\t%s" [incr id] $w] }
        close $f
        set out {}
        set e [TeraEdit [get_debug_map]]
        lappend out [TeraEdit::make $e $path]
        set a [TeraAuto [get_debug_map]]
        lappend out [TeraAuto::make $a $path]
        set dm [DareDataManager]
        set sm [DastSessionManager]
        DareDataManager::load $dm people.ldb $run $run 1 $sm 0
        set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm default 0]]
        set records [pltie_people 400 11]
        for {set i 0} {$i < $rounds} {incr i} {
            set q [pltie_misspell [lindex $words [pltie_rand [llength $words]]]]
            foreach {recall index} [list TeraEdit::recall $e TeraAuto::recall $a] {
                # The list frees the result.
                lappend out [TeraResult::list [$recall $index $q]]
            }
            lassign [lindex $records [pltie_rand [llength $records]]] first last city
            set d [DastSession::search $s [list [pltie_misspell $first] [pltie_misspell $last] {}] \
                       {APPROX APPROX EMPTY}]
            lappend out [DastResult::list $d]
        }
        lappend out [catch {TeraEdit::make $e /nonexistent/pltie/words.tera} m] $m
        lappend out [catch {DastSessionManager::create_session $sm nosuch 0} m] $m
        ~DastSessionManager $sm
        ~DareDataManager $dm
        ~TeraAuto $a
        ~TeraEdit $e
        return $out
    }

    # The number of live handles of the calling interpreter.
    proc live {} {
        set n 0
        foreach pair [tie_structures_count] { incr n [lindex $pair 1] }
        return $n
    }

    # `rounds` failing calls that report one line each to the process default reporter (the
    # method goes with the interpreter).
    proc failing_calls {rounds} {
        set m [create_base_method EDIT]
        for {set i 0} {$i < $rounds} {incr i} {
            DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-nonsense 1}}
        }
        return $rounds
    }

    # The handler of this thread's reporters: the thread it runs on, and the line.
    set heard {}
    proc heard {text} { lappend ::heard [list [thread::id] $text] }
    proc ignore {text} {}
}
eval $work

# A worker thread whose interpreter has the package and the work procs; its id.
set fixture [file join [file dirname [info script]] pltie_fixture.tcl]
proc worker {} {
    set t [thread::create]
    foreach script [list [list lappend auto_path $::env(PLCPPT_DIR)] {package require Plcppt} \
                        [list source $::fixture] $::work] {
        thread::send $t $script
    }
    return $t
}

# Runs script `scripts($t)` in each thread `t` at once, the main thread in vwait meanwhile;
# their results as a dict of thread and {code result}.
proc side_by_side {scripts} {
    global done
    array unset done
    foreach {t script} $scripts {
        thread::send -async $t [list catch $script ::result ::options] ::done($t)
    }
    set answers {}
    foreach {t script} $scripts {
        if {![info exists done($t)]} { vwait done($t) }
        dict set answers $t [list $done($t) [thread::send $t {set ::result}]]
    }
    return $answers
}

proc release {threads} {
    foreach t $threads { thread::release $t }
}

set rounds 12

test threads-1.1 {the same seeded calls on four threads' own objects give one thread's answers} -body {
    # After one run here: the debug map is made once, on its first use.
    set expected [seeded_calls [file join $dir main] $run 5 $rounds]
    set before [live]
    set threads {}
    set scripts {}
    foreach i {1 2 3 4} {
        set t [worker]
        lappend threads $t
        set own [file join $dir thread$i]
        lappend scripts $t [list seeded_calls $own $run 5 $rounds]
    }
    set wrong {}
    dict for {t answer} [side_by_side $scripts] {
        lassign $answer code got
        if {$code != 0 || $got ne $expected} {
            lappend wrong [list $t $code [string range $got 0 300]]
        }
    }
    release $threads
    list $wrong [expr {[live] - $before}] [llength $expected]
} -result [list {} 0 [expr {2 + 3 * $rounds + 4}]]

test threads-2.1 {a handler made the process default runs on its own thread while others fail} -body {
    set ::heard {}
    set r [AceReporter -handler heard]
    AceReporter::set_as_default $r
    set threads [list [worker] [worker] [worker]]
    set scripts {}
    foreach t $threads { lappend scripts $t {failing_calls 40} }
    set answers [side_by_side $scripts]
    # What was queued after the main thread's last turn of the event loop.
    update
    AceReporter::set_as_default [AceReporter -handler ignore]
    ~AceReporter $r
    release $threads
    set others [lsearch -all -inline -not -index 0 $::heard [thread::id]]
    set lines [lsearch -all -inline -glob -index 1 $::heard "*Invalid keyword '-nonsense'*"]
    list [lsort -unique [lmap {t a} $answers {set a}]] [llength $others] [llength $lines] \
        [llength $::heard]
} -result {{{0 40}} 0 120 120}

test threads-2.2 {reporters made, set as the default and deleted while other threads report} -body {
    set threads [list [worker] [worker] [worker] [worker]]
    set scripts {}
    foreach t [lrange $threads 0 2] { lappend scripts $t {failing_calls 200} }
    # The fourth thread swaps the default between reporters of its own and deletes each one,
    # the one still the default among them.
    lappend scripts [lindex $threads 3] {
        set made 0
        for {set i 0} {$i < 200} {incr i} {
            set r [AceReporter -handler heard]
            AceReporter::set_as_default $r
            if {$i % 2} { AceReporter::set_as_default [AceReporter::use_default] }
            incr made [expr {[AceReporter::ident $r] eq $r}]
            ~AceReporter $r
        }
        update
        list $made [llength [lsearch -all -not -index 0 $::heard [thread::id]]]
    }
    set answers [side_by_side $scripts]
    set got [lmap {t a} $answers {set a}]
    release $threads
    set got
} -result {{0 200} {0 200} {0 200} {0 {200 0}}}

test threads-2.3 {threads whose interpreter goes with the default reporter while others report} -body {
    set threads [list [worker] [worker] [worker]]
    foreach t $threads { thread::send -async $t {catch {failing_calls 200} ::result} ::done($t) }
    set made 0
    for {set i 0} {$i < 20} {incr i} {
        set t [thread::create]
        thread::send $t [list lappend auto_path $::env(PLCPPT_DIR)]
        thread::send $t {package require Plcppt}
        incr made [thread::send $t {
            proc heard {text} {}
            AceReporter::set_as_default [AceReporter -handler heard]
            expr {[AceReporter::use_default] ne ""}
        }]
        thread::release -wait $t
    }
    foreach t $threads { if {![info exists ::done($t)]} { vwait ::done($t) } }
    set got [list $made]
    foreach t $threads { lappend got [thread::send $t {set ::result}] }
    release $threads
    AceReporter::set_as_default [AceReporter -handler ignore]
    set got
} -result {20 200 200 200}

test threads-3.1 {interpreters made and deleted on threads while the others work} -body {
    set threads [list [worker] [worker] [worker]]
    set script {
        set n 0
        for {set i 0} {$i < 4} {incr i} {
            interp create child
            child eval [list lappend auto_path $::env(PLCPPT_DIR)]
            child eval {package require Plcppt}
            child eval {proc shout {text} { return [string toupper $text]! }}
            set t [child eval {TeraTransform::factory shout}]
            if {[child eval [list TeraTransform::code $t abc]] eq "ABC!"} { incr n }
            child eval {TeraResult -cands 10}
            interp delete child
        }
        set n
    }
    set scripts {}
    foreach t $threads { lappend scripts $t $script }
    set got [lmap {t a} [side_by_side $scripts] {set a}]
    release $threads
    set got
} -result {{0 4} {0 4} {0 4}}

file delete -force $dir
finish
