# The word and phrase measure commands: a compiled word against strings, the plain comparisons
# over a map, word lists and phrases, their errors and edge cases, and the lifetime of a word
# and a word list against their map.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

# A map of the script's own over the lower-case letters.
proc own_map {} {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c a-z
    TeraMapConfig::map_lower $c
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    return $m
}

test word-1.1 {the module: 21 commands, each with its twin} -body {
    list [llength [module_commands {TeraWord TeraWord::* ~TeraWord TeraWords TeraWords::* \
                                        ~TeraWords TeraMap::cmp TeraMap::mcmp}]] \
        [llength [info commands tie_word::*]]
} -result {42 3}

test word-1.2 {leven: UNION 255 on the same string, MAXIMUM without -model, a name of none refused} -body {
    set w [TeraWord abcde [get_debug_map]]
    set r [list [TeraWord::leven $w abcde -model UNION] \
               [expr {[TeraWord::leven $w abcdx] == [TeraWord::leven $w abcdx -model MAXIMUM]}]]
    # A name outside the models used to be taken as no model at all (a raw value).
    foreach call {{TeraWord::leven $w abcdx -model no_model}
                  {TeraMap::cmp [get_debug_map] abcde abcdx -model no_model}} {
        lappend r [catch $call m options] [lindex [dict get $options -errorcode] 1] \
            [string match {No such model (the names allowed are *): no_model} [lindex [split $m \n] 1]]
    }
    ~TeraWord $w
    set r
} -result {255 1 1 ARGS 1 1 ARGS 1}

test word-1.3 {forbidden free ends: leven a negative code, localize no object} -body {
    set w [TeraWord abcde [get_debug_map]]
    set r [list [lindex [outcome {TeraWord::leven $w abc -insert_prefix -delete_suffix}] 0] \
               [lindex [outcome {TeraWord::leven $w abc -insert_suffix -delete_prefix}] 0] \
               [lindex [outcome {TeraWord::localize $w xxabcdexx -insert_prefix -delete_suffix}] 0] \
               [lindex [outcome {TeraWord::leven $w abc -insert_prefix -delete_prefix}] 0]]
    ~TeraWord $w
    set r
} -result {1 1 1 0}

test word-1.4 {localize: 7 elements, 7 with -decompose, 8 with -edit, 11 with both joining to the text} -body {
    set w [TeraWord abcde [get_debug_map]]
    set all [TeraWord::localize $w xxabcdexx -edit -decompose]
    set r [list [llength [TeraWord::localize $w xxabcdexx]] \
               [llength [TeraWord::localize $w xxabcdexx -decompose]] \
               [llength [TeraWord::localize $w xxabcdexx -edit]] [llength $all] \
               [join [lrange $all 8 10] {}] \
               [lindex [TeraWord::localize $w xxabcdexx -delete_prefix -delete_suffix] 0]]
    ~TeraWord $w
    set r
} -result {7 7 8 11 xxabcdexx 255}

test word-1.5 {subword_mark: the empty text, and a word without tokens} -body {
    set w [TeraWord abcde [get_debug_map]]
    set e [TeraWord "" [get_debug_map]]
    set r [list [TeraWord::subword_mark $w ""] [TeraWord::subword_mark $w "" -edit] \
               [llength [TeraWord::subword_mark $w "xx abcde"]] \
               [llength [TeraWord::subword_mark $w "xx abcde" -decompose]] \
               [lindex [outcome {TeraWord::subword_mark $e abc}] 1]]
    ~TeraWord $w
    ~TeraWord $e
    set r
} -match glob -result {{0 0 0 0 {}} {0 0 0 0 {}} 5 8 {*,  TeraWord::wordMatch does not word with empty token string*}}

test word-1.6 {sequence: -prefix frees the string's end (8192), -suffix its start (4096)} -body {
    set w [TeraWord abcde [get_debug_map]]
    set r [list \
        [expr {[lindex [TeraWord::sequence $w abc -prefix -model UNION] 0] == \
               [TeraWord::leven $w abc -insert_suffix -model UNION]}] \
        [expr {[lindex [TeraWord::sequence $w cde -suffix -model UNION] 0] == \
               [TeraWord::leven $w cde -insert_prefix -model UNION]}] \
        [expr {[lindex [TeraWord::sequence $w abc -prefix -model UNION] 0] != \
               [lindex [TeraWord::sequence $w abc -suffix -model UNION] 0]}] \
        [TeraWord::sequence $w ""] [llength [TeraWord::sequence $w abxde]]]
    ~TeraWord $w
    set r
} -result {1 1 1 {0 {}} 2}

test word-1.7 {TeraMap::cmp and mcmp: empty strings, -map changes nothing, a model name of none} -body {
    set m [get_debug_map]
    set o [own_map]
    set r [list [TeraMap::cmp $m "" abc] [TeraMap::cmp $m abc ""] \
               [expr {[TeraMap::cmp $m meyer maier] == [TeraMap::cmp $m meyer maier -map $o]}] \
               [TeraMap::cmp $m abc abc -model UNION] \
               [expr {[TeraMap::mcmp $m "main street" "the main street" -model UNION] > \
                      [TeraMap::mcmp $m "main street" "the high road" -model UNION]}] \
               [lindex [outcome {TeraMap::mcmp $m a b -model no_model}] 1]]
    ~TeraMap $o
    set r
} -match glob -result {0 0 1 255 1 {*No such model (the names allowed are *): no_model*}}

