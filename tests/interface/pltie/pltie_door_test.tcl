# What the package lets in at its door: calls that used to end tclsh (each case must simply
# answer), objects a callback deletes while a command works on them, integers beyond their
# type's range, Tcl's message and error-code forms, option values, byte arguments and the
# bounds of counts and sizes.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]
source [file join [file dirname [info script]] pltie_fixture.tcl]

set dir [file join [temporaryDirectory] pltie_door_[pid]]
file mkdir $dir

proc text_file {name lines} {
    set path [file join $::dir $name]
    set f [open $path w]
    foreach line $lines {puts $f $line}
    close $f
    return $path
}
set words [text_file words.tera [list "00000001\tMeyer" "00000002\tMeier" "00000003\tMaier"]]
set records [text_file records.txt [list "1\tmain street london" "2\thigh street leeds"]]

# {code errorCode-head} of a script: 1 and the first three elements of the code for an error.
proc refused {script} {
    set code [catch {uplevel 1 $script} m options]
    if {$code != 1} { return [list $code $m] }
    return [list 1 [lrange [dict get $options -errorcode] 0 2]]
}

test door-1.1 {get_switch_strategy without a count, with a bad one, with 0 and no thresholds} -body {
    set m [create_base_method edit]
    set r [list [lindex [refused {get_switch_strategy}] 0] \
               [lindex [refused {get_switch_strategy abc}] 0] \
               [lindex [refused [list get_switch_strategy 0 $m]] 0] \
               [lindex [refused [list get_switch_strategy 1]] 0]]
    # The method is still the script's: a base takes it.
    set b [DastBase {A}]
    lappend r [DastBase::configure_field $b A $m]
    ~DastBase $b
    set r
} -result {1 1 1 1 0}

test door-1.2 {blank suggestions and candidates: counts and positions the result cannot take} -body {
    set r [DastResult 3]
    set got [list [DastResult::add_suggs $r 5]]
    foreach call {
        {DastResult::add_suggs $r 3 2147483647}
        {DastResult::add_suggs $r 3 1048574}
        {DastResult::add_suggs $r 2147483647}
        {DastResult::shuffle_suggs $r 5 -2147483648}
        {DastResult::shuffle_suggs $r -2147483648 5}
        {DastResult::add_cands $r 1 2147483647}
        {DastResult::add_cands $r 1 1048577}
        {DastResult::add_focus_cands $r 2147483647}
    } {
        lappend got [refused $call]
    }
    # What the kernel refuses itself stays its -1; what fits is done.
    lappend got [lindex [refused {DastResult::add_cands $r 3 2147483647}] 0] \
        [lindex [refused {DastResult::shuffle_suggs $r 0 6}] 0] \
        [DastResult::add_suggs $r 2 5] [DastResult::shuffle_suggs $r 0 7] \
        [DastResult::add_cands $r 1 4] [DastResult::get_num_suggs $r]
    ~DastResult $r
    set got
} -result [list 5 {*}[lrepeat 3 {1 {TIE ARGS DastResult::add_suggs}}] \
               {*}[lrepeat 2 {1 {TIE ARGS DastResult::shuffle_suggs}}] \
               {*}[lrepeat 2 {1 {TIE ARGS DastResult::add_cands}}] \
               {1 {TIE ARGS DastResult::add_focus_cands}} 1 1 7 7 0 7]

test door-2.1 {a -report callback cannot free the index the command reads} -body {
    set e [TeraEdit [get_debug_map]]
    TeraEdit::make $e $words
    set a [TeraAuto [get_debug_map]]
    TeraAuto::make $a $words
    set m [TeraMulti [get_debug_map]]
    TeraMulti::make $m -freq_limit 100 $records
    set ::tried {}
    proc kill_edit {line} { lappend ::tried [catch {~TeraEdit $::e}] }
    proc kill_auto {line} { lappend ::tried [catch {~TeraAuto $::a}] }
    proc kill_multi {line} { lappend ::tried [catch {~TeraMulti $::m}] }
    catch {TeraEdit::print $e -report kill_edit}
    catch {TeraAuto::print $a -report kill_auto}
    catch {TeraMulti::stat $m -report kill_multi}
    # The objects are still there, and go now.
    set r [list [lsort -unique $::tried] [expr {[llength $::tried] >= 3}] \
               [TeraEdit::get_num_entries $e]]
    ~TeraEdit $e
    ~TeraAuto $a
    ~TeraMulti $m
    lappend r [catch {tie_type $e}] [catch {tie_type $a}] [catch {tie_type $m}]
} -result {1 1 128 1 1 1}

