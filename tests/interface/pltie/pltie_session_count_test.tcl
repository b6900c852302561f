# The counting, context, result-handling, timer and external-object commands of the sessions:
# count cases, the context and the cached result as tables of rows over the fixture's data set,
# the timer budgets of a template with its own RUNTIME, the sets of external objects a script
# builds, and the usage texts of wrong calls.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]

# The debug map is the process's: its handle stays.
get_debug_map
set handles_at_start [handles]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_scount_[pid]]
set run [file join $tmp run]
lassign [pltie_people_set $run 1500 3] records ldb template

proc collect {line} { lappend ::lines $line }
set lines {}
set default_rep [AceReporter -handler collect]
AceReporter::set_as_default $default_rep

set dm [DareDataManager]
set sm [DastSessionManager]
DareDataManager::load $dm people.ldb $run $run 1 $sm 0
proc fresh {} {
    DastSessionManager::get_session $::sm [DastSessionManager::create_session $::sm default 0]
}
set s [fresh]

# The number of candidates of a result, the result freed.
proc alts {r} { llength [lindex [DastResult::list $r] 0] }
proc suggs {r} { llength [lindex [DastResult::list $r] 2] }

test count-1.1 {count cases as rows} -body {
    DastSession::clear_all $s
    set got [list [expr {[alts [DastSession::count $s CITY "" EMPTY]] > 5}]]
    lappend got [expr {[alts [DastSession::count $s CITY "" EMPTY -enforce_groups 5 -num_cands 100]] <= 5}]
    # The counts of the whole context add up to the records.
    set l [DastResult::list [DastSession::count $s FIRST "" EMPTY -num_cands 1000]]
    set total 0
    foreach c [lindex $l 0] { incr total [lindex $c 4] }
    lappend got [expr {$total == [llength $records]}] [lindex $l 1 2]
    # The most frequent value first with -freq_sort.
    set hits [lmap c [lindex [DastResult::list [DastSession::count $s CITY "" EMPTY -freq_sort]] 0] {
        lindex $c 4}]
    lappend got [expr {$hits eq [lsort -integer -decreasing $hits]}]
    foreach cmd {{DastSession::count $s NOFIELD "" EMPTY}
                 {DastSession::count $s CITY "" EMPTY -relation BOGUS -related LAST}
                 {DastSession::count $s CITY "" EMPTY -related NOFIELD}} {
        lappend got [lindex [outcome $cmd] 0]
    }
    set got
} -result {1 1 1 0 1 1 1 1}

test count-1.2 {cross_count: lists that do not fit touch no field, all modes EMPTY} -body {
    DastSession::clear_all $s
    set got {}
    foreach opts {{-freq_sort {1 0}} {-reverse {1 0 0 0}}} {
        lappend got [lindex [outcome {DastSession::cross_count $s {anna meier berlin} {? ? ?} {*}$opts}] 0]
    }
    lappend got [lindex [DastResult::list [DastSession::result $s]] 1 1 0 1]
    set o [outcome {DastSession::cross_count $s {a b c} {? ? ?} -freq_sort {1 x 0}}]
    lappend got [lindex $o 0] [string match "*Not a Tcl list of integers*" [lindex $o 1]]
    lappend got [alts [DastSession::cross_count $s {a b c} {EMPTY EMPTY EMPTY}]]
    lassign [lindex $records 5] first last city
    set l [DastResult::list [DastSession::cross_count $s [list $first $last ""] {! ! EMPTY}]]
    lappend got [lsort -unique [lmap c [lindex $l 0] {lindex $c 0}]]
} -result {1 1 {} 1 1 0 {0 1}}

test count-1.3 {empty values count as -BLANK- unless -disable_blank} -body {
    set dir [file join $tmp blank]
    file mkdir $dir
    pltie_write_records [file join $dir p.tsv] {{anna meier {}} {bert schulz bonn} {carla weber {}}}
    set b [pltie_people_base $dir [file join $dir p.tsv]]
    set one [DastSession $b 0]
    DastSession::config_session $one $pltie_template
    set got [list [lindex [DastResult::list [DastSession::count $one CITY "" EMPTY]] 0]]
    lappend got [lindex [DastResult::list [DastSession::count $one CITY "" EMPTY -disable_blank]] 0]
    # No deletion set in the file: the default context is dropped, all records stay.
    lappend got [DastSession::load_delset $one [file join $dir nothere.del]] \
        [DastSession::get_context_size $one]
    ~DastSession $one
    ~DastBase $b
    set got
} -result {{{2 -BLANK- 255 3 2} {2 bonn 255 3 1}} {{2 bonn 255 3 1}} 0 3}

