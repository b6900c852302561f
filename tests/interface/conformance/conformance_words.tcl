# The word layer's dialogue through the Tcl package: one line a step, as the kernel's driver
# prints it.
#   tclsh8.6 conformance_words.tcl <steps file>
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt

# "quality string ids e=?" per candidate, best quality first, then by text; their number first.
# The list form carries no entry number: it stands as "?".
proc joined {cands} {
    set shown {}
    foreach c $cands {
        lassign $c text quality ids
        lappend shown [list $quality "$text [join $ids ,] e=?"]
    }
    set shown [lsort -index 1 $shown]
    set shown [lsort -integer -decreasing -index 0 $shown]
    set out [llength $shown]
    foreach s $shown { append out " | [lindex $s 0] [lindex $s 1]" }
    return $out
}

# A result's candidates by its list form, then its total, query string and its groups (quality
# and number of candidates, best first), read before the list form ends it. The package has no
# reader of the limits and of a group's number of better candidates: they stand as "?".
proc listed {result} {
    if {$result eq ""} { return none }
    set totals " || total=[TeraResult::num_cands $result]\
                q='[TeraResult::get_string $result]' lim=?"
    foreach g [lsort -integer -decreasing -index 0 [TeraResult::qualities $result]] {
        append totals " [lindex $g 0]:[lindex $g 1]:?"
    }
    return "[joined [TeraResult::list $result]]$totals"
}

proc flags {word} { expr {$word eq "transpose" ? "-transpose" : ""} }

set steps [lindex $argv 0]
set dir [file dirname $steps]
set f [open $steps]
# The steps and the answers carry the words' letters as they are, whatever the locale.
fconfigure $f -encoding utf-8
fconfigure stdout -encoding utf-8
set lines [split [read -nonewline $f] \n]
close $f
# The ASCII codes as tokens, and the letters of a "tokens" step.
set tokens ""
foreach line $lines {
    if {[string match "tokens\t*" $line]} { set tokens [string range $line 7 end] }
}
set config [TeraMapConfig utf-8]
TeraMapConfig::set_tokens $config $tokens
set map [TeraMapConfig::compile $config]
~TeraMapConfig $config
set edit [TeraEdit $map]
set auto [TeraAuto $map]
set n 0
foreach line $lines {
    if {$line eq "" || [string index $line 0] eq "#"} continue
    set s [split $line "\t"]
    set kind [lindex $s 0]
    if {$kind eq "tokens"} continue
    # A face's error where the kernel answers is an answer of its own; each branch's value is
    # its answer.
    if {[catch {switch -- $kind {
        make {
            set path [file join $dir [lindex $s 1]]
            TeraEdit::make $edit -cfg $map $path
            TeraAuto::make $auto -cfg $map $path
            set answer "[TeraEdit::get_num_entries $edit] [TeraAuto::get_num_paths $auto]"
        }
        edit {
            lassign $s - query mode model min num dist opts
            set answer [listed [TeraEdit::recall $edit -mode $mode -model $model -min_value $min \
                -num_cand $num -max_dist $dist {*}[flags $opts] $query]]
        }
        auto {
            lassign $s - query model min num dist edits opts
            set answer [listed [TeraAuto::recall $auto -mode LEVENSHTEIN -model $model \
                -min_value $min -num_cand $num -max_dist $dist -max_edit $edits \
                {*}[flags $opts] $query]]
        }
        complete {
            lassign $s - prefix wanted
            set found [TeraAuto::complete $auto $prefix $wanted]
            set answer [string trimright "[llength $found] [join $found { }]"]
        }
        scan {
            lassign $s - text min edits
            set cands {}
            foreach hit [TeraAuto::scan_list $auto -original_edges -min_value $min \
                             -max_edit $edits $text] {
                lassign $hit i j quality string - ids
                if {$string eq ""} continue
                lappend cands [list "$i-$j $string" $quality $ids]
            }
            set answer [joined $cands]
        }
        default { error "unknown step '$kind'" }
    }} answer]} {
        if {[string match "unknown step*" $answer]} { error $answer }
        set answer "<error $answer>"
    }
    puts "@@[incr n]\t$kind\t$answer"
}
~TeraEdit $edit
~TeraAuto $auto
~TeraMap $map
