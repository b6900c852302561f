# The session commands end to end: a data set built by script, loaded by the data manager into a
# session manager, searched through a managed session and read whole with `DastResult::list`;
# the two query lists of the multi-field commands, the dialogue commands, the session manager
# and the data manager as tables; who holds the handles a manager lends.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]
source [file join $here pltie_fixture.tcl]

# The handles registered now.
set handles_at_start [handles]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_session_[pid]]
set run [file join $tmp run]
lassign [pltie_people_set $run 3000 7] records ldb template

# The lines of the default reporter, collected in ::lines.
proc collect {line} { lappend ::lines $line }
set lines {}
set default_rep [AceReporter -handler collect]
AceReporter::set_as_default $default_rep

# A loaded data set: {data_manager session_manager}.
proc loaded {{timeout 60}} {
    set dm [DareDataManager]
    set sm [DastSessionManager -timeout $timeout]
    DareDataManager::load $dm people.ldb $::run $::run 1 $sm 0
    return [list $dm $sm]
}
proc unload {pair} {
    lassign $pair dm sm
    ~DastSessionManager $sm
    ~DareDataManager $dm
}

# A managed session of `sm`: {id handle}.
proc managed {sm} {
    set id [DastSessionManager::create_session $sm default 0]
    return [list $id [DastSessionManager::get_session $sm $id]]
}

# The list form of a search.
proc found {s queries modes args} {
    return [DastResult::list [DastSession::search $s $queries $modes {*}$args]]
}
# The field statuses as {query mode_display mode_code} per field, read through a sample.
proc fields_of {s} {
    set l [DastResult::list [DastSession::generate_sample $s CITY]]
    set out {}
    foreach st [lindex $l 1 1] { lappend out [list [lindex $st 1] [lindex $st 4] [lindex $st 5]] }
    return $out
}
# The record strings of a list form's suggestions.
proc strings_of {l} {
    set out {}
    foreach sg [lindex $l 2] { lappend out [lindex $sg 3] }
    return $out
}

# Record `k`'s values, misspelt the same way on every run.
proc misspelt {k} {
    pltie_srand [expr {1000 + $k}]
    lassign [lindex $::records $k] first last city
    return [list [pltie_misspell $first] [pltie_misspell $last] $city]
}

test session-1.1 {one search end to end} -body {
    set dm [DareDataManager]
    set sm [DastSessionManager -timeout 60]
    set got [list [DareDataManager::load $dm people.ldb $run $run 1 $sm 0]]
    set id [DastSessionManager::create_session $sm default 0]
    set s [DastSessionManager::get_session $sm $id]
    set k 41
    lassign [misspelt $k] first last
    set l [DastResult::list [DastSession::search $s [list $first $last {}] {APPROX APPROX EMPTY}]]
    lappend got [llength $l] [lindex $l 1 7] [llength [lindex $l 1 1]]
    lappend got [lsort -unique [lmap st [lindex $l 1 1] {llength $st}]]
    # Best first, every one a generated record, among them the one misspelt from.
    set qualities [lmap sg [lindex $l 2] {lindex $sg 1}]
    lappend got [expr {$qualities eq [lsort -integer -decreasing $qualities]}]
    lappend got [expr {[llength $qualities] > 0}]
    set known 1
    foreach sg [lindex $l 2] {
        if {[lsearch -exact $records [lindex $sg 3]] < 0} { set known 0 }
    }
    lappend got $known [expr {[lsearch -exact [strings_of $l] [lindex $records $k]] >= 0}]
    lappend got [DastSessionManager::destroy_session $sm $id]
    ~DastSessionManager $sm
    ~DareDataManager $dm
    set got
} -result {0 3 ALL_OK 3 8 1 1 1 1 0}

