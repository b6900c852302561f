# The automaton index commands and scan graphs: build, files, lookups, recall, decomposition,
# scans into a graph or a hit list, the walk over a graph's nodes and edges, and the lifetime of
# the index, its graphs and the parts a graph lends.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_auto_[pid]]
file mkdir $dir

# A word-list file of `lines` ({id string} pairs) with ids in `format`, its path.
proc word_list {name lines {format %08x}} {
    set path [file join $::dir $name]
    set f [open $path w]
    foreach line $lines {
        lassign $line id text
        puts $f [format "$format\t%s" $id $text]
    }
    close $f
    return $path
}

set words [word_list words2.tera {{1 sun} {2 flower} {3 sunflower} {4 shine} {5 street}}]

# An index over the debug map built from `path` with the build words `args`.
proc built {path args} {
    set a [TeraAuto [get_debug_map]]
    set rc [TeraAuto::make $a {*}$args $path]
    if {$rc < 0} {error "make answered $rc"}
    return $a
}

# The result list of a lookup, the result freed.
proc listed {args} {
    TeraResult::list [{*}$args]
}

# The strings of a result list.
proc strings {list} {
    lmap c $list {lindex $c 0}
}

test auto-1.1 {the first search: build, count, exact, complete, recall, decompose} -body {
    set a [built $words -reverse]
    set paths [TeraAuto::get_num_paths $a]
    set r [list [expr {$paths == [TeraAuto::make $a -reverse $words]}] \
               [lsort [lmap p [lrange [lsearch -all [lrepeat $paths x] x] 1 end] \
                           {TeraAuto::get_entry $a $p}]]]
    set e [TeraAuto::exact $a sun]
    lappend r [TeraResult::num_cands $e] [TeraResult::list $e]
    lappend r [TeraAuto::complete $a sun 20]
    lappend r [lindex [strings [listed TeraAuto::recall $a sunflowr -max_edit 1]] 0]
    lappend r [listed TeraAuto::decompose $a sunflower]
    ~TeraAuto $a
    set r
} -result {1 {FLOWER SHINE STREET SUN SUNFLOWER} 1 {{SUN 255 1}} {sun sunFLOWER} SUNFLOWER {{{SUN;FLOWER} 255 0}}}

test auto-1.2 {scan_list: 8-element hits with character positions, one list per node with -graph} -body {
    set a [built $words]
    set r [list [TeraAuto::scan_list $a "über sun"] [TeraAuto::scan_list $a "über sun" -graph] \
               [TeraAuto::scan_list $a "ü-é sun flower" -graph]]
    ~TeraAuto $a
    set r
} -result {{{1 2 255 SUN sun 1 5 8}} {{} {{1 2 255 SUN sun 1 5 8}}} {{} {{1 3 229 SUNFLOWER {sun flower} 3 4 14} {1 2 255 SUN sun 1 4 7}} {{2 3 255 FLOWER flower 2 8 14}}}}

test auto-1.3 {lookups at their limits} -body {
    set a [built $words -reverse]
    set r {}
    # Counts below 1 give at most one completion, above 10000 at most 10000.
    foreach n {0 -4 1 20000} {lappend r [llength [TeraAuto::complete $a sun $n]]}
    # Ten entries at most without a count, and without -strings no strings.
    lappend r [strings [listed TeraAuto::interval $a s]] \
        [strings [listed TeraAuto::interval $a s 2 -strings]]
    # -max_edit 0: exact matches only; -prefix changes nothing.
    lappend r [strings [listed TeraAuto::recall $a sunflowr -max_edit 0]] \
        [strings [listed TeraAuto::recall $a sun -max_edit 0]] \
        [expr {[listed TeraAuto::recall $a shin -prefix 1] eq [listed TeraAuto::recall $a shin]}]
    ~TeraAuto $a
    set r
} -result {1 1 1 2 {%%%UNDEF%%% %%%UNDEF%%% %%%UNDEF%%% %%%UNDEF%%%} {STREET SHINE} {} SUN 1}

