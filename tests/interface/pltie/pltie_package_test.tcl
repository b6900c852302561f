# The package door: the package index, versions, build information, the module commands and
# module activation.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set built_form {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$}

test package-1.1 {the build tree holds the package index} -body {
    file exists [file join $env(PLCPPT_DIR) pkgIndex.tcl]
} -result 1

test package-1.2 {the package answers its version, also when asked for it} -body {
    list [package require Plcppt] [package require Plcppt 90.0] [package provide Plcppt]
} -result {90.0 90.0 90.0}

test package-1.3 {module versions and build information} -body {
    list [pltie::version] [tie_result::version] [Tie::pltie::version ??]
} -result {90.0 90.0 {}}

test package-1.4 {build dates in the compiler's form} -body {
    list [regexp $built_form [pltie::built]] [regexp $built_form [tie_result::built]]
} -result {1 1}

test package-1.5 {the build id is a label, a colon and the build date} -body {
    set id [pellimar_build_id]
    set colon [string first : $id]
    list [expr {$colon > 0}] [regexp $built_form [string range $id [expr {$colon + 1}] end]]
} -result {1 1}

test package-1.6 {the build type is the empty string, as a success} -body {
    outcome {pellimar_build_type}
} -result {0 {} {}}

test package-1.7 {module commands take no word, not even -help} -body {
    set rows {}
    foreach cmd {tie_result::version tie_result::built pltie::version pltie::built
                 pellimar_build_id pellimar_build_type} {
        set code [catch {$cmd -help} m]
        lappend rows [list $code [string match "wrong # args: should be \"$cmd\" (1 words too many)\nUsage:\n*" $m]]
    }
    set rows
} -result [lrepeat 6 {1 1}]

test package-1.8 {the usage text of tie_result::version x} -body {
    catch {tie_result::version x} m
    set m
} -result "wrong # args: should be \"tie_result::version\" (1 words too many)\nUsage:\n"

test package-1.9 {every module built into the library is alive, absent ones leave nothing} -body {
    list [llength [info commands Tie::*]] [expr {[info commands tie_heap::version] ne ""}] \
        [expr {[info commands tie_strings::version] ne ""}] \
        [expr {[info commands tie_vesk::version] ne ""}] \
        [expr {[info commands tie_file::version] ne ""}] \
        [expr {[info commands Tie::version] ne ""}] [llength [info commands tie_java::*]] \
        [llength [info commands tie_session::*]] [llength [info commands tie_absent::*]]
} -match glob -result {[1-9]* 1 1 1 1 1 3 3 0}

test package-1.10 {the script engine's own module is not made alive} -body {
    info commands ScriptingLog
} -result {}

test package-2.1 {pltie::cancel removes its five commands and their twins} -body {
    set before [module_commands {pltie::* pellimar_build_*}]
    set n [pltie::cancel]
    list [llength $before] $n [module_commands {pltie::* pellimar_build_*}]
} -result {10 10 {}}

test package-2.2 {activation makes them alive again in the interpreter it is given} -setup {
    interp create child
} -body {
    child eval [list load [file join $env(PLCPPT_DIR) libplcppt.so] Plcppt]
    list [child eval pltie::version] [llength [child eval {info commands pellimar_build_*}]] \
        [info commands pltie::*]
} -cleanup {
    interp delete child
} -result {90.0 2 {}}

test package-2.3 {a deleted interpreter releases its modules for the next one} -setup {
    interp create child
} -body {
    child eval [list load [file join $env(PLCPPT_DIR) libplcppt.so] Plcppt]
    child eval {pltie::version}
} -cleanup {
    interp delete child
} -result 90.0

test package-3.1 {tie_result::cancel answers twice its command count and removes them all} -body {
    set n [tie_result::cancel]
    list $n [info commands TeraResult*] [info commands Tie::TeraResult*] \
        [info commands tie_result::*] [tie_result_cancel_again]
} -setup {
    proc tie_result_cancel_again {} {
        return [catch {tie_result::cancel}]
    }
} -result {56 {} {} {} 1}

test package-3.2 {a refused package declaration fails the entry before any module} -setup {
    interp create child
} -body {
    child eval {package provide Plcppt 1.0}
    set code [catch {child eval [list load [file join $env(PLCPPT_DIR) libplcppt.so] Plcppt]} m]
    list $code $m [child eval {info commands TeraResult*}] [child eval {package provide Plcppt}]
} -cleanup {
    interp delete child
} -result {1 {conflicting versions provided for package "Plcppt": 1.0, then 90.0} {} 1.0}

finish