test door-2.2 {a reporter's handler cannot free its reporter while it runs} -body {
    set ::kept {}
    proc suicide {line} { lappend ::kept [catch {~AceReporter $::rep} m] $m }
    set rep [AceReporter -handler suicide]
    set e [TeraEdit [get_debug_map]]
    catch {TeraEdit::make $e -reporter $rep $words}
    AceReporter::set_as_default $rep
    catch {TeraEdit::stats $e}
    ~TeraEdit $e
    set r [list [lsort -unique [lmap {c m} $::kept {set c}]] \
               [string match "*in use by a running command*" [lindex $::kept 1]]]
    ~AceReporter $rep
    list {*}$r [catch {tie_type $rep}]
} -result {1 1 1}

test door-3.1 {integers beyond their range are refused, never wrapped} -body {
    set r [lmap call {
        {tera_entry 4294967322 abc}
        {tera_entry -1 abc}
        {tera_entry 18446744073709551616 abc}
        {DastResult 4294967299}
        {DastResult 2147483648}
        {DastResult -2147483649}
    } { lindex [refused $call] 1 }]
    lappend r [tera_entry 4294967295 abc] [tera_entry 2147483648 abc]
} -result [list {*}[lrepeat 3 {TIE ARGS tera_entry}] {*}[lrepeat 3 {TIE ARGS DastResult}] \
               "ffffffff\tabc" "80000000\tabc"]

test door-3.2 {the messages: expected integer, the range, the argument named} -body {
    catch {tera_entry abc x} m1
    catch {tera_entry 4294967322 x} m2
    catch {DastResult 1.5} m3
    catch {DastResult 4294967296} m4
    list [lindex [split $m1 \n] 1] [lindex [split $m2 \n] 1] [lindex [split $m3 \n] 1] \
        [lindex [split $m4 \n] 1]
} -result [list {expected integer but got "abc" for info} \
               {integer 4294967322 outside 0..4294967295 for info} \
               {expected integer but got "1.5" for num_fields} \
               {integer 4294967296 outside -2147483648..2147483647 for num_fields}]