test auto-1.4 {recall: default model UNION, unknown names, no query} -body {
    set a [built $words]
    set r [list [expr {[listed TeraAuto::recall $a sunflowr] eq \
                           [listed TeraAuto::recall $a sunflowr -mode LEVENSHTEIN -model UNION]}]]
    # An unknown model or mode never reaches the kernel: the name error with the names allowed,
    # then the usage.
    set named {No such model (the names allowed are QUERY, *, VAR): nosuch}
    foreach call {
        {TeraAuto::recall $a sun -model nosuch} {TeraAuto::scan $a sun -model nosuch}
        {TeraAuto::scan_list $a sun -model nosuch} {TeraAuto::decompose $a sun -model_str nosuch}
    } {
        lappend r [catch $call m] [string match $named [lindex [split $m \n] 1]]
    }
    lappend r [catch {TeraAuto::recall $a sunflowr -mode nosuch} m] \
        [string match {No such mode (the names allowed are EXACT, *): nosuch} \
             [lindex [split $m \n] 1]]
    # Without a query the recall fails: no object.
    lappend r [catch {TeraAuto::recall $a} m]
    ~TeraAuto $a
    set r
} -result {1 1 1 1 1 1 1 1 1 1 1 1}

test auto-1.5 {decompose: separators, part lengths, infos} -body {
    set a [built $words]
    set r [list [listed TeraAuto::decompose $a sunflower -sep +-] \
               [listed TeraAuto::decompose $a sunflower -dont_resolve] \
               [listed TeraAuto::decompose $a sunflower -min_left 4] \
               [listed TeraAuto::decompose $a sunflower -min_right 7] \
               [listed TeraAuto::decompose $a {}]]
    ~TeraAuto $a
    set r
} -result {{{SUN+FLOWER 255 0}} {{{SUN;FLOWER} 255 0}} {} {} {}}

test auto-1.6 {build: the constructor's map, decimal infos, infos of non-entries} -body {
    set decimal [word_list dec.tera {{10 sun} {11 moon}} %u]
    set a [built $decimal -base 10 -reverse]
    set b [built $decimal -reverse]
    set r [list [TeraAuto::get_infos $a sun] [TeraAuto::get_infos $b sun] \
               [TeraAuto::get_infos $a nothing] [TeraAuto::get_string $a 11] \
               [catch {TeraAuto::get_string $a 12}] [catch {TeraAuto::get_entry $a 99}] \
               [catch {TeraAuto::get_entry $a -1}]]
    ~TeraAuto $a
    ~TeraAuto $b
    set r
} -result {10 16 {} MOON 1 1 1}

test auto-1.7 {an index made but not built: no paths, no harm} -body {
    set a [TeraAuto [get_debug_map]]
    set r [list [TeraAuto::get_num_paths $a] [TeraAuto::print $a] [catch {TeraAuto::get_string $a 1}] \
               [TeraAuto::get_infos $a sun] [TeraAuto::complete $a sun] \
               [listed TeraAuto::exact $a sun] [TeraAuto::scan_list $a sun] \
               [TeraAuto::get_capacity $a]]
    ~TeraAuto $a
    set r
} -result {0 0 1 {} {} {} {} 0}

test auto-1.8 {print without -report succeeds; with it every line reaches the command} -body {
    set a [built $words -reverse]
    set ::lines {}
    proc collect {line} {lappend ::lines $line}
    set r [list [TeraAuto::print $a] [TeraAuto::print $a -report collect] \
               [expr {[llength $::lines] > 0}] \
               [catch {TeraAuto::print $a -report {error boom}} m] $m]
    ~TeraAuto $a
    set r
} -match glob -result {0 0 1 1 *}

