# The package from an installed prefix: found through TCLLIBPATH alone (no build folder on
# auto_path), loaded with the kernel from the prefix, and usable end to end: a word search, a
# session search over a base built by script, and a child interpreter.
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]

set prefix_lib [file normalize [lindex $env(TCLLIBPATH) 0]]

# The files mapped into this process whose names match `pattern`.
proc mapped {pattern} {
    set f [open /proc/self/maps]
    set files {}
    foreach line [split [read $f] \n] {
        set path [lindex $line 5]
        if {[string match $pattern [file tail $path]]} { lappend files $path }
    }
    close $f
    return [lsort -unique $files]
}
proc under {path dir} {
    return [string equal -length [string length $dir/] $dir/ $path]
}

test installed-1.1 {the build folder is not in reach: only TCLLIBPATH names the package} -body {
    list [info exists env(PLCPPT_DIR)] [expr {$prefix_lib in $auto_path}]
} -result {0 1}

test installed-1.2a {a child interpreter requires the installed package} -setup {
    interp create child
} -body {
    child eval {package require Plcppt}
    child eval {llength [info commands TeraWord::*]}
} -cleanup {
    interp delete child
} -result 10

test installed-1.2 {package require finds the package in its versioned folder} -body {
    set v [package require Plcppt]
    set file [lindex [lsearch -inline -index 1 [info loaded] Plcppt] 0]
    list $v [file tail [file dirname $file]] [under [file normalize $file] $prefix_lib]
} -result {90.0 plcppt90.0 1}

test installed-1.3 {the package and the kernel are mapped from the prefix, nothing from a build} -body {
    set libs [concat [mapped libplcppt*] [mapped libpellimar*]]
    set outside {}
    foreach l $libs { if {![under [file normalize $l] $prefix_lib]} { lappend outside $l } }
    list [expr {[llength $libs] >= 2}] $outside
} -result {1 {}}

test installed-2.1 {a word search through the installed package} -body {
    set w [TeraWord abcde [get_debug_map]]
    set r [list [TeraWord::leven $w abcde -model UNION] \
               [expr {[TeraWord::leven $w abcdx] < [TeraWord::leven $w abcde]}]]
    ~TeraWord $w
    set r
} -result {255 1}

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_installed_[pid]]
set run [file join $tmp run]

test installed-2.2 {a session search finds a misspelt record of a base built by script} -body {
    lassign [pltie_people_set $run 500 7] records ldb
    set ::run $run
    lassign [loaded] dm sm s
    pltie_srand 1041
    lassign [lindex $records 41] first last city
    set queries [list [pltie_misspell $first] [pltie_misspell $last] $city]
    set l [DastResult::list [DastSession::search $s $queries {APPROX APPROX APPROX}]]
    unload [list $dm $sm]
    set found {}
    foreach sg [lindex $l 2] { lappend found [lindex $sg 3] }
    expr {[lindex $records 41] in $found}
} -cleanup {
    file delete -force $tmp
} -result 1

finish
