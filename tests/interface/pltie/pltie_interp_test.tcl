# Interpreters: the package in a second interpreter after the first was deleted, and entries
# into an interpreter that has the package already. The main interpreter requires the package
# only at the end, so that the child interpreters meet every module free.
lappend auto_path $env(PLCPPT_DIR)
source [file join [file dirname [info script]] pltie_testing.tcl]

proc child_with_package {name} {
    interp create $name
    $name eval [list lappend auto_path $::env(PLCPPT_DIR)]
    $name eval {package require Plcppt}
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

test interp-1.3 {while one interpreter holds the modules another gets none of them} -body {
    child_with_package three
    child_with_package four
    set rows [list [lindex [package_commands three] 1] [lindex [package_commands four] 1]]
    interp delete three
    interp delete four
    set rows
} -result {66 0}

test interp-1.4 {the package in the main interpreter after its children} -body {
    list [package require Plcppt] [llength [info commands TeraResult::*]]
} -result {90.0 10}

finish