test door-3.3 {wrong numbers of words: Tcl's form with the call's shape, then the usage} -body {
    catch {tera_entry} m1 o1
    catch {tera_entry 1 a b} m2 o2
    list [lindex [split $m1 \n] 0] [dict get $o1 -errorcode] \
        [string match {wrong # args: should be "tera_entry *" (1 words too many)} \
             [lindex [split $m2 \n] 0]] [dict get $o2 -errorcode] \
        [expr {[string first "\nUsage:\n" $m1] > 0}]
} -result {{wrong # args: should be "tera_entry info string"} {TIE ARGS tera_entry} 1 {TIE ARGS tera_entry} 1}

test door-3.4 {handle errors carry TIE HANDLE; a deleted handle says so} -body {
    set r [TeraResult]
    ~TeraResult $r
    catch {TeraResult::num_cands $r} m o
    set q [TeraResult]
    catch {TeraInsert::ident $q} m2 o2
    ~TeraResult $q
    list [dict get $o -errorcode] [string match "*No object behind the handle (deleted or never made)*" $m] \
        [dict get $o2 -errorcode] [string match "*Invalid type: 'TeraResult' instead of*" $m2]
} -result {{TIE HANDLE TeraResult::num_cands} 1 {TIE HANDLE TeraInsert::ident} 1}

test door-3.5 {bad option values are refused, a missing one too} -body {
    list [refused {TeraResult -min abc}] [refused {TeraResult -min}] \
        [refused {TeraResult -min 4294967296}]
} -result [lrepeat 3 {1 {TIE ARGS TeraResult}}]

test door-3.6 {a constructor called with -help gives its usage and makes nothing} -body {
    set before [handles]
    set u [TeraResult -help]
    list [string match "*Option      :  integer -min*" $u] [expr {[handles] == $before}]
} -result {1 1}

test door-4.1 {counts and sizes have bounds, named in the refusal} -body {
    set f [file join $::dir random.txt]
    set got {}
    foreach call [list \
        [list tera_random_file $f 2147483647] [list tera_random_file $f -2147483649] \
        {DastBase -num_abstracts 2147483647} \
        [list DamoExtract 2147483647 [file join $::dir out.pld] 0] \
        {AceTimer::calibrate 0x7fffffff}] {
        catch $call m
        lappend got [string match "*outside *for *" [lindex [split $m \n] 1]]
    }
    list $got [file exists $f] [llength [glob -nocomplain -directory $::dir *.part]]
} -result {{1 1 1 1 1} 0 0}

test door-4.2 {an unknown model is refused where it used to mean MAXIMUM} -body {
    refused {DastResource::set_edit_detect 0 -model no_such_model}
} -result {1 {TIE ARGS DastResource::set_edit_detect}}

test door-4.3 {unknown names are refused at the call with the names allowed} -body {
    set e [TeraEdit [set m [TeraMapConfig::compile [set c [TeraMapConfig]]]]]
    set got {}
    foreach {call pattern} {
        {TeraEdit::recall $e x -model BOGUS} {No such model (the names allowed are *): BOGUS}
        {TeraEdit::recall $e x -mode BOGUS} {No such mode (the names allowed are *): BOGUS}
        {TeraQuery::edit_distance x -mode BOGUS} {No such mode (the names allowed are *): BOGUS}
        {TeraMapConfig no-such-charset} {Unknown character set 'no-such-charset': the names *}
        {TeraTransform::factory no_such_trafo} {*Unknown transform 'no_such_trafo': the names *}
    } {
        set code [catch $call msg options]
        lappend got $code [lindex [dict get $options -errorcode] 0] \
            [expr {[string match $pattern [lindex [split $msg \n] 1]] ||
                   [string match $pattern $msg]}]
    }
    ~TeraEdit $e
    ~TeraMap $m
    ~TeraMapConfig $c
    set got
} -result [lrepeat 5 1 TIE 1]

test door-4.4 {a NUL in a string is refused before the kernel sees it} -body {
    set f [file join $::dir "nul\0name.txt"]
    set t [TeraIndex]
    set r [list [catch {TeraIndex::list_make $t [list ok "a\0b"]} m1] \
               [string match "*A NUL character cannot be part of the string*" $m1] \
               [catch {TeraIndex::dump $t $f} m2] \
               [string match "*A NUL character cannot be part of the string*" $m2] \
               [llength [glob -nocomplain -directory $::dir nul*]]]
    ~TeraIndex $t
    set r
} -result {1 1 1 1 0}

test door-4.5 {a method asked for its usage without its object: the usage, errorCode TIE USAGE} -body {
    set code [catch {TeraEdit::recall -help} m options]
    list $code [dict get $options -errorcode] [string match "*The actual query routine.*" $m]
} -result {1 {TIE USAGE TeraEdit::recall} 1}

# The names a refusal of a name outside its set allows, from "No such <what> (the names allowed
# are A, B, C): <name>".
proc allowed_names {message} {
    if {![regexp {\(the names allowed are ([^)]*)\):} $message -> names]} { return {} }
    return [split [string map {", " ,} $names] ,]
}

test door-4.6 {a name outside its set is refused with the names allowed, each of which is taken} -setup {
    set map [get_debug_map]
    set e [TeraEdit $map]
    set a [TeraAuto $map]
    TeraAuto::make $a $words
    set w [TeraWord meyer $map]
    set ws [TeraWords -map $map {meyer maier}]
    # A small session base: "default" has the field FIRST, "free" the free-search field CITY of
    # its input field INPUT.
    set run [file join $dir run]
    pltie_tuning_set $run 200 3
    set dm [DareDataManager]
    set sm [DastSessionManager]
    DareDataManager::load $dm people.ldb $run $run 1 $sm 0
    set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm default 0]]
    set fs [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm free 0]]
    set fx [DareFlexConfig]
} -body {
    set got {}
    # {what the set holds} {the call, the option last} {the destructor of an answer}
    foreach {what call destroy} {
        model {TeraEdit::recall $e meier -model} ~TeraResult
        mode {TeraEdit::recall $e meier -mode} ~TeraResult
        model {TeraAuto::recall $a meier -model} ~TeraResult
        mode {TeraAuto::recall $a meier -mode} ~TeraResult
        model {TeraAuto::decompose $a meier -model_str} ~TeraResult
        model {TeraAuto::scan $a meier -model} ~TeraScanGraph
        model {TeraAuto::scan_list $a meier -model} {}
        mode {TeraQuery::edit_distance meier -mode} ~TeraQuery
        model {TeraQuery::edit_distance meier -model} ~TeraQuery
        model {TeraWord::leven $w meier -model} {}
        model {TeraWord::subset $w meier -model} {}
        model {TeraWord::sequence $w meier -model} {}
        model {TeraWords::leven $ws meier -model} {}
        model {TeraMap::cmp $map meyer meier -model} {}
        shape {TeraRescale::create_shape} TeraRescale::destroy
        {search mode} {DastSession::update $s FIRST meier} {}
        {search mode} {DastSession::update_result $s FIRST meier} ~DastResult
        {search mode} {DastSession::count $s FIRST ""} ~DastResult
        {search mode} {DastSession::evaluate_flexform_alternatives $fs CTRL INPUT} {}
        shape {DastSession::set_field_shape $s FIRST} {}
        shape {DastSession::set_free_search_shape $fs INPUT CITY} {}
        {search mode} {DareFlexConfig::set_input_mode_index $fx 0} {}
        {search mode} {DareFlexConfig::set_input_mode $fx INPUT} {}
    } {
        set head [lindex $call 0]
        set code [catch {{*}[subst $call] NO_SUCH_NAME} msg options]
        set line [lindex [split $msg \n] 1]
        set names [allowed_names $line]
        # Refused as a usage error of the command, naming the set and the bad name.
        set refused [expr {$code == 1 && [dict get $options -errorcode] eq [list TIE ARGS $head]
                           && [string match "No such $what (the names allowed are *): NO_SUCH_NAME" $line]
                           && [llength $names] > 3}]
        # Every name the refusal lists is one the command takes.
        set taken 1
        foreach name $names {
            set code [catch {{*}[subst $call] $name} answer]
            if {$code == 1 && [string match "*No such $what*" $answer]} { set taken 0 }
            if {$code == 0 && $destroy ne {}} { $destroy $answer }
        }
        lappend got [list $head $refused $taken]
    }
    set got
} -cleanup {
    ~DareFlexConfig $fx
    ~DastSessionManager $sm
    ~DareDataManager $dm
    ~TeraWords $ws
    ~TeraWord $w
    ~TeraAuto $a
    ~TeraEdit $e
} -result [list {*}[lmap head {TeraEdit::recall TeraEdit::recall TeraAuto::recall TeraAuto::recall
                               TeraAuto::decompose TeraAuto::scan TeraAuto::scan_list
                               TeraQuery::edit_distance TeraQuery::edit_distance TeraWord::leven
                               TeraWord::subset TeraWord::sequence TeraWords::leven TeraMap::cmp
                               TeraRescale::create_shape DastSession::update
                               DastSession::update_result DastSession::count
                               DastSession::evaluate_flexform_alternatives
                               DastSession::set_field_shape DastSession::set_free_search_shape
                               DareFlexConfig::set_input_mode_index DareFlexConfig::set_input_mode} {
    list $head 1 1
}]]

