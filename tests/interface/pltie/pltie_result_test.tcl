# The result, query and insert commands and the alias overlap, the result list form, and the
# handles that results lend.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]
load $env(PLTIE_TEST_LIBRARY) Pltietest

# A result with one group per {quality count}, candidates "q<quality>_<i>" with info i.
proc grouped {cands groups} {
    set r [TeraResult -cands $cands -min 0 grouped]
    foreach g $groups {
        lassign $g q n
        for {set i 0} {$i < $n} {incr i} {TeraResult::add $r $q $i q${q}_$i}
    }
    return $r
}

test result-1.1 {candidate strings: text, empty and none} -body {
    set r [TeraResult -min 50 -cands 10 abc]
    TeraResult::add $r 200 7 x
    TeraResult::add $r 255 3 ""
    TeraResult::add $r 100 9
    TeraResult::list $r
} -result {{-BLANK- 255 3} {x 200 7} {%%%UNDEF%%% 100 9}}

test result-1.2 {a group lists its candidates newest first} -body {
    set r [TeraResult x]
    foreach s {a b c} {TeraResult::add $r 180 1 $s}
    TeraResult::list $r
} -result {{c 180 1} {b 180 1} {a 180 1}}

test result-1.3 {qualities list the best group first} -body {
    set r [TeraResult x]
    TeraResult::add $r 200 1 a
    TeraResult::add $r 255 1 b
    TeraResult::add $r 200 2 c
    set q [TeraResult::qualities $r]
    ~TeraResult $r
    set q
} -result {{255 1} {200 2}}

test result-1.4 {list consumes the result: an empty list, then the handle is refused} -body {
    set r [TeraResult x]
    list [TeraResult::list $r] [catch {TeraResult::num_cands $r} m] \
        [string match "*No object behind the handle (deleted or never made): expected 'TeraResult' for obj*" $m]
} -result {{} 1 1}

test result-1.5 {-limit: a best group of more than half the maximum leaves the list empty} -body {
    TeraResult::list [grouped 10 {{250 6} {200 1}}] -limit
} -result {}

test result-1.6 {-limit: a best group of 5 of 10 is listed, the next is tested the same way} -body {
    set kept [lmap c [TeraResult::list [grouped 10 {{250 5} {200 5}}] -limit] {lindex $c 1}]
    set cut [lmap c [TeraResult::list [grouped 12 {{250 5} {200 7} {150 1}}] -limit] {lindex $c 1}]
    list $kept $cut
} -result [list [concat [lrepeat 5 250] [lrepeat 5 200]] [lrepeat 5 250]]

test result-1.7 {without -limit every group is listed} -body {
    llength [TeraResult::list [grouped 10 {{250 6} {200 1}}]]
} -result 7

test result-2.1 {add, num_cands, get_string and ident} -body {
    set r [TeraResult -min 50 -cands 10 abc]
    set rows [list [TeraResult::add $r 200 7 x] [TeraResult::add $r 20 7 low] \
                  [TeraResult::num_cands $r] [TeraResult::get_string $r] \
                  [TeraResult::ident $r] [expr {$r == [TeraResult::ident $r]}]]
    ~TeraResult $r
    lreplace $rows 4 4
} -result {1 0 1 abc 1}

test result-2.2 {print writes to standard output and answers the count} -body {
    set r [TeraResult x]
    TeraResult::add $r 200 7 abc
    TeraResult::add $r 210 8 abd
    set n [TeraResult::print $r]
    ~TeraResult $r
    set n
} -result 2 -match glob -output *

test result-2.3 {get_query without a query: the no-object error} -body {
    set r [TeraResult x]
    set o [outcome {TeraResult::get_query $r}]
    ~TeraResult $r
    set o
} -result {1 {} {TIE TeraResult::get_query TeraQuery NO_OBJECT}}

test result-2.4 {merge_unresolved copies the best of both into the new result} -body {
    set a [TeraResult a]
    set b [TeraResult b]
    set m [TeraResult m]
    TeraResult::add $a 200 1 x
    TeraResult::add $b 220 2 y
    set rc [TeraResult::merge_unresolved $m $a $b]
    list $rc [TeraResult::num_cands $a] [~TeraResult $a] [~TeraResult $b] [TeraResult::list $m]
} -result {0 1 {} {} {{y 220 2} {x 200 1}}}

test result-3.1 {edit_distance with -transpose and -no_glob makes flags 3} -body {
    set q1 [TeraQuery::edit_distance maier -transpose -no_glob]
    set q2 [TeraQuery::edit_distance maier]
    # The flags show in the transposing measure: a swap costs one edit, not two.
    set rows [list [TeraQuery::compare $q1 amier] [TeraQuery::compare $q2 amier] \
                  [TeraQuery::compare $q1 maier] [TeraQuery::compare $q2 maier]]
    ~TeraQuery $q1
    ~TeraQuery $q2
    list [expr {[lindex $rows 0] > [lindex $rows 1]}] [lrange $rows 2 3]
} -result {1 {255 255}}