test session-1.2 {the misspelt record is found for seeded queries, ids as the file's lines} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set missed {}
    foreach k {3 77 150 999 2048 2999} {
        set l [found $s [misspelt $k] {APPROX APPROX APPROX}]
        set hit 0
        foreach sg [lindex $l 2] {
            if {[lindex $sg 3] eq [lindex $records $k]} { set hit 1 }
        }
        if {!$hit} { lappend missed $k }
        # The id fetches the record of the line it came from.
        foreach sg [lindex $l 2] {
            if {[lindex $records [expr {[lindex $sg 0] - 1}]] ne [lindex $sg 3]} {
                lappend missed id[lindex $sg 0]
            }
        }
    }
    unload $pair
    set missed
} -result {}

test session-1.3 {a manager's sessions are borrowed; a destroyed session's handle is refused} -body {
    set pair [loaded]
    set sm [lindex $pair 1]
    lassign [managed $sm] id s
    set got [list [lindex [outcome {~DastSession $s}] 0] [expr {[DastSession::ident $s] == $s}]]
    DastSessionManager::destroy_session $sm $id
    foreach cmd {
        {DastSession::ident $s}
        {DastSession::search $s {a b c} {? ? ?}}
        {DastSession::suggest $s}
        {DastSession::clear_all $s}
        {DastSession::update $s FIRST anna APPROX}
        {DastSession::clone $s}
        {~DastSession $s}
    } {
        set o [outcome $cmd]
        lappend got [lindex $o 0] [string match "*No object behind the handle*" [lindex $o 1]]
    }
    lappend got [lindex [outcome {DastSessionManager::destroy_session $sm $id}] 0]
    unload $pair
    set got
} -result {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}

# ---- the two query lists

test session-2.1 {lists that do not fit the session change no field} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    DastSession::sync_session $s {anna meier berlin} {APPROX APPROX APPROX}
    set before [fields_of $s]
    set got {}
    # "\{a" is no list: a list of length 0.
    foreach {queries modes} [list {anna meier} {APPROX APPROX APPROX} \
                                 {anna meier berlin} {APPROX APPROX} \
                                 "\{a" {APPROX APPROX APPROX} {x y z} "\{a" {} {}] {
        set o [outcome {DastSession::search $s $queries $modes}]
        lappend got [lindex $o 0] [lindex $o 2 end]
        set o [outcome {DastSession::sync_session $s $queries $modes}]
        lappend got [lindex $o 2]
        set o [outcome {DastSession::multi_select $s $queries $modes}]
        lappend got [lindex $o 2]
        lappend got [expr {[fields_of $s] eq $before}]
    }
    unload $pair
    set got
} -result [lrepeat 5 1 NO_OBJECT {TIE DastSession::sync_session -1} \
               {TIE DastSession::multi_select -1} 1]

test session-2.2 {every mode name and token gives its mode; the query is dropped only for EMPTY} \
    -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set rows {
        - {- -} EMPTY {- -} empty {- -} NULL {- -} null {- -}
        NOOP {{ } { }} noop {{ } { }} NONE {{ } { }} none {{ } { }}
        ! {! !} EXACT {! !} exact {! !} > {> >} COMPLETE {> >} complete {> >}
        ? {? ?} APPROX {? ?} approx {? ?} < {< <} DETECT {< <} detect {< <}
        ARRAYOP {# #} arrayop {# #}
        + {+ +} FS_DETECT {+ +} fs_detect {+ +} * {* *} FS_COMPLETE {* *} fs_complete {* *}
    }
    for {set d 0} {$d <= 9} {incr d} {
        lappend rows $d [list - $d] DETECT$d [list - $d] detect$d [list - $d]
    }
    set wrong {}
    foreach {mode want} $rows {
        DastSession::sync_session $s {anna {} {}} [list $mode EMPTY EMPTY]
        set first [lindex [fields_of $s] 0]
        set query [expr {[lindex $want 0] eq "-" && [lindex $want 1] eq "-" ? "" : "anna"}]
        if {$first ne [list $query {*}$want]} { lappend wrong $mode $first }
    }
    unload $pair
    set wrong
} -result {}

# The names a refusal of a name outside its set allows, from "No such <what> (the names allowed
# are A, B, C): <name>".
proc allowed_names {message} {
    if {![regexp {\(the names allowed are ([^)]*)\):} $message -> names]} { return {} }
    return [split [string map {", " ,} $names] ,]
}

