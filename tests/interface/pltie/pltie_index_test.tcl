# The string table commands: tables from files and lists, plain and compressed, their files,
# and their handles.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_index_[pid]]
file mkdir $dir

proc text_file {name text} {
    set path [file join $::dir $name]
    set f [open $path wb]
    puts -nonewline $f $text
    close $f
    return $path
}

# Every line of a table, in id order.
proc lines {t} {
    set out {}
    for {set i 0} {$i < [TeraIndex::get_size $t]} {incr i} {lappend out [TeraIndex::get_line $t $i]}
    return $out
}

set three [text_file three.txt "first line\nsecond\n\nfourth, after an empty one\n"]

test index-1.1 {a fresh table: size 0 and no line 0} -body {
    set t [TeraIndex]
    set r [list [TeraIndex::get_size $t] [catch {TeraIndex::get_line $t 0}] $errorCode]
    ~TeraIndex $t
    set r
} -result {0 1 {TIE TeraIndex::get_line NO_STRING}}

test index-1.2 {list_make: lines by position, the empty list, a reporter before the list} -body {
    set t [TeraIndex]
    set r [list [TeraIndex::list_make $t {a b c}] [TeraIndex::get_line $t 1] \
               [TeraIndex::get_size $t] [TeraIndex::list_make $t {}] [TeraIndex::get_size $t]]
    set rep [AceReporter]
    lappend r [TeraIndex::list_make $t -comp $rep [list x "y z" "" "\u00fc"]] [lines $t] \
        [TeraIndex::list_make $t {{one word}}] [lines $t]
    ~AceReporter $rep
    ~TeraIndex $t
    set r
} -result [list 0 b 3 0 0 0 [list x "y z" "" "\u00fc"] 0 {{one word}}] -match glob -output *

test index-1.3 {list_make: a word that is no list is refused and the table kept} -body {
    set t [TeraIndex]
    TeraIndex::list_make $t {a b}
    set r [list [catch {TeraIndex::list_make $t "a \{b"} m] \
               [string match "Error in 2. Argument of TeraIndex::list_make*" $m] [lines $t]]
    ~TeraIndex $t
    set r
} -result {1 1 {a b}}

test index-1.4 {make from a file: lines in file order, with and without -comp} -body {
    set r {}
    foreach flags {{} -comp} {
        set t [TeraIndex]
        lappend r [TeraIndex::make $t {*}$flags $three] [TeraIndex::get_size $t] [lines $t] \
            [catch {TeraIndex::get_line $t -1}] [catch {TeraIndex::get_line $t 4}]
        ~TeraIndex $t
    }
    set r
} -result [lrepeat 2 0 4 {{first line} second {} {fourth, after an empty one}} 1 1] \
    -match glob -output *

test index-1.5 {make from a missing file fails with the kernel's code} -body {
    set t [TeraIndex]
    set r [list [catch {TeraIndex::make $t [file join $dir missing.txt]}] $errorCode]
    ~TeraIndex $t
    set r
} -result {1 {TIE TeraIndex::make -2}}

test index-2.1 {dump, factory and load with and without -map answer alike} -body {
    set r {}
    foreach flags {{} -comp} {
        set t [TeraIndex]
        TeraIndex::make $t {*}$flags $three
        set file [file join $dir table$flags.tidx]
        lappend r [TeraIndex::dump $t $file]
        set want [lines $t]
        set read [TeraIndex]
        set mapped [TeraIndex]
        lappend r [TeraIndex::load $read $file] [TeraIndex::load $mapped -map $file]
        foreach x [list [TeraIndex::factory $file] $read $mapped] {
            lappend r [expr {[lines $x] eq $want}]
            ~TeraIndex $x
        }
        ~TeraIndex $t
    }
    set r
} -result {0 0 0 1 1 1 0 0 0 1 1 1} -match glob -output *

test index-2.2 {factory of another class, a cut file or no file registers nothing} -body {
    set e [TeraEdit [get_debug_map]]
    set edit [file join $dir empty.edit]
    TeraEdit::dump $e $edit
    ~TeraEdit $e
    set t [TeraIndex]
    TeraIndex::list_make $t {a b c d e f g h}
    set whole [file join $dir whole.tidx]
    TeraIndex::dump $t $whole
    ~TeraIndex $t
    set f [open $whole rb]
    set bytes [read $f]
    close $f
    set cut [text_file cut.tidx [string range $bytes 0 end-9]]
    set r {}
    foreach bad [list $edit $cut [file join $dir missing.tidx] $three] {
        lappend r [catch {TeraIndex::factory $bad}] [lindex $errorCode end]
    }
    set r
} -result {1 NO_OBJECT 1 NO_OBJECT 1 NO_OBJECT 1 NO_OBJECT} -match glob -output * -errorOutput *

test index-2.3 {dump to a path that cannot be written fails} -body {
    set t [TeraIndex]
    TeraIndex::list_make $t {a}
    set r [catch {TeraIndex::dump $t [file join $dir no_dir t.tidx]}]
    ~TeraIndex $t
    set r
} -result 1 -match glob -output * -errorOutput *

test index-3.1 {~TeraIndex ends the handle} -body {
    set t [TeraIndex]
    ~TeraIndex $t
    list [catch {TeraIndex::get_size $t} m] [string match "*No object behind the handle*" $m]
} -result {1 1}

test index-3.2 {the module's commands, with their twins} -body {
    llength [module_commands {TeraIndex TeraIndex::* ~TeraIndex tie_index::*}]
} -result 26

file delete -force $dir
finish
