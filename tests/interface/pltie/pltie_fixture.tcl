# The data set of the session scripts, made through the package's own commands: a seeded file
# of persons (FIRST, LAST, CITY; a few values far more frequent than the rest), the base built
# from it with EDIT fields, dumped with its access files into a run directory, a session
# template "default" (LOGIC (FIRST&LAST&CITY), weights) and the load description people.ldb
# naming them. Also seeded misspellings of its values, the same in every run.
#
#   set set [pltie_people_set $dir 3000 7]   ;# {records ldb template}; records in id order
#   set q [pltie_misspell [lindex $set 0 41 1]]

# The name lists; earlier entries are drawn more often.
set pltie_first {anna bert carla dieter emil frieda gustav heike ingrid jens karl lena moritz
    nina otto paula quirin rosa stefan tina ulrich vera walter xenia yusuf zora arne bianca
    conrad doris egon fiona gerda hannes irma jakob kerstin lothar mareike nils}
set pltie_last {meier mueller schulz schmidt fischer weber wagner becker hoffmann koch richter
    klein wolf neumann schwarz braun zimmer kraus krueger lange hartmann werner krause lehmann
    schmitt schmid walter koehler maier peters kaiser fuchs scholz lang jung haas roth vogel
    friedrich keller gross winter huber busch ludwig sommer brandt franke}
set pltie_city {berlin hamburg muenchen koeln frankfurt stuttgart duesseldorf leipzig dortmund
    essen bremen dresden hannover nuernberg duisburg bochum wuppertal bielefeld bonn aachen}

# The session template: the three fields under one logic, with weights ("|" stands for a TAB).
set pltie_template [string map {| \t} {RUNTIME|5000
FIELDS|{
|FIRST|{
||BUILD_FIELD|FIRST
|}
|LAST|{
||BUILD_FIELD|LAST
|}
|CITY|{
||BUILD_FIELD|CITY
|}
}
COMBINATIONS|{
|default|{
||FIXED_CONFIG|{
|||LOGIC|(FIRST&LAST&CITY)
|||FIELDS|{
||||FIRST|{
|||||WEIGHT|80
||||}
||||LAST|{
|||||WEIGHT|100
||||}
||||CITY|{
|||||WEIGHT|40
||||}
|||}
||}
|}
}
}]

# A generator of its own, so that every Tcl build draws the same numbers.
set pltie_seed 1
proc pltie_srand {seed} { set ::pltie_seed [expr {$seed % 2147483648}] }
# 0 .. n-1.
proc pltie_rand {n} {
    set ::pltie_seed [expr {($::pltie_seed * 1103515245 + 12345) % 2147483648}]
    return [expr {($::pltie_seed >> 8) % $n}]
}
# An element of `names`, the first ones often.
proc pltie_pick {names} {
    set n [llength $names]
    set r [pltie_rand 1000]
    return [lindex $names [expr {($r * $r * $n) / 1000000}]]
}

# `n` records {first last city} from the name lists.
proc pltie_people {n seed} {
    pltie_srand $seed
    set records {}
    for {set i 0} {$i < $n} {incr i} {
        lappend records [list [pltie_pick $::pltie_first] [pltie_pick $::pltie_last] \
                             [pltie_pick $::pltie_city]]
    }
    return $records
}

# `word` with one letter changed, dropped or doubled (words of up to 3 letters stay).
proc pltie_misspell {word} {
    set n [string length $word]
    if {$n <= 3} { return $word }
    set at [expr {1 + [pltie_rand [expr {$n - 1}]]}]
    set letter [string index abcdefghijklmnopqrstuvwxyz [pltie_rand 26]]
    switch [pltie_rand 3] {
        0 { return [string replace $word $at $at $letter] }
        1 { return [string replace $word $at $at] }
        default { return [string range $word 0 $at][string range $word $at end] }
    }
}

# Writes `records` as a build data file (no header line).
proc pltie_write_records {file records} {
    set f [open $file w]
    fconfigure $f -translation lf
    foreach r $records { puts $f [join $r \t] }
    close $f
}

# The base of the three fields built from `file` in `dir` (its access directory), with EDIT
# methods over a-z; the base's handle (the caller's).
proc pltie_people_base {dir file} {
    set b [DastBase {FIRST LAST CITY} -filename [file join $dir people] -access_dir $dir]
    foreach field {FIRST LAST CITY} {
        DastBase::assign $b $field ADVANCED|CHANGING|FULL|ORIGINAL
        set m [create_base_method edit]
        DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-map_glob_chars}}
        DastBase::configure_field $b $field $m
    }
    DastBase::set_index_fields $b {0 1 2} {}
    DastBase::make $b $file
    DastBase::make_all_access $b
    return $b
}

# The data set in `dir`: records, base, access files, template and description; its parts as
# {records ldb template}, the records in id order (id 1 first).
proc pltie_people_set {dir {n 3000} {seed 7}} {
    file mkdir $dir
    set records [pltie_people $n $seed]
    set tsv [file join $dir people.tsv]
    pltie_write_records $tsv $records
    set b [pltie_people_base $dir $tsv]
    DastBase::dump $b [file join $dir people.pld]
    set plfs {}
    foreach field {FIRST LAST CITY} i {0 1 2} {
        DastBase::dump_access $b $i [file join $dir people.$field.tera.bin]
        lappend plfs people.$field.tera.bin
    }
    ~DastBase $b
    set f [open [file join $dir default.ses] w]
    puts -nonewline $f $::pltie_template
    close $f
    set ldb [file join $dir people.ldb]
    set f [open $ldb w]
    puts $f "main_pld\tpeople.pld"
    puts $f "main_plfs\t[join $plfs \t]"
    puts $f "ses\tdefault.ses"
    close $f
    return [list $records $ldb $::pltie_template]
}

