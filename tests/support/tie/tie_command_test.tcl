# Commands of the test extension through tclsh8.6: usage and signature texts, argument and
# handle errors, results, error codes and modules. Exits 1 when a case fails.
source [file join [file dirname [info script]] tie_testing.tcl]

load $env(TIE_TEST_LIBRARY) Tietest

set type_usage "Option      : -help\nGets the type of the given structure.\nArgument  1 :  huge val\n"

test usage-1 {a missing required argument: Tcl's wrong # args form, the detail and the usage} -body {
    outcome {tie_type}
} -result [list 1 "wrong # args: should be \"tie_type val\"\nMissing huge for val\nUsage:\n$type_usage" {TIE ARGS tie_type}]

test usage-2 {an extra word is reported with the number left over} -body {
    outcome {tie_type 1 2}
} -result [list 1 "wrong # args: should be \"tie_type val\" (1 words too many)\nUsage:\n$type_usage" {TIE ARGS tie_type}]

test usage-3 {a word that is not a number: Tcl's message at its position} -body {
    outcome {tie_type abc}
} -result [list 1 "Error in 1. Argument of tie_type\nexpected integer but got \"abc\" for val\nUsage:\n$type_usage" {TIE ARGS tie_type}]

test usage-4 {the twin answers with the signature, or the usage for ??} -body {
    list [outcome {Tie::tie_type}] [outcome {Tie::tie_type ??}]
} -result [list [list 0 "{Flag -help} {Huge val} " {}] [list 0 $type_usage {}]]

test usage-5 {-help gives the help text and the lines after it} -body {
    outcome {tie_type -help}
} -result [list 0 "Gets the type of the given structure.\nArgument  1 :  huge val\n" {}]

test usage-6 {every declared kind has its usage line} -body {
    Tie::tie_test_kinds ??
} -result [join {
    "Option      :  integer -width, default=3"
    "Option      :  Tcl Object -extra"
    "Argument  1 :  double d"
    "Optional  2 :  double e, default= 1.50"
    "Sugar       :  to"
    "Argument  4 :  string s"
    "Optional  5 :  string t, default=NULL"
    "Optional  6 :  Bytes* bytes, default=\"xy\""
    "Optional  7 :  Tcl Object o"
    "Optional  8 :  String Array words"
    "No Options after this point"
    "Optional  9 :  huge big, default=5"
    "Optional 10 :  TeraMap map, without default structure"
    ""} "\n"]

test usage-7 {every declared kind has its signature element, and the result is a list} -body {
    set sig [Tie::tie_test_kinds]
    list $sig [llength $sig]
} -result [list "{Integer -width 3} {Obj -extra NULL} {Double d} {Double e  1.50 } to {String s} {String t NULL} {Bytes* bytes \"xy\"} {Obj o NULL} {StringArray words NULL} {Huge big 5} {P7TeraMap map default} " 12]

test usage-8 {-help text ending in a line feed: none added, one always in the usage text} -body {
    list [tie_test_opts -help] [Tie::tie_test_opts ??]
} -result [list \
    "Options test.\nOption      :  integer -count, default=15\nOption      :  string -name, default=\"dflt\"\nFlag      1 : -flag\nFlag      0 : -other\nArgument  1 :  integer a\nOptional  2 :  integer b, default=7\nOptional  3 :  string c, default=\"cc\"\n" \
    "Option      : -help\nOptions test.\n\nOption      :  integer -count, default=15\nOption      :  string -name, default=\"dflt\"\nFlag      1 : -flag\nFlag      0 : -other\nArgument  1 :  integer a\nOptional  2 :  integer b, default=7\nOptional  3 :  string c, default=\"cc\"\n"]

test sugar-1 {sugar: wrong and missing keywords} -body {
    list [lrange [split [lindex [outcome {tie_test_kinds 1 2 from s}] 1] \n] 0 1] \
         [lrange [split [lindex [outcome {tie_test_kinds 1 2}] 1] \n] 0 1]
} -result [list [list "Error in 3. Argument of tie_test_kinds" "Wrong Sugar to"] \
                [list "wrong # args: should be \"tie_test_kinds ?-option ...? d ?e? to s ?t? ?bytes? ?o? ?words? ?big? ?map?\"" "Missing Sugar to"]]

test convert-1 {a failed optional number keeps the word and leaves no message behind} -body {
    list [tie_test_kinds 1 to s] [tie_test_opts 1 zz]
} -result [list "1 1.5 s NULL xy NULL 0 5 0 3" {15 dflt 0 0 1 7 zz}]

test convert-2 {words of every kind arrive converted} -body {
    tie_test_kinds -width 4 2.5 3.25 to text t2 raw {a b} {x y z} 11
} -result "2.5 3.25 text t2 raw a b 3 11 0 4"

test stop-1 {after stop an option word is a positional word} -body {
    lrange [split [lindex [outcome {tie_test_kinds 1 to s t b o {a b} 9 -width 4}] 1] \n] 0 1
} -result [list "Error in 9. Argument of tie_test_kinds" "Unknown parameter '-width'. Expected pointer of type 'TeraMap' map"]

