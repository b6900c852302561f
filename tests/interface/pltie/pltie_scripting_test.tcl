# The script-engine commands on Tcl engines: the rows of the interface, sourced files, the
# variables scripts see, session hooks (their words reach the procedure as words, never as
# script), the data manager's load with an engine, and the handle types that stay apart.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]
load $env(PLTIE_TEST_LIBRARY) Pltietest

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
             pltie_scripting_[pid]]
file delete -force $tmp
set run [file join $tmp run]
lassign [pltie_people_set $run 300 7] records ldb template



test scripting-1.1 {the module: version, its 21 commands and their twins} -body {
    list [tie_scripting::version] [llength [module_commands {ScriptEngine ScriptEngine::* \
        ~ScriptEngine tie_scripting::*}]]
} -result {90.0 42}

test scripting-1.2 {help texts: none for the destructor, ident and set_scripting_reporter} -body {
    set e [ScriptEngine::Tcl]
    set missing {}
    foreach cmd {ScriptEngine ScriptEngine::Java ScriptEngine::Tcl} {
        if {[catch {$cmd -help}]} { lappend missing $cmd }
    }
    foreach cmd {ScriptEngine::set_encoding ScriptEngine::set_precision ScriptEngine::source
                 ScriptEngine::set_data_dir ScriptEngine::set_resources_dir
                 ScriptEngine::set_global_variable ScriptEngine::append_auto_path
                 ScriptEngine::collect_garbage ScriptEngine::has_garbage_collection
                 ScriptEngine::log_class ScriptEngine::unlog_class ScriptEngine::session_hook} {
        if {[catch {$cmd $e -help}]} { lappend missing $cmd }
    }
    set extra {}
    foreach cmd {~ScriptEngine ScriptEngine::ident} {
        if {![catch {$cmd $e -help}]} { lappend extra $cmd }
    }
    if {![catch {ScriptEngine::set_scripting_reporter -help}]} { lappend extra set_scripting_reporter }
    set texts [list [ScriptEngine -help] [ScriptEngine::set_encoding $e -help]]
    ~ScriptEngine $e
    list $missing $extra {*}$texts
} -match glob -result {{} {} {Private constructor for ScriptEngine cannot be called*} {Legacy: Index encoding is always utf-8.*}}

test scripting-1.3 {the private constructor fails on every call but -help} -body {
    set o [outcome {ScriptEngine}]
    list $o [lindex [outcome {ScriptEngine x}] 0] \
        [string match "*no object of type ScriptEngine returned*" [lindex [outcome {ScriptEngine}] 1][set ::errorInfo]]
} -result {{1 {} {TIE ScriptEngine ScriptEngine NO_OBJECT}} 1 1}

test scripting-2.1 {a Tcl engine as rows} -setup {
    set ::e [ScriptEngine::Tcl]
} -body {
    wrong_rows {
        {ScriptEngine::set_encoding $::e utf-8} 0
        {ScriptEngine::set_encoding $::e UTF-8} {error -1}
        {ScriptEngine::set_encoding $::e latin1} {error -1}
        {ScriptEngine::has_garbage_collection $::e} 0
        {ScriptEngine::collect_garbage $::e} 0
        {ScriptEngine::collect_garbage $::e -force} 0
        {ScriptEngine::set_precision $::e 5} 5
        {set ::pl_precision} 5
        {ScriptEngine::set_precision $::e 1000} {error -1}
        {set ::pl_precision} 5
        {ScriptEngine::set_precision $::e -3} {error -3}
        {set ::pl_precision} -3
        {ScriptEngine::set_global_variable $::e seen_by_scripts {a [b] $c}} 0
        {set ::seen_by_scripts} {a [b] $c}
        {ScriptEngine::set_data_dir $::e /data/dir} 0
        {set ::pl_data_dir} /data/dir
        {ScriptEngine::set_resources_dir $::e /res/dir} 0
        {set ::pl_resources_dir} /res/dir
        {ScriptEngine::append_auto_path $::e {/with blank}} 0
        {lindex $::auto_path end} {/with blank}
        {ScriptEngine::append_auto_path $::e {}} {error -1}
        {ScriptEngine::log_class $::e Some.Class a b} 0
        {ScriptEngine::log_class $::e Some.Class} 0
        {ScriptEngine::unlog_class $::e Some.Class} 0
        {expr {[ScriptEngine::ident $::e] eq $::e}} 1
    }
} -cleanup {
    ~ScriptEngine $::e
} -result {}

