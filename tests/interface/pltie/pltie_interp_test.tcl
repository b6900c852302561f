# Interpreters: every interpreter that requires the package gets every command and its own
# objects, freed with it; the package in a second interpreter after the first was deleted (its
# scripted transforms working on), and
# entries into an interpreter that has the package already. The main interpreter requires the
# package only at the end.
lappend auto_path $env(PLCPPT_DIR)
source [file join [file dirname [info script]] pltie_testing.tcl]

proc child_with_package {name} {
    interp create $name
    $name eval [list lappend auto_path $::env(PLCPPT_DIR)]
    $name eval {package require Plcppt}
}

# The number of live handles of the process, counted in `interp`.
proc live_handles {interp} {
    $interp eval {
        set n 0
        foreach pair [tie_structures_count] { incr n [lindex $pair 1] }
        set n
    }
}

# Every command name of an interpreter, in every namespace.
proc all_commands {interp {ns ::}} {
    set out [$interp eval [list info commands ${ns}::*]]
    foreach child [$interp eval [list namespace children $ns]] {
        lappend out {*}[all_commands $interp $child]
    }
    return $out
}

# The names the package added to a new interpreter, and how many of them are the result
# module's and the pltie module's (each with its twin).
proc package_commands {interp} {
    set all [all_commands $interp]
    set ours [lsearch -all -inline -regexp $all {^::(Tie::)?(~?Tera(Result|Query|Insert)|tie_result::|pltie::|pellimar_build_|[gs]et_alias_overlap)}]
    list [llength $all] [llength $ours]
}

test interp-1.1 {the first child gets every command} -body {
    child_with_package one
    set counts [package_commands one]
    interp delete one
    set ::first $counts
    # The framework's modules are there too.
    list [expr {[lindex $counts 0] > 66}] [lindex $counts 1]
} -result {1 66}

test interp-1.2 {a second interpreter after the first was deleted gets every command again} -body {
    child_with_package two
    set counts [package_commands two]
    interp delete two
    expr {$counts eq $::first}
} -result 1

test interp-1.3 {every interpreter that requires the package gets every command} -body {
    child_with_package three
    child_with_package four
    set rows [list [lindex [package_commands three] 1] [lindex [package_commands four] 1] \
                  [expr {[package_commands three] eq [package_commands four]}]]
    interp delete three
    interp delete four
    set rows
} -result {66 66 1}

test interp-2.1 {an interpreter's objects are its own: unknown in another, freed with it} -body {
    child_with_package five
    child_with_package six
    set r [five eval {TeraResult}]
    set code [catch {six eval [list TeraResult::num_cands $r]} m o]
    set before [live_handles six]
    five eval {for {set i 0} {$i < 200} {incr i} { TeraResult -cands 10 }}
    set full [live_handles six]
    interp delete five
    set after [live_handles six]
    interp delete six
    list $code [string match "*No object behind the handle*" $m] \
        [lrange [dict get $o -errorcode] 0 1] [expr {$full - $before}] [expr {$after - $before}]
} -result {1 1 {TIE HANDLE} 200 -1}

test interp-2.2 {a child's scripted transform runs in the child, the parent's keep working} -body {
    child_with_package seven
    seven eval {proc shout {text} { return [string toupper $text]! }}
    set t [seven eval {TeraTransform::factory shout}]
    set got [seven eval [list TeraTransform::code $t abc]]
    seven eval [list ~TeraTransform $t]
    interp delete seven
    set got
} -result ABC!

test interp-2.3 {deleting the first interpreter with the package leaves the next one's scripts working} -body {
    child_with_package ten
    child_with_package eleven
    eleven eval {proc shout {text} { return [string toupper $text]! }}
    set t [eleven eval {TeraTransform::factory shout}]
    interp delete ten
    set got [list [eleven eval [list TeraTransform::code $t abc]]]
    set u [eleven eval {TeraTransform::factory shout}]
    lappend got [eleven eval [list TeraTransform::code $u xy]]
    eleven eval [list ~TeraTransform $t]
    eleven eval [list ~TeraTransform $u]
    interp delete eleven
    set got
} -result {ABC! XY!}

test interp-3.1 {a deleted object's name is never given again in the interpreter's life} -body {
    child_with_package eight
    child_with_package nine
    set out {}
    foreach where {eight nine} {
        set run [list $where eval]
        set old [{*}$run {TeraResult}]
        {*}$run [list ~TeraResult $old]
        set made [{*}$run {
            set made {}
            for {set i 0} {$i < 500} {incr i} { lappend made [TeraResult] }
            set made
        }]
        set code [catch {{*}$run [list TeraResult::num_cands $old]} m o]
        lappend out [expr {$old in $made}] $code [string match "*No object behind the handle*" $m] \
            [lrange [dict get $o -errorcode] 0 1]
        foreach h $made { {*}$run [list ~TeraResult $h] }
        # The same object (so the same address) lent again after its handle was given back.
        lappend out {*}[{*}$run {
            set r [TeraResult -query [TeraQuery::edit_distance maier]]
            set lent [TeraResult::get_query $r]
            ~TeraQuery $lent
            set again [TeraResult::get_query $r]
            set got [list [expr {$again ne $lent}] [catch {TeraQuery::compare $lent maier}] \
                         [TeraQuery::compare $again maier]]
            ~TeraResult $r
            set got
        }]
    }
    interp delete eight
    interp delete nine
    set out
} -result {0 1 1 {TIE HANDLE} 1 1 255 0 1 1 {TIE HANDLE} 1 1 255}

# A script that leaves objects in its interpreter and in a child it never deletes, then exits:
# the probes count what the package frees at exit, the sanitizer's leak check the rest (objects
# without a destructor command among them).
test interp-3.2 {objects left at exit are freed} -setup {
    set dir [file join [pwd] interp-exit-[pid]]
    file mkdir $dir
    set freed [file join $dir freed]
    set script [file join $dir leave.tcl]
    set f [open $script w]
    puts $f [list set dir $::env(PLCPPT_DIR)]
    puts $f [list set library $::env(PLTIE_TEST_LIBRARY)]
    puts $f [list set freed $freed]
    puts $f {
        lappend auto_path $dir
        package require Plcppt
        load $library Pltietest
        for {set i 0} {$i < 5} {incr i} { PltieProbe $freed }
        TeraResult -cands 10
        set d [DastResult 3]
        DastResult::add_suggs $d 5
        set e [TeraEdit [get_debug_map]]
        interp create child
        child eval [list lappend auto_path $dir]
        child eval {package require Plcppt}
        load $library Pltietest child
        child eval [list for {set i 0} {$i < 3} {incr i} [list PltieProbe $freed]]
        child eval {TeraResult -cands 10; DastResult 2}
        # Objects whose type has no destructor command of its own name.
        foreach where {eval {child eval}} {
            {*}$where {
                TeraQuery::edit_distance maier
                get_regex_detector 2 {a b} {1 2} {x y}
                create_base_method edit
            }
        }
        exit 0
    }
    close $f
} -body {
    set code [catch {exec [info nameofexecutable] $script 2>@1} out]
    set lines 0
    if {[file exists $freed]} {
        set f [open $freed]
        set lines [llength [split [string trim [read $f]] \n]]
        close $f
    }
    list $code [regexp {LeakSanitizer|AddressSanitizer} $out] $lines
} -cleanup {
    file delete -force $dir
} -result {0 0 8}

test interp-1.4 {the package in the main interpreter after its children} -body {
    list [package require Plcppt] [llength [info commands TeraResult::*]]
} -result {90.0 10}

finish