test session-2.3 {a mode the kernel does not name is refused in every list of modes, changing\
        nothing; every name the refusal lists is taken} -setup {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set e [ScriptEngine::Tcl]
    proc hook {session queries modes} { return [DastSession::search $session $queries $modes] }
} -body {
    DastSession::sync_session $s {anna meier berlin} {APPROX APPROX APPROX}
    set before [fields_of $s]
    set got {}
    set queries {anna meier berlin}
    # {the command before its two lists} {the destructor of an answer}
    foreach {call destroy} {
        {DastSession::search $s} ~DastResult
        {DastSession::sync_session $s} {}
        {DastSession::multi_select $s} {}
        {DastSession::assess $s} ~DastResult
        {DastSession::cross_count $s} ~DastResult
        {ScriptEngine::session_hook $e $s} ~DastResult
    } {
        set head [lindex $call 0]
        # "#" is ARRAYOP's display, no name of a call; "Exact" is neither case.
        set refused {}
        foreach modes {{APPROX APPROX NO_SUCH_NAME} {Exact APPROX APPROX} {APPROX # APPROX}
                       {APPROX {} APPROX} {xyz}} {
            set bad [lindex [lmap m $modes { if {$m ni {APPROX}} { set m } else continue }] 0]
            set args [list {*}[subst $call] $queries $modes]
            if {$head eq "ScriptEngine::session_hook"} { lappend args hook }
            set code [catch $args msg options]
            set line [lindex [split $msg \n] 1]
            lappend refused [expr {$code == 1
                && [dict get $options -errorcode] eq [list TIE ARGS $head]
                && [string match "No such search mode (the names allowed are *): $bad" $line]
                && [fields_of $s] eq $before}]
            set names [allowed_names $line]
        }
        # Every name the refusal lists is taken in every position.
        set taken [expr {[llength $names] > 10}]
        foreach name $names {
            set args [list {*}[subst $call] $queries [list $name $name $name]]
            if {$head eq "ScriptEngine::session_hook"} { lappend args hook }
            set code [catch $args answer]
            if {$code == 1 && [string match "*No such search mode*" $answer]} { set taken 0 }
            if {$code == 0 && $destroy ne {} && $answer ne ""} { catch {$destroy $answer} }
            DastSession::clear_all $s
        }
        DastSession::sync_session $s {anna meier berlin} {APPROX APPROX APPROX}
        lappend got [list $head $refused $taken]
    }
    set got
} -cleanup {
    ~ScriptEngine $e
    rename hook {}
    unload $pair
} -result [lmap head {DastSession::search DastSession::sync_session DastSession::multi_select
                      DastSession::assess DastSession::cross_count ScriptEngine::session_hook} {
    list $head {1 1 1 1 1} 1
}]

# ---- the dialogue

test session-3.1 {suggest gives the cached result, a new evaluation after clear_all} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set l [found $s [misspelt 12] {APPROX APPROX APPROX}]
    set got [list [expr {[DastResult::list [DastSession::suggest $s]] eq $l}]]
    # The logic and the option are ignored while a result is cached.
    lappend got [expr {[DastResult::list [DastSession::suggest $s -delay_transform (FIRST)]] eq $l}]
    lappend got [expr {[DastResult::list [DastSession::suggest $s (FIRST) -delay_transform]] eq $l}]
    lappend got [DastSession::clear_all $s]
    set after [DastResult::list [DastSession::suggest $s]]
    lappend got [llength [lindex $after 2]] [lmap st [lindex $after 1 1] {lindex $st 1}]
    unload $pair
    set got
} -result {1 1 1 0 0 {{} {} {}}}

