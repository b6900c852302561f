# The record-base commands: a base described, built from a record file, saved and loaded; the
# methods and detectors made by name and who owns them once handed to a base; the mapping list
# of a method's build options; the free commands; and the refusals of bad input.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]
source [file join [file dirname [info script]] pltie_fixture.tcl]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_base_[pid]]
file mkdir $tmp

# The fixture: 20 records of first name, last name and city (a build data file has no header).
set people [file join $tmp people.tsv]
set f [open $people w]
foreach first {anna bert carla dieter emil frieda gustav heike ingrid jens
               karl lena moritz nina otto paula quirin rosa stefan tina} \
        last {meier mueller schulz schmidt fischer weber wagner becker hoffmann koch
              richter klein wolf neumann schwarz braun zimmer kraus krueger lange} \
        city {berlin bonn koeln hamm essen aachen berlin bonn koeln hamm
              essen aachen berlin bonn koeln hamm essen aachen berlin bonn} {
    puts $f "$first\t$last\t$city"
}
close $f

# The lines a reporter receives, collected in ::lines.
proc collect {line} { lappend ::lines $line }
proc reporter {} { set ::lines {}; AceReporter -handler collect }

# A base of the fixture's three fields, every field ADVANCED|CHANGING|FULL|ORIGINAL with an
# EDIT method over a-z, in `dir`.
proc people_base {dir} {
    set b [DastBase {first last city} -filename [file join $dir people] -access_dir $dir]
    foreach field {first last city} {
        DastBase::assign $b $field ADVANCED|CHANGING|FULL|ORIGINAL
        set m [create_base_method edit]
        DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-map_glob_chars}}
        DastBase::configure_field $b $field $m
    }
    return $b
}

test base-1.1 {a base described, built, saved and loaded back} -body {
    set dir [file join $tmp u8]
    file mkdir $dir
    set b [DastBase {first last city} -filename [file join $dir people] -access_dir $dir]
    set got {}
    foreach field {first last city} type {ADVANCED|CHANGING|FULL|ORIGINAL
                                          advanced|changing|full|original
                                          Advanced|Changing|Full|Original} {
        lappend got [DastBase::assign $b $field $type]
    }
    set r [reporter]
    lappend got [outcome {DastBase::assign $b first BASIC|CHANGING|FULL -report $r}]
    lappend got [expr {[lsearch -glob $::lines "*incomplete storage type, must have 4 values*"] >= 0}]
    ~AceReporter $r
    foreach field {first last city} {
        set m [create_base_method edit]
        lappend got [DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-map_glob_chars}}]
        lappend got [DastBase::configure_field $b $field $m]
    }
    lappend got [DastBase::make $b $people] [DastBase::make_all_access $b]
    set file [file join $dir people.base]
    lappend got [DastBase::dump $b $file]
    set c [DastBase]
    lappend got [DastBase::load $c $file]
    set r [reporter]
    DastBase::print $c $r
    ~AceReporter $r
    lappend got [lsearch -inline -glob $::lines "RECORDS*"] [llength [lsearch -all -glob $::lines "FIELD*"]]
    ~DastBase $b
    ~DastBase $c
    set got
} -result [list 0 0 0 {1 -1 {TIE DastBase::assign -1}} 1 0 0 0 1 0 2 0 0 0 0 "RECORDS\t21\n" 3]