test options-1 {options anywhere, the last one wins, flags set their bit} -body {
    list [tie_test_opts 1] [tie_test_opts -count 3 -count 4 1] [tie_test_opts 1 -flag 2 -other -name n x] \
         [tie_test_opts -flag -flag 1]
} -result {{15 dflt 0 0 1 7 cc} {4 dflt 0 0 1 7 cc} {15 n 2 1 1 2 x} {15 dflt 2 0 1 7 cc}}

test options-2 {an int option without a number, or without a word, is refused} -body {
    list [lrange [split [lindex [outcome {tie_test_opts 1 2 -count x}] 1] \n] 0 1] \
        [lrange [split [lindex [outcome {tie_test_opts 1 -count}] 1] \n] 0 1] \
        [lindex [outcome {tie_test_opts 1 -count 4294967296}] 2] \
        [tie_test_opts -count 9 1] [tie_test_opts 1]
} -result [list {{Error in 4. Argument of tie_test_opts} {expected integer but got "x" for -count}} \
               {{wrong # args: should be "tie_test_opts ?-option ...? a ?b? ?c?"} {Missing value of option -count}} \
               {TIE ARGS tie_test_opts} {9 dflt 0 0 1 7 cc} {15 dflt 0 0 1 7 cc}]

test options-3 {a nested call of the same command resets the outer call's options} -body {
    tie_test_nest -count 5 {tie_test_nest {}}
} -result {5 15}

test check-1 {a failed check does not call the kernel} -body {
    set before [tie_test_calls]
    catch {tie_test_opts}
    catch {tie_test_opts 1 2 3 4}
    catch {tie_test_opts x}
    tie_test_opts 1
    expr {[tie_test_calls] - $before}
} -result 1

# Handles and the registry.
set auto [tie_test_new auto]
set map [tie_test_new map]
set cmap [tie_test_new cmap]

proc first_lines {script} {
    set o [uplevel 1 [list outcome $script]]
    list [lindex $o 0] [lrange [split [lindex $o 1] \n] 0 1]
}

test handles-1 {a handle of its type is accepted, as argument and as option} -body {
    expr {[tie_test_handles $auto $auto -map $map -cmap $cmap] eq [list $auto $auto $map $cmap]}
} -result 1

test handles-2 {handles refused with their messages} -body {
    list [first_lines {tie_test_handles $map}] \
         [first_lines {tie_test_handles 0}] \
         [first_lines {tie_test_handles $auto 0}] \
         [first_lines {tie_test_handles abc}] \
         [first_lines {tie_test_handles -cmap $map $auto}] \
         [first_lines {tie_test_handles -map $cmap $auto}]
} -result [list \
    {1 {{Error in 1. Argument of tie_test_handles} {Invalid type: 'TeraMap' instead of 'TeraAuto' for auto}}} \
    {1 {{Error in 1. Argument of tie_test_handles} {Pointer of type 'TeraAuto' is nullptr. auto}}} \
    {1 {{Error in 2. Argument of tie_test_handles} {Pointer of type 'TeraAuto' is nullptr. auto2}}} \
    {1 {{Error in 1. Argument of tie_test_handles} {Unknown parameter 'abc'. Expected pointer of type 'TeraAuto' auto}}} \
    {1 {{Error in 2. Argument of tie_test_handles} {Invalid type: 'TeraMap' instead of 'PK7TeraMap' for -cmap}}} \
    {1 {{Error in 2. Argument of tie_test_handles} {Invalid type: 'PK7TeraMap' instead of 'TeraMap' for -map}}}]

test handles-3 {an erased handle is refused and shows no type} -body {
    set gone [tie_test_new auto]
    list [~TeraAuto $gone] [tie_type $gone] [first_lines {tie_test_handles $gone}]
} -result {0 {} {1 {{Error in 1. Argument of tie_test_handles} {No object behind the handle (deleted or never made): expected 'TeraAuto' for auto}}}}

test handles-4 {registered types, and the handle usage and signature} -body {
    list [tie_type $auto] [tie_type $cmap] [Tie::tie_test_handles] [lrange [split [Tie::tie_test_handles ??] \n] 0 3]
} -result [list P8TeraAuto PK7TeraMap "{P7TeraMap -map default} {PK7TeraMap -cmap default} {P8TeraAuto auto} {P8TeraAuto auto2 default} " \
    [list "Option      :  TeraMap -map, without default structure" "Option      :  PK7TeraMap -cmap, without default structure" \
          "Argument  1 :  TeraAuto auto" "Optional  2 :  TeraAuto auto2, without default structure"]]

# Results and error codes.
test results-1 {negative and all-ones results are errors unless the check is off} -body {
    list [outcome {tie_test_code -3}] [outcome {tie_test_code -nocheck -3}] \
         [outcome {tie_test_code -as unsigned 4294967295}] [outcome {tie_test_code -as unsigned -nocheck 4294967295}] \
         [outcome {tie_test_code -as wide -5}] [outcome {tie_test_code -as wide 8589934592}] \
         [outcome {tie_test_code -as double -5}] [outcome {tie_test_code 0}]
} -result {{1 -3 {TIE tie_test_code -3}} {0 -3 {}} {1 4294967295 {TIE tie_test_code 4294967295}} {0 4294967295 {}} {1 -5 {TIE tie_test_code -5}} {0 8589934592 {}} {0 -5.0 {}} {0 0 {}}}

test results-2 {the error information names the failing function} -body {
    catch {tie_test_code -3}
    set a [string match "*: Error in tied function 'tie_test_code', code -3 returned*" $::errorInfo]
    catch {tie_test_code -as unsigned 4294967295}
    set b [string match "*: Error in tied function 'tie_test_code', invalid LARGE_MAX returned*" $::errorInfo]
    list $a $b
} -result {1 1}

test results-3 {missing results} -body {
    list [outcome {tie_test_missing obj}] [outcome {tie_test_missing -nocheck obj}] \
         [outcome {tie_test_missing string}] [outcome {tie_test_missing -nocheck string}] \
         [outcome {tie_test_missing bytes}] [outcome {tie_test_missing -nocheck bytes}] \
         [outcome {tie_test_missing handle}] [outcome {tie_test_missing -nocheck handle}]
} -result {{1 {} {TIE tie_test_missing NO_OBJECT}} {1 {} {TIE tie_test_missing NO_OBJECT}} {1 {} {TIE tie_test_missing NO_STRING}} {0 {} {}} {1 {} {TIE tie_test_missing NO_BYTES}} {0 {} {}} {1 {} {TIE tie_test_missing TeraAuto NO_OBJECT}} {0 0 {}}}

test results-4 {a missing handle result names the type in the error information} -body {
    catch {tie_test_missing handle}
    string match "*Error in tied function 'tie_test_missing', no object of type TeraAuto returned*" $::errorInfo
} -result 1

test exceptions-1 {exceptions become errors with the condition in the error code} -body {
    list [outcome {tie_test_throw ace}] [outcome {tie_test_throw nocond}] \
         [outcome {tie_test_throw std}] [outcome {tie_test_throw alloc}] [lindex [outcome {tie_test_throw other}] 2]
} -result [list \
    [list 1 "Internal Exception in tied function 'tie_test_throw', TestCond: it broke 7\n\n" {TIE tie_test_throw TestCond}] \
    [list 1 "Internal Exception in tied function 'tie_test_throw', No Condition: without condition\n\n" {TIE tie_test_throw}] \
    [list 1 "Standard Exception in tied function 'tie_test_throw', standard trouble\n" {TIE tie_test_throw {standard trouble}}] \
    [list 1 "Bad Alloc Exception in tied function 'tie_test_throw', std::bad_alloc\n" {TIE tie_test_throw std::bad_alloc}] \
    {TIE tie_test_throw}]

test exceptions-2 {the error information carries the C++ frame} -body {
    catch {tie_test_throw ace}
    string match "*\n    invoked from within\n\"tie_test_throw\"\n    (TIE_FRAME C++Function)*" $::errorInfo
} -result 1

test print-1 {print cuts long texts} -body {
    set r {}
    foreach n {20000 10240 10239 0} {
        set text [tie_test_print $n]
        lappend r [string length $text] $::tie_test_printed [string range $text end-3 end]
    }
    set r
} -result {10239 10240 x... 10239 10240 x... 10239 10239 xxxx 0 0 {}}

test template-1 {instances call their bound function; the template's name gives the usage} -body {
    list [tie_test_add 2 3] [tie_test_mul 2 3] [outcome {tie_test_binary}] [Tie::tie_test_add] \
         [lindex [split [lindex [outcome {tie_test_add 1}] 1] \n] 0]
} -result [list 5 6 [list 0 "Template type tie_test_binary call as tie_test_binary has the following arguments:\nArgument  0 :  integer a\nArgument  1 :  integer b\n" {}] \
    "{Integer a} {Integer b} " "wrong # args: should be \"tie_test_add a b\""]

# Modules: keep these last, they remove and re-create the commands.
test module-1 {standard commands} -body {
    list [tie_test::version] [regexp {^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [tie_test::built]] \
         [Tie::tie_test::version] [outcome {tie_test::version extra}]
} -result [list 90.0 1 {} [list 1 "wrong # args: should be \"tie_test::version\" (1 words too many)\nUsage:\n" {TIE ARGS tie_test::version}]]

test module-2 {cancel removes every command and twin; alive re-creates them} -body {
    set names [concat [info commands ::tie_*] [info commands ::~TeraAuto] [info commands ::tie_test::*] \
                      [info commands ::Tie::*] [info commands ::Tie::tie_test::*]]
    set names [lsearch -all -inline -not $names ::tie_test_alive]
    set removed [tie_test::cancel]
    set left [concat [info commands ::tie_type] [info commands ::Tie::*] [info commands ::tie_test::*]]
    set again [tie_test_alive]
    list [expr {$removed == [llength $names]}] [expr {$removed % 2}] $left [expr {$again == $removed}] \
         [tie_test_alive] [tie_test_alive null] [tie_type $auto]
} -result {1 0 {} 1 0 0 P8TeraAuto}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
