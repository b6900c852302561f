# Shared by the package's scripts: tcltest set up and the outcome of a script. Each script
# loads the package itself, from the build tree.
package require tcltest 2
namespace import ::tcltest::*
configure -verbose {body error}

# The outcome of a script as {code result errorCode}.
proc outcome {script} {
    set code [catch {uplevel 1 $script} result options]
    set ec [expr {$code == 1 ? [dict get $options -errorcode] : {}}]
    return [list $code $result $ec]
}

# The commands of a module as a sorted list (plain names and "Tie::" twins).
proc module_commands {patterns} {
    set found {}
    foreach p $patterns {
        lappend found {*}[info commands $p] {*}[info commands Tie::$p]
    }
    return [lsort -unique $found]
}

# Runs each row {script expected} in the caller; the rows whose answer differs.
proc rows {rows} {
    set wrong {}
    foreach row $rows {
        lassign $row script expected
        set got [uplevel 1 $script]
        if {$got ne $expected} {lappend wrong [list $script $got $expected]}
    }
    return $wrong
}

# A result, or {error V} for a failure whose error code ends in V (NO_OBJECT stands in the
# middle of its code; an argument or handle error, {TIE ARGS|HANDLE command}, gives ARGS or
# HANDLE).
proc run {script} {
    if {[catch {uplevel #0 $script} r options]} {
        set ec [dict get $options -errorcode]
        if {[lindex $ec 0] eq "TIE" && [lindex $ec 1] in {ARGS HANDLE}} {
            return [list error [lindex $ec 1]]
        }
        return [list error [expr {"NO_OBJECT" in $ec ? "NO_OBJECT" : [lindex $ec end]}]]
    }
    return $r
}
# The rows {script expected} of `vectors` (run by `run`) whose answer differs.
proc wrong_rows {vectors} {
    set wrong {}
    foreach {script expected} $vectors {
        set got [run $script]
        if {$got ne $expected} { lappend wrong [list $script $got $expected] }
    }
    return $wrong
}

# The number of live handles of every structure type, for leak checks.
proc handles {} {
    set n 0
    foreach pair [tie_structures_count] { incr n [lindex $pair 1] }
    return $n
}

# Ends a script: ctest reads the exit code, not tcltest's summary.
proc finish {} {
    set failed $::tcltest::numTests(Failed)
    cleanupTests
    exit [expr {$failed > 0}]
}