test session-3.2 {update: EMPTY clears the field, an unchanged update leaves no undo step, forced or not} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set got [list [DastSession::update $s FIRST anna APPROX]]
    lappend got [lindex [fields_of $s] 0]
    lappend got [DastSession::update $s LAST meier APPROX]
    # Unchanged: no step. Undo takes back the LAST update only, then the FIRST one.
    lappend got [DastSession::update $s LAST meier APPROX]
    DastResult::list [DastSession::undo $s 0]
    lappend got [lmap f [fields_of $s] {lindex $f 0}]
    DastResult::list [DastSession::redo $s 0]
    lappend got [DastSession::update $s -force LAST meier APPROX]
    DastResult::list [DastSession::undo $s 0]
    lappend got [lmap f [fields_of $s] {lindex $f 0}]
    lappend got [DastSession::update $s FIRST anna EMPTY] [lindex [fields_of $s] 0]
    unload $pair
    set got
} -result {0 {anna ? ?} 0 0 {anna {} {}} 0 {anna {} {}} 0 {{} - -}}

test session-3.3 {unknown fields} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set ::lines {}
    set got {}
    foreach cmd {
        {DastSession::update $s NOFIELD anna APPROX}
        {DastSession::select $s NOFIELD}
        {DastSession::clear $s NOFIELD}
        {DastSession::persist_result $s NOFIELD}
        {DastSession::update_result $s NOFIELD anna APPROX}
        {DastSession::generate_sample $s NOFIELD}
    } {
        set o [outcome $cmd]
        lappend got [lindex $o 0] [lindex $o 2 end]
    }
    lappend got [llength [lsearch -all -glob $::lines "*Unrecognized session field: NOFIELD*"]]
    unload $pair
    set got
} -result {1 -1 1 -1 1 -1 1 -1 1 NO_OBJECT 1 NO_OBJECT 3}

test session-3.4 {deselect and multi_select} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    lassign [lindex $records 5] first last city
    set got [list [DastSession::multi_select $s [list $first $last {}] {APPROX APPROX EMPTY}]]
    set size [lindex [DastResult::list [DastSession::suggest $s]] 1 0]
    lappend got [expr {$size > 0 && $size < 3000}]
    lappend got [DastSession::deselect $s {}]
    lappend got [expr {[lindex [DastResult::list [DastSession::suggest $s]] 1 0] == $size}]
    # The known name is released, the unknown one stops the command.
    lappend got [lindex [outcome {DastSession::deselect $s {FIRST NOFIELD}}] 2]
    set nolist "\{a"
    lappend got [lindex [outcome {DastSession::deselect $s $nolist}] 0]
    # A mode list of the wrong length leaves every field as it is.
    set before [fields_of $s]
    lappend got [lindex [outcome {DastSession::multi_select $s {x y z} {APPROX APPROX}}] 0]
    lappend got [expr {[fields_of $s] eq $before}]
    unload $pair
    set got
} -result {0 1 0 1 {TIE DastSession::deselect -1} 1 1 1}

test session-3.5 {undo and redo walk whole searches} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set one [found $s [misspelt 100] {APPROX APPROX APPROX}]
    set two [found $s [misspelt 200] {APPROX APPROX APPROX}]
    set u [DastResult::list [DastSession::undo $s 1]]
    set got [list [expr {[strings_of $u] eq [strings_of $one]}]]
    set r [DastResult::list [DastSession::redo $s 1]]
    lappend got [expr {[strings_of $r] eq [strings_of $two]}]
    # Without suggestions: the status only.
    set u0 [DastResult::list [DastSession::undo $s 0]]
    lappend got [llength [lindex $u0 2]] [lindex $u0 1 1 0 1]
    set r0 [DastResult::list [DastSession::redo $s 0]]
    lappend got [llength [lindex $r0 2]] [lindex $r0 1 1 0 1]
    unload $pair
    set got
} -result [list 1 1 0 [lindex [misspelt 100] 0] 0 [lindex [misspelt 200] 0]]

