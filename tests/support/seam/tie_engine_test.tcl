# The engine's command module "script" and the Tcl context of the scripted extensions through
# tclsh8.6. Exits 1 when a case fails.
source [file join [file dirname [info script]] .. tie tie_testing.tcl]

load $env(SEAM_TEST_LIBRARY) Seamtest

# The count of timer `name` in the timer list, 0 when it is not listed.
proc timer_count {name} {
    set t [lsearch -inline -index 5 [ace_timers] $name]
    expr {$t eq "" ? 0 : [lindex $t 1]}
}

test module-1 {version, build date in the compiler's form, and the twins} -body {
    list [script::version] \
         [regexp {^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [script::built]] \
         [Tie::script::version] [Tie::script::built] [Tie::script::cancel] \
         [outcome {script::version extra}]
} -result [list 90.0 1 {} {} {} \
    [list 1 "wrong # args: should be \"script::version\" (1 words too many)\nUsage:\n" {TIE ARGS script::version}]]

test log-1 {ScriptingLog unbound describes its one argument; its twin gives the signature} -body {
    list [ScriptingLog] [ScriptingLog anything] [Tie::ScriptingLog] [Tie::ScriptingLog ??]
} -result [list \
    "Template type ScriptingLog call as ScriptingLog has the following arguments:\nArgument  0 :  string str\n" \
    "Template type ScriptingLog call as ScriptingLog has the following arguments:\nArgument  0 :  string str\n" \
    "{String str} " "Argument  1 :  string str\n"]

test log-2 {a bound instance calls its function with the argument and answers its integer; below 0 is an error} -body {
    list [seam_test_log {100%s %n}] [seam_test_logged] [outcome {seam_test_log fail}] \
         [lindex [outcome {seam_test_log}] 0] [lindex [outcome {seam_test_log a b}] 0]
} -result {8 {100%s %n} {1 -1 {TIE ScriptingLog -1}} 1 1}

test timers-1 {every command times itself under its own timer (cancel's: last case)} -body {
    set names {script_built script_version script_cancel ScriptingLog}
    foreach n $names { ace_timer $n }
    script::built; script::version; seam_test_log x; seam_test_log y
    set counts {}
    foreach n $names { lappend counts [timer_count $n] }
    foreach n $names { ace_timer -off $n }
    set counts
} -result {1 1 0 2}

test context-1 {the loading interpreter is the method interpreter; its errorInfo is the message} -body {
    catch {error {scripted failure}}
    list [seam_test_is_method] [string match "scripted failure\n    while executing*" [seam_test_error_message]]
} -result {1 1}

test context-2 {a child interpreter is not the method interpreter} -body {
    set child [interp create]
    set r [interp eval $child {info commands script::*}]
    interp delete $child
    list $r [seam_test_is_method]
} -result {{} 1}

# Keep last: removes the module's commands.
test module-2 {cancel answers the number of commands it removed; alive makes them again} -body {
    ace_timer script_cancel
    set n [script::cancel]
    set gone [list [info commands script::*] [info commands ScriptingLog] [info commands Tie::script::*]]
    set again [seam_test_alive]
    list $n $gone $again [script::version] [seam_test_log abc] [script::cancel] \
         [timer_count script_cancel]
} -result {8 {{} {} {}} 8 90.0 3 8 2}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