test scripting-2.2 {the precision error names the command and the code} -setup {
    set e [ScriptEngine::Tcl]
} -body {
    set o [outcome {ScriptEngine::set_precision $e 1000}]
    list $o [string match "*: Error in tied function 'ScriptEngine::set_precision', code -1 returned*" $::errorInfo]
} -cleanup {
    ~ScriptEngine $e
} -result {{1 -1 {TIE ScriptEngine::set_precision -1}} 1}

test scripting-2.3 {source defines procedures in the calling interpreter, with and without dir} -setup {
    set e [ScriptEngine::Tcl]
    file mkdir $tmp
    set f [open [file join $tmp defs.tcl] w]
    puts $f {proc sourced_twice {x} { return [list twice $x $x] }}
    puts $f {set ::sourced_dir $::pl_data_dir}
    close $f
    set f [open [file join $tmp broken.tcl] w]
    puts $f {error "broken on purpose"}
    close $f
} -body {
    ScriptEngine::set_data_dir $e from_engine
    set r [list [ScriptEngine::source $e defs.tcl $tmp] [sourced_twice a] $::sourced_dir]
    rename sourced_twice {}
    lappend r [ScriptEngine::source $e [file join $tmp defs.tcl]] [sourced_twice b]
    set o [outcome {ScriptEngine::source $e broken.tcl $tmp}]
    # The engine stays usable after a failed file.
    lappend r [lindex $o 0] [string match "*broken on purpose*" [lindex $o 1]] \
        [ScriptEngine::set_precision $e 7]
} -cleanup {
    ~ScriptEngine $e
} -result {0 {twice a a} from_engine 0 {twice b b} 1 1 7}

test scripting-2.4 {a deleted engine's handle is refused; destructors refuse other types} -body {
    set e [ScriptEngine::Tcl]
    ~ScriptEngine $e
    set r {}
    foreach script {{ScriptEngine::set_precision $e 5} {ScriptEngine::ident $e} {~ScriptEngine $e}} {
        lappend r [lindex [outcome $script] 0]
    }
    set r
} -result {1 1 1}

test scripting-2.5 {an engine deleted by a script that runs inside it lives until the call ends} -setup {
    set ::e [ScriptEngine::Tcl]
    set f [open [file join $tmp self.tcl] w]
    puts $f {~ScriptEngine $::e; set ::after_delete [info exists ::pl_data_dir]}
    close $f
} -body {
    list [ScriptEngine::source $::e [file join $tmp self.tcl]] $::after_delete \
        [lindex [outcome {ScriptEngine::ident $::e}] 0]
} -result {0 1 1}

test scripting-2.6 {a Java engine that cannot start is an error that leaves no handle and no storage} -setup {
    set saved_home [expr {[info exists ::env(JAVA_HOME)] ? $::env(JAVA_HOME) : ""}]
    set ::env(JAVA_HOME) /nonexistent/java/home
    set before [handles]
} -body {
    set o [outcome {ScriptEngine::Java /nonexistent/program}]
    set j [outcome {JieEngine /nonexistent/program}]
    list [lindex $o 0] [string match "*libjvm.so*" [lindex $o 1]] [lindex $j 0] \
        [expr {[handles] == $before}]
} -cleanup {
    if {$saved_home eq ""} { unset ::env(JAVA_HOME) } else { set ::env(JAVA_HOME) $saved_home }
} -result {1 1 1 1}

test scripting-3.1 {engine handle types stay apart} -setup {
    set e [ScriptEngine::Tcl]
    set j [pltie_test_java_engine]
} -body {
    set a [outcome {ScriptEngine::set_precision $j 5}]
    set b [outcome {JieEngine::set_precision $e 5}]
    set c [outcome {~ScriptEngine $j}]
    list [lindex $a 0] [string match "*Invalid type: 'JieEngine' instead of 'ScriptEngine'*" [lindex $a 1]] \
        [lindex $b 0] [string match "*Invalid type: 'ScriptEngine' instead of 'JieEngine'*" [lindex $b 1]] \
        [lindex $c 0] [ScriptEngine::has_garbage_collection $e]
} -cleanup {
    ~ScriptEngine $e
} -result {1 1 1 1 1 0}

