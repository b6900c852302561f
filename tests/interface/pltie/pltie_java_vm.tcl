# The Java engine from Tcl, in real Java VMs. A process makes one VM, so ctest runs this script
# once per case, each in its own tclsh: "jie" drives an engine of the JieEngine command, "script"
# one of ScriptEngine::Java. The VM runs with -Xcheck:jni; ctest fails the run on its warnings.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]
load $env(PLTIE_TEST_LIBRARY) Pltietest

set case [lindex $argv 0]
set program [file join $env(PLTIE_JIE_DIR) program]
set classes $env(PLTIE_JAVA_CLASSES)

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
             pltie_java_${case}_[pid]]
file delete -force $tmp
set run [file join $tmp run]
lassign [pltie_people_set $run 300 7] records ldb template


# The hook's queries: blanks, braces, "$", "[" and backslashes, each reaching Java as it is.
set hook_queries [list "anna {x" {$env(HOME) meier} {[exec touch hacked]\\}]
set hook_modes {APPROX EXACT APPROX}

# The hook through `hook_command` ({command engine}) against the session's own search, and the
# words the Java hook got, checked one by one in Java.
proc hook_against_search {hook_command e} {
    set set [loaded]
    set s [lindex $set 2]
    set h [{*}$hook_command $e $s $::hook_queries $::hook_modes search]
    set via [DastResult::list $h]
    set direct [DastResult::list [DastSession::search $s $::hook_queries $::hook_modes]]
    set r [list [expr {$via eq $direct}]]
    set bad [outcome [list {*}$hook_command $e $s {a b} {APPROX APPROX} search]]
    lappend r [lindex $bad 2]
    unload $set
    return $r
}