test session-3.6 {assess without rules, delayed transforms, a list of another session} -body {
    set pair [loaded]
    lassign [managed [lindex $pair 1]] id s
    set a [DastResult::list [DastSession::assess $s [misspelt 9] {APPROX APPROX APPROX}]]
    set got [list [llength [lindex $a 2]] [llength [lindex $a 1 1]] [lindex $a 1 7]]
    # A session of one field takes no three-field lists.
    set b [DastSessionManager::get_base_recall [lindex $pair 1] default]
    set one [DastSession $b 0]
    DastSession::config_session $one [string map {| \t} \
        "FIELDS|{\n|FIRST|{\n||BUILD_FIELD|FIRST\n|}\n}\nCOMBINATIONS|{\n|default|{\n||FIXED_CONFIG|{\n|||LOGIC|(FIRST)\n||}\n|}\n}\n"]
    lappend got [lindex [outcome {DastSession::search $one [misspelt 9] {? ? ?}}] 2 end]
    lappend got [llength [lindex [found $one [lindex [misspelt 9] 0] ?] 1 1]]
    ~DastSession $one
    unload $pair
    set got
} -result {0 3 ALL_OK NO_OBJECT 1}

# ---- the session manager

# A template of `fields` under one AND logic.
proc template_of {fields} {
    set t "FIELDS|{\n"
    foreach f $fields { append t "|$f|{\n||BUILD_FIELD|$f\n|}\n" }
    append t "}\nCOMBINATIONS|{\n|default|{\n||FIXED_CONFIG|{\n|||LOGIC|([join $fields &])\n||}\n|}\n}\n"
    return [string map {| \t} $t]
}
# The field names of a session, from a status-only result.
proc names_of {s} {
    lmap st [lindex [DastResult::list [DastSession::undo $s 0]] 1 1] {lindex $st 0}
}

test manager-1.1 {template names in create_session} -body {
    set pair [loaded]
    set sm [lindex $pair 1]
    set b [DastSessionManager::get_base_recall $sm default]
    foreach name {default.main x.main x.a.b} fields {FIRST LAST CITY} {
        DastSessionManager::configure_template $sm $b $name [template_of $fields]
    }
    set got {}
    foreach name {"" new default new.main x.MAIN x.a.b.c X.A.B} {
        set o [outcome {DastSessionManager::create_session $sm $name 0}]
        if {[lindex $o 0]} { lappend got [lindex $o 2]; continue }
        lappend got [names_of [DastSessionManager::get_session $sm [lindex $o 1]]]
    }
    set ids [list [DastSessionManager::create_session $sm x.main 0] \
                 [DastSessionManager::create_session $sm x.main 1]]
    lappend got [expr {[lindex $ids 1] - [lindex $ids 0]}]
    set ::lines {}
    lappend got [lindex [outcome {DastSessionManager::create_session $sm nothere 0}] 2]
    lappend got [lsearch -inline -glob $::lines "*Cannot instantiate session template 'nothere'*"]
    lappend got [DastSessionManager::get_template_names $sm]
    unload $pair
    set got
} -result {{FIRST LAST CITY} {FIRST LAST CITY} {FIRST LAST CITY} FIRST LAST CITY\
    {TIE DastSessionManager::create_session -2} 1 {TIE DastSessionManager::create_session -2}\
    {Cannot instantiate session template 'nothere': template could not be found}\
    {default default.main x.a.b x.main}}

test manager-1.2 {templates: added twice, forced, cleaned; the only template answers any name} \
    -body {
    set pair [loaded]
    set sm [lindex $pair 1]
    set b [DastSessionManager::get_base_recall $sm default]
    # The one template answers any name with its base.
    set got [list [expr {[DastSessionManager::get_base $sm b] == [DastSessionManager::get_base $sm default]}]]
    lappend got [expr {[DastSessionManager::get_base_recall $sm zz] == $b}]
    set one [DastSession $b 0]
    DastSession::config_session $one [template_of FIRST]
    lappend got [DastSessionManager::add_template $sm mine $one]
    # Now the manager's: the script may not delete it.
    lappend got [lindex [outcome {~DastSession $one}] 0] [names_of $one]
    set two [DastSession $b 0]
    DastSession::config_session $two [template_of LAST]
    lappend got [lindex [outcome {DastSessionManager::add_template $sm mine $two}] 2]
    # Refused: still the script's, and alive.
    lappend got [names_of $two]
    lappend got [DastSessionManager::add_template $sm -force mine $two]
    # The replaced template's handle went with it.
    lappend got [lindex [outcome {DastSession::ident $one}] 0]
    lappend got [names_of [DastSessionManager::get_session $sm \
                                [DastSessionManager::create_session $sm mine 0]]]
    # A manager's session cannot become a template.
    lassign [managed $sm] id s
    lappend got [lindex [outcome {DastSessionManager::add_template $sm other $s}] 0]
    lappend got [DastSessionManager::clean_all_templates $sm]
    lappend got [lindex [outcome {DastSessionManager::get_template_names $sm}] 2 end]
    lappend got [lindex [outcome {DastSessionManager::create_session $sm default 0}] 2]
    lappend got [lindex [outcome {DastSession::ident $two}] 0]
    # Running sessions stay; the base handles the templates lent go with them.
    lappend got [names_of $s] [lindex [outcome {tie_type $b}] 0]
    unload $pair
    set got
} -result {1 1 2 1 FIRST {TIE DastSessionManager::add_template -1} LAST 2 1 LAST 1 0 NO_OBJECT\
    {TIE DastSessionManager::create_session -1} 1 {FIRST LAST CITY} 1}

