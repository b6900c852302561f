# The edit index commands: build from a word-list file, recall, resolve, files, entries, maps,
# prints, and the lifetime of the index, its lent parts and the results recalled from it.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_edit_[pid]]
file mkdir $dir

# A word-list file of `lines` ({id string} pairs), its path.
proc word_list {name lines} {
    set path [file join $::dir $name]
    set f [open $path w]
    foreach line $lines {
        lassign $line id text
        puts $f [format "%08x\t%s" $id $text]
    }
    close $f
    return $path
}

set words [word_list words.tera {{1 Meyer} {2 Meier} {3 Maier}}]

# An index over the debug map built from `path` with the build words `args`.
proc built {path args} {
    set e [TeraEdit [get_debug_map]]
    set rc [TeraEdit::make $e {*}$args $path]
    if {$rc != 0} {error "make answered $rc"}
    return $e
}

# The strings of the index, entry by entry.
proc entries {e} {
    set found {}
    for {set i 0} {$i < [TeraEdit::get_num_entries $e]} {incr i} {
        if {![catch {TeraEdit::get_entry $e $i} s]} {lappend found $s}
    }
    return $found
}

# The registered type of a handle, as the handle check names it ("(null)": none).
proc registered {handle} {
    catch {TeraQuery::ident $handle} m
    if {[string match "*No object behind the handle*" $m]} { return (null) }
    regexp {Invalid type: '([^']*)'} $m -> type
    return $type
}

# The result list of a recall, the result freed.
proc recalled {args} {
    TeraResult::list [TeraEdit::recall {*}$args]
}

test edit-1.1 {build, count, recall and resolve: the first search} -body {
    set e [built $words -reverse]
    set r [list [TeraEdit::get_num_entries $e] [lsort [entries $e]] \
               [lindex [recalled $e Meyer] 0]]
    # Without resolution the candidate carries its entry number, the entry of that string.
    set best [lindex [recalled $e Meyer -no_resolve] 0]
    lappend r [lindex $best 0 ] [TeraEdit::get_entry $e [lindex $best 2 0]]
    ~TeraEdit $e
    set r
} -result {128 {MAIER MEIER MEYER} {MEYER 255 1} MEYER MEYER}

test edit-1.2 {option words of the flags} -body {
    list [TeraEdit::make_options] [TeraEdit::make_options -no_strings -reverse] \
        [TeraEdit::make_options -no_strings -compact -allow_alt -reverse] \
        [TeraEdit::recall_options] [TeraEdit::recall_options -no_glob -no_alias -segment] \
        [TeraEdit::recall_options -no_glob -transpose -no_resolve -no_alias -segment]
} -result {0 9 15 0 37 47}

test edit-1.3 {a fresh index: no entries, no entry 0, recalls without candidates} -body {
    set e [TeraEdit [get_debug_map]]
    set r [list [TeraEdit::get_num_entries $e] [catch {TeraEdit::get_entry $e 0}] $errorCode \
               [recalled $e Meyer] [catch {TeraEdit::get_info_handle $e}]]
    ~TeraEdit $e
    set r
} -result {0 1 {TIE TeraEdit::get_entry NO_STRING} {} 1}

test edit-1.4 {get_string by each line's id needs the reverse index} -body {
    set path [word_list ids.tera {{0x1a alpha} {0x2b beta} {0xff gamma}}]
    set e [built $path -reverse]
    set plain [built $path]
    set r {}
    foreach id {0x1a 0x2b 0xff} {lappend r [TeraEdit::get_string $e $id]}
    lappend r [catch {TeraEdit::get_string $e 0x1b}] [catch {TeraEdit::get_string $plain 0x1a}] \
        $errorCode
    ~TeraEdit $e
    ~TeraEdit $plain
    set r
} -result {ALPHA BETA GAMMA 1 1 {TIE TeraEdit::get_string NO_STRING}}