if {$case eq "jie"} {

test java-1.1 {the module: version, its 22 commands and their twins} -body {
    list [tie_java::version] [llength [module_commands {JieEngine JieEngine::* ~JieEngine \
        jie_java_path tie_java::*}]]
} -result {90.0 44}

test java-1.2 {jie_java_path is the environment's JAVA_HOME as it stands} -body {
    list [expr {[jie_java_path] eq $::env(JAVA_HOME)}] [jie_java_path -help]
} -match glob -result {1 *JAVA_HOME*}

set j [JieEngine -user_options -Xcheck:jni $program $classes]

test java-2.1 {calls before a default class, then through it} -body {
    wrong_rows {
        {JieEngine::collect_garbage $::j} 0
        {JieEngine::exec $::j Test.ok {}} 1
        {JieEngine::exec $::j Test.no {}} 0
        {JieEngine::exec $::j Test.none {}} 0
        {JieEngine::exec $::j Test.minus3 {}} {error -3}
        {JieEngine::exec $::j Test.two {ab c}} 21
        {JieEngine::exec $::j Test.two {ab c d}} {error {Error in Java Kestrovane Scripting}}
        {JieEngine::exec $::j Test.two {{a b} {}}} 30
        {JieEngine::exec $::j ok {}} {error {Error in Java Kestrovane Scripting}}
        {JieEngine::exec $::j NoSuchClass.ok {}} {error {Error in Java Kestrovane Scripting}}
        {JieEngine::exec $::j {} {}} {error {Error in Java Kestrovane Scripting}}
        {JieEngine::exec $::j Test.ok "a \{"} {error ARGS}
        {JieEngine::set_encoding $::j whatever} 1
        {JieEngine::set_encoding $::j utf-8} 1
        {JieEngine::set_default_class $::j Test} 0
        {JieEngine::exec $::j ok {}} 1
        {JieEngine::exec $::j instances {}} 0
        {JieEngine::clear_default_class $::j} 0
        {JieEngine::exec $::j ok {}} {error {Error in Java Kestrovane Scripting}}
        {JieEngine::source $::j /some/where/Test.class} 0
        {JieEngine::exec $::j instances {}} 1
        {JieEngine::exec $::j Test.ok {}} 1
        {JieEngine::set_precision $::j 5} 0
        {JieEngine::exec $::j precision {}} 5
        {JieEngine::set_data_dir $::j /data/dir} 0
        {JieEngine::exec $::j dataDirIs /data/dir} 1
        {JieEngine::set_resources_dir $::j /res} 0
        {JieEngine::set_global_variable $::j a b} 0
    }
} -result {}

test java-2.2 {the texts of the call failures} -body {
    list [string match "*No class or invalid class given for JieEngine::exec*" \
              [lindex [outcome {JieEngine::exec $::j NoSuchClass.ok {}}] 1]] \
        [string match "*Static method '*two' with 3 string arguments not found in class*" \
             [lindex [outcome {JieEngine::exec $::j Test.two {a b c}}] 1]] \
        [string match "*: Error in tied function 'JieEngine::exec', code -3 returned*" \
             "[lindex [outcome {JieEngine::exec $::j Test.minus3 {}}] 1] $::errorInfo"]
} -result {1 1 1}

test java-2.3 {extraction mappings, session init, call logging} -setup {
    set set [loaded]
    set s [lindex $set 2]
    set m [TeraMap]
} -body {
    list [JieEngine::exec $::j hasMapping upper] [JieEngine::add_extract_mapping $::j upper $m] \
        [JieEngine::exec $::j hasMapping upper] [JieEngine::session_init $::j $s] \
        [JieEngine::log_class $::j Foo -include_regex inc.* -exclude_regex ex.*] \
        [JieEngine::exec $::j logged Foo] [JieEngine::exec $::j patternsAre {Foo inc.* ex.*}] \
        [JieEngine::unlog_class $::j Foo] [JieEngine::exec $::j logged Foo] \
        [lindex [outcome {JieEngine::add_extract_mapping $::j "" $m}] 0]
} -cleanup {
    ~TeraMap $m
    unload $set
} -result {0 0 1 43 0 1 1 0 0 1}

test java-3.1 {the hook equals the session's search and gets every word as it is} -body {
    file delete [file join [pwd] hacked]
    set r [hook_against_search JieEngine::session_hook $::j]
    lappend r [JieEngine::exec $::j queryCount {}]
    set i 0
    foreach q $::hook_queries mode $::hook_modes {
        lappend r [JieEngine::exec $::j queryIs [list $i $q]] [JieEngine::exec $::j modeIs [list $i $mode]]
        incr i
    }
    lappend r [JieEngine::exec $::j hookCalls {}] [file exists [file join [pwd] hacked]]
} -result {1 {TIE JieEngine::session_hook DastResult NO_OBJECT} 3 1 1 1 1 1 1 1 0}

test java-4.1 {an extraction's open and close functions as Java methods, and Tcl with an engine} -setup {
    set src [file join $::tmp src.tsv]
    set f [open $src w]
    puts $f "a\tb"
    puts $f "c\td"
    close $f
    set ::tcl_opened 0
    proc tcl_open {} { incr ::tcl_opened }
} -body {
    set r {}
    foreach {open close} {Test.opened Test.closed tcl_open Test.closed} {
        set e [DamoExtract 1 [file join $::tmp out.pld] 2]
        set fl [DamoField f]
        DamoField::set_source $fl 0
        DamoExtract::add_field $e $fl
        DamoExtract::simple_file $e \t 0 $src
        lappend r [DamoExtract::extract $e "" "" $open $close -jie_engine $::j]
        ~DamoExtract $e
    }
    lappend r [JieEngine::exec $::j openedCount {}] [JieEngine::exec $::j closedCount {}] $::tcl_opened
} -result {0 0 1 2 1}

test java-5.1 {engine handle types stay apart} -setup {
    set e [ScriptEngine::Tcl]
    set dm [DareDataManager]
    set sm [DastSessionManager]
} -body {
    list [string match "*Invalid type: 'JieEngine' instead of 'ScriptEngine'*" \
              [lindex [outcome {ScriptEngine::set_precision $::j 5}] 1]] \
        [string match "*Invalid type: 'ScriptEngine' instead of 'JieEngine'*" \
             [lindex [outcome {JieEngine::exec $e Test.ok {}}] 1]] \
        [lindex [outcome {DareDataManager::load $dm people.ldb $::run $::run 1 $sm 0 $::j}] 0]
} -cleanup {
    ~ScriptEngine $e
    ~DastSessionManager $sm
    ~DareDataManager $dm
} -result {1 1 1}

test java-6.1 {an open function that deletes the engine: the close function finds it gone} -setup {
    set src [file join $::tmp src6.tsv]
    set f [open $src w]
    puts $f "a\tb"
    close $f
} -body {
    set e [DamoExtract 1 [file join $::tmp out6.pld] 2]
    set fl [DamoField f]
    DamoField::set_source $fl 0
    DamoExtract::add_field $e $fl
    DamoExtract::simple_file $e \t 0 $src
    set o [outcome {DamoExtract::extract $e "" "" {~JieEngine $::j} Test.closed -jie_engine $::j}]
    ~DamoExtract $e
    list [lindex $o 0] [string match "*Couldn't execute extract open/close function*was deleted*" [lindex $o 1]] \
        [lindex [outcome {JieEngine::exec $::j Test.ok {}}] 0]
} -result {1 1 1}

} elseif {$case eq "script"} {

# A reporter collecting lines, set before the engine: the factory without one goes back to the
# default reporter.
proc collect {line} { lappend ::lines $line }
set lines {}
set rep [AceReporter -handler collect]
ScriptEngine::set_scripting_reporter $rep
set e [ScriptEngine::Java -user_options -Xcheck:jni -heap_size 32 $program $classes]

test script-1.1 {a Java engine as rows} -body {
    wrong_rows {
        {ScriptEngine::has_garbage_collection $::e} 1
        {ScriptEngine::collect_garbage $::e} 0
        {ScriptEngine::set_encoding $::e utf-8} 0
        {ScriptEngine::set_encoding $::e UTF-8} {error -1}
        {ScriptEngine::source $::e Test.class} 0
        {ScriptEngine::set_precision $::e 5} 0
        {ScriptEngine::set_data_dir $::e /data} 0
        {ScriptEngine::append_auto_path $::e /x} 0
        {ScriptEngine::set_global_variable $::e a b} 0
        {ScriptEngine::log_class $::e Foo} 0
        {ScriptEngine::unlog_class $::e Foo} 0
        {ScriptEngine::collect_garbage $::e -force} 1
    }
} -result {}

test script-1.2 {the scripting reporter went back to the default reporter} -body {
    set ::lines {}
    pltie_test_scripting_say "to the scripts' reporter"
    list $::lines
} -result {{}}

test script-2.1 {the hook through the script-engine command equals the session's search} -body {
    hook_against_search ScriptEngine::session_hook $::e
} -result {1 {TIE ScriptEngine::session_hook DastResult NO_OBJECT}}

test script-3.1 {the engine's handle is refused by the Java engine's commands} -body {
    string match "*Invalid type: 'ScriptEngine' instead of 'JieEngine'*" \
        [lindex [outcome {JieEngine::exec $::e Test.ok {}}] 1]
} -result 1

test script-4.1 {after the destructor the handle is refused} -body {
    ~ScriptEngine $::e
    lindex [outcome {ScriptEngine::has_garbage_collection $::e}] 0
} -result 1

~AceReporter $rep

test script-5.1 {cancel of the Java engine's module answers twice its commands} -body {
    list [tie_java::cancel] [info commands JieEngine*] [info commands jie_java_path]
} -result {44 {} {}}
}

file delete -force $tmp
finish