test result-3.2 {compare and display} -body {
    set q [TeraQuery::edit_distance maier -mode LEVENSHTEIN -model MAXIMUM]
    set rows [list [TeraQuery::compare $q meier] [TeraQuery::display $q meier]]
    ~TeraQuery $q
    set rows
} -match glob -result {2[0-9][0-9] meier*}

test result-3.3 {a standard query is taken where a query is asked, and checked as one} -body {
    set q [TeraQuery::edit_distance maier]
    set same [expr {[TeraQuery::ident $q] == $q}]
    set r [TeraResult -query $q maier]
    set borrowed [TeraResult::get_query $r]
    set rows [list $same [expr {$borrowed == $q}] [TeraQuery::compare $borrowed maier]]
    ~TeraQuery $q
    # The result keeps its own reference after the script's went.
    TeraResult::add $r 255 1 maier
    lappend rows [TeraResult::list $r]
} -result {1 1 255 {{maier 255 1}}}

test result-4.1 {TeraInsert: ins stores the info, eval finds it} -body {
    set s [TeraInsert]
    set q [TeraQuery::edit_distance meier]
    set r [TeraResult -query $q -min 0 meier]
    set rows [list [TeraInsert::ins $s meier 17] [TeraInsert::ins $s maier 23] \
                  [TeraResult::eval $r $s]]
    lappend rows [TeraResult::list $r]
    lappend rows [TeraInsert::del $s maier]
    set r [TeraResult -query $q -min 0 meier]
    TeraResult::eval $r $s
    lappend rows [TeraResult::list $r]
    ~TeraQuery $q
    ~TeraInsert $s
    set rows
} -match glob -result {0 0 2 {{meier 255 17} {maier 2* 23}} * {{meier 255 17}}}

test result-4.2 {TeraInsert commands have no help option} -body {
    lindex [outcome {TeraInsert -help}] 0
} -result 1

test result-5.1 {set_alias_overlap: outside 0..100 fails with -1, inside answers 0} -body {
    list [outcome {set_alias_overlap 101}] [outcome {set_alias_overlap -1}] \
        [set_alias_overlap 100] [get_alias_overlap] [set_alias_overlap 0] [get_alias_overlap]
} -result {{1 -1 {TIE set_alias_overlap -1}} {1 -1 {TIE set_alias_overlap -1}} 0 100 0 0}

test owner-1.1 {a query lent by a result is refused after the result was listed} -body {
    set q [TeraQuery::edit_distance maier]
    set r [TeraResult -query $q maier]
    ~TeraQuery $q
    set lent [TeraResult::get_query $r]
    set before [TeraQuery::compare $lent maier]
    TeraResult::list $r
    list $before [lindex [outcome {TeraQuery::compare $lent maier}] 0] [catch {tie_type $lent}]
} -result {255 1 1}

test owner-1.2 {deleting the owner erases its lent parts} -body {
    set r [TeraResult owner]
    set part [pltie_test_lend $r]
    set kept [TeraResult::num_cands $part]
    ~TeraResult $r
    list $kept [catch {tie_type $part}]
} -result {0 1}

test owner-1.3 {a destructor refuses a borrowed handle and frees nothing} -body {
    set r [TeraResult owner]
    set part [pltie_test_lend $r]
    set o [outcome {~TeraResult $part}]
    set still [TeraResult::num_cands $part]
    ~TeraResult $r
    list [lindex $o 0] [string match "Error in 1. Argument of ~TeraResult\nBorrowed object of type 'TeraResult' belongs to another object and stays alive: object\nUsage:\n*" [lindex $o 1]] $still
} -result {1 1 0}

test owner-1.4 {~TeraQuery only forgets a lent query} -body {
    set r [TeraResult -query [set q [TeraQuery::edit_distance maier]] maier]
    ~TeraQuery $q
    set lent [TeraResult::get_query $r]
    ~TeraQuery $lent
    set gone [catch {tie_type $lent}]
    # The result still scores with it.
    TeraResult::add $r 255 1 maier
    list $gone [TeraResult::list $r]
} -result {1 {{maier 255 1}}}

test owner-1.5 {a handle whose object passes to another owner is erased, with its parts} -body {
    set r [TeraResult taken]
    set part [pltie_test_lend $r]
    set rc [pltie_test_take $r]
    list $rc [catch {tie_type $r}] [catch {tie_type $part}] \
        [lindex [outcome {TeraResult::num_cands $r}] 0]
} -result {0 1 1 1}

test owner-1.6 {a borrowed handle cannot be handed over} -body {
    set r [TeraResult owner]
    set part [pltie_test_lend $r]
    set o [lindex [outcome {pltie_test_take $part}] 0]
    set still [tie_type $part]
    ~TeraResult $r
    list $o $still
} -result {1 P10TeraResult}

finish