test edit-1.5 {resolve: refused on a resolved result, once only after -no_resolve} -body {
    set e [built $words]
    set resolved [TeraEdit::recall $e Meyer]
    set r [list [catch {TeraEdit::resolve $e $resolved}] $errorCode]
    ~TeraResult $resolved
    set open [TeraEdit::recall $e Meyer -no_resolve]
    lappend r [TeraEdit::resolve $e $open] [catch {TeraEdit::resolve $e $open}] \
        [TeraResult::list $open]
    ~TeraEdit $e
    set r
} -result {1 {TIE TeraEdit::resolve -1} 0 1 {{MEYER 255 1} {MEIER 170 2}}}

test edit-1.6 {-max keeps the lines of at most that many tokens} -body {
    set path [word_list lengths.tera {{1 ab} {2 abc} {3 abcd}}]
    set e [built $path -max 3]
    set r [list [lsort [entries $e]] [TeraEdit::get_max_length $e] [recalled $e abcd]]
    ~TeraEdit $e
    set r
} -result {{AB ABC} 4 {{ABC 191 2} {AB 127 1}}}

test edit-1.7 {-no_strings keeps no strings unless a pre-filter needs them} -body {
    set e [built $words -no_strings]
    set f [built $words -no_strings -filter 2]
    set r [list [catch {TeraEdit::get_entry $e 0}] [llength [entries $e]] \
               [lsort [entries $f]] [lindex [recalled $f Meyer] 0]]
    ~TeraEdit $e
    ~TeraEdit $f
    set r
} -result {1 0 {MAIER MEIER MEYER} {MEYER 255 1}}

test edit-1.8 {write_filter: nothing to write without a pre-filter; write gives the lines} -body {
    set e [built $words -reverse]
    set none [file join $dir none.filter]
    set lines [file join $dir back.tera]
    set r [list [TeraEdit::write_filter $e $none] [file exists $none] [TeraEdit::write $e $lines]]
    set f [open $lines]
    lappend r [lsort [split [string trim [read $f]] \n]]
    close $f
    ~TeraEdit $e
    set r
} -result [list 0 0 3 [list "00000001\tMEYER" "00000002\tMEIER" "00000003\tMAIER"]]

test edit-1.9 {get_map_config: a fresh map converts as the index's map} -body {
    set e [built $words]
    set m [TeraMap]
    set r [list [TeraMap::normalize $m "a.b"] [TeraEdit::get_map_config $e $m] \
               [TeraMap::normalize $m "a.b"] [TeraMap::normalize [get_debug_map] "a.b"]]
    # The index's own map and the process's debug map are no targets.
    lappend r [catch {TeraEdit::get_map_config $e [TeraEdit::get_tera_map $e]}] \
        [catch {TeraEdit::get_map_config $e [get_debug_map]}]
    ~TeraMap $m
    ~TeraEdit $e
    set r
} -result {{} 0 {A B} {A B} 1 1}

test edit-1.10 {-base: the ids of the lines in another number base} -body {
    set path [file join $dir decimal.tera]
    set f [open $path w]
    puts $f "10\tzehn"
    close $f
    set hex [built $path]
    set dec [built $path -base 10]
    set r [list [recalled $hex zehn] [recalled $dec zehn]]
    ~TeraEdit $hex
    ~TeraEdit $dec
    set r
} -result {{{ZEHN 255 16}} {{ZEHN 255 10}}}

test edit-2.1 {recall options: mode names, limits, the empty query} -body {
    set e [built $words]
    set r {}
    # An unknown mode is LEVENSHTEIN (after the kernel's warning on the default reporter); a
    # minimum above 255 is 255.
    foreach call {
        {Meyer} {Meyer -mode levenshtein} {Meyer -num_cand 0}
        {Meyer -max_dist 10} {Meyer -max_dist -1} {Meyer -max_dist 255} {} {{}}
        {Meyer -min_value 256}
    } {
        lappend r [recalled $e {*}$call]
    }
    ~TeraEdit $e
    lmap l $r {llength $l}
} -result {2 2 1 1 3 3 0 0 1}