test base-1.2 {the free commands} -body {
    set modes [get_available_modes]
    list [llength $modes] [lindex $modes 0] [lindex $modes end] \
        [getMD5hash ""] [getMD5hash abc] \
        [detect_regexp {[0-9]+} a12b345] \
        [detect_regexp {a([0-9]+)} a12ba345] \
        [detect_regexp {([a-z])([0-9])} a1b2] \
        [detect_regexp {[} a12] \
        [detect_regexp {x*} abc]
} -result {19 noop fs_complete D41D8CD98F00B204E9800998ECF8427E 900150983CD24FB0D6963F7D28E17F72\
    12|345 12|345 {} {} {}}

test base-1.4 {a method name in lower case makes the method of the upper-case name} -body {
    set b [DastBase {a b}]
    # A field takes a second method only of its own kind.
    set got [list [DastBase::configure_field $b a [create_base_method edit]] \
                 [DastBase::configure_field $b a [create_base_method EDIT]]]
    set auto [create_base_method auto]
    lappend got [lindex [outcome {DastBase::configure_field $b a $auto}] 0] \
        [DastBase::configure_field $b b $auto]
    ~DastBase $b
    set got
} -result {0 0 1 1}

test base-1.5 {the template of the detect-level setters answers its usage} -body {
    string match "Template type DetectResourceOptsSetter call as DetectResourceOptsSetter*" \
        [DetectResourceOptsSetter]
} -result 1

test base-1.3 {the block limit holds more than 32 bits} -body {
    set b [DastBase {a}]
    list [DastBase::set_to_block_id $b 5000000000] [DastBase::get_to_block_id $b] [~DastBase $b]
} -result {0 5000000000 {}}

test base-2.1 {configuration edges} -body {
    set b [DastBase {a b c}]
    set got {}
    # Empty affix and initials lists: no affix, initials off on every field.
    lappend got [DastBase::assign_detector $b det 1 {} {a b} 0 {} {} 0 {}]
    lappend got [DastBase::add_abstract $b 0 7 {a}]
    lappend got [outcome {DastBase::set_latelink_field $b nofield 1}]
    lappend got [DastBase::set_implicit_delete $b 0] [DastBase::has_implicit_delete $b]
    lappend got [DastBase::set_implicit_delete $b 7] [DastBase::has_implicit_delete $b]
    lappend got [DastBase::set_session $b ""] [DastBase::set_base_name $b x]
    ~DastBase $b
    set got
} -result {0 0 {1 -1 {TIE DastBase::set_latelink_field -1}} 0 0 0 1 0 0}

test base-2.2 {short affix or initials lists are refused and assign nothing} -body {
    set b [DastBase {a b c}]
    set got {}
    foreach args {{{x} {} {}} {{} {y} {}} {{} {} {1}}} {
        lassign $args pref suf init
        set code [catch {DastBase::assign_detector $b det 1 {} {a b} 0 $pref $suf 0 $init} m]
        lappend got $code [string match "*Fewer entries than detector fields in*" $m]
    }
    # Nothing was assigned: the name is still free.
    lappend got [DastBase::assign_detector $b det 1 {} {a b} 0 {x y} {s t} 0 {1 0}]
    lappend got [catch {DastBase::assign_detector $b d2 1 {} {a b} 0 {} {} 0 {1 x}}]
    ~DastBase $b
    set got
} -result {1 1 1 1 1 1 0 1}

test base-2.3 {the mapping list of build options} -body {
    set r [reporter]
    AceReporter::set_as_default $r
    set got {}
    set m [create_base_method EDIT]
    lappend got [DastBaseMethod::configure_build_options $m "" {{-TOKENS a-z}}]
    set ::lines {}
    lappend got [DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-nonsense 1}}]
    lappend got [llength [lsearch -all -glob $::lines "*Invalid keyword '-nonsense' for mapping configuration*"]]
    set ::lines {}
    lappend got [lindex [outcome {DastBaseMethod::configure_build_options $m "" {{-tokens a-z 1} {-nonsense 1}}}] 0]
    lappend got [llength [lsearch -all -glob $::lines "*Invalid keyword*"]]
    # A keyword that needs a value and has none fails like a failing step.
    lappend got [lindex [outcome {DastBaseMethod::configure_build_options $m "" {{-tokens}}}] 0]
    lappend got [lindex [outcome {DastBaseMethod::configure_build_options $m "" {{-complex_flags -nonsense}}}] 0]
    lappend got [DastBaseMethod::configure_build_options $m "" "not \{a list"]
    lappend got [expr {[DastBaseMethod::configure_recall_options $m "-min_value 150"] >= 0}]
    AceReporter::set_as_default [AceReporter]
    ~AceReporter $r
    set b [DastBase {a}]
    DastBase::configure_field $b a $m
    ~DastBase $b
    set got
} -result {0 0 1 1 0 1 1 0 1}

test base-2.4 {method and detector lookups} -body {
    set b [DastBase {a b}]
    DastBase::assign_detector $b pat 2 {} {a b} 0 {} {} 0 {}
    list [outcome {get_regex_detector 2 {a b} {1 2} {x}}] \
        [DastBase::configure_detector $b 0 [get_regex_detector 2 {a b} {1 2} {x y}]] \
        [outcome {get_recall_options_help_strings NOPE}] \
        [get_build_options_help_strings NOPE] \
        [expr {[llength [get_recall_options_help_strings edit]] > 3}] \
        [get_recall_options_defaults NOPE] \
        [string match *-filter* [get_build_options_defaults EDIT]] \
        [outcome {create_base_method nope}] \
        [lrange [outcome {get_alias_generator_defaults nope}] 0 1] \
        [string match *-alias_penalty* [get_alias_generator_defaults FirstName]] \
        [~DastBase $b]
} -result {{1 {} {TIE get_regex_detector DastDetectorInterface NO_OBJECT}} 0\
    {1 {} {TIE get_recall_options_help_strings NO_OBJECT}} {} 1 {} 1\
    {1 {} {TIE create_base_method DastBaseMethod NO_OBJECT}} {1 {}} 1 {}}