test auto-1.9 {files: dump, load with and without mapping, factory} -body {
    set a [built $words -reverse]
    set file [file join $dir words.auto]
    TeraAuto::dump $a $file
    set b [TeraAuto::factory $file]
    set c [TeraAuto [get_debug_map]]
    set d [TeraAuto [get_debug_map]]
    TeraAuto::load $c $file
    TeraAuto::load $d -map $file
    set r {}
    foreach x [list $a $b $c $d] {
        lappend r [list [TeraAuto::get_num_paths $x] [listed TeraAuto::recall $x sunflowr] \
                       [TeraAuto::scan_list $x "sun flower"] [TeraAuto::get_string $x 4]]
    }
    # A file of another class is no index.
    set other [file join $dir other.idx]
    set t [TeraIndex]
    TeraIndex::list_make $t {a b}
    TeraIndex::dump $t $other
    ~TeraIndex $t
    lappend r [catch {TeraAuto::factory $other}]
    foreach x [list $a $b $c $d] {~TeraAuto $x}
    list [llength [lsort -unique [lrange $r 0 3]]] [lindex $r 4] [lindex $r 0 3]
} -result {1 1 SHINE}

test auto-2.1 {scan: no word no object, one word a graph, REDUNDANT by default} -body {
    set a [built $words]
    set r [list [catch {TeraAuto::scan $a "  "}]]
    set g [TeraAuto::scan $a sun]
    lappend r [TeraScanGraph::get_num_nodes $g]
    ~TeraScanGraph $g
    # The default models of scan and scan_list differ.
    set g [TeraAuto::scan $a "sunflowr x"]
    set h [TeraAuto::scan $a "sunflowr x" -model REDUNDANT]
    set k [TeraAuto::scan $a "sunflowr x" -model UNION]
    set q {}
    foreach x [list $g $h $k] {
        lappend q [TeraResult::qualities [TeraScanEdge::get_result \
                                              [TeraScanNode::get_first_edge [TeraScanGraph::get_node $x 0]]]]
    }
    lappend r [expr {[lindex $q 0] eq [lindex $q 1]}] [expr {[lindex $q 0] ne [lindex $q 2]}]
    foreach x [list $g $h $k] {~TeraScanGraph $x}
    ~TeraAuto $a
    set r
} -result {1 2 1 1}

test auto-2.2 {empty graphs: defaults and flags} -body {
    set g [TeraScanGraph]
    set r [list [TeraScanGraph::get_num_nodes $g] [TeraScanGraph::get_min_value $g] \
               [TeraScanGraph::get_num_cands $g] [TeraScanGraph::get_max_dist $g] \
               [catch {TeraScanGraph::get_default_origin_id $g}] \
               [catch {TeraScanGraph::get_orig_query $g}] \
               [catch {TeraScanGraph::graph_char_positions $g}]]
    set flags {has_original_edges has_char_positions does_use_collection has_literal_matches
               is_artificial_cands}
    lappend r [lmap f $flags {TeraScanGraph::$f $g}]
    ~TeraScanGraph $g
    set g [TeraScanGraph -min_value 200 -query "a b" -default_id 3]
    set h [TeraScanGraph -min_value 100 -char_positions -add_literal]
    lappend r [TeraScanGraph::get_min_value $g] [TeraScanGraph::get_orig_query $g] \
        [TeraScanGraph::get_default_origin_id $g] [TeraScanGraph::get_min_value $h] \
        [lmap f $flags {TeraScanGraph::$f $h}]
    ~TeraScanGraph $g
    ~TeraScanGraph $h
    lappend r [catch {TeraScanNode}] [catch {TeraScanEdge}]
} -result {0 128 5000 255 1 1 1 {0 0 0 0 0} 200 {a b} 3 128 {0 1 0 1 0} 1 1}

# The edges of `node`, walked with has_next and get_next.
proc walk {node} {
    set found {}
    set e [TeraScanNode::get_first_edge $node]
    while 1 {
        lappend found [TeraScanEdge::get_target $e]
        if {![TeraScanEdge::has_next $e]} break
        set e [TeraScanEdge::get_next $e]
    }
    return $found
}