# The data set of the session tuning scripts: the persons of `pltie_people` in a base whose CITY
# is an interval field (abstraction levels group by it) and whose LAST has a partial index, and
# two templates: "default", fixed form with two combinations and no RUNTIME, and "free", with
# an input field searching FIRST with LAST and CITY as free-search fields and a control field
# CTRL with a free-form configuration over it ("~" stands for a TAB). Its parts as
# {records ldb}.
#
#   lassign [pltie_tuning_set $dir 1500 3] records ldb
set pltie_tuning_default [string map {~ \t} {FIELDS~{
~FIRST~{
~~BUILD_FIELD~FIRST
~}
~LAST~{
~~BUILD_FIELD~LAST
~}
~CITY~{
~~BUILD_FIELD~CITY
~}
}
COMBINATIONS~{
~default~{
~~FIXED_CONFIG~{
~~~LOGIC~(FIRST&LAST&CITY)
~~~FIELDS~{
~~~~FIRST~{
~~~~~WEIGHT~80
~~~~}
~~~~LAST~{
~~~~~WEIGHT~100
~~~~}
~~~~CITY~{
~~~~~WEIGHT~40
~~~~}
~~~}
~~}
~}
~names~{
~~MIN_CONF~120
~~MAX_DIST~60
~~NUM_ALTS~12
~~FIXED_CONFIG~{
~~~LOGIC~(CITY&(FIRST|LAST))
~~~FIELDS~{
~~~~FIRST~{
~~~~~WEIGHT~100
~~~~}
~~~~LAST~{
~~~~~WEIGHT~60
~~~~}
~~~~CITY~{
~~~~~WEIGHT~20
~~~~}
~~~}
~~}
~}
}
}]
# The free-form configuration that the control field and the combination "free" share.
set pltie_tuning_flex [string trimright {~~FLEX_CONFIG~{
~~~FIELDS~{
~~~~INPUT~{
~~~~}
~~~}
~~~FF_FIELDS~{
~~~~FIRST~{
~~~~}
~~~~LAST~{
~~~~}
~~~~CITY~{
~~~~}
~~~}
~~}
} \n]
set pltie_tuning_free [string map [list ~ \t @FLEX@ [string map {~ \t} $pltie_tuning_flex]] {RUNTIME~5000
FIELDS~{
~INPUT~{
~~BUILD_FIELD~FIRST
~~FS_FIELDS~{
~~~LAST~{
~~~}
~~~CITY~{
~~~}
~~}
~}
~FIRST~{
~~BUILD_FIELD~FIRST
~}
~LAST~{
~~BUILD_FIELD~LAST
~}
~CITY~{
~~BUILD_FIELD~CITY
~}
~CTRL~{
@FLEX@
~}
}
COMBINATIONS~{
~default~{
~~FIXED_CONFIG~{
~~~LOGIC~(FIRST&LAST&CITY)
~~}
~}
~free~{
@FLEX@
~}
}
}]

proc pltie_tuning_set {dir {n 1500} {seed 3}} {
    file mkdir $dir
    set records [pltie_people $n $seed]
    set tsv [file join $dir people.tsv]
    pltie_write_records $tsv $records
    set b [DastBase {FIRST LAST CITY} -filename [file join $dir people] -access_dir $dir]
    foreach field {FIRST LAST CITY} type {ADVANCED|CHANGING|FULL|ORIGINAL
        ADVANCED|CHANGING|PARTIAL|ORIGINAL ADVANCED|OPTIMIZED|FULL|ORIGINAL} {
        DastBase::assign $b $field $type
        set m [create_base_method edit]
        DastBaseMethod::configure_build_options $m "" {{-tokens a-z} {-map_glob_chars}}
        DastBase::configure_field $b $field $m
    }
    DastBase::set_index_fields $b {0 1 2} {}
    DastBase::make $b $tsv
    DastBase::make_all_access $b
    DastBase::dump $b [file join $dir people.pld]
    set plfs {}
    foreach field {FIRST LAST CITY} i {0 1 2} {
        DastBase::dump_access $b $i [file join $dir people.$field.tera.bin]
        lappend plfs people.$field.tera.bin
    }
    ~DastBase $b
    foreach {name text} [list default $::pltie_tuning_default free $::pltie_tuning_free] {
        set f [open [file join $dir $name.ses] w]
        puts -nonewline $f $text
        close $f
    }
    set ldb [file join $dir people.ldb]
    set f [open $ldb w]
    puts $f "main_pld\tpeople.pld"
    puts $f "main_plfs\t[join $plfs \t]"
    puts $f "ses\tdefault.ses\tfree.ses"
    close $f
    return [list $records $ldb]
}

# The people set of `pltie_people_set` loaded from the directory $::run: {data_manager
# session_manager session}, `args` (an engine) given to the load.
proc loaded {args} {
    set dm [DareDataManager]
    set sm [DastSessionManager]
    DareDataManager::load $dm people.ldb $::run $::run 1 $sm 0 {*}$args
    set id [DastSessionManager::create_session $sm default 0]
    return [list $dm $sm [DastSessionManager::get_session $sm $id]]
}
proc unload {set} {
    lassign $set dm sm
    ~DastSessionManager $sm
    ~DareDataManager $dm
}