test count-1.4 {a field of the basic feature set neither counts nor sorts, and says so} -body {
    set dir [file join $tmp basic]
    file mkdir $dir
    pltie_write_records [file join $dir p.tsv] [pltie_people 200 5]
    set b [DastBase {FIRST LAST CITY} -filename [file join $dir people] -access_dir $dir]
    foreach field {FIRST LAST CITY} type {ADVANCED|CHANGING|FULL|ORIGINAL
        BASIC|CHANGING|FULL|ORIGINAL ADVANCED|CHANGING|FULL|ORIGINAL} {
        DastBase::assign $b $field $type
        set m [create_base_method edit]
        DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-map_glob_chars}}
        DastBase::configure_field $b $field $m
    }
    DastBase::set_index_fields $b {0 1 2} {}
    DastBase::make $b [file join $dir p.tsv]
    DastBase::make_all_access $b
    set one [DastSession $b 0]
    DastSession::config_session $one $pltie_template
    set ::lines {}
    # No error: a result with the statuses alone, and the reason on the reporter.
    set l [DastResult::list [DastSession::count $one LAST "" EMPTY]]
    set got [list [lindex $l 0] [lindex $l 1 1 1 0] [lindex $l 2] \
                 [string match "*Trying to count on non-countable field 'LAST'. Counting requires advanced featureset or countable index method.*" $::lines]]
    lappend got [llength [lindex [DastResult::list [DastSession::count $one CITY "" EMPTY]] 0]]
    set ::lines {}
    lappend got [lrange [outcome {DastSession::get_row $one "" -sort_field "CITY LAST"}] 0 0] \
        [lindex [outcome {DastSession::get_row $one "" -sort_field "CITY LAST"}] 2] \
        [string match "*Cannot sort using multiple sort fields\n'LAST' is not sortable*" [join $::lines \n]]
    ~DastSession $one
    ~DastBase $b
    set got
} -result {{} LAST {} 1 20 1 {TIE DastSession::get_row DastResult NO_OBJECT} 1}

test context-1.1 {the context as rows} -body {
    set got [list [DastSession::clear_all $s] [DastSession::clear_context $s]]
    lassign [lindex $records 0] first
    DastSession::update $s FIRST $first EXACT
    DastSession::select $s FIRST
    set narrowed [DastSession::get_context_size $s]
    lappend got [expr {$narrowed < [llength $records]}] [DastSession::clear_context $s]
    lappend got [expr {[DastSession::get_context_size $s] == [llength $records]}]
    lappend got [DastSession::add_context_sort_key $s -CITY] [DastSession::add_context_sort_key $s CITY]
    lappend got [DastSession::add_context_sort_key $s LAST MAX] [DastSession::clear_context_sort_key $s]
    lappend got [DastSession::clear_context_sort_key $s]
    foreach cmd {{DastSession::dedup_context $s CITY -save_field NOFIELD}
                 {DastSession::widen_context $s CITY -save_field NOFIELD}
                 {DastSession::dedup_context $s NOFIELD}} {
        lappend got [lindex [outcome $cmd] 0]
    }
    set got
} -result {0 0 1 2 1 1 1 2 1 0 1 1 1}

test context-1.3 {total counts and their warnings} -body {
    lassign [lindex $records 0] first
    set n 0
    foreach r $records { if {[lindex $r 0] eq $first} { incr n } }
    set ::lines {}
    set got [list [expr {[DastSession::get_total_count $s FIRST $first] == $n}] \
                 [expr {[DastSession::get_total_count_by_idx $s 0 $first] == $n}]]
    lappend got [lindex [outcome {DastSession::get_total_count $s NOFIELD x}] 0]
    lappend got [lindex [outcome {DastSession::get_total_count_by_idx $s 7 x}] 0]
    lappend got [string match "*Session field 'NOFIELD' could not be found.*" $::lines] \
        [string match "*Session field with index 7 could not be found.*" $::lines]
} -result {1 1 1 1 1 1}