test base-3.1 {files, access structures and their edges} -body {
    set dir [file join $tmp files]
    file mkdir $dir
    set b [people_base $dir]
    DastBase::assign $b city ADVANCED|CHANGING|NONE|ORIGINAL
    DastBase::assign $b last ADVANCED|OPTIMIZED|FULL|ORIGINAL
    set got {}
    lappend got [DastBase::make $b $people] [DastBase::make_access $b 2]
    lappend got [DastBase::dump_detector $b 3 [file join $dir none.det]] \
        [file exists [file join $dir none.det]]
    lappend got [lindex [outcome {DastBase::sort $b $people}] 0]
    set sorted [file join $dir sorted.tsv]
    lappend got [DastBase::sort $b $people -copyfile $sorted -sort full] [file exists $sorted]
    lappend got [lindex [outcome {DastBase::load $b [file join $dir x] -map 4}] 0] \
        [string match "*Load mode outside 0..3 for -map*" [lindex [outcome {DastBase::load $b x -map -1}] 1]]
    lappend got [lindex [outcome {DastBase::load_field_access $b -map 9 first x}] 0]
    # A dump to a place that cannot be written fails.
    lappend got [lrange [outcome {DastBase::dump $b /nonexistent/dir/people.base}] 1 2]
    ~DastBase $b
    set got
} -result {0 0 0 0 1 0 1 1 1 1 {-1 {TIE DastBase::dump -1}}}

# The first half of file `from` as file `to`.
proc cut_file {from to} {
    set f [open $from rb]
    set bytes [read $f]
    close $f
    set f [open $to wb]
    puts -nonewline $f [string range $bytes 0 [expr {[string length $bytes] / 2}]]
    close $f
}

test base-3.2 {a damaged base file fails and leaves the base as configured} -body {
    set dir [file join $tmp damaged]
    file mkdir $dir
    set b [people_base $dir]
    DastBase::make $b $people
    set good [file join $dir people.base]
    DastBase::dump $b $good
    set bad [file join $dir bad.base]
    cut_file $good $bad
    set c [people_base $dir]
    set r [reporter]
    DastBase::print $c $r
    set before $::lines
    set code [lindex [outcome {DastBase::load $c $bad}] 0]
    set ::lines {}
    DastBase::print $c $r
    set same [expr {$::lines eq $before}]
    # The good file still loads into it.
    set loaded [DastBase::load $c $good]
    set ::lines {}
    DastBase::print $c $r
    ~AceReporter $r
    ~DastBase $b
    ~DastBase $c
    list $code $same $loaded [lsearch -inline -glob $::lines "RECORDS*"]
} -result [list 1 1 0 "RECORDS\t21\n"]

test base-3.3 {damaged access and detector files fail; the good ones load after them} -body {
    set dir [file join $tmp access]
    file mkdir $dir
    set b [people_base $dir]
    set got [DastBase::assign_detector $b digits 2 {} {first} 0 {} {} 0 {}]
    lappend got [DastBase::configure_detector $b 0 [get_regex_detector 1 {{[0-9]+}} {0} {{}}]]
    lappend got [DastBase::make $b $people] [DastBase::make_all_access $b]
    lappend got [DastBase::dump_detector $b 0 [file join $dir d.det]] \
        [DastBase::dump_access $b 0 [file join $dir a.acc]]
    cut_file [file join $dir d.det] [file join $dir bad.det]
    cut_file [file join $dir a.acc] [file join $dir bad.acc]
    set r [reporter]
    DastBase::print $b $r
    set before $::lines
    lappend got [lrange [outcome {DastBase::load_detector $b 0 [file join $dir bad.det]}] 0 1] \
        [lrange [outcome {DastBase::load_field_access $b first [file join $dir bad.acc]}] 0 1]
    set ::lines {}
    DastBase::print $b $r
    lappend got [expr {$::lines eq $before}]
    lappend got [DastBase::load_field_access $b first [file join $dir a.acc]] \
        [DastBase::load_detector $b -map 1 0 [file join $dir d.det]]
    ~AceReporter $r
    ~DastBase $b
    set got
} -result {0 0 0 0 0 0 {1 -1} {1 -1} 1 0 0}