test edit-2.2 {unknown mode and model names are refused at the call with the names allowed} -body {
    set e [built $words -compact]
    set r {}
    foreach {option value} {-model no_such_model -mode no_such_mode -model BOGUS -mode BOGUS} {
        set what [string range $option 1 end]
        lappend r [catch {TeraEdit::recall $e Meyer $option $value} m] $errorCode \
            [string match "*No such $what (the names allowed are *): $value\n*" $m]
    }
    # A known mode that fails in the kernel leaves no handle behind.
    lappend r [catch {TeraEdit::recall $e Meyer -mode COVER}] [lindex $errorCode end] \
        [llength [recalled $e Meyer -mode exact]]
    ~TeraEdit $e
    set r
} -result [list 1 {TIE ARGS TeraEdit::recall} 1 1 {TIE ARGS TeraEdit::recall} 1 \
               1 {TIE ARGS TeraEdit::recall} 1 1 {TIE ARGS TeraEdit::recall} 1 1 NO_OBJECT 1]

test edit-3.1 {dump, factory and load with and without -map answer alike} -body {
    set e [built $words -reverse]
    set file [file join $dir words.edit]
    set r [list [TeraEdit::dump $e $file]]
    set from_factory [TeraEdit::factory $file]
    set read [TeraEdit [get_debug_map]]
    set mapped [TeraEdit [get_debug_map]]
    lappend r [TeraEdit::load $read $file] [TeraEdit::load $mapped -map $file]
    set want [list [TeraEdit::get_num_entries $e] [entries $e] [recalled $e Maier] \
                  [TeraEdit::get_string $e 2]]
    foreach x [list $from_factory $read $mapped] {
        lappend r [expr {[list [TeraEdit::get_num_entries $x] [entries $x] [recalled $x Maier] \
                              [TeraEdit::get_string $x 2]] eq $want}]
        ~TeraEdit $x
    }
    ~TeraEdit $e
    set r
} -result {0 128 128 1 1 1}

test edit-3.2 {bad files: missing, truncated and foreign ones fail and leave the index as it was} -body {
    set e [built $words]
    set file [file join $dir whole.edit]
    TeraEdit::dump $e $file
    set f [open $file rb]
    set bytes [read $f]
    close $f
    set cut [file join $dir cut.edit]
    set f [open $cut wb]
    puts -nonewline $f [string range $bytes 0 [expr {[string length $bytes] / 2}]]
    close $f
    set t [TeraIndex]
    TeraIndex::list_make $t {a b}
    set other [file join $dir table.tidx]
    TeraIndex::dump $t $other
    ~TeraIndex $t
    set r {}
    foreach bad [list [file join $dir missing.edit] $cut $other $words] {
        lappend r [catch {TeraEdit::factory $bad}]
    }
    # A failed load and a missing word list leave the index as it was, its lent info map too.
    set i [TeraEdit::get_info_handle $e]
    lappend r [catch {TeraEdit::make $e [file join $dir missing.tera]} m] \
        [string match "*File not found*" $m] [TeraEdit::get_num_entries $e] [registered $i]
    set before [recalled $e Meyer]
    lappend r [catch {TeraEdit::load $e $cut}] [TeraEdit::get_num_entries $e] \
        [expr {[recalled $e Meyer] eq $before && $before ne ""}] [registered $i]
    lappend r [catch {TeraEdit::dump $e [file join $dir no_dir x.edit]}]
    ~TeraEdit $e
    set r
} -result {1 1 1 1 1 1 128 AceIdMap 1 128 1 AceIdMap 1} -match glob -errorOutput *