test door-4.7 {a transform name in a strategy's list is refused with the names allowed; the\
        methods stay the script's} -body {
    set got {}
    foreach {option value} {
        -transformation_list {TRIM_ALL no_such_trafo}
        -transformation_list {no_such_trafo {}}
        -classification_function no_such_trafo
    } {
        foreach command {get_switch_strategy get_vote_strategy} {
            if {$command eq "get_vote_strategy" && $option ne "-transformation_list"} continue
            set m1 [create_base_method edit]
            set m2 [create_base_method edit]
            set code [catch {$command 2 $m1 $option $value $m2} msg options]
            set line [lindex [split $msg \n] 1]
            set r [list $command $code [lindex [dict get $options -errorcode] 1] \
                       [string match "Unknown transform 'no_such_trafo': the names allowed are *" \
                            $line] \
                       [string match "*; in $option" $line]]
            # Both methods are still the script's: a base takes them.
            set b [DastBase {A B}]
            lappend r [DastBase::configure_field $b A $m1] [DastBase::configure_field $b B $m2]
            ~DastBase $b
            lappend got $r
        }
    }
    # The names it allows are taken.
    set m1 [create_base_method edit]
    set m2 [create_base_method edit]
    set s [get_switch_strategy 2 $m1 -transformation_list {TRIM_ALL {}} $m2]
    set b [DastBase {A}]
    lappend got [DastBase::configure_field $b A $s]
    ~DastBase $b
    set got
} -result [list {*}[lrepeat 2 {get_switch_strategy 1 ARGS 1 1 0 1} {get_vote_strategy 1 ARGS 1 1 0 1}] \
               {get_switch_strategy 1 ARGS 1 1 0 1} 0]

file delete -force $dir
finish
