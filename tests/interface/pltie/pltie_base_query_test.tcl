# The base queries as a script uses them: call modes, fields, records and the text dump of a
# built base, combined bases, strategies over methods the script made, the wizard's statistics
# and the alias results of a Tcl alias generator run by a field build; and the refusals of
# indexes, method lists and wizard lists the kernel would read unchecked.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_query_[pid]]
file mkdir $tmp

# Five records of first name, last name and city; the third has no last name.
set people [file join $tmp people.tsv]
set f [open $people w]
puts -nonewline $f "anna\tmeier\tberlin\nbert\tmueller\tbonn\ncarla\t\tkoeln\ndieter\tschulz\thamm\nemil\tweber\tessen\n"
close $f

# A built base of the fixture in `dir`, every field with an EDIT method over a-z; `args` go to
# the assignment of the first field.
proc people_base {dir args} {
    file mkdir $dir
    set b [DastBase {first last city} -filename [file join $dir people] -access_dir $dir -version v7]
    foreach field {first last city} {
        DastBase::assign $b $field ADVANCED|CHANGING|FULL|ORIGINAL {*}[expr {$field eq "first" ? $args : {}}]
        set m [create_base_method edit]
        DastBaseMethod::configure_build_options $m "" {{-tokens a-z}}
        DastBase::configure_field $b $field $m
    }
    DastBase::make $b $::people
    DastBase::make_all_access $b
    return $b
}

proc error_value {script} {
    set o [outcome [list uplevel 1 $script]]
    return [list [lindex $o 0] [lindex $o 2 end]]
}

