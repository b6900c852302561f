# Module "tie_heap" through tclsh8.6: fetch order, ties, substitute and demote, the ends of the
# priority range, growth past the first room, empty heaps and handle misuse. Exits 1 when a
# case fails.
source [file join [file dirname [info script]] tie_testing.tcl]

load $env(TIE_TEST_LIBRARY) Tieutil

# A heap with the {elem prio} pairs pushed in order; the push results in ::pushed.
proc heap_of {pairs} {
    set h [HandleHeap]
    set ::pushed {}
    foreach p $pairs { lappend ::pushed [HandleHeap::push $h {*}$p] }
    return $h
}
# Fetches until the heap is empty; the elements, then the heap is deleted.
proc drain {h} {
    set out {}
    while {![HandleHeap::empty $h]} { lappend out [HandleHeap::fetch $h] }
    ~HandleHeap $h
    return $out
}

test order-1 {pushes rise or stay; fetches come smallest priority first, then -1} -body {
    set h [heap_of {{7 5} {8 3} {9 4}}]
    set got [list $::pushed [HandleHeap::minimum $h] [HandleHeap::fetch $h] [HandleHeap::fetch $h] \
                 [HandleHeap::fetch $h] [outcome {HandleHeap::fetch $h}] [HandleHeap::empty $h]]
    ~HandleHeap $h
    set got
} -result {{0 1 0} 8 8 9 7 {1 -1 {TIE HandleHeap::fetch -1}} 1}

test order-2 {the top moved by substitute or demote, and what follows} -body {
    set got {}
    foreach {call expected_first} {{substitute 6 10} 8 {demote 6} 8} {
        set h [heap_of {{7 5} {8 3} {9 4}}]
        set first [HandleHeap::[lindex $call 0] $h {*}[lrange $call 1 end]]
        lappend got [lindex $call 0] $first [drain $h]
    }
    set got
} -result {substitute 8 {9 7 6} demote 8 {9 7 8}}

test ties-1 {equal priorities come out as the sift steps leave them, not in push order} -body {
    list [drain [heap_of {{1 0} {2 0} {3 0}}]] [drain [heap_of {{1 0} {2 0} {3 0} {4 0} {5 0}}]]
} -result {{1 3 2} {1 5 4 3 2}}

test range-1 {priorities at the ends of the 32-bit range order by value} -body {
    set h [heap_of {{1 2147483647} {2 -1} {3 -2147483648} {4 0}}]
    list $::pushed [drain $h]
} -result {{0 1 1 1} {3 2 4 1}}

test grow-1 {past the first room of 100 the order stays right: a seeded shuffle of 1000} -body {
    expr {srand(11)}
    set prios {}
    for {set i 0} {$i < 1000} {incr i} { lappend prios [expr {int(rand() * 200) - 100}] }
    set h [HandleHeap]
    set i 0
    foreach p $prios { HandleHeap::push $h $i $p; incr i }
    set last -1000; set sorted 1; set seen {}
    while {![HandleHeap::empty $h]} {
        set e [HandleHeap::fetch $h]
        set p [lindex $prios $e]
        if {$p < $last} { set sorted 0 }
        set last $p
        lappend seen $e
    }
    ~HandleHeap $h
    list $sorted [llength $seen] [expr {[lsort -integer $seen] eq [lsort -integer [lsort -unique -integer $seen]]}]
} -result {1 1000 1}

test empty-1 {an empty heap: every reading command is an error -1; substitute still pushes} -body {
    set h [HandleHeap]
    set got [list [HandleHeap::empty $h] [outcome {HandleHeap::minimum $h}] \
                 [outcome {HandleHeap::demote $h 3}] [outcome {HandleHeap::fetch $h}] \
                 [outcome {HandleHeap::substitute $h 5 1}] [HandleHeap::empty $h] [HandleHeap::minimum $h]]
    HandleHeap::fetch $h
    lappend got [outcome {HandleHeap::minimum $h}]
    ~HandleHeap $h
    set got
} -result {1 {1 -1 {TIE HandleHeap::minimum -1}} {1 -1 {TIE HandleHeap::demote -1}} {1 -1 {TIE HandleHeap::fetch -1}} {1 -1 {TIE HandleHeap::substitute -1}} 0 5 {1 -1 {TIE HandleHeap::minimum -1}}}

test negative-1 {an element stored as a negative number comes back as an error with that value} -body {
    set h [heap_of {{-5 1}}]
    set got [outcome {HandleHeap::fetch $h}]
    list $got [HandleHeap::empty $h] [drain $h]
} -result {{1 -5 {TIE HandleHeap::fetch -5}} 1 {}}

test delete-1 {deleting a filled heap; its handle is refused afterwards} -body {
    set h [heap_of {{1 1} {2 2} {3 3}}]
    set same [expr {[HandleHeap::ident $h] == $h}]
    ~HandleHeap $h
    list $same [lindex [split [lindex [outcome {HandleHeap::push $h 1 1}] 1] \n] 1] \
         [lindex [split [lindex [outcome {~HandleHeap $h}] 1] \n] 1]
} -result {1 {No object behind the handle (deleted or never made): expected 'HandleHeap' for obj} {No object behind the handle (deleted or never made): expected 'HandleHeap' for object}}

test handle-1 {a handle of another type and words that are no integers are refused} -body {
    set f [AceFile]
    set h [HandleHeap]
    set got [list [lindex [split [lindex [outcome {HandleHeap::fetch $f}] 1] \n] 1] \
                 [lindex [split [lindex [outcome {HandleHeap::push $h x 1}] 1] \n] 0] \
                 [lindex [split [lindex [outcome {HandleHeap::push $h 1}] 1] \n] 0] \
                 [lindex [split [lindex [outcome {HandleHeap::push $h 1 2 3}] 1] \n] 0] \
                 [HandleHeap::empty $h]]
    ~HandleHeap $h
    ~AceFile $f
    set got
} -result [list "Invalid type: 'AceFile' instead of 'HandleHeap' for obj" \
                "Error in 2. Argument of HandleHeap::push" \
                "wrong # args: should be \"HandleHeap::push obj elem prio\"" \
                "wrong # args: should be \"HandleHeap::push obj elem prio\" (1 words too many)" 1]

test twin-1 {signatures of the twins} -body {
    list [Tie::HandleHeap::push] [Tie::HandleHeap::demote]
} -result {{{P10HandleHeap obj} {Integer elem} {Integer prio} } {{P10HandleHeap obj} {Integer prio} }}

test module-1 {version, and cancel removes all 24 commands} -body {
    list [tie_heap::version] [tie_heap::cancel] [info commands HandleHeap*] [info commands *HandleHeap*] \
         [info commands tie_heap::*]
} -result {90.0 24 {} {} {}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
