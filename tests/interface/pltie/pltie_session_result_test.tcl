# The session result commands and the two session modules: the list form of results made by
# the constructor and by a real dialogue, a result's end and the handles of its parts, the
# forgetting of part handles, and the module commands, help texts and signatures.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
load $env(PLTIE_TEST_LIBRARY) Pltietest
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_sresult_[pid]]
set run [file join $tmp run]
lassign [pltie_people_set $run 600 11] records ldb template
set quiet [AceReporter -handler list]
set dm [DareDataManager -rep $quiet]
set sm [DastSessionManager]
DareDataManager::load $dm people.ldb $run $run 0 $sm 0
set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm default 0]]

test result-1.1 {the list form of constructed results} -body {
    set got [list [DastResult::list [DastResult 0]] [DastResult::list [DastResult 2]]]
    lappend got [llength [lindex [DastResult::list [DastResult 255]] 1 1]]
    foreach n {256 -1 1000} {
        set o [outcome {DastResult $n}]
        lappend got [lindex $o 0] [string match "*Number of fields outside 0..255*" [lindex $o 1]]
    }
    set got
} -result [list {{} {-1 {} 0 1 1 0 {} ALL_OK 0} {}} \
               {{} {-1 {{{} {} 0 0 - - 0 1} {{} {} 0 0 - - 0 1}} 0 1 1 0 {} ALL_OK 0} {}} \
               255 1 1 1 1 1 1]

test result-1.2 {a result ends once: by the list form or by its destructor} -body {
    set r [DastResult 3]
    DastResult::list $r
    set got {}
    foreach cmd {{DastResult::list $r} {~DastResult $r} {DastResult::ident $r}} {
        set o [outcome $cmd]
        lappend got [lindex $o 0] [string match "*No object behind the handle*" [lindex $o 1]]
    }
    set r [DastResult 3]
    lappend got [~DastResult $r] [lindex [outcome {~DastResult $r}] 0]
} -result {1 1 1 1 1 1 {} 1}

test result-1.3 {modes as the status elements show them} -body {
    set got {}
    foreach mode {DETECT3 NOOP EXACT FS_COMPLETE ARRAYOP EMPTY} {
        DastSession::sync_session $s {anna meier berlin} [list $mode EMPTY EMPTY]
        set st [lindex [DastResult::list [DastSession::generate_sample $s CITY]] 1 1 0]
        lappend got [lindex $st 4] [lindex $st 5]
    }
    set got
} -result {- 3 { } { } ! ! * * # # - -}

test result-1.4 {a dialogue's result: strings without field qualities, every value present} -body {
    lassign [lindex $records 10] first last city
    set l [DastResult::list [DastSession::search $s [list $first $last $city] {APPROX APPROX APPROX}]]
    set sg [lindex $l 2 0]
    list [llength $sg] [lindex $sg 3] [lindex $sg 4] [lindex $sg 5] [lindex $sg 2] \
        [llength [lindex $l 1]]
} -result [list 6 [lindex $records 10] {} {} {} 9]

test result-1.5 {the candidates of a field after a select} -body {
    lassign [lindex $records 20] first last city
    DastResult::list [DastSession::search $s [list $first {} {}] {APPROX EMPTY EMPTY}]
    DastSession::select $s FIRST
    set l [DastResult::list [DastSession::update_result $s CITY [string range $city 0 2] COMPLETE]]
    set alts [lindex $l 0]
    set statuses [lsort -unique [lmap a $alts {lindex $a 3}]]
    set grey_hits [lsort -unique [lmap a $alts {expr {[lindex $a 3] == 2 ? [lindex $a 4] : -1}}]]
    list [expr {[llength $alts] > 0}] [lsort -unique [lmap a $alts {lindex $a 0}]] \
        [expr {[llength [lsearch -all -inline -not -regexp $statuses {^[123]$}]] == 0}] \
        $grey_hits [lindex $l 1 2]
} -result {1 2 1 -1 2}

test result-2.1 {a result's part handles go with it} -body {
    set r [pltie_test_full_result]
    set cand [pltie_test_lend_cand $r]
    set sugg [pltie_test_lend_sugg $r]
    set status [pltie_test_lend_status $r]
    set got [list [tie_type $cand] [tie_type $sugg] [tie_type $status]]
    ~DastResult $r
    foreach h [list $cand $sugg $status] { lappend got [lindex [outcome {tie_type $h}] 0] }
    set r [pltie_test_full_result]
    set cand [pltie_test_lend_cand $r]
    DastResult::list $r
    lappend got [lindex [outcome {tie_type $cand}] 0]
} -result {P13DastCandidate P14DastSuggestion P10DastStatus 1 1 1 1}

test result-2.2 {clean_reference forgets the part kinds named} -body {
    set got {}
    foreach flags {{} -cands -suggs -status {-cands -status} -all} {
        set r [pltie_test_full_result]
        set parts [list [pltie_test_lend_cand $r] [pltie_test_lend_sugg $r] \
                       [pltie_test_lend_status $r]]
        set row [clean_reference {*}$flags]
        foreach h [concat $parts [list $r $s $sm]] {
            append row [expr {[catch {tie_type $h}] ? 0 : 1}]
        }
        lappend got $row
        ~DastResult $r
    }
    set got
} -result {0111111 0011111 0101111 0110111 0010111 0000111}

test module-1.2 {help texts and signatures} -body {
    set got {}
    foreach {cmd start} {
        DastSession "Constructs a search session*"
        DastSession::search "Searches all session fields*"
        DastSession::suggest "Returns the suggestions*"
        DastSession::update "Sets query and mode of one field*"
        DastSessionManager "Constructs a session manager*"
        DastSessionManager::report "Reports the templates*"
        DareDataManager "Constructs a data manager*"
        DareDataManager::load "Loads the data set*"
        DastResult "Constructs an empty result*"
        DastResult::list "Converts the result into one nested list*"
        clean_reference "Forgets the handles of result parts*"
    } {
        lappend got [string match $start [lindex [outcome {$cmd -help}] 1]]
    }
    lappend got [string match "*operator*configuration*end-user text*" \
                     [lindex [outcome {DareDataManager::load -help}] 1]]
    lappend got [Tie::DastSession::search]
} -result {1 1 1 1 1 1 1 1 1 1 1 1 {{P11DastSession obj} {Flag -help} {Flag -delay_transform} {Obj field_queries} {Obj field_modes} }}

~DastSessionManager $sm
~DareDataManager $dm
~AceReporter $quiet

# Last: the modules leave this interpreter.
test module-1.1 {the module commands} -body {
    set pattern {^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$}
    set got [list [tie_session::version] [tie_session_result::version]]
    lappend got [regexp $pattern [tie_session::built]] [regexp $pattern [tie_session_result::built]]
    lappend got [tie_session::cancel] [info commands DastSession*] [info commands DastSession::*] [info commands Tie::DastSession::*] \
        [tie_session_result::cancel] [info commands DastResult*] [info commands clean_reference]
    # Free again: another interpreter gets them.
    interp create child
    child eval [list load [file join $env(PLCPPT_DIR) libplcppt.so] Plcppt]
    lappend got [llength [child eval {info commands DastSession::*}]] \
        [llength [child eval {info commands DastResult::*}]] [child eval tie_session::cancel]
    interp delete child
    set got
} -result {90.0 90.0 1 1 314 {} {} {} 178 {} {} 126 41 314}

file delete -force $tmp
finish
