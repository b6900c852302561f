# The character map commands: the configuration commands, the map commands on the debug map and
# on compiled maps, the language and charset tables, and the lifetime of maps and their handles.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

# A map compiled from a configuration made by `script` (run with $c the configuration).
proc compiled {charset script} {
    set c [TeraMapConfig $charset]
    uplevel 1 [list set c $c]
    uplevel 1 $script
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    return $m
}

# A UTF-8 map of the letters (upper case folded) with the glob characters.
proc glob_map {} {
    compiled utf-8 {
        TeraMapConfig::set_tokens $c a-z
        TeraMapConfig::map_lower $c
        TeraMapConfig::map_glob_chars $c
    }
}

test map-1.1 {the debug map: one command, one answer per row} -body {
    set m [get_debug_map]
    set g [glob_map]
    set rows {
        {{TeraMap::compare $m Muller müller} 0}
        {{TeraMap::tok_len $m a.b} 3}
        {{TeraMap::contains $m LL Müller} 1}
        {{TeraMap::localize $m ll Müller} {2 4}}
        {{TeraMap::localize $m -decompose ll Müller} {2 4 Mü ll er}}
        {{llength [TeraMap::get_token_classes $m]} 128}
        {{lindex [TeraMap::get_token_classes $m] [lsearch [TeraMap::get_token_classes $m] *A*]} Aa}
        {{TeraMap::make_teaser $m {Ein Text, der bleibt.} {Text}} {Ein Text, der bleibt.}}
        {{TeraMap::alt_len $m {a[bc]d}} 6}
        {{TeraMap::alt_len $g {a[bc]d}} 3}
        {{TeraMap::alt_len $g -no_glob {a[bc]d}} 4}
        {{TeraMap::alt_len $g {a[bc}} -1}
        {{TeraMap::alt_len $g {a[]b}} -1}
        {{TeraMap::tok_len $g {a[bc]d}} 6}
        {{TeraMap::tok_len $g -no_glob {a[bc]d}} 4}
    }
    set wrong {}
    foreach row $rows {
        lassign $row script expected
        set got [eval $script]
        if {$got ne $expected} {lappend wrong [list $script $got $expected]}
    }
    ~TeraMap $g
    set wrong
} -result {}

test map-1.2 {the debug map is one map, and its delete only forgets the handle} -body {
    set m [get_debug_map]
    set same [expr {[get_debug_map] == $m}]
    ~TeraMap $m
    # The map lives on under a new handle; the forgotten one stays stale.
    set again [get_debug_map]
    list $same [expr {$m == $again}] [catch {TeraMap::compare $m a b}] \
        [TeraMap::compare $again Muller müller]
} -result {1 0 1 0}

test map-1.3 {teasers: marks, context and a cut copy; print without a reporter} -body {
    set m [get_debug_map]
    list [TeraMap::make_teaser $m -pre < -post > {the quick brown fox jumps} {brown}] \
        [TeraMap::make_teaser $m -length 8 {the quick brown fox jumps} {brown}] \
        [TeraMap::print $m]
} -result {{the quick <brown> fox jumps} {the q...} 0}

test map-2.1 {language and charset tables} -body {
    set got {}
    foreach l {German de l1 german xx Russian eu Thai} {lappend got [pl_select_charset $l]}
    set langs [pl_get_languages]
    set sets [pl_get_charsets]
    list $got [llength $langs] [lindex $langs 0] [lindex $langs end] \
        [llength $sets] [lindex $sets 0] [lindex $sets end] [lsearch $sets iso8859-11]
} -result {{iso8859-1 iso8859-1 iso8859-1 iso8859-1 iso8859-1 iso8859-5 iso8859-4 iso8859-11}\
    54 Afrikaans Western 68 ascii tis-620 -1}

test map-2.2 {a configuration on UTF-8 and on a single-byte set; a set the tables lack is refused} -body {
    # A UTF-8 configuration adds the tokens (0) and é is one of them; a single-byte one counts
    # its tokens (token 0 and a: 2), and the two bytes of é are none.
    set r {}
    foreach charset {utf-8 iso8859-1} {
        set m [compiled $charset {lappend r [TeraMapConfig::set_tokens $c aé]}]
        lappend r [TeraMap::tok_len $m é]
        ~TeraMap $m
    }
    # The set the language table names for Thai has no table: refused, not taken as UTF-8.
    set thai [pl_select_charset Thai]
    lappend r [catch {TeraMapConfig $thai} m] \
        [string match "Unknown character set '$thai': the names allowed are utf-8, *" $m]
} -result {0 1 2 0 1 1}

test map-2.3 {token set templates: -start, ranges, no charset, a start out of range} -body {
    list [pl_get_tokenset iso8859-1 -start 120 -no_range] \
        [string length [pl_get_tokenset iso8859-1]] \
        [expr {[pl_get_tokenset iso8859-1 -start 256] eq ""}] \
        [catch {pl_get_tokenset utf-8}] \
        [catch {pl_get_tokenset iso8859-1 -start -1} m1] \
        [string match "Error in 3. Argument of pl_get_tokenset\nValue outside 0..256 for -start*" $m1] \
        [catch {pl_get_tokenset -start 257 iso8859-1}]
} -match glob -result {xyz* * 1 1 1 1 1}

test map-3.1 {configuration: charsets and token sets} -body {
    set c [TeraMapConfig]
    set u [TeraMapConfig::set_tokens $c]
    set s [TeraMapConfig iso8859-1]
    set x [TeraMapConfig UTF8]
    set r [list $u [TeraMapConfig::set_tokens $s abc]]
    set m [TeraMapConfig::compile $s]
    lappend r [TeraMap::normalize $m cab] [lrange [TeraMap::get_token_classes $m] 1 3]
    lappend r [TeraMapConfig::set_tokens $s cba]
    lappend r [catch {TeraMapConfig::set_tokens $s aa} msg] [string match "*Double Token: a*" $msg]
    # UTF-8 by any of its spellings: a two-byte letter is one token.
    TeraMapConfig::set_tokens $x a-z
    TeraMapConfig::set_map $x a é
    set mx [TeraMapConfig::compile $x]
    lappend r [TeraMap::tok_len $mx é] [TeraMap::compare $mx é a]
    foreach h [list $c $s $x] {~TeraMapConfig $h}
    ~TeraMap $m
    ~TeraMap $mx
    # A name no table has is refused at the call, with the names allowed.
    lappend r [catch {TeraMapConfig no-such-set} msg] \
        [string match "Unknown character set 'no-such-set': the names allowed are *iso8859-1*" $msg]
    set r
} -result {128 4 cab {a b c} 4 1 1 1 0 1 1}

test map-3.1a {a refused single-byte mapping quotes a bounded start of its target} -body {
    set s [TeraMapConfig iso8859-1]
    TeraMapConfig::set_tokens $s a-z
    set code [catch {TeraMapConfig::set_map $s [string repeat a 100000] q} m]
    ~TeraMapConfig $s
    list $code [string match "*Sequence too long: [string repeat a 64]...*" $m] \
        [string match "*[string repeat a 65]*" $m] [expr {[string length $m] < 512}]
} -result {1 1 0 1}

test map-3.2 {set_map: ranges, separators, an empty target} -body {
    set rows {
        {utf-8 {TeraMapConfig::set_map $c " " ",;"} {a,b;c} {a b c}}
        {utf-8 {TeraMapConfig::set_map $c " " ".-/"} {a.b-c/d} {a b-c d}}
        {utf-8 {TeraMapConfig::set_map $c " " "-./"} {a.b-c/d} {a b c d}}
        {iso8859-1 {TeraMapConfig::set_map $c "" "xy"} {axbyc} {abc}}
        {utf-8 {TeraMapConfig::set_map $c "" "xy"} {axbyc} {axbyc}}
    }
    set wrong {}
    foreach row $rows {
        lassign $row charset step text expected
        set m [compiled $charset "TeraMapConfig::set_tokens \$c; $step"]
        set got [TeraMap::normalize $m $text]
        ~TeraMap $m
        if {$got ne $expected} {lappend wrong [list $charset $step $got]}
    }
    set wrong
} -result {}

test map-3.3 {map_specials and map_globs} -body {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c a-z
    set r {}
    lappend r [TeraMapConfig::map_specials $c -alt_start (]
    set m [TeraMapConfig::compile $c]
    lappend r [TeraMap::alt_len $m {a(bc)d}]
    ~TeraMap $m
    lappend r [TeraMapConfig::map_specials $c -alt_start <]
    lappend r [TeraMapConfig::map_specials $c -alt_start \[ -alt_stop )]
    set d [TeraMapConfig]
    TeraMapConfig::set_tokens $d a-z
    set before [TeraMapConfig::compile $d]
    lappend r [TeraMapConfig::map_specials $d -wildcard ?] [TeraMapConfig::map_globs $d x]
    set after [TeraMapConfig::compile $d]
    lappend r [TeraMap::normalize $before a?x] [TeraMap::normalize $after a?x]
    foreach h [list $c $d] {~TeraMapConfig $h}
    foreach h [list $before $after] {~TeraMap $h}
    set r
} -result {0 3 -1 -1 0 0 ax ax}

test map-3.4 {complex_mappings: none, and a bad call applies nothing} -body {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c A-Z
    set r [TeraMapConfig::complex_mappings $c]
    lappend r [catch {TeraMapConfig::complex_mappings $c -map_upper extra}]
    set m [TeraMapConfig::compile $c]
    lappend r [TeraMap::tok_len $m abc]
    lappend r [TeraMapConfig::complex_mappings $c -map_upper -map_accents]
    set m2 [TeraMapConfig::compile $c]
    lappend r [TeraMap::normalize $m2 abé]
    ~TeraMapConfig $c
    ~TeraMap $m
    ~TeraMap $m2
    set r
} -result {0 1 0 0 ABE}

test map-3.5 {two compiled maps are distinct and outlive their configuration} -body {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c a-z
    TeraMapConfig::map_lower $c
    set m1 [TeraMapConfig::compile $c]
    set m2 [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set r [list [expr {$m1 != $m2}] [TeraMap::normalize $m1 AbC] [TeraMap::normalize $m2 XY]]
    ~TeraMap $m1
    lappend r [TeraMap::normalize $m2 Q] [catch {TeraMap::normalize $m1 Q}]
    ~TeraMap $m2
    set r
} -result {1 abc xy q 1}

test map-4.1 {a query keeps its map when the map's handle is deleted} -body {
    set m [glob_map]
    set q [TeraQuery::edit_distance muller -map $m]
    set before [TeraQuery::compare $q MULLER]
    ~TeraMap $m
    set after [TeraQuery::compare $q MULLER]
    ~TeraQuery $q
    list [expr {$before == $after}] [catch {TeraMap::tok_len $m a}]
} -result {1 1}

test map-4.3 {complex_mappings declares its flags in their fixed order} -body {
    catch {TeraMapConfig::complex_mappings -help} usage
    set flags {}
    foreach line [split $usage \n] {
        if {[regexp {^Flag +(\d) : (-\S+)$} $line -> bit name]} {lappend flags $bit$name}
    }
    set flags
} -result {0-map_upper 1-map_accents 2-expand_umlauts 3-alpha_to_digits 4-map_spaces\
    5-expand_accents 6-expand_compatibility 7-any_to_latin 8-map_whitespaces}

test map-4.2 {the configuration and map commands are the module's, with their twins} -body {
    # TeraMap::cmp and TeraMap::mcmp are the word module's.
    llength [lsearch -all -inline -not -regexp \
                 [module_commands {TeraMapConfig TeraMapConfig::* ~TeraMapConfig TeraMap TeraMap::*
                     ~TeraMap pl_get_languages pl_select_charset pl_get_charsets pl_get_tokenset
                     get_debug_map}] {^(::)?(Tie::)?TeraMap::m?cmp$}]
} -result 76

finish
