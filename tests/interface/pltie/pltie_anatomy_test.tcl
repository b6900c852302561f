# The anatomy every command follows, over representative commands: names and twins, signature
# and usage, -help, the error formats, handle checks, result failures, exception translation and
# the command timers.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]
load $env(PLTIE_TEST_LIBRARY) Pltietest

# {command kind signature usage}: a constructor, a private constructor, a method, a handle
# check, a destructor, a free command and a module command.
set anatomy {
    {TeraResult constructor
     {{Flag -help} {P10TeraResult -old default} {Integer -min 50} {Integer -cands 10} {Integer -dist 255} {P9TeraQuery -query default} {String string NULL} }
     "Option      : -help\nThis routine creates an empty result structure\nfor collecting candidates\nOption      :  TeraResult -old, without default structure\nOption      :  integer -min, default=50\nOption      :  integer -cands, default=10\nOption      :  integer -dist, default=255\nOption      :  TeraQuery -query, without default structure\nOptional  1 :  string string, default=NULL\n"}
    {TeraQuery private
     {{Flag -help} }
     "Option      : -help\nPrivate constructor for TeraQuery cannot be called\n"}
    {TeraResult::num_cands method
     {{P10TeraResult obj} {Flag -help} }
     "Argument  1 :  TeraResult obj\nOption      : -help\nReturns the number of all candidates.\n"}
    {TeraResult::ident check
     {{P10TeraResult ident} }
     "Argument  1 :  TeraResult ident\n"}
    {~TeraResult destructor
     {{P10TeraResult object} }
     "Argument  1 :  TeraResult object\n"}
    {set_alias_overlap free
     {{Integer percentage} {Flag -help} }
     "Argument  1 :  integer percentage\nOption      : -help\nSet the minimum overlap percentage of query and candidate to trigger an alias.\nThis is useful for preventing unexpected aliasing in COMPLETE recall.\n"}
    {tie_result::version module {} {}}
}

test anatomy-1.1 {every command is registered under its name and as its Tie:: twin} -body {
    set rows {}
    foreach row $anatomy {
        set cmd [lindex $row 0]
        lappend rows [list $cmd [llength [info commands $cmd]] [llength [info commands Tie::$cmd]]]
    }
    set rows
} -result [lmap row $anatomy {list [lindex $row 0] 1 1}]

test anatomy-1.2 {the twin answers the signature, one braced element per declaration} -body {
    set wrong {}
    foreach row $anatomy {
        lassign $row cmd kind signature
        if {[Tie::$cmd] ne $signature} {lappend wrong [list $cmd [Tie::$cmd]]}
    }
    set wrong
} -result {}

test anatomy-1.3 {the twin given ?? answers the usage text} -body {
    set wrong {}
    foreach row $anatomy {
        lassign $row cmd kind signature usage
        if {[Tie::$cmd ??] ne $usage} {lappend wrong [list $cmd [Tie::$cmd ??]]}
    }
    set wrong
} -result {}

test anatomy-1.4 {the timer names of the naming rule and its exceptions} -body {
    ace_timer TeraResult_new
    ace_timer TeraQuery_priv
    ace_timer TeraResult_ident
    ace_timer TeraInsert_del
    ace_timer tie_result_version
    set r [TeraResult x]
    catch {TeraQuery}
    TeraResult::ident $r
    set s [TeraInsert]
    catch {TeraInsert::del $s nothing}
    ~TeraInsert $s
    tie_result::version
    ~TeraResult $r
    set counts {}
    foreach t [ace_timers] {
        if {[lindex $t 5] in {TeraResult_new TeraQuery_priv TeraResult_ident TeraInsert_del tie_result_version}} {
            lappend counts [list [lindex $t 5] [lindex $t 1] [lindex $t 0]]
        }
    }
    foreach t {TeraResult_new TeraQuery_priv TeraResult_ident TeraInsert_del tie_result_version} {
        ace_timer $t -off
    }
    lsort $counts
} -result {{TeraInsert_del 2 -} {TeraQuery_priv 1 -} {TeraResult_ident 1 -} {TeraResult_new 1 -} {tie_result_version 1 -}}

test anatomy-2.1 {-help in place of a required handle: the help text, TCL_ERROR, TIE USAGE} -body {
    outcome {TeraResult::num_cands -help}
} -result [list 1 "Returns the number of all candidates.\n" {TIE USAGE TeraResult::num_cands}]

test anatomy-2.2 {-help after valid arguments: the help text, the remaining usage lines, TCL_OK} -body {
    set r [TeraResult x]
    set o [outcome {TeraResult::num_cands $r -help}]
    ~TeraResult $r
    set o
} -result [list 0 "Returns the number of all candidates.\nOption      : -help\nReturns the number of all candidates.\n" {}]

test anatomy-2.3 {too few arguments} -body {
    outcome {TeraResult::add}
} -match glob -result [list 1 "wrong # args: should be \"TeraResult::add obj value info ?string?\"\nMissing Object for obj\nUsage:\nArgument  1 :  TeraResult obj\n*" *]

test anatomy-2.4 {an argument that does not parse} -body {
    set r [TeraResult x]
    set o [outcome {TeraResult::add $r high 7}]
    ~TeraResult $r
    lrange $o 0 1
} -match glob -result [list 1 "Error in 2. Argument of TeraResult::add\n*\nUsage:\nArgument  1 :  TeraResult obj\nArgument  2 :  integer value\nArgument  3 :  integer info\n*"]