test context-1.4 {dedup_context and widen_context undo each other over a value's records} -body {
    # A base whose CITY follows FIRST one to one: the records of a first name are all the
    # records of its city.
    set dir [file join $tmp paired]
    file mkdir $dir
    set paired [lmap r [pltie_people 400 11] {
        list [lindex $r 0] [lindex $r 1] [string reverse [lindex $r 0]]}]
    pltie_write_records [file join $dir p.tsv] $paired
    set b [pltie_people_base $dir [file join $dir p.tsv]]
    set one [DastSession $b 0]
    DastSession::config_session $one $pltie_template
    set first [lindex $paired 0 0]
    set want {}
    set i 0
    foreach r $paired { incr i; if {[lindex $r 0] eq $first} { lappend want $i } }
    DastSession::update $one FIRST $first EXACT
    DastSession::select $one FIRST
    set got [list [expr {[DastSession::get_context_size $one] == [llength $want]}] \
                 [expr {[llength $want] > 1}]]
    # One record of the city is left, and widening over the city gives all of them back.
    lappend got [DastSession::dedup_context $one CITY] [DastSession::get_context_size $one] \
        [DastSession::widen_context $one CITY]
    set ids [lmap sg [lindex [DastResult::list [DastSession::get_row $one ""]] 2] {lindex $sg 0}]
    lappend got [expr {[lsort -integer $ids] eq $want}]
    ~DastSession $one
    ~DastBase $b
    set got
} -result {1 1 0 1 0 1}

test context-1.6 {reshaping by the only restricting field: widening leaves the whole base, dedup works} -body {
    lassign [lindex $records 0] first
    set values [alts [DastSession::count $s FIRST "" EMPTY -num_cands 100000]]
    set got {}
    foreach selected {0 1} {
        foreach cmd {widen_context dedup_context} {
            set one [fresh]
            if {$selected} {
                DastSession::update $one FIRST $first EXACT
                DastSession::select $one FIRST
            }
            lappend got [DastSession::$cmd $one FIRST]
            set size [DastSession::get_context_size $one]
            lappend got [expr {$size == ($cmd eq "widen_context" ? [llength $records] : $values)}]
        }
    }
    list [expr {$values > 1 && $values < [llength $records]}] $got
} -result {1 {0 1 0 1 0 1 0 1}}

test context-1.5 {a deletion set compiled by the base hides its records} -body {
    set dir [file join $tmp delset]
    file mkdir $dir
    pltie_write_records [file join $dir p.tsv] [set few [pltie_people 300 9]]
    set b [pltie_people_base $dir [file join $dir p.tsv]]
    # Every record of the first two persons' first and last names goes.
    set f [open [file join $dir gone.txt] w]
    set gone {}
    foreach r [lrange $few 0 1] {
        puts $f [join [lrange $r 0 1] \t]
        set i 0
        foreach x $few {
            incr i
            if {[lrange $x 0 1] eq [lrange $r 0 1]} { lappend gone $i }
        }
    }
    close $f
    set gone [lsort -unique -integer $gone]
    set got [list [DastBase::compile_delset $b [file join $dir gone.txt] {FIRST LAST} {}]]
    set one [DastSession $b 0]
    DastSession::config_session $one $pltie_template
    lappend got [DastSession::load_delset $one [file join $dir gone.txt.bin]] \
        [expr {[DastSession::get_context_size $one] == [llength $few] - [llength $gone]}]
    # No record of the set comes back, neither in the rows nor in a search for it.
    set ids [lmap sg [lindex [DastResult::list [DastSession::get_row $one ""]] 2] {lindex $sg 0}]
    set seen 0
    foreach id $gone { if {$id in $ids} { incr seen } }
    lassign [lindex $few 0] first last
    set found [lmap sg [lindex [DastResult::list [DastSession::search $one [list $first $last ""] {! ! -}]] 2] {
        lindex $sg 0}]
    foreach id $gone { if {$id in $found} { incr seen } }
    lappend got $seen [expr {[llength $gone] >= 2}]
    ~DastSession $one
    ~DastBase $b
    set got
} -result {0 0 1 0 1}