test scripting-3.2 {set_scripting_reporter needs a reporter} -body {
    set r [AceReporter]
    set out [list [lindex [outcome {ScriptEngine::set_scripting_reporter}] 0] \
                 [lindex [outcome {ScriptEngine::set_scripting_reporter 12345}] 0] \
                 [ScriptEngine::set_scripting_reporter $r]]
    ~AceReporter $r
    set out
} -result {1 1 0}

test scripting-3.3 {the scripting reporter: the script's while its handle lives, then the default} -body {
    proc say_collect {line} { lappend ::said $line }
    proc default_collect {line} { lappend ::defaulted $line }
    set ::said {}
    set ::defaulted {}
    set default [AceReporter -handler default_collect]
    AceReporter::set_as_default $default
    set r [AceReporter -handler say_collect]
    set e [ScriptEngine::Tcl $r]
    pltie_test_scripting_say first
    ScriptEngine::set_scripting_reporter $r
    pltie_test_scripting_say second
    ~AceReporter $r
    # Deleted: its lines go to the default reporter, never into the freed one.
    pltie_test_scripting_say third
    set other [AceReporter -handler say_collect]
    ScriptEngine::set_scripting_reporter $other
    set e2 [ScriptEngine::Tcl]
    pltie_test_scripting_say fourth
    ~ScriptEngine $e
    ~ScriptEngine $e2
    ~AceReporter $other
    ~AceReporter $default
    list $::said $::defaulted
} -result {{first second} {third fourth}}

test scripting-4.1 {a hook gets the session, the queries and the mode names, word for word} -setup {
    set set [loaded]
    set s [lindex $set 2]
    set e [ScriptEngine::Tcl]
    proc probe_hook {session queries modes} {
        set ::hook_words [list $session $queries $modes]
        return [DastSession::search $session $queries $modes]
    }
    file delete [file join [pwd] hacked]
} -body {
    set queries [list "anna \{x" {$env(HOME)} {[exec touch hacked]\\}]
    set modes {APPROX EXACT APPROX}
    set h [ScriptEngine::session_hook $e $s $queries $modes probe_hook]
    set via_hook [DastResult::list $h]
    set direct [DastResult::list [DastSession::search $s $queries $modes]]
    lassign $::hook_words session got_queries got_modes
    set r [list [expr {$via_hook eq $direct}] [expr {$session eq $s}] [llength $got_queries]]
    foreach q $queries g $got_queries { lappend r [expr {$q eq $g}] }
    lappend r $got_modes [file exists [file join [pwd] hacked]]
} -cleanup {
    ~ScriptEngine $e
    unload $set
    rename probe_hook {}
} -result {1 1 3 1 1 1 {approx exact approx} 0}

test scripting-4.2 {lists that do not fit the session: no result, the hook not called} -setup {
    set set [loaded]
    set s [lindex $set 2]
    set e [ScriptEngine::Tcl]
    set ::calls 0
    proc counting_hook {session queries modes} {
        incr ::calls
        return [DastSession::search $session $queries $modes]
    }
} -body {
    set r {}
    foreach {queries modes} {
        {a b c d} {APPROX APPROX APPROX APPROX}
        {a b} {APPROX APPROX}
        {a b c} {APPROX APPROX}
        {a b c} {APPROX APPROX APPROX APPROX}
    } {
        lappend r [outcome {ScriptEngine::session_hook $e $s $queries $modes counting_hook}]
    }
    lappend r $::calls
    set h [ScriptEngine::session_hook $e $s {anna meier berlin} {APPROX APPROX APPROX} counting_hook]
    ~DastResult $h
    lappend r $::calls
} -cleanup {
    ~ScriptEngine $e
    unload $set
    rename counting_hook {}
} -result [concat [lrepeat 4 {1 {} {TIE ScriptEngine::session_hook DastResult NO_OBJECT}}] 0 1]