test query-1.1 {call modes: names, short forms and what is none} -body {
    set got {}
    foreach t {exact EXACT ! detect7 7 NULL null - fs_detect +} {
        lappend got [DastOptions::get_call_mode $t]
    }
    foreach t {Exact # noop NONE {}} { lappend got [error_value [list DastOptions::get_call_mode $t]] }
    set back {}
    foreach name [get_available_modes] {
        if {[catch {DastOptions::get_call_mode $name} mode]} { set mode none }
        lappend back $mode
    }
    list $got $back
} -result {{2 2 2 13 13 0 0 0 16 16 {1 -1} {1 -1} {1 -1} {1 -1} {1 -1}} {none 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17}}

test query-1.2 {a built base read through its getters} -body {
    set b [people_base [file join $tmp q2]]
    set got [list [DastBase::get_num_fields $b] [DastBase::get_num_records $b] \
                 [DastBase::get_encoding $b] [DastBase::get_version_string $b] \
                 [DastBase::get_preSort $b] [DastBase::get_sort $b] \
                 [DastBase::get_field_index $b city] [DastBase::get_field_name $b 1] \
                 [DastBase::get_field_type $b -1] [error_value {DastBase::get_field_type $b 3}] \
                 [DastBase::get_latelink_field $b last] \
                 [error_value {DastBase::get_latelink_field $b nofield}] \
                 [expr {[DastBase::get_base_recall $b] eq $b}] \
                 [file tail [DastBase::get_field_tera_name $b 0]] \
                 [error_value {DastBase::get_session_config $b}] \
                 [DastBase::get_record $b 1] [DastBase::get_record $b 3]]
    DastBase::set_session $b "logic first"
    lappend got [DastBase::get_session_config $b]
    ~DastBase $b
    set got
} -result {3 6 utf-8 v7 0 0 2 last 32 {1 -1} 0 {1 -1} 1 first.tera {1 NO_STRING} {{4 anna} {5 meier} {6 berlin}} {{5 carla} {0 {}} {5 koeln}} {logic first}}

test query-1.3 {record numbers and field indexes outside the base are refused} -body {
    set b [people_base [file join $tmp q3]]
    set got {}
    foreach r {0 6 -1 1000000} { lappend got [lindex [outcome {DastBase::get_record $b $r}] 0] }
    lappend got [string match "*Record number outside*" [lindex [outcome {DastBase::get_record $b 6}] 1]]
    foreach i {-1 3} { lappend got [lindex [outcome {DastBase::compare_collation $b $i a b}] 0] }
    lappend got [expr {[DastBase::compare_collation $b 0 anna bert] < 0}] \
        [DastBase::compare_collation $b 0 anna anna]
    ~DastBase $b
    set got
} -result {1 1 1 1 1 1 1 1 0}

test query-1.4 {the text dump is the header and the records as get_record reads them} -body {
    set b [people_base [file join $tmp q4]]
    set dump [file join $tmp q4 d.tsv]
    set got [list [__tsv_base_dump $b $dump]]
    set f [open $dump]
    set lines [split [string trimright [read $f] \n] \n]
    close $f
    lappend got [lindex $lines 0]
    set same 1
    for {set r 1} {$r < [DastBase::get_num_records $b]} {incr r} {
        set values {}
        foreach pair [DastBase::get_record $b $r] { lappend values [lindex $pair 1] }
        if {[join $values \t] ne [lindex $lines $r]} { set same 0 }
    }
    lappend got $same [llength $lines]
    set empty [DastBase {x y z}]
    __tsv_base_dump $empty [file join $tmp q4 e.tsv]
    set f [open [file join $tmp q4 e.tsv]]
    lappend got [read $f]
    close $f
    lappend got [error_value {__tsv_base_dump $empty [file join $tmp no such e.tsv]}]
    ~DastBase $empty
    ~DastBase $b
    set got
} -result [list 0 "first\tlast\tcity" 1 6 "x\ty\tz\n" {1 -1}]

test query-1.5 {a combined base keeps its bases after the script gave them up} -body {
    set b [people_base [file join $tmp q5a]]
    set inc [people_base [file join $tmp q5b]]
    set mb [DastMultiBase $b $inc]
    ~DastBase $b
    ~DastBase $inc
    set got [list [expr {[DastMultiBase::get_base_recall $mb] eq $mb}] \
                 [expr {[DastMultiBase::ident $mb] eq $mb}] \
                 [lindex [outcome {DastBase::get_num_fields $b}] 0]]
    set two [DastBase {a b}]
    set three [DastBase {a b c}]
    lappend got [lindex [outcome {DastMultiBase $two $three}] 0]
    ~DastBase $two
    ~DastBase $three
    ~DastMultiBase $mb
    lappend got [lindex [outcome {~DastMultiBase $mb}] 0]
} -result {1 1 1 1 1}

proc edit_method {} {
    set m [create_base_method edit]
    DastBaseMethod::configure_build_options $m "" {{-tokens a-z}}
    return $m
}

test strategy-1.1 {strategies built over methods, and the methods they leave to the script} -body {
    set got {}
    lappend got [string match "*No transform given!*" [lindex [outcome {get_support_strategy 1 [edit_method]}] 1]]
    set ms [list [edit_method] [edit_method] [edit_method] [edit_method]]
    set v [get_vote_strategy 2 {*}$ms]
    # The third and fourth are still the script's; the first two went into the strategy.
    lappend got [DastBaseMethod::configure_recall_options [lindex $ms 2] ""] \
        [lindex [outcome {DastBaseMethod::configure_recall_options [lindex $ms 0] ""}] 0]
    lappend got [lindex [outcome {get_switch_strategy 3 [lindex $ms 2] [lindex $ms 3]}] 0]
    lappend got [lindex [outcome {get_vote_strategy 2 [lindex $ms 2] [lindex $ms 2]}] 0]
    set s [get_switch_strategy 2 [lindex $ms 2] -threshold_list {0 255} [lindex $ms 3]]
    set p [get_prune_strategy 0 $v $s -storage]
    # A strategy is a method for a field: the field built with it finds what it holds.
    set dir [file join $tmp s1]
    file mkdir $dir
    set b [DastBase {first last city} -filename [file join $dir people] -access_dir $dir]
    foreach field {first last city} { DastBase::assign $b $field ADVANCED|CHANGING|FULL|ORIGINAL }
    lappend got [DastBase::configure_field $b first $p]
    foreach field {last city} { DastBase::configure_field $b $field [edit_method] }
    lappend got [DastBase::make $b $people] [DastBase::make_all_access $b]
    lappend got [lindex [outcome {get_prune_strategy 1 $p [lindex $ms 0]}] 0]
    ~DastBase $b
    set got
} -result {1 0 1 1 1 0 0 0 1}

# Three fields of 12 records with a header line, separated by `sep`.
proc wizard_data {file sep} {
    set f [open $file w]
    puts $f [join {a b c} $sep]
    foreach a {x y x z x y w x y x z x} b {1 2 1 2 1 2 1 2 1 2 1 2} c {p p q q p p q q p p q q} {
        puts $f [join [list $a $b $c] $sep]
    }
    close $f
}

test wizard-1.1 {the wizard's statistics; a two-character separator splits at its first} -body {
    set got {}
    foreach {sep option} [list \t {} \; [list -separator ";x"]] {
        set dir [file join $tmp w[string length $option]]
        file mkdir $dir
        wizard_data [file join $dir data.tsv] $sep
        set wz [DastBaseWizard [file join $dir data.tsv] 3 {a b c} {1 1 2} \
                    [file join $dir stats.txt] $dir -has_header {*}$option]
        lappend got [DastBaseWizard::collect_frequency_stats $wz] \
            [DastBaseWizard::dump_frequency_stats $wz]
        set f [open [file join $dir a.freq.txt]]
        lappend got [lindex [split [read $f] \n] 0]
        close $f
        lappend got [file size [file join $dir stats.txt]]
        ~DastBaseWizard $wz
    }
    lset got 3 [expr {[lindex $got 3] > 0}]
    lset got 7 [expr {[lindex $got 7] > 0}]
    set got
} -result [list 12 0 "6\tx" 1 12 0 "6\tx" 1]

test wizard-1.2 {wizard lists shorter than the fields and an empty separator are refused} -body {
    set data [file join $tmp w0 data.tsv]
    set got {}
    foreach script {
        {DastBaseWizard $data 3 {a b} {1 1 1} s.txt $tmp}
        {DastBaseWizard $data 3 {a b c} {1 1} s.txt $tmp}
        {DastBaseWizard $data 3 {a b c} {1 1 1} s.txt $tmp -separator {}}
    } { lappend got [lindex [outcome $script] 0] }
    set wz [DastBaseWizard $data 3 {a b c} {1 1 2} [file join $tmp w0 s2.txt] $tmp]
    lappend got [DastBaseWizard::set_frequency_stats $wz 2 12 0 1.5] \
        [lindex [outcome {DastBaseWizard::set_frequency_stats $wz 3 12 0 1.5}] 0]
    ~DastBaseWizard $wz
    set got
} -result {1 1 1 1 1}

# The alias generator adds three aliases per value and notes what each call answered.
proc three_aliases {result value} {
    lappend ::answers [DastAliasGenResult::add_alias $result ${value}x 10] \
        [DastAliasGenResult::add_alias $result ${value}y 20] \
        [DastAliasGenResult::add_alias $result ${value}z 30]
    set ::last $result
}

test alias-1.1 {a Tcl alias generator run by a field build fills its result} -body {
    set ::answers {}
    set b [people_base [file join $tmp a1] -alias_generator_type scripting \
               -alias_generator_generate_cmd three_aliases]
    set got [list [lsort -unique $::answers] [expr {[llength $::answers] >= 15}]]
    # The handle was the script's for the call only.
    lappend got [lindex [outcome {DastAliasGenResult::add_alias $::last a 1}] 0] \
        [lindex [outcome {DastAliasGenResult}] 0]
    ~DastBase $b
    set got
} -result {{1 2 3} 1 1 1}

file delete -force $tmp
finish