test auto-2.3 {the walk over nodes and edges, positions, detached lists} -body {
    set a [built $words]
    set g [TeraAuto::scan $a "über sunflower street" -orig_weight 100]
    set n [TeraScanGraph::get_num_nodes $g]
    set r [list $n [llength [TeraScanGraph::graph_char_positions $g]] \
               [lindex [TeraScanGraph::graph_char_positions $g] 0]]
    set ok 1
    for {set i 0} {$i < $n - 1} {incr i} {
        set node [TeraScanGraph::get_node $g $i]
        if {[llength [walk $node]] != [TeraScanNode::get_num_edges $node]} {set ok 0}
    }
    lappend r $ok [catch {TeraScanGraph::get_node $g $n}] [catch {TeraScanGraph::get_node $g -1}]
    set node [TeraScanGraph::get_node $g 1]
    set e [TeraScanNode::get_first_edge $node]
    lappend r [TeraScanEdge::get_query $e] \
        [expr {[TeraResult::num_cands [TeraScanEdge::get_result $e]] > 0}]
    # Destructors of parts forget only their handle.
    ~TeraScanEdge $e
    ~TeraScanNode $node
    set node [TeraScanGraph::get_node $g 1]
    set before [walk $node]
    set list [TeraScanNode::detach_edge_list $node]
    lappend r [TeraScanNode::get_num_edges $node] [catch {TeraScanNode::get_first_edge $node}]
    set along {}
    set e $list
    while 1 {
        lappend along [TeraScanEdge::get_target $e]
        if {![TeraScanEdge::has_next $e]} break
        set e [TeraScanEdge::get_next $e]
    }
    lappend r [expr {$along eq $before}]
    ~TeraScanGraph $g
    ~TeraAuto $a
    set r
} -result {4 4 0 1 1 1 sunflower 1 0 1 1}

test auto-2.4 {parts are the graph's: refused by destructors, gone with the graph} -body {
    set a [built $words]
    set g [TeraAuto::scan $a "sun flower"]
    set node [TeraScanGraph::get_node $g 0]
    set e [TeraScanNode::get_first_edge $node]
    set res [TeraScanEdge::get_result $e]
    set list [TeraScanNode::detach_edge_list [TeraScanGraph::get_node $g 1]]
    set r [list [catch {~TeraResult $res}] [catch {TeraResult::list $res}] \
               [TeraResult::num_cands $res]]
    ~TeraScanGraph $g
    foreach h [list $node $e $res $list] {
        lappend r [catch {TeraScanEdge::ident $h}] [catch {TeraScanNode::ident $h}] \
            [catch {TeraResult::ident $h}]
    }
    ~TeraAuto $a
    set r
} -result {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}

test auto-2.5 {results and graphs outlive the index they came from} -body {
    set a [built $words -reverse]
    set r1 [TeraAuto::recall $a sunflowr]
    set r2 [TeraAuto::exact $a sun]
    set g [TeraAuto::scan $a "sunflowr"]
    set want [listed TeraAuto::recall $a sunflowr]
    set m [TeraAuto::get_tera_map $a]
    set r [list [catch {~TeraMap $m}]]
    ~TeraAuto $a
    set res [TeraScanEdge::get_result [TeraScanNode::get_first_edge [TeraScanGraph::get_node $g 0]]]
    lappend r [catch {TeraMap::ident $m}] [expr {[TeraResult::list $r1] eq $want}] \
        [TeraResult::list $r2] [expr {[TeraResult::num_cands $res] > 0}]
    ~TeraScanGraph $g
    set r
} -result {1 1 1 {{SUN 255 1}} 1}

test auto-3.1 {complete says what it does: an entry continued, a prefix that is no entry completes nothing} -body {
    set a [built $words]
    set help [lindex [outcome {TeraAuto::complete -help}] 1]
    set r [list [string match "*completes an entry*" $help] \
               [string match "*A string that is no entry completes nothing*" $help] \
               [string match "*interval finds every entry*" $help]]
    # What the help says is what the call does.
    lappend r [TeraAuto::complete $a su 20] [expr {[llength [TeraAuto::complete $a sun 20]] > 0}]
    ~TeraAuto $a
    set r
} -result {1 1 1 {} 1}

file delete -force $dir
finish