test manager-1.3 {configure_template refusals; a session on a base the script built} -body {
    set dm [DareDataManager]
    set sm [DastSessionManager]
    set dir [file join $::tmp own]
    file mkdir $dir
    pltie_write_records [file join $dir p.tsv] [lrange $::records 0 199]
    set base [pltie_people_base $dir [file join $dir p.tsv]]
    set ::lines {}
    set got [list [lindex [outcome {DastSessionManager::create_session $sm default 0}] 2]]
    lappend got [lsearch -inline -glob $::lines "*no sessions configured*"]
    lappend got [lrange [outcome {DastSessionManager::configure_template $sm $base t}] 0 1]
    lappend got [lindex [outcome {DastSessionManager::configure_template $sm $base t ""}] 0]
    lappend got [lindex [outcome {DastSessionManager::configure_template $sm $base t "FIELDS\t\{\n"}] 2]
    lappend got [lindex [outcome {DastSessionManager::get_template_names $sm}] 0]
    # The built base is taken where a base recall is asked.
    lappend got [DastSessionManager::configure_template $sm $base t $::template]
    lappend got [lindex [outcome {DastSessionManager::configure_template $sm $base t $::template}] 2]
    lappend got [DastSessionManager::configure_template $sm -force $base t $::template]
    set s [DastSession $base 0]
    DastSession::config_session $s $::template
    set l [found $s [lindex $::records 17] {! ! !}]
    lappend got [lindex $l 2 0 3]
    # The manager lends the script's own base as the script's.
    lappend got [expr {[DastSessionManager::get_base $sm t] == $base}]
    ~DastSession $s
    ~DastSessionManager $sm
    lappend got [DastBase::get_num_fields $base]
    ~DastBase $base
    ~DareDataManager $dm
    set got
} -match glob -result [list {TIE DastSessionManager::create_session -1} \
    "Cannot instantiate session template 'default': no sessions configured*" \
    {1 {*No session configuration given*}} 1 {TIE DastSessionManager::configure_template -1} 1 \
    1 {TIE DastSessionManager::configure_template -1} 1 [lindex $records 17] 1 3]

test manager-1.4 {the handles a manager lends go with it} -body {
    set before [handles]
    set pair [loaded]
    set sm [lindex $pair 1]
    lassign [managed $sm] id s
    set b [DastSessionManager::get_base $sm default]
    set r [DastSessionManager::get_base_recall $sm default]
    set got [list [lindex [outcome {~DastBase $b}] 0]]
    ~DastSessionManager $sm
    foreach h [list $s $b $r] { lappend got [lindex [outcome {tie_type $h}] 0] }
    ~DareDataManager [lindex $pair 0]
    lappend got [expr {[handles] - $before}]
} -result {1 1 1 1 0}