test view-1.1 {the cached result: view, hand over, cache} -body {
    lassign [lindex $records 3] first last city
    set r [DastSession::search $s [list $first $last $city] {? ? ?}]
    set want [DastResult::list $r]
    set v [DastSession::view $s 2 5]
    set got [list [llength [lindex [DastResult::list $v] 2]]]
    lappend got [expr {[DastResult::list [DastSession::view $s]] eq $want}]
    lappend got [lindex [outcome {DastSession::view $s}] 0]
    lappend got [lindex [outcome {DastSession::get_cached_result $s}] 0]
    # A cached result of the script's is the session's from then on.
    set mine [DastSession::search $s [list $first $last $city] {? ? ?}]
    lappend got [DastSession::cache $s $mine] [lindex [outcome {DastResult::ident $mine}] 0]
    lappend got [expr {[DastResult::list [DastSession::get_cached_result $s]] eq $want}]
    lappend got [DastSession::cache $s] [lindex [outcome {DastSession::view $s}] 0]
    # suggest after the hand-over evaluates afresh.
    ~DastResult [DastSession::search $s [list $first $last $city] {? ? ?}]
    ~DastResult [DastSession::get_cached_result $s]
    lappend got [expr {[DastResult::list [DastSession::suggest $s]] eq $want}]
} -result {3 1 1 1 0 1 1 0 1 1}

test view-1.2 {result type, summary, rows, copy, transform and reshape} -body {
    set got [list [DastSession::set_result_type $s -strings -quality] [DastSession::get_result_type $s]]
    lappend got [DastSession::set_result_type $s] [DastSession::set_result_type $s 4 -strings]
    ~DastResult [DastSession::search $s {anna meier berlin} {? ? ?}]
    lappend got [DastSession::set_result_type $s 5] [lindex [outcome {~DastResult [DastSession::view $s 0 1]}] 0]
    DastSession::set_result_type $s 1
    DastSession::clear_all $s
    lappend got [DastSession::get_summary $s]
    ~DastResult [DastSession::search $s {Jhon Smiht {}} {APPROX APPROX EMPTY}]
    lappend got [DastSession::get_summary $s]
    DastSession::clear_all $s
    set l [DastResult::list [DastSession::get_row $s "" -from 0 -to 10]]
    lappend got [llength [lindex $l 2]] [lsort -unique [lmap g [lindex $l 2] {lindex $g 1}]] \
        [expr {[lindex $l 2 0 3] eq [lindex $records 0]}]
    set l [DastResult::list [DastSession::get_row $s "3|7-9|12"]]
    lappend got [lmap g [lindex $l 2] {lindex $g 0}]
    foreach cmd {{DastSession::copy_result $s FIRST FIRST} {DastSession::copy_result $s FIRST NOFIELD}
                 {DastSession::reshape_quality $s NOFIELD 200}} {
        lappend got [lindex [outcome $cmd] 0]
    }
    set r [DastSession::search $s {anna meier berlin} {? ? ?}]
    set before [DastResult::list [DastResult::ident $r]]
    set r [DastSession::search $s {anna meier berlin} {? ? ?}]
    lappend got [DastSession::transform_res $s $r] [expr {[DastResult::list $r] eq $before}]
    lappend got [expr {[DastSession::reshape_quality $s CITY 200] >= 0}]
    lappend got [expr {[DastSession::reshape_quality $s CITY 200 -empty] >= 0}]
} -result [list 3 3 0 5 5 0 -.-.- ?Jhon.?Smiht.- 10 255 1 {3 7 8 9 12} 1 1 1 0 1 1 1]

test view-1.3 {the result type decides the parts of a result} -body {
    set got {}
    foreach type {1 3 4 7} {
        DastSession::set_result_type $s $type
        set l [DastResult::list [DastSession::search $s {anna meier berlin} {? ? ?}]]
        lappend got [list $type [llength [lindex $l 2 0 4]] [expr {[llength [lindex $l 0]] > 0}]]
    }
    DastSession::set_result_type $s 1
    set got
} -result {{1 0 0} {3 3 0} {4 0 1} {7 3 1}}

