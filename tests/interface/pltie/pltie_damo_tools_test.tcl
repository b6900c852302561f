# The data-maintenance commands: difference appliers of the three kinds, the ODBC connection
# and stored passwords, the distribution of several inputs, the variable storage, statistics
# (also of an extraction), the structure readers of XML, JSON and JSON-lines sources, and the
# table completer. Every file of a test is written into the test's own directory.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
load $env(PLTIE_TEST_LIBRARY) Pltietest
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_damo_tools_[pid]]
file delete -force $dir
file mkdir $dir

proc path {name} { file join $::dir $name }
# Writes `text` as its bytes into `name`; the path.
proc write {name text} {
    set f [open [path $name] w]
    fconfigure $f -translation lf -encoding utf-8
    puts -nonewline $f $text
    close $f
    return [path $name]
}
proc slurp {file} {
    if {![file exists $file]} { return "(none)" }
    set f [open $file r]
    fconfigure $f -translation lf -encoding utf-8
    set text [read $f]
    close $f
    return $text
}
# The code of a script and, on failure, whether its message holds `pattern`.
proc fails {script pattern} {
    set o [uplevel 1 [list outcome $script]]
    list [lindex $o 0] [string match $pattern [lindex $o 1]]
}
proc collect {text args} { lappend ::lines $text }

set new_commands {
    DamoDiff create_damo_dimension_diff create_damo_relation_diff DamoDiff::* ~DamoDiff
    DamoODBCConnection DamoODBCConnection::* ~DamoODBCConnection
    DamoDistribute DamoDistribute::* ~DamoDistribute
    DamoStorage DamoStorage::* ~DamoStorage DamoStatistic DamoStatistic::* ~DamoStatistic
    DamoXml DamoXml::* ~DamoXml DamoJson DamoJson::* ~DamoJson DamoJsonLines DamoJsonLines::*
    ~DamoJsonLines DamoTableCompleter DamoTableCompleter::* ~DamoTableCompleter
}