test manager-1.5 {the report} -body {
    set pair [loaded 60]
    set sm [lindex $pair 1]
    lassign [managed $sm] id s
    set ::lines {}
    set got [list [DastSessionManager::report $sm -report ::collect]]
    lappend got [string trimright [lindex $::lines 1] \n]
    lappend got [llength [lsearch -all -glob $::lines "SESSION\t$id\t*\t+\t*"]]
    # Without -report nothing is sent and the answer is 0.
    set ::lines {}
    lappend got [DastSessionManager::report $sm] [llength $::lines]
    # A failing command ends the report with its error.
    proc refuse {line} { error "refused: $line" }
    lappend got [lrange [outcome {DastSessionManager::report $sm -report refuse}] 0 1]
    unload $pair
    set got
} -match glob -result "0 {TIMEOUT\t60\tseconds} 1 0 0 {1 {*refused: #SessionManager:*}}"

test manager-1.6 {report lines reach the command as one word and run nothing} -body {
    set pair [loaded]
    set sm [lindex $pair 1]
    lassign [managed $sm] id s
    cd $::tmp
    file delete -force hacked
    DastSession::sync_session $s {{[exec touch hacked]} {} {}} {APPROX EMPTY EMPTY}
    set was [get_trace_flag TIME_ANALYSIS_QUERY_STRINGS]
    ace_trace TIME_ANALYSIS_QUERY_STRINGS 1
    set ::lines {}
    DastSessionManager::report $sm -report ::collect
    ace_trace TIME_ANALYSIS_QUERY_STRINGS $was
    set got [list [file exists hacked]]
    lappend got [llength [lsearch -all -glob $::lines "SESSION*\\\[exec touch hacked\\\]*"]]
    unload $pair
    set got
} -result {0 1}

# ---- the data manager

test data-1.1 {where the description is read from} -body {
    set dm [DareDataManager]
    set sm [DastSessionManager]
    set build [file join $::tmp build]
    file mkdir $build
    file copy -force $::ldb [file join $build only.ldb]
    set ::lines {}
    set got [list [DareDataManager::load $dm only.ldb $build $::run 0 $sm 0]]
    lappend got [DastSessionManager::get_template_names $sm]
    set ::lines {}
    lappend got [lindex [outcome {DareDataManager::load $dm none.ldb $build $::run 0 $sm 0}] 0]
    lappend got $::lines
    ~DastSessionManager $sm
    ~DareDataManager $dm
    set got
} -match glob -result {0 default 1 {{Cannot open ldb file 'none.ldb'. File does not exist*}}}

test data-1.2 {a second load replaces the templates; the sessions before keep searching} -body {
    set pair [loaded]
    lassign $pair dm sm
    lassign [managed $sm] id s
    set q [misspelt 33]
    set l [found $s $q {? ? ?}]
    set tb [DastSessionManager::get_base_recall $sm default]
    set mine [DastSession $tb 0]
    DastSession::config_session $mine [template_of FIRST]
    DastSessionManager::add_template $sm mine $mine
    set got [list [DareDataManager::load $dm people.ldb $::run $::run 0 $sm 0]]
    lappend got [expr {[found $s $q {? ? ?}] eq $l}]
    lappend got [DastSessionManager::get_template_names $sm]
    # The template the load ended took its handle with it; the base it reloaded kept its own.
    lappend got [lindex [outcome {DastSession::ident $mine}] 0] [expr {[tie_type $tb] ne ""}]
    lassign [managed $sm] id2 s2
    lappend got [expr {[strings_of [found $s2 $q {? ? ?}]] eq [strings_of $l]}]
    unload $pair
    set got
} -result {0 1 default 1 1 1}

test data-1.3 {every load mode gives the same answers} -body {
    set answers {}
    foreach mode {0 1 2 3} {
        set dm [DareDataManager]
        set sm [DastSessionManager]
        DareDataManager::load $dm people.ldb $::run $::run $mode $sm 0
        lassign [managed $sm] id s
        lappend answers [found $s [misspelt 61] {? ? ?}]
        ~DastSessionManager $sm
        ~DareDataManager $dm
    }
    llength [lsort -unique $answers]
} -result 1

