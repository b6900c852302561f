# The multi-word index commands and the decomposition alias generator: build, separators,
# recall and its options, exports and files that cannot be written, statistics, loads and the
# lifetime of the index, its lent map and its results.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_multi_[pid]]
file mkdir $dir

# A file of `lines` in `dir`, its path.
proc text_file {name lines} {
    set path [file join $::dir $name]
    set f [open $path w]
    foreach line $lines {puts $f $line}
    close $f
    return $path
}

set records [text_file records.txt [list "1\tmain street london" "2\thigh street leeds" \
                                        "3\tmain road york" "4\tmarket lane london" \
                                        "5\tchurch street york"]]
set nowhere [file join $dir no_such_dir file.txt]

# A map of the lower-case letters alone: the blank is no token, so the alias scan sees words.
set c [TeraMapConfig]
TeraMapConfig::set_tokens $c a-z
TeraMapConfig::map_lower $c
set letters [TeraMapConfig::compile $c]
~TeraMapConfig $c

# An index over the debug map built from the records with the build words `args`.
proc built {args} {
    set m [TeraMulti [get_debug_map]]
    set rc [TeraMulti::make $m -freq_limit 100 {*}$args $::records]
    if {$rc < 0} {error "make answered $rc"}
    return $m
}

proc listed {args} {
    TeraResult::list [{*}$args]
}

test multi-1.1 {the module: 20 commands, each with its twin} -body {
    list [llength [module_commands {TeraMulti TeraMulti::* ~TeraMulti TeraMultiAlias \
                                        TeraMultiAlias::* ~TeraMultiAlias}]] \
        [llength [info commands tie_multi::*]]
} -result {40 3}

test multi-1.2 {the first search: make -info, recall of two misspelt words, the separator} -body {
    set m [TeraMulti [get_debug_map]]
    set rc [TeraMulti::make $m $records -info -freq_limit 100]
    set l [listed TeraMulti::recall $m "main stret"]
    set r [list [expr {$rc >= 0}] [lindex $l 0 0] [lindex $l 0 2] [TeraMulti::get_sep $m] \
               [lindex [listed TeraMulti::recall $m "main street"] 0 0]]
    ~TeraMulti $m
    set r
} -result {1 {main street london} 1 { } {main street london}}

test multi-1.3 {separators: a blank without one, the first character of several, also in make} -body {
    set a [TeraMulti [get_debug_map]]
    set b [TeraMulti [get_debug_map] ";,"]
    set c [built -separator "/x"]
    set r [list [TeraMulti::get_sep $a] [TeraMulti::get_sep $b] [TeraMulti::get_sep $c]]
    TeraMulti::make $a -separator ":-" -freq_limit 100 $records
    lappend r [TeraMulti::get_sep $a]
    foreach m [list $a $b $c] {~TeraMulti $m}
    set r
} -result {{ } {;} / :}

test multi-1.4 {recall: -reeval is FULL_REEVAL, the defaults, a model name of none} -body {
    set m [built -info]
    set q "main stret"
    set r [list \
        [expr {[listed TeraMulti::recall $m $q -reeval] eq [listed TeraMulti::recall $m $q -options 1048576]}] \
        [expr {[listed TeraMulti::recall $m $q] eq \
               [listed TeraMulti::recall $m $q -model SHORT -min_value 150 -num_cand 100 -max_dist 70]}] \
        [expr {[listed TeraMulti::recall $m $q -single -transpose] eq [listed TeraMulti::recall $m $q -options 32770]}] \
        [lindex [outcome {TeraMulti::recall $m $q -model no_model}] 1] [listed TeraMulti::recall $m ""]]
    ~TeraMulti $m
    set r
} -match glob -result {1 1 1 {*No such model (the names allowed are *): no_model*} {}}

test multi-1.5 {recall -result: a new result, the given one untouched} -body {
    set m [built -info]
    set given [TeraResult -cands 3 something]
    set new [TeraMulti::recall $m "main street" -result $given]
    set r [list [expr {$new ne $given}] [TeraResult::num_cands $given] \
               [expr {[TeraResult::num_cands $new] > 0}]]
    TeraResult::list $new
    ~TeraResult $given
    ~TeraMulti $m
    set r
} -result {1 0 1}

test multi-1.6 {exports: records with and without infos, words of an automaton index none} -body {
    set m [built -info]
    set out [file join $::dir out.txt]
    set r [list [TeraMulti::write $m $out] [llength [split [string trim [read [set f [open $out]]]] \n]]]
    close $f
    lappend r [TeraMulti::words $m -infos $out] [expr {[file size $out] > 0}]
    set a [TeraMulti [get_debug_map] -use_auto]
    TeraMulti::make $a -info -freq_limit 100 $records
    file delete $out
    lappend r [TeraMulti::words $a $out] [file exists $out] \
        [lindex [listed TeraMulti::recall $a "main street"] 0 0]
    ~TeraMulti $a
    ~TeraMulti $m
    set r
} -match glob -result {0 5 * 1 0 0 {main street london}}