test tools-1.1 {the commands, each with its twin; help on all but ident, destructor and completer} -body {
    set names [module_commands $new_commands]
    set without_help {}
    foreach cmd $names {
        set cmd [string trimleft $cmd :]
        if {[string match Tie::* $cmd]} continue
        set o [outcome [list $cmd -help]]
        set text [lindex $o 1]
        if {[regexp {^(wrong # args|Error in)} $text] || $text eq ""} {
            lappend without_help $cmd
        }
    }
    list [llength $names] [lsort $without_help]
} -result [list 122 [lsort {DamoDiff::ident ~DamoDiff DamoODBCConnection::ident ~DamoODBCConnection
    DamoDistribute::ident ~DamoDistribute DamoStorage::ident ~DamoStorage DamoStatistic::ident
    ~DamoStatistic DamoXml::ident ~DamoXml DamoJson::ident ~DamoJson DamoJsonLines::ident
    ~DamoJsonLines DamoTableCompleter DamoTableCompleter::ident ~DamoTableCompleter
    DamoTableCompleter::set_main_base DamoTableCompleter::run DamoTableCompleter::dump_delset
    DamoTableCompleter::delete_entries}]]

test tools-1.2 {the help texts the scripts rely on} -body {
    foreach cmd {DamoDiff::set_del_file DamoDiff::set_explicit_del_file DamoDiff::update
                 DamoStorage DamoJson DamoJsonLines DamoODBCConnection::encrypt_odbc_password} {
        lappend got [lindex [outcome [list $cmd -help]] 1]
    }
    list [string match "*CAUTION: Calling this method overwrites the delete output file*zero length*" [lindex $got 0]] \
        [string match "*CAUTION: Calling this method overwrites the delete output file*zero length*" [lindex $got 1]] \
        [string match "*On exit the object is 'used' and would need to be reconfigured to rerun*" [lindex $got 2]] \
        [string match "Private constructor for DamoStorage cannot be called*" [lindex $got 3]] \
        [string match "Construct reader object to examine JSON files*" [lindex $got 4]] \
        [string match "Construct reader object to examine JSON files*" [lindex $got 5]] \
        [string match "*AceCrypto::generate_keys*" [lindex $got 6]]
} -result {1 1 1 1 1 1 1}

test tools-1.3 {the constructors' timers} -body {
    set timers {DamoDiff_new create_damo_dimension_diff create_damo_relation_diff DamoStorage_priv
                DamoTableCompleter_new DamoTableCompleter_run}
    foreach t $timers { ace_timer $t }
    ~DamoDiff [DamoDiff {0} 2 0]
    ~DamoDiff [create_damo_dimension_diff {0} 2 0]
    ~DamoDiff [create_damo_relation_diff {0} 2 0]
    catch {DamoStorage}
    set c [DamoTableCompleter]
    catch {DamoTableCompleter::run $c -rep [set r [AceReporter -handler collect -event_handler collect]]}
    ~AceReporter $r
    ~DamoTableCompleter $c
    set counts {}
    foreach t [ace_timers] {
        if {[lindex $t 5] in $timers} { lappend counts [list [lindex $t 5] [lindex $t 1]] }
    }
    foreach t $timers { ace_timer $t -off }
    lsort $counts
} -result {{DamoDiff_new 1} {DamoStorage_priv 1} {DamoTableCompleter_new 1} {DamoTableCompleter_run 1} {create_damo_dimension_diff 1} {create_damo_relation_diff 1}}

# ---- difference appliers

test diff-1.1 {kind-specific commands answer -1 on another kind} -body {
    set base [DastBase {a b c}]
    set plain [DamoDiff {0} 3 0]
    set dimension [create_damo_dimension_diff {0} 3 0]
    set relation [create_damo_relation_diff {0 2} 3 0]
    set got {}
    foreach d [list $plain $relation] {
        lappend got [lindex [outcome {DamoDiff::init_dimension_diff $d SLAVE 3 {0 2}}] 2] \
            [lindex [outcome {DamoDiff::add_cascading_deletions $d [path never.casc]}] 2]
    }
    foreach d [list $plain $dimension] {
        lappend got [lindex [outcome {DamoDiff::init_relation_diff $d $base 2 3 1 0}] 2] \
            [lindex [outcome {DamoDiff::set_debug_file $d [path never.dbg]}] 2] \
            [lindex [outcome {DamoDiff::close_debug_file $d}] 2]
    }
    lappend got [DamoDiff::init_dimension_diff $dimension master 3 {0 2}] \
        [DamoDiff::set_debug_file $relation [path debug.txt]] [DamoDiff::close_debug_file $relation] \
        [file exists [path never.casc]] [file exists [path never.dbg]]
    foreach d [list $plain $dimension $relation] { ~DamoDiff $d }
    ~DastBase $base
    set got
} -result [list {TIE DamoDiff::init_dimension_diff -1} {TIE DamoDiff::add_cascading_deletions -1} \
    {TIE DamoDiff::init_dimension_diff -1} {TIE DamoDiff::add_cascading_deletions -1} \
    {TIE DamoDiff::init_relation_diff -1} {TIE DamoDiff::set_debug_file -1} {TIE DamoDiff::close_debug_file -1} \
    {TIE DamoDiff::init_relation_diff -1} {TIE DamoDiff::set_debug_file -1} {TIE DamoDiff::close_debug_file -1} \
    0 0 0 0 0]

test diff-1.2 {a second deletion file is refused and leaves the first alone} -body {
    write first.del "keep me\n"
    write second.del "untouched\n"
    set d [DamoDiff {0} 2 0]
    set got [list [DamoDiff::set_del_file $d [path first.del]] [DamoDiff::set_del_file $d [path second.del]] \
                 [DamoDiff::set_explicit_del_file $d [path first.edel]] \
                 [DamoDiff::set_explicit_del_file $d [path second.del]]]
    write d1.txt "k\ta\nj\tb\n"
    write d1.dif "<del>\tk\ta\n"
    DamoDiff::add_file $d [path d1.txt] [path d1.out]
    DamoDiff::add_diff $d [path d1.dif]
    DamoDiff::update $d
    ~DamoDiff $d
    lappend got [slurp [path first.del]] [slurp [path first.edel]] [slurp [path second.del]] [slurp [path d1.out]]
} -result [list 0 1 0 1 "k\n" "k\n" "untouched\n" "j\tb\n"]

test diff-1.3 {32 file pairs and no more; the 32 stay} -body {
    set d [DamoDiff {0} 2 0]
    for {set i 0} {$i < 32} {incr i} {
        write part$i.txt "k$i\tv$i\n"
        DamoDiff::add_file $d [path part$i.txt] [path part$i.out]
    }
    write part32.txt "k32\tv32\n"
    set r [fails {DamoDiff::add_file $d [path part32.txt] [path part32.out]} \
               "*Maximum number of file parts exceeded in FileIO::insert*"]
    write parts.dif "k5\tnew\n"
    DamoDiff::add_diff $d [path parts.dif]
    DamoDiff::update $d
    ~DamoDiff $d
    set outputs 0
    set all ""
    for {set i 0} {$i < 32} {incr i} {
        incr outputs [file exists [path part$i.out]]
        append all [slurp [path part$i.out]]
    }
    lappend r $outputs [file exists [path part32.out]] [llength [split [string trim $all] \n]] \
        [string match "*k5\tnew\n*" $all] [string match "*k5\tv5*" $all]
} -result {1 1 32 0 32 1 0}

test diff-1.4 {cascading deletions: none collected, slave in any case, master otherwise} -body {
    write dim.txt "n1\tm1\nn2\tm2\nn3\tm3\n"
    write dim.dif "<del>\tn1\tm1\n<del>\tn3\tm3\n"
    set got {}
    foreach name {slave Slave SLAVE MASTERX} {
        set d [create_damo_dimension_diff {1} 2 0]
        DamoDiff::init_dimension_diff $d $name 3 {0 2}
        set none [DamoDiff::add_cascading_deletions $d [path $name.none]]
        DamoDiff::add_file $d [path dim.txt] [path dim.$name.out]
        DamoDiff::add_diff $d [path dim.dif]
        set n [DamoDiff::add_cascading_deletions $d [path $name.casc]]
        set again [DamoDiff::add_cascading_deletions $d [path $name.again]]
        DamoDiff::update $d
        ~DamoDiff $d
        lappend got [list $none [file exists [path $name.none]] $n $again [file exists [path $name.again]] \
                         [slurp [path $name.casc]]]
    }
    set got
} -result [list [list 0 0 2 0 0 "*\t\tm3\n*\t\tm1\n"] [list 0 0 2 0 0 "*\t\tm3\n*\t\tm1\n"] \
    [list 0 0 2 0 0 "*\t\tm3\n*\t\tm1\n"] [list 0 0 2 0 0 "m3\t\t*\nm1\t\t*\n"]]

test diff-1.5 {-implicit_delete 0 adds to a key, absent replaces it} -body {
    write imp.txt "k\ta\nj\tb\n"
    write imp.dif "k\tz\n"
    set got {}
    foreach option {{} {-implicit_delete 0} {-implicit_delete 1}} {
        set d [DamoDiff {0} 2 0 {*}$option]
        DamoDiff::add_file $d [path imp.txt] [path imp.out]
        DamoDiff::add_diff $d [path imp.dif]
        DamoDiff::update $d
        ~DamoDiff $d
        lappend got [lsort [split [string trim [slurp [path imp.out]]] \n]]
    }
    set got
} -result [list [list "j\tb" "k\tz"] [list "j\tb" "k\ta" "k\tz"] [list "j\tb" "k\tz"]]

test diff-1.6 {update without pairs; a line of the wrong width warns and is skipped} -body {
    set ::lines {}
    set r [AceReporter -handler collect -event_handler collect]
    set d [DamoDiff {0} 2 0]
    set got [fails {DamoDiff::update $d} "*No input/output files configured in DamoDiff::update*"]
    ~DamoDiff $d
    write w.txt "k\ta\n"
    write w.dif "k\tb\tc\nj\tq\n"
    set d [DamoDiff {0} 2 0]
    DamoDiff::add_file $d [path w.txt] [path w.out]
    lappend got [DamoDiff::add_diff $d [path w.dif] -rep $r]
    set warned [llength $::lines]
    DamoDiff::update $d
    ~DamoDiff $d
    ~AceReporter $r
    lappend got [expr {$warned > 0}] [lsort [split [string trim [slurp [path w.out]]] \n]]
} -result [list 1 1 0 1 [list "j\tq" "k\ta"]]

test diff-1.7 {id lists: empty plain and relation appliers; refused lists} -body {
    set got {}
    foreach cmd {DamoDiff create_damo_relation_diff} {
        set d [$cmd {} 2 0]
        lappend got [string is wide -strict $d][~DamoDiff $d]
    }
    foreach script {
        {create_damo_dimension_diff {} 2 0}
        {DamoDiff {0 64} 70 0}
        {create_damo_relation_diff {-1} 2 0}
        {DamoDiff {0 x} 2 0}
        {DamoDiff {0} 2 0 -implicit_delete x}
    } {
        set o [outcome $script]
        lappend got [lindex $o 0] [string match "*\nUsage:\n*" [lindex $o 1]]
    }
    lappend got [lindex [outcome {DamoDiff {3} 2 0}] 1]
} -match glob -result {1 1 1 1 1 1 1 1 1 1 1 1 *Invalid key field index*}

test diff-1.8 {a relation applier keeps its main base after the script lets go} -body {
    set got {}
    set base [DastBase {a b c d}]
    set before [pltie_test_ref_count $base]
    set d [create_damo_relation_diff {0 2} 3 0]
    lappend got [DamoDiff::init_relation_diff $d $base 2 3 1 0] [expr {[pltie_test_ref_count $base] - $before}]
    ~DastBase $base
    write rel.txt "m1\tr\ts1\n"
    write rel.dif "m2\tr\ts2\n"
    DamoDiff::add_file $d [path rel.txt] [path rel.out]
    DamoDiff::add_diff $d [path rel.dif]
    DamoDiff::update $d
    ~DamoDiff $d
    lappend got [lsort [split [string trim [slurp [path rel.out]]] \n]]
} -result [list 0 1 [list "m1\tr\ts1" "m2\tr\ts2"]]

# ---- ODBC

set odbc_ok [expr {[info exists env(PL_SQLITE_ODBC_DRIVER)] && $env(PL_SQLITE_ODBC_DRIVER) ne ""}]
testConstraint odbc $odbc_ok
if {$odbc_ok} {
    foreach lib [list libodbc.so.2 libodbcinst.so.2 $env(PL_SQLITE_ODBC_DRIVER)] {
        pltie_test_keep_library $lib
    }
}

test odbc-1.1 {data sources: none, then A and B with B's pair first} -constraints odbc -body {
    # The driver manager keeps the drivers it read first: the driver is the same throughout.
    write odbcinst.ini "\[PlSQLite3\]\nDescription=SQLite3 driver\nDriver=$env(PL_SQLITE_ODBC_DRIVER)\n"
    write odbc.ini ""
    write none_user.ini ""
    set env(ODBCSYSINI) $::dir
    set env(ODBCINI) [path none_user.ini]
    set c [DamoODBCConnection]
    set none [DamoODBCConnection::listDataSources $c]
    ~DamoODBCConnection $c
    write user_odbc.ini "\[A\]\nDriver=PlSQLite3\nDescription=first source\nDatabase=[path a.db]\n\[B\]\nDriver=PlSQLite3\nDescription=second source\nDatabase=[path b.db]\n"
    set env(ODBCSYSINI) $::dir
    set env(ODBCINI) [path user_odbc.ini]
    set c [DamoODBCConnection]
    set two [DamoODBCConnection::listDataSources $c]
    ~DamoODBCConnection $c
    list $none $two
} -result {{} {{B PlSQLite3} {A PlSQLite3}}}

test odbc-1.2 {stored passwords: a key file needed, two texts, both decrypt, the input connects} -constraints odbc -body {
    set secret "Sesame-Pw-0815"
    pltie_test_generate_keys [path priv.hex] [path pub.hex] 1024
    set one [DamoODBCConnection::encrypt_odbc_password $secret -key_file [path pub.hex]]
    set two [DamoODBCConnection::encrypt_odbc_password $secret -key_file [path pub.hex]]
    set texts {}
    set codes {}
    foreach script {
        {DamoODBCConnection::encrypt_odbc_password $secret}
        {DamoODBCConnection::encrypt_odbc_password $secret -key_file ""}
        {DamoODBCConnection::encrypt_odbc_password $secret -key_file [path nofile.hex]}
        {DamoODBCConnection::encrypt_odbc_password [string repeat $secret 20] -key_file [path pub.hex]}
        {DamoODBCConnection::encrypt_odbc_password}
    } {
        set o [outcome $script]
        lappend codes [lindex $o 0]
        lappend texts [lindex $o 1] [lindex $o 2] $::errorInfo
    }
    set i [DamoOdbcInput A someone "" {SELECT 1 AS x} -secure_pass $one -key_file [path priv.hex]]
    set row [DamoInput::read_record $i]
    ~DamoInput $i
    set e [DamoExtract 1 [path pw.pld] 1]
    set conn [DamoExtract::odbc_conn $e A someone "" {SELECT 1 AS x} -secure_pass $two -key_file [path priv.hex]]
    ~DamoExtract $e
    list [expr {$one ne $two}] [regexp {^[0-9A-F]+$} $one] \
        [pltie_test_decrypt [path priv.hex] $one] [pltie_test_decrypt [path priv.hex] $two] $codes \
        [string match "*No key file for stored passwords*" [lindex $texts 0]] \
        [string match "*No key file for stored passwords*" [lindex $texts 3]] \
        [lsearch -all [lmap t $texts {string match *$secret* $t}] 1] $row $conn
} -result {1 1 Sesame-Pw-0815 Sesame-Pw-0815 {1 1 1 1 1} 1 1 {} 1 0}

# ---- distribution and statistics

test dist-1.1 {two inputs in order into one file, fed to a statistic} -body {
    write a.txt "a1\tx\ty\na2\tx\ty\n"
    write b.txt "b1\tx\ty\n"
    set ia [DamoStandardInput [path a.txt] \t]
    set ib [DamoStandardInput [path b.txt] \t]
    set s [DamoStatistic 3 {f1 f2 f3}]
    set d [DamoDistribute 2 [path dist.out] 3 $ia $ib]
    set r [AceReporter -handler collect -event_handler collect]
    set got [list [DamoDistribute::set_statistic $d $s] [DamoDistribute::process $d $r] [slurp [path dist.out]]]
    # While the distribution refers to them, neither input nor statistic can go.
    lappend got [lindex [outcome {~DamoInput $ia}] 0] [lindex [outcome {~DamoStatistic $s}] 0]
    DamoStatistic::write_file $s [path dist.stat]
    lappend got [regexp -line {^NUM_LINES\t3$} [slurp [path dist.stat]]]
    ~DamoDistribute $d
    ~DamoInput $ia
    ~DamoInput $ib
    ~DamoStatistic $s
    ~AceReporter $r
    set got
} -result [list 0 2 "a1\tx\ty\na2\tx\ty\nb1\tx\ty\n" 1 1 1]

test dist-1.2 {a four-field input fails the run; counts and handles must agree} -body {
    write four.txt "a\tb\tc\td\n"
    set i4 [DamoStandardInput [path four.txt] \t]
    set i3 [DamoStandardInput [path b.txt] \t]
    set r [AceReporter -handler collect -event_handler collect]
    set d [DamoDistribute 2 [path four.out] 3 $i3 $i4]
    set got [fails {DamoDistribute::process $d $r} "*Wrong number of fields*"]
    ~DamoDistribute $d
    foreach script {
        {DamoDistribute 0 [path x.out] 3 $i3}
        {DamoDistribute 2 [path x.out] 3 $i3}
        {DamoDistribute 1 [path x.out] 3 $i3 $i4}
        {DamoDistribute 1 [path x.out] 3 $r}
        {DamoDistribute::process 0 $r}
    } {
        set o [outcome $script]
        lappend got [lindex $o 0] [string match "Error in*" [lindex $o 1]]
    }
    ~DamoInput $i3
    ~DamoInput $i4
    ~AceReporter $r
    set got
} -result {1 1 1 1 1 1 1 1 1 1 1 1}

test stat-1.1 {statistic rows: lines, bad lines, the separator, refused names} -body {
    set s [DamoStatistic 2 {a b}]
    set t [DamoStatistic 2 {a b} -sep ";,"]
    set u [DamoStatistic 2 {a b} -is_utf]
    set got [list [DamoStatistic::add_line $s ""] [DamoStatistic::add_line $s "x\ty\np\tq"] \
                 [DamoStatistic::add_line $s "only"] [DamoStatistic::add_line $t "x;y"] \
                 [DamoStatistic::add_line $t "x,y"] [DamoStatistic::add_line $u "\u00e9\tb"]]
    foreach {obj name} [list $s s $t t $u u] {
        DamoStatistic::write_file $obj [path $name.stat]
        set text [slurp [path $name.stat]]
        regexp -line {^NUM_LINES\t(\d+)$} $text -> lines
        regexp -line {^NUM_BAD_LINES\t(\d+)$} $text -> bad
        lappend got $lines $bad
    }
    lappend got [lindex [outcome {DamoStatistic::write_file $s [path nodir/x.stat]}] 0]
    foreach o [list $s $t $u] { ~DamoStatistic $o }
    foreach script {{DamoStatistic 3 {a b}} {DamoStatistic -1 {}} {DamoStatistic 1 "\{"}} {
        set o [outcome $script]
        lappend got [lindex $o 0] [string match "Error in*" [lindex $o 1]]
    }
    set got
} -result {0 0 0 0 0 0 3 1 2 1 1 0 1 1 1 1 1 1 1}

test stat-1.2 {an extraction's statistics: source records, faulty ones, lines written} -body {
    write src.txt "h1\th2\th3\na\tb\tc\nd\te\nf\tg\th\ni\tj\tk\tl\n"
    set e [DamoExtract 1 [path st.pld] 3]
    set f [DamoField out]
    DamoField::set_source $f 0
    DamoExtract::add_field $e $f
    DamoExtract::simple_file $e \t 1 [path src.txt]
    set in [DamoStatistic 3 {h1 h2 h3}]
    set out [DamoStatistic 1 {out}]
    set rc [DamoExtract::extract $e "" "" "" "" -ignore_line -statistic $in -out_statistic $out]
    ~DamoExtract $e
    set got [list $rc [slurp [path st.pld]]]
    foreach {obj name} [list $in in $out out] {
        DamoStatistic::write_file $obj [path x_$name.stat]
        set text [slurp [path x_$name.stat]]
        regexp -line {^NUM_LINES\t(\d+)$} $text -> lines
        regexp -line {^NUM_BAD_LINES\t(\d+)$} $text -> bad
        lappend got $lines $bad
        ~DamoStatistic $obj
    }
    set got
} -result [list 0 "a\nf\n" 2 2 2 0]

# ---- storage

test storage-1.1 {the one registry: handles, storages and variables} -body {
    set st [DamoStorage::get_instance]
    rows {
        {{lindex [outcome {DamoStorage}] 0} 1}
        {{catch {DamoStorage}; string match "*no object of type DamoStorage*" $::errorInfo} 1}
        {{string match "Private constructor for DamoStorage cannot be called*" [lindex [outcome {DamoStorage -help}] 1]} 1}
        {{expr {[DamoStorage::get_instance] eq $st}} 1}
        {{DamoStorage::create_storage $st s} 0}
        {{DamoStorage::declare_variable $st s v} 0}
        {{DamoStorage::read_variable $st s v} {}}
        {{DamoStorage::write_variable $st s v x} 0}
        {{DamoStorage::read_variable $st s v} x}
        {{DamoStorage::write_variable $st s v ""} 0}
        {{DamoStorage::read_variable $st s v} {}}
        {{DamoStorage::write_variable $st s v kept} 0}
        {{~DamoStorage $st} {}}
        {{lindex [outcome {DamoStorage::read_variable $st s v}] 0} 1}
        {{set st [DamoStorage::get_instance]; DamoStorage::read_variable $st s v} kept}
        {{lindex [outcome {DamoStorage::create_storage $st s}] 0} 1}
        {{lindex [outcome {DamoStorage::declare_variable $st s v}] 0} 1}
        {{lindex [outcome {DamoStorage::read_variable $st nostore v}] 0} 1}
        {{lindex [outcome {DamoStorage::read_variable $st s novar}] 0} 1}
        {{lindex [outcome {DamoStorage::create_storage $st ""}] 0} 1}
    }
} -result {}

# ---- structure readers

test xml-1.1 {the worked example, encodings, namespaces, failures} -body {
    write ex.xml "<a x=\"1\"><b>t</b></a>"
    write enc.xml "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r/>\n"
    write ns.xml "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:i>1</p:i><j>2</j></r>"
    write bad.xml "<r><i></r>"
    set x [DamoXml [path ex.xml]]
    set e [DamoXml [path enc.xml]]
    set n [DamoXml [path ns.xml]]
    set b [DamoXml [path bad.xml]]
    set m [DamoXml [path missing.xml]]
    set got [list [DamoXml::get_schema $x {}] [DamoXml::get_encoding $e] [DamoXml::get_encoding $x] \
                 [DamoXml::get_namespaces $n] [DamoXml::get_schema $n {p urn:p}] [DamoXml::get_schema $n {}] \
                 [fails {DamoXml::get_schema $n {p}} "*XPath namespace list has 1 elements but an even number is required.*"] \
                 [lindex [outcome {DamoXml::get_schema $b {}}] 0] \
                 [fails {DamoXml::get_schema $m {}} "*Unable to instantiate libxml2 reader.*"] \
                 [lindex [outcome {DamoXml::get_schema $n "\{"}] 0]]
    foreach r [list $x $e $n $b $m] { ~DamoXml $r }
    set got
} -result [list [list :docRoot a "__content @x" 1 "__content b" t a "@x b" b ""] ISO-8859-1 "" \
    {{} urn:d p urn:p} [list :docRoot r "__content j" 2 "__content p:i" 1 j "" p:i "" r "j p:i"] \
    [list :docRoot r "__content i" 1 "__content j" 2 i "" j "" r "i j"] {1 1} 1 {1 1} 1]

test json-1.1 {the worked example, before init, failures keep the document} -body {
    write ex.json {{"b": 1, "a": {"c": "x"}}}
    write other.json {{"z": [1, 2]}}
    write broken.json {{"z": }}
    set j [DamoJson]
    set got [list [DamoJson::get_schema $j] [DamoJson::init $j [path ex.json]] [DamoJson::get_schema $j] \
                 [lindex [outcome {DamoJson::init $j ""}] 0] [lindex [outcome {DamoJson::init $j [path none.json]}] 0] \
                 [lindex [outcome {DamoJson::init $j [path broken.json]}] 0] [DamoJson::get_schema $j] \
                 [DamoJson::init $j [path other.json]] [DamoJson::get_schema $j]]
    ~DamoJson $j
    set got
} -result [list {{0 docRoot {}}} 0 {{0 docRoot {}} {1 a {}} {2 c x} {1 b 1}} 1 1 1 \
    {{0 docRoot {}} {1 a {}} {2 c x} {1 b 1}} 0 {{0 docRoot {}} {1 z 1|2}}]

test json-1.2 {JSON lines: the line limit, no file before init, failures} -body {
    write five.jsonl "{\"a\": 1}\n{\"b\": 2}\n{\"c\": 3}\n{\"d\": 4}\n{\"e\": 5}\n"
    write badline.jsonl "\{\"a\": 1\}\n\{\"b\": \n"
    set l [DamoJsonLines]
    set got [list [lindex [outcome {DamoJsonLines::get_schema $l}] 0] \
                 [lindex [outcome {DamoJsonLines::init $l "" 2}] 0] \
                 [lindex [outcome {DamoJsonLines::init $l [path none.jsonl] 2}] 0] \
                 [lindex [outcome {DamoJsonLines::get_schema $l}] 0] \
                 [DamoJsonLines::init $l [path five.jsonl] 2] [DamoJsonLines::get_schema $l]]
    ~DamoJsonLines $l
    set l [DamoJsonLines]
    DamoJsonLines::init $l [path badline.jsonl] 5
    lappend got [lindex [outcome {DamoJsonLines::get_schema $l}] 0]
    ~DamoJsonLines $l
    set got
} -result [list 1 1 1 1 0 {{0 docRoot {}} {1 a 1} {1 b 2}} 1]

# ---- table completer

test comp-1.1 {no option: no tables, inner join; run fails with the missing-input message} -body {
    set ::lines {}
    set r [AceReporter -handler collect -event_handler collect]
    set c [DamoTableCompleter]
    set got [list [lindex [outcome {DamoTableCompleter::run $c -rep $r}] 2]]
    ~DamoTableCompleter $c
    ~AceReporter $r
    lappend got [expr {[lsearch -glob $::lines "*Cannot execute table completer run: One or more input files are missing.*"] >= 0}]
} -result [list {TIE DamoTableCompleter::run -1} 1]

# Master (NAME MID), relation (MID ROLE SID), slave (SID CITY).
write m.txt "anna\tm1\nbert\tm2\ncarl\tm3\n"
write r.txt "m1\tboss\ts1\nm2\tclerk\ts9\nm1\tboss\ts1\n"
write s.txt "s1\tberlin\ns2\tparis\n"

proc complete {args} {
    set r [AceReporter -handler collect -event_handler collect]
    set c [DamoTableCompleter -master_input [path m.txt] -relation_input [path r.txt] \
               -master_master_idx 1 -master_relation_idx 0 -slave_relation_idx 2 -num_master 2 \
               -num_relation 3 {*}$args]
    DamoTableCompleter::run $c -rep $r
    ~DamoTableCompleter $c
    ~AceReporter $r
    list [slurp [path m.txt.comp]] [slurp [path r.txt.comp]] [slurp [path s.txt.comp]]
}

test comp-1.2 {join types: by name in any case, any other text inner; the unknown id} -body {
    set inner [complete -slave_input [path s.txt] -num_slave 2]
    set got {}
    foreach {type same} {inner 1 INNER 1 cross 1 FULL_OUTER 0 left_outer 0 right_outer 0} {
        file delete [path s.txt.comp]
        lappend got [expr {([complete -slave_input [path s.txt] -num_slave 2 -join_type $type] eq $inner) == $same}]
    }
    set full [complete -slave_input [path s.txt] -num_slave 2 -join_type full_outer]
    lappend got [expr {[complete -slave_input [path s.txt] -num_slave 2 -join_type full_outer -unknown_id ""] eq $full}] \
        [string match "*<unknown>*" [join $full]] \
        [string match "*<none>*" [join [complete -slave_input [path s.txt] -num_slave 2 -join_type full_outer -unknown_id <none>]]]
} -result {1 1 1 1 1 1 1 1 1}

test comp-1.3 {the relation key: the master reference alone, with a slave table both} -body {
    # Two relations of m1 to different slaves: one key without a slave table, two with one.
    write r2.txt "m1\tboss\ts1\nm1\tclerk\ts2\n"
    set got {}
    foreach slave {0 1} {
        set r [AceReporter -handler collect -event_handler collect]
        set opts [list -master_input [path m.txt] -relation_input [path r2.txt] -master_master_idx 1 \
                      -slave_relation_idx 2 -num_master 2 -num_relation 3 -consolidate_relation 1]
        if {$slave} { lappend opts -slave_input [path s.txt] -num_slave 2 }
        set c [DamoTableCompleter {*}$opts]
        DamoTableCompleter::run $c -rep $r
        ~DamoTableCompleter $c
        ~AceReporter $r
        lappend got [llength [split [string trim [slurp [path r2.txt.comp]]] \n]]
        set c [DamoTableCompleter {*}$opts -relation_ids {0 1}]
        set r [AceReporter -handler collect -event_handler collect]
        DamoTableCompleter::run $c -rep $r
        ~DamoTableCompleter $c
        ~AceReporter $r
        lappend got [llength [split [string trim [slurp [path r2.txt.comp]]] \n]]
    }
    set got
} -result {1 2 2 2}

test comp-1.4 {deletion sets and main bases: messages, references, a base the script let go} -body {
    set ::lines {}
    set r [AceReporter -handler collect -event_handler collect]
    set c [DamoTableCompleter -master_input [path m.txt] -relation_input [path r.txt] -num_master 2 -num_relation 3]
    set got [list [lindex [outcome {DamoTableCompleter::dump_delset $c [path ds] -rep $r}] 2] \
                 [lindex [outcome {DamoTableCompleter::delete_entries $c -rep $r -master_del_file [path m.txt]}] 2] \
                 [llength [lsearch -all -glob $::lines "*Cannot dump deletion set: No main base specified*"]] \
                 [file exists [path ds]]]
    set b1 [DastBase {NAME MID ROLE SID}]
    set b2 [DastBase {NAME MID ROLE SID}]
    set before [pltie_test_ref_count $b1]
    lappend got [DamoTableCompleter::set_main_base $c $b1] [expr {[pltie_test_ref_count $b1] - $before}] \
        [DamoTableCompleter::set_main_base $c $b2] [expr {[pltie_test_ref_count $b1] - $before}]
    ~DastBase $b2
    lappend got [DamoTableCompleter::delete_entries $c -rep $r] [DamoTableCompleter::dump_delset $c [path ds] -rep $r]
    set f [open [path ds] rb]
    set set_bytes [read $f]
    close $f
    lappend got [binary scan $set_bytes iu count] $count [string length $set_bytes] \
        [lindex [outcome {DamoTableCompleter::set_main_base $c $b2}] 0]
    ~DamoTableCompleter $c
    ~DastBase $b1
    ~AceReporter $r
    set got
} -result [list {TIE DamoTableCompleter::dump_delset -1} {TIE DamoTableCompleter::delete_entries -1} 2 0 \
    0 1 0 0 0 0 1 0 4 1]

# ---- usage and refused handles

test tools-2.1 {wrong arguments answer with the usage; a multi-table base is no main base} -body {
    set b [DastBase {a b}]
    set b2 [DastBase {a b}]
    set m [DastMultiBase $b $b2]
    set c [DamoTableCompleter]
    set d [create_damo_relation_diff {0} 2 0]
    set got [list [outcome {DamoDiff::add_file}] [lindex [outcome {DamoTableCompleter::set_main_base $c $m}] 0] \
                 [lindex [outcome {DamoDiff::init_relation_diff $d $m 2 2 1 0}] 0] \
                 [lindex [outcome {DamoXml::get_schema $c {}}] 0]]
    ~DamoDiff $d
    ~DamoTableCompleter $c
    ~DastMultiBase $m
    ~DastBase $b
    ~DastBase $b2
    set got
} -match glob -result [list \
    [list 1 "wrong # args: should be \"DamoDiff::add_file obj data_in data_out\"\nMissing Object for obj\nUsage:\nArgument  1 :  DamoDiff obj\n*" *] 1 1 1]

# Last: cancel removes the module's commands from this interpreter.
test tools-9.1 {cancel answers twice the number of the module's commands} -body {
    list [tie_damo::cancel] [llength [info commands DamoDiff::*]]
} -result {232 0}

file delete -force $dir
finish
