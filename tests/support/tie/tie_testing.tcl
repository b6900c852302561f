# Shared by the command scripts: tcltest set up and the outcome of a script.
package require tcltest 2
namespace import ::tcltest::*
configure -verbose {body error}

# The outcome of a script as {code result errorCode}.
proc outcome {script} {
    set code [catch {uplevel 1 $script} result options]
    set ec [expr {$code == 1 ? [dict get $options -errorcode] : {}}]
    return [list $code $result $ec]
}
