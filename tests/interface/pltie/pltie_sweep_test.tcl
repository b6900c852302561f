# Every command of the package with limit values, driven by the commands' own declarations: the
# "Tie::" twin of each command answers its signature, and each argument and option value in it
# is given, one at a time, each value of a table (the ends of int and beyond, -1, the empty
# word, a fraction, characters outside UTF-8's plain range, an embedded NUL, a stale handle and
# one of another type) while the other words are plausible values of their kinds. Under the
# sanitizer build a crash or a report ends the script; the table of answers is not judged, only
# that every call came back (with a result or a Tcl error).
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set work [file join [temporaryDirectory] pltie_sweep_[pid]]
file mkdir $work
set home [pwd]
# Commands that name files write them here, under the names the sweep gives.
cd $work

# Commands the sweep leaves alone: they end, block or fork the process, start a Java VM, serve
# a network, wait for others by design, or reach the ODBC driver manager (its configuration
# stays for the process).
set skipped {
    exit vwait after update signal_init signal_raise
    *Java* *Jie* *java* *jie*
    *Socket* *socket* *Server* *server* *listen* *Listen* *accept* *connect*
    *Process* *process* *fork* *spawn* *exec*
    *Mutex::lock *Mutex::wait *Semaphore* *wait* *Wait* *sleep* *Sleep*
    ace_set_default_num_threads ace_set_num_threads *ODBC*
}

proc skipped {name} {
    foreach p $::skipped { if {[string match $p $name]} { return 1 } }
    return 0
}

# The commands of namespace `ns` and of every namespace under it.
proc commands_under {ns} {
    set out [info commands ${ns}::*]
    foreach child [namespace children $ns] { lappend out {*}[commands_under $child] }
    return $out
}

# The package's commands with a twin: {name signature} pairs, constructors first, destructors
# last.
proc swept_commands {} {
    set out {}
    foreach twin [lsort [commands_under ::Tie]] {
        set name [string range $twin 7 end]
        if {[skipped $name] || [info commands ::$name] eq ""} continue
        if {[catch {$twin} signature] || [catch {llength $signature}]} continue
        set rank [expr {[string index $name 0] eq "~" ? 2 : ([string first :: $name] < 0 ? 0 : 1)}]
        lappend out [list $rank $name $signature]
    }
    return [lmap row [lsort -index 0 -integer $out] {lrange $row 1 2}]
}

# The registered type of a word, "" for none.
proc type_of {word} {
    if {[catch {tie_type $word} type]} { return "" }
    return $type
}

# Live handles by type, refilled from every handle a call answers.
set pool [dict create]
set made {}
proc remember {value} {
    set type [type_of $value]
    if {$type eq ""} return
    if {![dict exists $::pool $type] || [type_of [dict get $::pool $type]] eq ""} {
        dict set ::pool $type $value
    }
    lappend ::made $value
}
# A live handle of `type`, or 0 when the sweep has none.
proc live {type} {
    if {[dict exists $::pool $type]} {
        set h [dict get $::pool $type]
        if {[type_of $h] eq $type} { return $h }
        dict unset ::pool $type
    }
    return 0
}

# The handle of an object deleted at once, and one of another type.
set stale [TeraResult]
~TeraResult $stale
set other [get_debug_map]

set limits [list 2147483647 2147483648 4294967296 -2147483648 -2147483649 -1 0 {} 1.5 \
                "\u00ff\u00fe\ud800" "a\u0000b" $stale $other 9223372036854775807 \
                [string repeat x 5000]]

# A plausible word for a declaration {kind name ?default?}.
proc plausible {kind} {
    switch -glob -- $kind {
        Integer - Huge { return 1 }
        Double { return 1.0 }
        String - Bytes* { return x }
        Obj { return x }
        StringArray { return {x y} }
        default { return [live $kind] }
    }
}

set calls 0
set failed_calls 0
# Runs one call; every handle it answers joins the pool.
set trace [info exists env(PLTIE_SWEEP_TRACE)]
proc call {words} {
    incr ::calls
    if {$::trace} { puts stderr [string range $words 0 200] }
    if {[catch {uplevel #0 $words} r]} {
        incr ::failed_calls
        return
    }
    foreach w [lrange $r 0 20] { remember $w }
}

proc sweep {name signature} {
    set positional {}
    set options {}
    foreach element $signature {
        if {[llength $element] < 2} {
            lappend positional [list sugar $element]
            continue
        }
        lassign $element kind word
        if {[string index $word 0] eq "-"} {
            if {$kind ne "Flag"} { lappend options [list $kind $word] }
        } elseif {[llength $element] == 2} {
            lappend positional [list $kind $word]
        }
    }
    set base {}
    foreach p $positional {
        lassign $p kind word
        lappend base [expr {$kind eq "sugar" ? $word : [plausible $kind]}]
    }
    call [list $name {*}$base]
    for {set i 0} {$i < [llength $positional]} {incr i} {
        if {[lindex $positional $i 0] eq "sugar"} continue
        foreach v $::limits {
            # Handles are taken afresh: the call before may have freed one.
            set words {}
            foreach p $positional {
                lassign $p kind word
                lappend words [expr {$kind eq "sugar" ? $word : [plausible $kind]}]
            }
            call [list $name {*}[lreplace $words $i $i $v]]
        }
    }
    foreach o $options {
        foreach v $::limits {
            set words {}
            foreach p $positional {
                lassign $p kind word
                lappend words [expr {$kind eq "sugar" ? $word : [plausible $kind]}]
            }
            call [list $name [lindex $o 1] $v {*}$words]
        }
    }
    # Too few and too many words.
    call [list $name {*}[lrange $base 0 end-1]]
    call [list $name {*}$base extra]
}

test sweep-1.1 {every command answers every limit value: no crash, no sanitizer report} -body {
    set commands [swept_commands]
    # Objects first: every constructor's plain call, twice (some take another's object), so
    # that handle arguments reach the kernel with a live object of their type.
    remember [get_debug_map]
    foreach pass {1 2} {
        foreach row $commands {
            lassign $row name signature
            if {[string first :: $name] >= 0 || [string index $name 0] eq "~"} continue
            set base {}
            foreach element $signature {
                if {[llength $element] == 1} { lappend base $element; continue }
                lassign $element kind word
                if {[string index $word 0] ne "-" && [llength $element] == 2} {
                    lappend base [plausible $kind]
                }
            }
            call [list $name {*}$base]
        }
    }
    set types [dict size $::pool]
    foreach row $commands { sweep {*}$row }
    if {$::trace} { puts stderr "types $types calls $calls failed $failed_calls" }
    list [expr {[llength $commands] > 300}] [expr {$types > 20}] [expr {$calls > 10000}] \
        [expr {$failed_calls > 0}]
} -result {1 1 1 1}

# What the sweep made goes again, so that the leak check judges the package, not the sweep.
foreach h [lreverse $made] {
    set type [type_of $h]
    if {$type eq ""} continue
    if {![regexp {^P+K?[0-9]+(.*)$} $type -> class]} continue
    catch {~$class $h}
}
cd $home
file delete -force $work
finish