test base-4.1 {methods and detectors pass to the base they are handed to} -body {
    set b [DastBase {a b}]
    set m [create_base_method EDIT]
    set got {}
    lappend got [lindex [outcome {DastBase::configure_field $b nofield $m}] 0]
    lappend got [DastBase::configure_field $b b $m]
    lappend got [lindex [outcome {DastBase::configure_field $b a $m}] 0]
    lappend got [lindex [outcome {DastBaseMethod::configure_recall_options $m ""}] 0]
    # A second method for the same field gives its settings and is gone.
    set m2 [create_base_method EDIT]
    lappend got [DastBase::configure_field $b b $m2] [lindex [outcome {DastBase::configure_field $b a $m2}] 0]
    DastBase::assign_detector $b pat 2 {} {a} 0 {} {} 0 {}
    set d [get_regex_detector 1 {{[0-9]+}} {0} {{}}]
    lappend got [DastBase::configure_detector $b 0 $d] \
        [lindex [outcome {DastBase::configure_detector $b 0 $d}] 0]
    set g [get_geo_detector [get_debug_map] ""]
    lappend got [lindex [outcome {DastBase::configure_detector $b 1 $g}] 0]
    lappend got [DastBase::configure_detector $b 0 $g]
    lappend got [lindex [outcome {~DastBase [get_debug_map]}] 0]
    ~DastBase $b
    lappend got [lindex [outcome {DastBase::make_access $b 0}] 0]
} -result {1 1 1 1 1 1 0 1 1 0 1 1}

test base-5.1 {instant update: shared memory named inside the base's directory} -body {
    set dir [file join $tmp instant]
    file mkdir $dir
    set b [people_base $dir]
    DastBase::make $b $people
    DastBase::make_all_access $b
    set file [file join $dir people.base]
    DastBase::dump $b $file
    set c [DastBase]
    DastBase::load $c -map 1 $file
    set got {}
    foreach field {0 1 2} name {first last city} {
        DastBase::dump_access $b $field [file join $dir $name.acc]
        lappend got [DastBase::load_field_access $c $name [file join $dir $name.acc] -map 1]
    }
    lappend got [DastBase::set_index_fields $c {0} {}]
    lappend got [lindex [outcome {DastBase::apply_instant_diff_snapshotted $c {x y z}}] 0]
    lappend got [lindex [outcome {DastBase::load_instant_extension $c [file join $dir .. elsewhere]}] 0]
    lappend got [lindex [outcome {DastBase::load_instant_extension $c /var/tmp/elsewhere}] 0]
    lappend got [lindex [outcome {DastBase::load_instant_extension $c elsewhere}] 0]
    lappend got [DastBase::load_instant_extension $c [file join $dir shared]]
    lappend got [DastBase::apply_instant_diff_snapshotted $c {uwe ulm ulm}]
    set r [reporter]
    lappend got [DastBase::apply_instant_diff_snapshotted $c {vera weber bonn} -report $r 7]
    lappend got [lindex [outcome {DastBase::apply_instant_diff_snapshotted $c {a b}}] 0]
    ~AceReporter $r
    ~DastBase $b
    ~DastBase $c
    set got
} -result {0 0 0 0 1 1 1 1 0 0 0 1}

test base-6.1 {a base a session holds is not replaced under it: each call refused with the kernel's reason, the session answering as before} -body {
    set dir [file join $tmp held]
    file mkdir $dir
    pltie_write_records [file join $dir p.tsv] [pltie_people 300 4]
    set b [pltie_people_base $dir [file join $dir p.tsv]]
    set file [file join $dir people.base]
    DastBase::dump $b $file
    set s [DastSession $b 0]
    DastSession::config_session $s $pltie_template
    set search {DastResult::list [DastSession::search $s {anna meier berlin} {APPROX APPROX APPROX}]}
    set before [eval $search]
    set got [list [expr {[llength [lindex $before 2]] > 0}]]
    # Refused, the method stays the script's.
    set m [create_base_method edit]
    foreach call {
        {DastBase::load $b $file}
        {DastBase::make $b [file join $dir p.tsv]}
        {DastBase::make_all_access $b}
        {DastBase::make_access $b 0}
        {DastBase::assign $b CITY BASIC|CHANGING|FULL|ORIGINAL}
        {DastBase::configure_field $b CITY $m}
    } {
        set o [outcome $call]
        lappend got [lindex $o 0] [string match "*: the base is shared by 1 session(s) or other holder(s), whose state points into it*" [lindex $o 1]] \
            [expr {[eval $search] eq $before}]
    }
    # Without the session the base is its own again.
    ~DastSession $s
    lappend got [DastBase::configure_field $b CITY $m] [DastBase::load $b $file]
    ~DastBase $b
    set got
} -result {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2 0}

file delete -force $tmp
finish