test edit-4.1 {print and stats: without -report nothing fails; a line is one argument} -body {
    set e [built $words]
    set ::lines {}
    proc collect {line} {lappend ::lines $line}
    set r [list [TeraEdit::print $e] [TeraEdit::print $e -report collect]]
    lappend r [lindex $::lines 0] [expr {[llength $::lines] > 10}]
    # A command given as a script with words is one command name, not a script.
    lappend r [catch {TeraEdit::print $e -report {collect x}}]
    set ::lines {}
    lappend r [llength [recalled $e Meyer -report collect]] [TeraEdit::stats $e]
    ~TeraEdit $e
    set r
} -result [list 0 0 "EDIT STRUCTURE:\n" 1 1 2 0] -match glob -output *

test edit-4.2 {memory: the size tree of the index} -body {
    set e [built $words]
    set m [TeraEdit::memory $e sizes]
    ~TeraEdit $e
    list [lindex $m 0] [lindex $m end 1]
} -result {{0 sizes {} {}} END_OF_OBJECT}

test edit-5.1 {~TeraEdit: the handle, the lent map and info map go; results stay readable} -body {
    set e [built $words -reverse]
    set m [TeraEdit::get_tera_map $e]
    set i [TeraEdit::get_info_handle $e]
    set q [TeraEdit::recall $e Meier]
    set n [TeraEdit::recall $e Meier -no_resolve]
    set r [list [catch {~TeraMap $m}] [TeraMap::normalize $m meier] [registered $i]]
    ~TeraEdit $e
    lappend r [catch {TeraEdit::get_num_entries $e}] [registered $m] [registered $i]
    # What the results read of the index stays with them: ids, strings and the query's map.
    set query [TeraResult::get_query $q]
    lappend r [TeraQuery::compare $query Meier] [TeraResult::list $q] [TeraResult::list $n]
} -result {1 MEIER AceIdMap 1 (null) (null) 255 {{MEIER 255 2} {MEYER 170 1} {MAIER 170 3}}\
    {{MEIER 255 65} {MEYER 170 66} {MAIER 170 64}}}

test edit-5.2 {a build or load replaces the info map: its handle goes, results keep their ids} -body {
    set e [built $words -reverse]
    set i [TeraEdit::get_info_handle $e]
    set q [TeraEdit::recall $e Meyer]
    set other [word_list other.tera {{7 Meyer}}]
    TeraEdit::make $e $other
    set r [list [registered $i] [TeraResult::list $q] [recalled $e Meyer]]
    set i [TeraEdit::get_info_handle $e]
    set file [file join $dir other.edit]
    TeraEdit::dump $e $file
    lappend r [registered $i] [TeraEdit::load $e $file] [registered $i]
    ~TeraEdit $e
    set r
} -result {(null) {{MEYER 255 1} {MEIER 170 2}} {{MEYER 255 7}} AceIdMap 128 (null)}

test edit-5.3 {the module's commands, with their twins} -body {
    llength [module_commands {TeraEdit TeraEdit::* ~TeraEdit tie_edit::*}]
} -result 52

test edit-5.4 {usage names the two kinds of -report} -body {
    catch {TeraEdit::print -help} print_usage
    catch {TeraEdit::dump -help} dump_usage
    list [regexp {string -report} $print_usage] [regexp {AceReporter -report} $dump_usage]
} -result {1 1}

test edit-5.5 {declarations in their fixed order} -body {
    list [lmap d [Tie::TeraEdit::recall] {lindex $d 1}] [lmap d [Tie::TeraEdit::make] {lindex $d 1}] \
        [lmap d [Tie::TeraEdit] {lindex $d 1}]
} -result {{obj -help -mode -model -min_value -num_cand -min_length -max_length -max_dist\
    -orig_weight -report -no_glob -transpose -no_resolve -segment -options query}\
    {obj -help -filter -refine -base -max -cfg -reporter -no_strings -compact -allow_alt -reverse\
    filename} {-help cfg transform}}

file delete -force $dir
finish