test timer-1.1 {budgets of the precision levels with RUNTIME 10000} -body {
    set base [DastSessionManager::get_base_recall $sm default]
    DastSessionManager::configure_template $sm $base timed [string map {5000 10000} $template]
    set t [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm timed 0]]
    set got [list [DastSession::get_usable_time $t] [DastSession::get_remaining_time $t]]
    foreach {level budget} {0 1000 4 5000 9 10000 25 10000 -3 1000} {
        DastSession::reset_timer $t $level
        set u [DastSession::get_usable_time $t]
        set r [DastSession::get_remaining_time $t]
        lappend got [expr {$u <= $budget && $u > $budget - 500 && $r <= $budget && $r > $budget - 500}] \
            [DastSession::is_timer_running $t]
    }
    DastSession::reset_timer $t 9
    DastSession::limit_time $t 50
    set u [DastSession::get_usable_time $t]
    lappend got [expr {$u > 4500 && $u <= 5000}] [expr {[DastSession::get_remaining_time $t] > 9500}]
    DastSession::limit_time $t 200
    lappend got [expr {[DastSession::get_usable_time $t] <= [DastSession::get_remaining_time $t]}]
    # Shares far outside 0..100 stay within the budget.
    foreach percent {-Inf Inf 1e300 -1e300} {
        DastSession::reset_timer $t 9
        DastSession::limit_time $t $percent
        set u [DastSession::get_usable_time $t]
        lappend got [expr {$u >= 0 && $u <= 10000}]
    }
    lappend got [lindex [outcome {DastSession::limit_time $t NaN}] 0]
    # A RUNTIME of 0: a zero budget.
    DastSessionManager::configure_template $sm $base still [string map {5000 0} $template]
    set z [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm still 0]]
    DastSession::reset_timer $z 5
    lappend got [DastSession::get_usable_time $z] [DastSession::get_remaining_time $z]
} -result {0 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0 0}

test external-1.1 {a script's set of external objects} -body {
    set words [file join $tmp words.txt]
    set f [open $words w]
    foreach {id w} {1 sun 2 flower 3 sunflower} { puts $f [format "%08x\t%s" $id $w] }
    close $f
    set a [TeraAuto [get_debug_map]]
    TeraAuto::make $a $words
    TeraAuto::dump $a [file join $tmp words.auto]
    ~TeraAuto $a
    set x [DastExternalObject]
    set got [list [DastExternalObject::add $x w [file join $tmp words.auto]]]
    lappend got [lindex [outcome {DastExternalObject::add $x w [file join $tmp words.auto]}] 0]
    # A file of no known class, a truncated one.
    set f [open [file join $tmp junk.auto] wb]
    puts -nonewline $f [string repeat x 64]
    close $f
    set f [open [file join $tmp words.auto] rb]
    set bytes [read $f]
    close $f
    set f [open [file join $tmp cut.auto] wb]
    puts -nonewline $f [string range $bytes 0 [expr {[string length $bytes] / 2}]]
    close $f
    foreach file {junk.auto cut.auto nothere.auto} {
        lappend got [lindex [outcome {DastExternalObject::add $x $file [file join $tmp $file]}] 0]
    }
    lappend got [expr {[DastExternalObject::ident $x] == $x}]
    # No set on the session: no object.
    lappend got [lindex [outcome {DastSession::get_external_auto_ref $s w}] 0]
    lappend got [~DastExternalObject $x] [lindex [outcome {DastExternalObject::ident $x}] 0]
} -result {0 1 1 1 1 1 1 {} 1}

test external-1.2 {delete commands take only lent handles} -body {
    set a [TeraAuto [get_debug_map]]
    set got [list [lindex [outcome {del_external_auto_ref $a}] 0] [expr {[TeraAuto::ident $a] == $a}]]
    ~TeraAuto $a
    lappend got [lindex [outcome {del_external_edit_ref 12345}] 0]
} -result {1 1 1}