test anatomy-2.5 {a handle of another class fails with the registry's message and the usage} -body {
    set s [TeraInsert]
    set o [outcome {TeraResult::num_cands $s}]
    ~TeraInsert $s
    lindex $o 1
} -result "Error in 1. Argument of TeraResult::num_cands\nInvalid type: 'TeraInsert' instead of 'TeraResult' for obj\nUsage:\nArgument  1 :  TeraResult obj\nOption      : -help\nReturns the number of all candidates.\n"

test anatomy-2.6 {a word that is no handle, and the null handle} -body {
    list [lindex [outcome {~TeraResult nohandle}] 1] [lindex [outcome {~TeraResult 0}] 1]
} -result [list "Error in 1. Argument of ~TeraResult\nUnknown parameter 'nohandle'. Expected pointer of type 'TeraResult' object\nUsage:\nArgument  1 :  TeraResult object\n" "Error in 1. Argument of ~TeraResult\nPointer of type 'TeraResult' is nullptr. object\nUsage:\nArgument  1 :  TeraResult object\n"]

test anatomy-3.1 {a negative result keeps the integer, with the error code {TIE command code}} -body {
    list [outcome {pltie_test_code -3}] [outcome {pltie_test_code 4}] \
        [outcome {pltie_test_code_unchecked -3}] [outcome {set_alias_overlap 101}]
} -result {{1 -3 {TIE pltie_test_code -3}} {0 4 {}} {0 -3 {}} {1 -1 {TIE set_alias_overlap -1}}}

test anatomy-3.2 {a null object: NO_OBJECT with its type} -body {
    set o [outcome {TeraQuery}]
    list $o [string match "*Error in tied function 'TeraQuery', no object of type TeraQuery returned\n*" $::errorInfo]
} -result {{1 {} {TIE TeraQuery TeraQuery NO_OBJECT}} 1}

test anatomy-3.3 {a null string: NO_STRING} -body {
    set r [TeraResult]
    set o [outcome {TeraResult::get_string $r}]
    ~TeraResult $r
    set o
} -result {1 {} {TIE TeraResult::get_string NO_STRING}}

test anatomy-3.4 {a refused kernel call: its reason as the result, its code in errorCode; the next call starts afresh} -body {
    set e [TeraEdit [get_debug_map]]
    set missing /nonexistent-pltie-dir/absent.bin
    set rows [list [outcome {TeraEdit::load $e $missing}] [outcome {TeraEdit::load $e -map $missing}]]
    # A later failure without a reason of its own does not repeat the former one.
    lappend rows [outcome {pltie_test_code -3}]
    ~TeraEdit $e
    set rows
} -result [list \
    [list 1 "Cannot open '/nonexistent-pltie-dir/absent.bin': No such file or directory" {TIE TeraEdit::load -2}] \
    [list 1 "Cannot open '/nonexistent-pltie-dir/absent.bin': No such file or directory" {TIE TeraEdit::load -2}] \
    {1 -3 {TIE pltie_test_code -3}}]

test anatomy-4.1 {exceptions become TCL_ERROR with their texts and the C++ frame} -body {
    set rows {}
    foreach {kind text} {
        ace "Internal Exception in tied function 'pltie_test_throw', *thrown by the test*"
        bad_alloc "Bad Alloc Exception in tied function 'pltie_test_throw', *"
        std "Standard Exception in tied function 'pltie_test_throw', a standard failure\n"
        other "Internal Exception in tied function 'pltie_test_throw', *"
    } {
        set code [catch {pltie_test_throw $kind} m]
        lappend rows [list $kind $code [string match $text $m] \
            [string match "*\n    invoked from within\n\"pltie_test_throw\"\n    (TIE_FRAME C++Function)*" $::errorInfo]]
    }
    set rows
} -result {{ace 1 1 1} {bad_alloc 1 1 1} {std 1 1 1} {other 1 1 1}}

test anatomy-4.2 {the error code of a kernel exception is its condition} -body {
    catch {pltie_test_throw ace}
    set ::errorCode
} -result {TIE pltie_test_throw TEST_CONDITION}

test anatomy-5.1 {every exit stops the timer: the count equals the calls} -body {
    ace_timer TeraResult_num_cands
    set r [TeraResult x]
    TeraResult::num_cands $r
    TeraResult::num_cands $r -help
    catch {TeraResult::num_cands}
    catch {TeraResult::num_cands -help}
    catch {TeraResult::num_cands $r extra}
    Tie::TeraResult::num_cands
    Tie::TeraResult::num_cands ??
    ~TeraResult $r
    catch {TeraResult::num_cands $r}
    set seen {}
    foreach t [ace_timers] {
        if {[lindex $t 5] eq "TeraResult_num_cands"} {set seen [lrange $t 0 1]}
    }
    ace_timer TeraResult_num_cands -off
    set seen
} -result {- 8}

test anatomy-6.1 {without -report a reporter sends nothing, and the command succeeds} -body {
    outcome {pltie_test_report "Warning: something"}
} -result {0 0 {}}

test anatomy-6.2 {report lines reach the command as one word, never as script} -setup {
    set ::lines {}
    proc collect {line} {lappend ::lines $line}
    unset -nocomplain ::x
} -body {
    set code [pltie_test_report {[set ::x 1] $::lines "q"} -report collect]
    list $code $::lines [info exists ::x]
} -result [list 1 [list {[set ::x 1] $::lines "q"}] 0]

test anatomy-6.3 {a report command name is one word too} -setup {
    unset -nocomplain ::x
} -body {
    list [catch {pltie_test_report line -report {set ::x}} m] [info exists ::x]
} -result {1 0}

finish