test word-1.8 {measure_speed: a positive integer} -body {
    set s [TeraWord::measure_speed]
    list [string is integer -strict $s] [expr {$s > 0}]
} -result {1 1}

test word-2.1 {TeraWords: leven of beta under UNION, three values, the middle one 255} -body {
    set ws [TeraWords {alpha beta gamma} -map [get_debug_map]]
    set l [TeraWords::leven $ws beta -model UNION]
    set r [list [lindex $l 0] [llength [lindex $l 1]] [lindex $l 1 1] \
               [TeraWords::leven $ws beta -insert_prefix -delete_suffix]]
    ~TeraWords $ws
    set r
} -result {255 3 255 {-1 {0 0 0}}}

test word-2.2 {phrase: distinct mates, -1 0 for the unmatched, the empty phrase, -options ignored} -body {
    set ws [TeraWords {alpha beta gamma} -map [get_debug_map]]
    set p [TeraWords::phrase $ws {beta delta alpha omega}]
    set mates [lmap t $p {lindex $t 1}]
    set matched [lsearch -all -inline -not $mates -1]
    set r [list [llength $p] [lmap t $p {lindex $t 0}] [llength $matched] \
               [llength [lsort -unique $matched]] [lindex $p 0] [lindex $p 2] \
               [lsearch -all -inline $p {* -1 0}] [TeraWords::phrase $ws ""] \
               [expr {[TeraWords::phrase $ws {beta gama} -options 5] eq [TeraWords::phrase $ws {beta gama}]}]]
    ~TeraWords $ws
    set r
} -result {4 {beta delta alpha omega} 3 3 {beta 1 255} {alpha 0 255} {{delta -1 0}} {} 1}

test word-2.3 {phrases and word lists past 128 words are sized to their length} -body {
    set words {}
    for {set i 0} {$i < 300} {incr i} {lappend words w[format %03d $i]}
    set ws [TeraWords [lrange $words 0 2] -map [get_debug_map]]
    set many [TeraWords $words -map [get_debug_map]]
    set p [TeraWords::phrase $ws $words]
    set l [TeraWords::leven $many w123 -model UNION]
    set r [list [llength $p] [llength [lsearch -all -inline -not [lmap t $p {lindex $t 1}] -1]] \
               [lindex $l 0] [llength [lindex $l 1]] [lindex $l 1 123]]
    ~TeraWords $ws
    ~TeraWords $many
    set r
} -result {300 3 255 300 255}

test word-2.4 {TeraWords refuses: no map for words, a list that is none, a model name of none} -body {
    set ws [TeraWords {alpha beta} -map [get_debug_map]]
    set r [list [lindex [outcome {TeraWords {alpha beta}}] 1] \
               [lindex [outcome {TeraWords -map [get_debug_map] "a \{b"}] 1] \
               [lindex [outcome {TeraWords::phrase $ws beta -model no_model}] 1] \
               [lindex [outcome {TeraWords::phrase $ws "a \{b"}] 1]]
    ~TeraWords $ws
    set empty [TeraWords {}]
    lappend r [TeraWords::leven $empty abc] [TeraWords::phrase $empty abc]
    ~TeraWords $empty
    set r
} -match glob -result {{*no map specified!*} {*Not a well-formed list: query_list*} {*No such model (the names allowed are *): no_model*} {*Not a well-formed list: string*} {-1 {}} {{abc -1 0}}}

test word-3.1 {words keep their map; a destroyed handle is refused, the map stays} -body {
    set m [own_map]
    set w [TeraWord abcde $m]
    set ws [TeraWords {alpha beta gamma} -map $m]
    set before [list [TeraWord::localize $w xxabcdexx -edit] [TeraWords::lcs $ws beta]]
    ~TeraMap $m
    set after [list [TeraWord::localize $w xxabcdexx -edit] [TeraWords::lcs $ws beta]]
    set d [TeraWord abc [get_debug_map]]
    ~TeraWord $d
    set r [list [expr {$before eq $after}] [lindex [outcome {TeraWord::leven $d abc}] 0] \
               [lindex [outcome {~TeraWords $w}] 0] [TeraMap::cmp [get_debug_map] abc abc -model UNION]]
    ~TeraWord $w
    ~TeraWords $ws
    set r
} -result {1 1 1 255}

test word-3.2 {a word over a map an index lends outlives the index} -body {
    set e [TeraEdit [get_debug_map]]
    set w [TeraWord abcde [TeraEdit::get_tera_map $e]]
    set ws [TeraWords {alpha beta} -map [TeraEdit::get_tera_map $e]]
    set before [list [TeraWord::subword_mark $w "xx abcde" -edit] [TeraWords::count $ws beta]]
    ~TeraEdit $e
    set r [expr {[list [TeraWord::subword_mark $w "xx abcde" -edit] [TeraWords::count $ws beta]] \
                     eq $before}]
    ~TeraWord $w
    ~TeraWords $ws
    set r
} -result 1

finish