test data-1.4 {a data manager whose reporter the script deleted reports nothing} -body {
    proc own {line} { lappend ::own $line }
    set ::own {}
    set r [AceReporter -handler own]
    set dm [DareDataManager -rep $r]
    set sm [DastSessionManager]
    set got [list [DareDataManager::load $dm people.ldb $::run $::run 0 $sm 0]]
    lappend got [expr {[llength $::own] > 0}]
    ~AceReporter $r
    set ::own {}
    lappend got [DareDataManager::load $dm people.ldb $::run $::run 0 $sm 0] [llength $::own]
    ~DastSessionManager $sm
    ~DareDataManager $dm
    lappend got [llength $::own]
} -result {0 1 0 0 0}

test session-4.1 {sessions from a template, from config_session and from clone answer alike} -body {
    set pair [loaded]
    set sm [lindex $pair 1]
    lassign [managed $sm] id s
    set b [DastSessionManager::get_base_recall $sm default]
    set own [DastSession $b 0]
    DastSession::config_session $own $::template
    set copy [DastSession::clone $s]
    DastSessionManager::configure_template $sm $b configured $::template
    set configured [DastSessionManager::get_session $sm \
                        [DastSessionManager::create_session $sm configured 0]]
    set differ {}
    foreach k {1 500 1200 2600} {
        set q [misspelt $k]
        set l [found $s $q {? ? EMPTY}]
        if {[found $own $q {? ? EMPTY}] ne $l} { lappend differ own$k }
        if {[found $copy $q {? ? EMPTY}] ne $l} { lappend differ clone$k }
        if {[found $configured $q {? ? EMPTY}] ne $l} { lappend differ configured$k }
    }
    ~DastSession $own
    ~DastSession $copy
    unload $pair
    set differ
} -result {}

test session-4.2 {a refusal from the kernel's error sites says why, with no place in the\
        library's sources} -body {
    set pair [loaded]
    set sm [lindex $pair 1]
    set b [DastSessionManager::get_base_recall $sm default]
    set templates [DastSessionManager::get_template_names $sm]
    set bad_field [template_of {FIRST NOSUCH}]
    set garbage "garbage \{"
    set got {}
    # {the call, made on a session of its own} {whether that session is configured first}
    # {the pattern of the result's first line}
    foreach {call configured pattern} {
        {DastSession::config_session $s $garbage} 0
        {Session configuration line 1 ('GARBAGE ?'): not a keyword line *}
        {DastSession::config_session $s $bad_field} 0
        {Cannot set build field 'NOSUCH' for session field 'NOSUCH': *}
        {DastSession::set_logic $s ")"} 1 {Logic string ')' is too short: *}
        {DastSession::set_logic $s "(NOSUCH&FIRST)"} 1 {Unknown field 'NOSUCH' in the logic *}
        {DastSession::set_logic $s "(FIRST&"} 1
        {The '(' at position 1 of logic string * never closed.}
        {DastSession::set_abstraction_level $s NOSUCH} 1 {No level to show: the fields 'NOSUCH' *}
        {DastSessionManager::configure_template $sm $b bad $garbage} 0
        {Session configuration line 1 ('GARBAGE ?'): *}
        {DastSessionManager::configure_template $sm $b bad $bad_field} 0
        {Cannot set build field 'NOSUCH' for session field 'NOSUCH': *}
    } {
        set s [DastSession $b 0]
        if {$configured} { DastSession::config_session $s $::template }
        set code [catch $call msg options]
        lappend got [list [lindex $call 0] $code [string match $pattern [lindex [split $msg \n] 0]] \
                         [regexp {\.(cpp|h):[0-9]+} $msg]]
        ~DastSession $s
    }
    lappend got [expr {[DastSessionManager::get_template_names $sm] eq $templates}]
    unload $pair
    set got
} -result [list {*}[lmap head {DastSession::config_session DastSession::config_session
                               DastSession::set_logic DastSession::set_logic DastSession::set_logic
                               DastSession::set_abstraction_level
                               DastSessionManager::configure_template
                               DastSessionManager::configure_template} {
    list $head 1 1 0
}] 1]

~AceReporter $default_rep
test session-9.1 {the script leaves no handle behind} -body {
    expr {[handles] - $handles_at_start}
} -result 0

file delete -force $tmp
finish
