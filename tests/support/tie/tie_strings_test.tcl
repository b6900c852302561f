# Module "tie_strings" through tclsh8.6: key order both ways, the permanent empty key, the
# sums of walks whose scripts fail or break, remove, stored objects kept as they are, changes
# refused inside a walk, and handle misuse. Exits 1 when a case fails.
source [file join [file dirname [info script]] tie_testing.tcl]

load $env(TIE_TEST_LIBRARY) Tieutil

# A tree holding each key of `keys` with the value "v<key>".
proc tree_of {keys} {
    set t [BigTree]
    foreach k $keys { BigTree::insert $t $k v$k }
    return $t
}
# The keys a walk visits, with the walk's options.
proc walk {t args} {
    set ::visited {}
    BigTree::foreach $t {*}$args k v { lappend ::visited $k }
    return $::visited
}
proc first_line {script} {
    lindex [split [lindex [uplevel 1 [list outcome $script]] 1] \n] 0
}

test new-1 {a new tree holds only the empty key, without value} -body {
    set t [BigTree]
    set got [list [BigTree::size $t] [BigTree::foreach $t k v { error never }] \
                 [outcome {BigTree::search $t {}}] [BigTree::remove $t] [BigTree::size $t]]
    ~BigTree $t
    set got
} -result {1 0 {1 {} {TIE BigTree::search NO_OBJECT}} 1 1}

test order-1 {keys walk in byte order, and backwards with -back} -body {
    set t [tree_of {a ab B}]
    set got [list [walk $t] [walk $t -back] [BigTree::size $t]]
    ~BigTree $t
    set got
} -result {{B a ab} {ab a B} 4}

test order-2 {thousands of keys: both walks against lsort, sizes and remove's count} -body {
    expr {srand(5)}
    set keys {}
    for {set i 0} {$i < 6000} {incr i} {
        set k ""
        for {set j [expr {int(rand() * 12)}]} {$j >= 0} {incr j -1} {
            append k [format %c [expr {33 + int(rand() * 94)}]]
        }
        lappend keys $k
    }
    set t [tree_of $keys]
    set unique [lsort -unique $keys]
    set found 1
    foreach k [lrange $unique 0 200] { if {[BigTree::search $t $k] ne "v$k"} { set found 0 } }
    set got [list [expr {[walk $t] eq $unique}] [expr {[walk $t -back] eq [lreverse $unique]}] \
                 [expr {[BigTree::size $t] == [llength $unique] + 1}] $found \
                 [expr {[BigTree::remove $t] == [llength $unique] + 1}] [BigTree::size $t] [walk $t]]
    ~BigTree $t
    set got
} -result {1 1 1 1 1 1 {}}

test insert-1 {the same key twice keeps one entry and the second value} -body {
    set t [tree_of {k}]
    set size [BigTree::size $t]
    BigTree::insert $t k second
    list $size [BigTree::size $t] [BigTree::search $t k] [~BigTree $t]
} -result {2 2 second {}}

test insert-2 {the empty key takes a value; walks still skip it} -body {
    set t [tree_of {x}]
    BigTree::insert $t {} empty
    list [BigTree::size $t] [BigTree::search $t {}] [walk $t] [~BigTree $t]
} -result {2 empty x {}}

test insert-3 {the result counts the value's references; without a value 0 and no value} -body {
    set t [BigTree]
    set value [string repeat x 3]
    set held [BigTree::insert $t k $value]
    set none [BigTree::insert $t k]
    list [expr {$held >= 2}] $none [BigTree::size $t] [outcome {BigTree::search $t k}] [~BigTree $t]
} -result {1 0 2 {1 {} {TIE BigTree::search NO_OBJECT}} {}}

test search-1 {search gives the stored object itself: a list keeps its form} -body {
    set t [BigTree]
    BigTree::insert $t k [list a {b c} d]
    set v [BigTree::search $t k]
    list [llength $v] [lindex $v 1] [outcome {BigTree::search $t missing}] [~BigTree $t]
} -result {3 {b c} {1 {} {TIE BigTree::search NO_OBJECT}} {}}

test walk-1 {failing scripts count -1, break and continue +1; the walk always ends} -body {
    set t [tree_of {a b c}]
    set got [list [BigTree::foreach $t k v { if {$k eq "b"} { error "fails on b" } }] \
                 [outcome {BigTree::foreach $t k v { error "fails on $k" }}] [list $k $v] \
                 [BigTree::foreach $t k v { break }] [BigTree::foreach $t k v { continue }] \
                 [BigTree::foreach $t -back k v { return }] $k]
    ~BigTree $t
    set got
} -result {1 {1 -3 {TIE BigTree::foreach -3}} {c vc} 3 3 3 a}

test walk-2 {the script sees every value object and may walk the tree again backwards} -body {
    set t [tree_of {a b}]
    set ::outer {}
    BigTree::foreach $t k v {
        lappend ::outer $k $v
        BigTree::foreach $t -back k2 v2 { lappend ::outer $k2 }
    }
    ~BigTree $t
    set ::outer
} -result {a va b a b vb b a}

test walk-3 {inside a walk the tree cannot change; the walk completes, the tree intact} -body {
    set t [tree_of {a b}]
    set ::refused {}
    set sum [BigTree::foreach $t k v {
        foreach call [list [list BigTree::insert $t z 1] [list BigTree::remove $t] [list ~BigTree $t]] {
            catch $call message options
            lappend ::refused [lindex [dict get $options -errorcode] 2]
        }
    }]
    set got [list $sum [lsort -unique $::refused] [walk $t] [BigTree::size $t] [expr {[BigTree::insert $t z 1] > 1}] [BigTree::size $t]]
    ~BigTree $t
    set got
} -result {2 {{BigTree is being walked} ~BigTree} {a b} 3 1 4}

test handle-1 {a handle of another type or a deleted tree is refused} -body {
    set heap [HandleHeap]
    set t [BigTree]
    ~BigTree $t
    set got [list [lindex [split [lindex [outcome {BigTree::size $heap}] 1] \n] 1] \
                 [lindex [split [lindex [outcome {BigTree::insert $t k v}] 1] \n] 1] \
                 [first_line {BigTree::foreach $heap k v {}}] \
                 [first_line {BigTree::insert}]]
    ~HandleHeap $heap
    set got
} -result [list "Invalid type: 'HandleHeap' instead of 'BigTree' for obj" \
                "No object behind the handle (deleted or never made): expected 'BigTree' for obj" \
                "Error in 1. Argument of BigTree::foreach" \
                "wrong # args: should be \"BigTree::insert obj key ?value?\""]

test twin-1 {signatures of the twins} -body {
    list [Tie::BigTree::foreach] [Tie::BigTree::insert]
} -result {{{P7BigTree obj} {Flag -back} {Obj key} {Obj value} {Obj script} } {{P7BigTree obj} {String key} {Obj value NULL} }}

test module-1 {version, and cancel removes all 22 commands} -body {
    list [tie_strings::version] [tie_strings::cancel] [info commands *BigTree*] [info commands tie_strings::*]
} -result {90.0 22 {} {}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