test scripting-4.3 {a failing hook, or one that answers no result, is an error; the engine stays} -setup {
    set set [loaded]
    set s [lindex $set 2]
    set e [ScriptEngine::Tcl]
    proc failing_hook {args} { error "hook failed on purpose" }
    proc empty_hook {args} { return nothing }
} -body {
    set a [outcome {ScriptEngine::session_hook $e $s {a b c} {APPROX APPROX APPROX} failing_hook}]
    set b [outcome {ScriptEngine::session_hook $e $s {a b c} {APPROX APPROX APPROX} empty_hook}]
    set c [outcome {ScriptEngine::session_hook $e $s {a b c} {APPROX APPROX APPROX} no_such_hook}]
    list [lindex $a 0] [string match "*hook failed on purpose*" [lindex $a 1]] [lindex $b 0] \
        [lindex $c 0] [ScriptEngine::set_precision $e 3]
} -cleanup {
    ~ScriptEngine $e
    unload $set
    rename failing_hook {}
    rename empty_hook {}
} -result {1 1 1 1 3}

test scripting-4.4 {a hook that deletes its own engine: the hook ends in a live engine} -setup {
    set set [loaded]
    set s [lindex $set 2]
    set ::self [ScriptEngine::Tcl]
    proc deleting_hook {session queries modes} {
        ~ScriptEngine $::self
        return [DastSession::search $session $queries $modes]
    }
} -body {
    set h [ScriptEngine::session_hook $::self $s {anna meier berlin} {APPROX APPROX APPROX} deleting_hook]
    set r [list [llength [DastResult::list $h]] [lindex [outcome {ScriptEngine::ident $::self}] 0]]
} -cleanup {
    unload $set
    rename deleting_hook {}
} -result {3 1}

test scripting-5.1 {the data manager sources the description's scripts into the engine only} -setup {
    set f [open [file join $run loaded_script.tcl] w]
    puts $f {proc from_ldb {} { return [list sourced $::pl_data_dir] }}
    close $f
    set f [open $ldb a]
    puts $f "sss\tloaded_script.tcl"
    close $f
} -body {
    set without [loaded]
    set r [list [llength [info procs from_ldb]]]
    unload $without
    set e [ScriptEngine::Tcl]
    ScriptEngine::set_data_dir $e $run
    set with [loaded $e]
    lappend r [from_ldb]
    unload $with
    ~ScriptEngine $e
    set r
} -cleanup {
    catch {rename from_ldb {}}
} -result [list 0 [list sourced $run]]

test scripting-5.3 {a description script that deletes the engine: the load goes on without harm} -setup {
    set f [open [file join $run deleting_script.tcl] w]
    puts $f {~ScriptEngine $::deleted_engine}
    close $f
    set saved [read [set f [open $ldb r]]]
    close $f
    set f [open $ldb a]
    puts $f "sss\tdeleting_script.tcl"
    close $f
} -body {
    set ::deleted_engine [ScriptEngine::Tcl]
    set set [loaded $::deleted_engine]
    set r [list [expr {[lindex $set 2] ne ""}] \
               [lindex [outcome {ScriptEngine::ident $::deleted_engine}] 0]]
    unload $set
    set r
} -cleanup {
    set f [open $ldb w]
    puts -nonewline $f $saved
    close $f
} -result {1 1}

test scripting-5.2 {a description script that fails ends the load with -24} -setup {
    set f [open [file join $run failing_script.tcl] w]
    puts $f {error "load script failed"}
    close $f
    set saved [read [set f [open $ldb r]]]
    close $f
    set f [open $ldb a]
    puts $f "sss\tfailing_script.tcl"
    close $f
} -body {
    set e [ScriptEngine::Tcl]
    set dm [DareDataManager]
    set sm [DastSessionManager]
    set o [outcome {DareDataManager::load $dm people.ldb $run $run 1 $sm 0 $e}]
    ~DastSessionManager $sm
    ~DareDataManager $dm
    ~ScriptEngine $e
    lindex $o 2
} -cleanup {
    set f [open $ldb w]
    puts -nonewline $f $saved
    close $f
} -result {TIE DareDataManager::load -24}

# Last: cancel removes the module's commands from this interpreter.
test scripting-6.1 {cancel answers twice the number of commands} -body {
    list [tie_scripting::cancel] [llength [info commands ScriptEngine*]] [info commands tie_java::version]
} -result {42 0 ::tie_java::version}

file delete -force $tmp
finish