test multi-1.7 {files that cannot be opened fail: write, words, dump, the alias dump} -body {
    set m [built]
    set log [text_file log.txt {newyork london}]
    set g [TeraMultiAlias $::letters $log $nowhere]
    TeraMultiAlias::initialize $g
    TeraMultiAlias::process_entry $g "new york"
    set r [list [lindex [outcome {TeraMulti::write $m $nowhere}] 0] \
               [lindex [outcome {TeraMulti::words $m $nowhere}] 0] \
               [lindex [outcome {TeraMulti::dump $m $nowhere}] 0] \
               [lindex [outcome {TeraMultiAlias::dump $g 1}] 0]]
    ~TeraMultiAlias $g
    ~TeraMulti $m
    set r
} -result {1 1 1 1}

test multi-1.8 {stat: without -report it succeeds, with it every line reaches the command} -body {
    set m [built -info]
    set ::lines {}
    proc collect {line} {lappend ::lines $line}
    set r [list [TeraMulti::stat $m] [TeraMulti::stat $m -report collect] \
               [string match "MULTI_WORD STRUCTURE*" [lindex $::lines 0]]]
    ~TeraMulti $m
    set r
} -result {0 0 1}

test multi-1.9 {dump, factory and load answer alike; another class in the file is no index} -body {
    set m [built -info]
    set file [file join $::dir index.multi]
    set other [file join $::dir other.edit]
    set e [TeraEdit [get_debug_map]]
    TeraEdit::dump $e $other
    ~TeraEdit $e
    TeraMulti::dump $m $file
    set want [listed TeraMulti::recall $m "high stret"]
    set f [TeraMulti::factory $file]
    set l [TeraMulti [get_debug_map]]
    set r [list [TeraMulti::load $l $file] \
               [expr {[listed TeraMulti::recall $f "high stret"] eq $want}] \
               [expr {[listed TeraMulti::recall $l "high stret"] eq $want}] \
               [lindex [outcome {TeraMulti::factory $other}] 0] \
               [llength [TeraMulti::memory $m title]]]
    foreach x [list $m $f $l] {~TeraMulti $x}
    set r
} -match glob -result {0 1 1 1 *}

test multi-2.1 {lifetimes: results outlive the index, a load waits for them, the lent map is borrowed} -body {
    set m [built -info]
    set map [TeraMulti::get_tera_map $m]
    set res [TeraMulti::recall $m "main street"]
    set file [file join $::dir index2.multi]
    TeraMulti::dump $m $file
    set r [list [lindex [outcome {TeraMulti::load $m $file}] 0] [lindex [outcome {~TeraMap $map}] 0]]
    ~TeraMulti $m
    lappend r [lindex [TeraResult::list $res] 0 0] [lindex [outcome {TeraMap::cmp $map a a}] 0]
    set m [built]
    set res [TeraMulti::recall $m "main street"]
    TeraResult::list $res
    lappend r [TeraMulti::load $m $file]
    ~TeraMulti $m
    set r
} -result {1 1 {main street london} 1 0}

test multi-2.2 {a make -cfg keeps its map past the script's handle} -body {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c a-z
    TeraMapConfig::map_lower $c
    set map [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set m [TeraMulti [get_debug_map]]
    TeraMulti::make $m -info -freq_limit 100 -cfg $map $records
    ~TeraMap $map
    set r [lindex [listed TeraMulti::recall $m "church stret"] 0 0]
    ~TeraMulti $m
    set r
} -result {church street york}

test multi-2.3 {a make -cfg with a map an index lends outlives that index} -body {
    set e [TeraEdit $::letters]
    set m [TeraMulti [get_debug_map]]
    TeraMulti::make $m -info -freq_limit 100 -cfg [TeraEdit::get_tera_map $e] $records
    ~TeraEdit $e
    set r [lindex [listed TeraMulti::recall $m "market lan"] 0 0]
    ~TeraMulti $m
    set r
} -result {market lane london}

test multi-3.1 {alias generator: initialize, entries, dump; invalid files warn and fail} -body {
    set log [text_file log2.txt {newyork london}]
    set aliases [file join $::dir aliases.txt]
    file delete $aliases
    set g [TeraMultiAlias $::letters $log $aliases -penalty 7]
    set r [list [TeraMultiAlias::initialize $g] [TeraMultiAlias::process_entry $g "new york"] \
               [TeraMultiAlias::process_entry $g "new york city"] [TeraMultiAlias::dump $g 2]]
    set f [open $aliases]
    lappend r [string trim [read $f]]
    close $f
    lappend r [TeraMultiAlias::dump $g 1]
    set bad [TeraMultiAlias $::letters "" $aliases]
    lappend r [lindex [outcome {TeraMultiAlias::initialize $bad}] 0]
    ~TeraMultiAlias $bad
    ~TeraMultiAlias $g
    set r
} -match glob -result {1 0 0 1 * 0 1}

~TeraMap $letters
file delete -force $dir
finish