test instant-1.1 {a base without the extension takes no change} -body {
    set ::lines {}
    set o [outcome {DastSession::apply_instant_diff $s {anna meier berlin}}]
    list [lindex $o 0] [lindex [outcome {DastSession::apply_instant_diff_snapshotted $s {a b c} 3}] 0] \
        [DastSession::activate_instant_snapshot $s]
} -result {1 1 0}

# A base loaded from its files with the instant extension in a shared-memory file in `dir`.
proc instant_base {dir records} {
    file mkdir $dir
    pltie_write_records [file join $dir p.tsv] $records
    set b [pltie_people_base $dir [file join $dir p.tsv]]
    set file [file join $dir people.base]
    DastBase::dump $b $file
    set c [DastBase]
    DastBase::load $c -map 1 $file
    foreach field {0 1 2} name {FIRST LAST CITY} {
        DastBase::dump_access $b $field [file join $dir $name.acc]
        DastBase::load_field_access $c $name [file join $dir $name.acc] -map 1
    }
    ~DastBase $b
    DastBase::set_index_fields $c {0 1 2} {}
    DastBase::load_instant_extension $c [file join $dir shared]
    return $c
}
proc instant_session {base} {
    set s [DastSession $base 1]
    DastSession::config_session $s $::pltie_template
    return $s
}
# The suggestions of an exact search, the result freed.
proc found {s query} { lindex [DastResult::list [DastSession::search $s $query {! ! !}]] 2 }

test instant-1.2 {changes through the session as on a twin base straight} -body {
    set few [lrange $records 0 199]
    set c [instant_base [file join $tmp one] $few]
    set twin [instant_base [file join $tmp two] $few]
    set s [instant_session $c]
    set t [instant_session $twin]
    set got [list [DastSession::apply_instant_diff $s {zora zzzyx zwickau}] \
                 [DastBase::apply_instant_diff_snapshotted $twin {zora zzzyx zwickau}]]
    lappend got [DastSession::activate_instant_snapshot $s] [DastSession::activate_instant_snapshot $t]
    set mine [found $s {zora zzzyx zwickau}]
    lappend got [lindex $mine 0 3] [expr {$mine eq [found $t {zora zzzyx zwickau}]}]
    # Published: a session made afterwards sees it.
    lappend got [DastSession::apply_instant_diff_snapshotted $s {yusuf yyyq ypsilon} 2] \
        [DastBase::apply_instant_diff_snapshotted $twin {yusuf yyyq ypsilon} 2]
    set late [instant_session $c]
    lappend got [lindex [found $late {yusuf yyyq ypsilon}] 0 3] \
        [expr {[found $late {yusuf yyyq ypsilon}] eq [found [set tl [instant_session $twin]] {yusuf yyyq ypsilon}]}]
    # The kernel reads one string per field: other lengths are refused before it is called.
    foreach bad {{a b} {a b c d} {} "\{"} {
        set o [outcome {DastSession::apply_instant_diff $s $bad}]
        lappend got [lindex $o 0] [string match "*field_strings*" [lindex $o 1]]
    }
    foreach x [list $s $t $late $tl] { ~DastSession $x }
    ~DastBase $c
    ~DastBase $twin
    set got
} -result {0 0 0 0 {zora zzzyx zwickau} 1 0 0 {yusuf yyyq ypsilon} 1 1 1 1 1 1 1 1 1}

test usage-1.1 {wrong calls give their usage} -body {
    set got {}
    foreach {cmd words} {
        DastSession::count {$s CITY}
        DastSession::cross_count {$s}
        DastSession::get_row {}
        DastSession::cache {$s $s}
        DastSession::reset_timer {$s x}
        DastSession::limit_time {$s}
        DastSession::apply_instant_diff {$s}
        DastExternalObject::add {}
        del_external_multi_ref {}
    } {
        set o [outcome "$cmd $words"]
        lappend got [lindex $o 0] [string match "*$cmd*" [lindex $o 1]]
    }
    set got
} -result {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}

~DastSessionManager $sm
~DareDataManager $dm
~AceReporter $default_rep
test leak-1.1 {the script leaves no handle behind} -body {
    expr {[handles] - $handles_at_start}
} -result 0

file delete -force $tmp
finish
