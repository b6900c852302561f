# The data-preparation commands: the eight record sources read line by line and as records,
# with error correction and deletion marks; the extraction into the build data file through
# output fields, with init, open and close functions and a source encoding; the write-file
# cache; and what the commands never show (passwords). Every source of a test is written into
# the test's own directory.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
load $env(PLTIE_TEST_LIBRARY) Pltietest
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_damo_[pid]]
file delete -force $dir
file mkdir $dir

proc path {name} { file join $::dir $name }
# Writes `text` as its bytes into `name`; the path.
proc write {name text {encoding utf-8}} {
    set f [open [path $name] w]
    fconfigure $f -translation lf -encoding $encoding
    puts -nonewline $f $text
    close $f
    return [path $name]
}
proc slurp {file {encoding utf-8}} {
    set f [open $file r]
    fconfigure $f -translation lf -encoding $encoding
    set text [read $f]
    close $f
    return $text
}


# ---- seeded records and the same records as every kind of source

expr {srand(11)}
proc word {n} {
    set w ""
    for {set i 0} {$i < $n} {incr i} {
        append w [string index abcdefghijklmnopqrstuvwxyz [expr {int(rand() * 26)}]]
    }
    return $w
}
set records {}
for {set r 0} {$r < 40} {incr r} { lappend records [list [word 6] [word 6] [word 6]] }

proc pl_upper {text} { string toupper $text }
# The build data file a plain Tcl reference makes of `records`: n1 is field 0, n2 fields 1 and
# 2 joined by "|" and upper-cased.
proc reference {records {header 1}} {
    set out [expr {$header ? "n1\tn2\n" : ""}]
    foreach rec $records {
        lassign $rec a b c
        append out "$a\t[string toupper $b|$c]\n"
    }
    return $out
}

proc write_sources {records} {
    set tsv "a\tb\tc\n"
    set fixed "aaaaaabbbbbbcccccc\n"
    set csv "\"a\";\"b\";\"c\"\n"
    set xml "<?xml version=\"1.0\"?>\n<list xmlns:p=\"urn:pl\">\n"
    set json "{\"rows\": \["
    set jsonl ""
    set sql "DROP TABLE IF EXISTS t; CREATE TABLE t(a TEXT, b TEXT, c TEXT); INSERT INTO t VALUES "
    set sep ""
    foreach rec $records {
        lassign $rec a b c
        append tsv "$a\t$b\t$c\n"
        append fixed "$a$b$c\n"
        append csv "\"$a\";$b;\"$c\"\n"
        append xml "  <p:item id=\"$a\"><p:b>$b</p:b><c>$c</c></p:item>\n"
        append json "$sep{\"a\": \"$a\", \"b\": \"$b\", \"c\": \"$c\"}"
        append jsonl "{\"a\": \"$a\", \"b\": \"$b\", \"c\": \"$c\"}\n"
        append sql "${sep}('$a', '$b', '$c')"
        set sep ", "
    }
    append xml "</list>\n"
    append json "\]}\n"
    write in.tsv $tsv
    write in.fix $fixed
    write in.csv $csv
    write in.xml $xml
    write in.json $json
    write in.jsonl $jsonl
    return "$sql; SELECT a, b, c FROM t ORDER BY rowid"
}
set sql [write_sources $records]

# The ODBC sources of the tests: the SQLite driver, one data source on a database of its own.
set odbc_ok [expr {[info exists env(PL_SQLITE_ODBC_DRIVER)] && $env(PL_SQLITE_ODBC_DRIVER) ne ""}]
if {$odbc_ok} {
    write odbcinst.ini "\[PlSQLite3\]\nDescription=SQLite3 driver\nDriver=$env(PL_SQLITE_ODBC_DRIVER)\n"
    write odbc.ini ""
    write user_odbc.ini "\[pl_damo\]\nDriver=PlSQLite3\nDatabase=[path damo.db]\n"
    set env(ODBCSYSINI) $dir
    set env(ODBCINI) [path user_odbc.ini]
    # Its blocks left at exit are told apart by the library they come from.
    foreach lib [list libodbc.so.2 libodbcinst.so.2 $env(PL_SQLITE_ODBC_DRIVER)] {
        pltie_test_keep_library $lib
    }
}
testConstraint odbc $odbc_ok

# Configures the source of `kind` over the seeded records on extraction `e`.
proc configure_source {e kind} {
    switch $kind {
        simple { DamoExtract::simple_file $e \t 1 [path in.tsv] }
        fixed { DamoExtract::fixed_width $e {6 12 18} 1 [path in.fix] }
        csv { DamoExtract::csv_file $e [path in.csv] \; 1 3 \" \\ }
        xml { DamoExtract::xml_file $e [path in.xml] /list/p:item {@id p:b c} {p urn:pl} }
        json { DamoExtract::json_file $e [path in.json] rows {a b c} }
        json_lines { DamoExtract::json_lines $e [path in.jsonl] 0 {a b c} }
        odbc { DamoExtract::odbc_conn $e pl_damo "" "" $::sql }
    }
}

# The extraction of the reference: n1 and n2 (sub-fields 1 and 2, "|", upper, cached).
proc make_extract {file {kind simple} {header -write_header}} {
    set e [DamoExtract 2 $file 3 {*}$header]
    set n1 [DamoField n1]
    DamoField::set_source $n1 0
    set n2 [DamoField n2]
    foreach s {1 2} {
        set sub [DamoField s$s]
        DamoField::set_source $sub $s
        DamoField::add_subfield $n2 $sub
    }
    DamoField::set_concat $n2 |
    DamoField::set_transform $n2 pl_upper
    DamoField::set_use_cache $n2
    DamoExtract::add_field $e $n1
    DamoExtract::add_field $e $n2
    configure_source $e $kind
    return $e
}

test damo-1.1 {the module: version, and each command with its twin} -body {
    set patterns {tie_damo::* DamoInput::* DamoExtract::* DamoField::* WriteFileCache::*
                  DamoStandardInput DamoFixedInput DamoCsvInput DamoOdbcInput DamoXmlInput
                  DamoLineInput DamoJsonInput DamoJsonLinesInput DamoExtract DamoField
                  WriteFileCache ~DamoInput ~DamoExtract ~DamoField ~WriteFileCache}
    list [tie_damo::version] [llength [module_commands $patterns]] \
        [regexp {^[A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d$} [tie_damo::built]]
} -result {90.0 110 1}

# ---- inputs

test damo-2.1 {the Part's reading rows} -body {
    write abc.txt "A,B,C\nA,B,C\n<del>,p,q,r\n"
    write short.txt "a,b,c\np,q\nx,y,z\n"
    write fixed.txt "abcdefghijklm\n"
    rows {
        {{set i [DamoStandardInput [path abc.txt] ,]; DamoInput::read_line $i ";"} A;B;C}
        {{DamoInput::read_line $i ";,"} A;B;C}
        {{DamoInput::read_record $i} {p q r}}
        {{list [DamoInput::is_delete $i] [DamoInput::get_field_list $i]} {1 {p q r}}}
        {{list [DamoInput::put_line $i x,y,z] [DamoInput::get_field_list $i]} {0 {p q r}}}
        {{list [DamoInput::read_record $i] [DamoInput::eof $i]} {{} 1}}
        {{~DamoInput $i} {}}
        {{set i [DamoStandardInput [path short.txt] ,]; DamoInput::set_error_correction $i -ignore_line -fill_fields} 0}
        {{DamoInput::set_error_correction $i} 0}
        {{DamoInput::read_line $i} "a\tb\tc"}
        {{lindex [outcome {DamoInput::read_line $i}] 0} 1}
        {{DamoInput::read_line $i} "x\ty\tz"}
        {{~DamoInput $i} {}}
        {{set i [DamoStandardInput [path short.txt] ,]; DamoInput::read_record $i} {a b c}}
        {{DamoInput::read_record $i} {}}
        {{DamoInput::read_record $i} {x y z}}
        {{~DamoInput $i} {}}
        {{set i [DamoStandardInput [path short.txt] ,]; DamoInput::set_error_correction $i -fill_fields -fill_string X} 0}
        {{list [DamoInput::read_record $i] [DamoInput::get_error_num_fields $i]} {{a b c} -1}}
        {{list [DamoInput::read_record $i] [DamoInput::get_error_num_fields $i]} {{p q X} 2}}
        {{list [DamoInput::read_record $i] [DamoInput::get_error_num_fields $i]} {{x y z} -1}}
        {{list [DamoInput::set_num_fields $i 4] [DamoInput::get_num_fields $i]} {4 4}}
        {{~DamoInput $i} {}}
        {{set l [DamoLineInput , 3]; DamoInput::put_line $l a,b,c} 3}
        {{DamoInput::get_field_list $l} {a b c}}
        {{list [DamoInput::read_line $l] [DamoInput::read_record $l] [DamoInput::eof $l]} {{} {} 0}}
        {{list [DamoInput::put_line $l <del>,a,b,c] [DamoInput::is_delete $l] [DamoInput::get_field_list $l]} {3 1 {a b c}}}
        {{~DamoInput $l} {}}
        {{set f [DamoFixedInput [path fixed.txt] {3 7 10}]; DamoInput::read_line $f} "abc\tdefg\thij"}
        {{~DamoInput $f} {}}
    }
} -result {}

test damo-2.2 {the no-correction record is consumed in the line form: the message} -body {
    set i [DamoStandardInput [path short.txt] ,]
    DamoInput::read_line $i
    set r [outcome {DamoInput::read_line $i}]
    set next [DamoInput::read_line $i]
    ~DamoInput $i
    list [lindex $r 0] [string match "*No error correction enabled*" [lindex $r 1]] [lindex $r 2] \
        [expr {$next eq "x\ty\tz"}]
} -result {1 1 {TIE DamoInput::read_line {No error correction enabled}} 1}

test damo-2.3 {a header-less file's first line is a record in both forms} -body {
    write plain.txt "first,1\nsecond,2\n"
    write plain.fix "ab12\ncd34\n"
    set got {}
    foreach form {read_record read_line} {
        set i [DamoStandardInput [path plain.txt] ,]
        lappend got [DamoInput::$form $i]
        ~DamoInput $i
        set i [DamoFixedInput [path plain.fix] {2 4}]
        lappend got [DamoInput::$form $i]
        ~DamoInput $i
    }
    set got
} -result [list {first 1} {ab 12} "first\t1" "ab\t12"]

test damo-2.4 {constructor failures: stops, namespaces, missing files} -body {
    write ns.xml "<r xmlns:q=\"urn:q\"><q:i><q:v>one</q:v></q:i><q:i><q:v>two</q:v></q:i></r>\n"
    set got {}
    foreach script {
        {DamoFixedInput [path fixed.txt] {3 3}}
        {DamoFixedInput [path fixed.txt] {}}
        {DamoFixedInput [path fixed.txt] {3 x}}
        {DamoXmlInput [path ns.xml] /r/q:i {q:v} {q}}
        {DamoStandardInput [path nofile.txt] ,}
        {DamoCsvInput [path nofile.csv] , \" \\}
        {DamoJsonLinesInput [path nofile.jsonl] {a}}
    } {
        lappend got [lindex [outcome $script] 1]
    }
    set x [DamoXmlInput [path ns.xml] /r/q:i {q:v} {q urn:q}]
    lappend got [list [DamoInput::read_record $x] [DamoInput::read_record $x] \
                     [DamoInput::read_record $x] [DamoInput::eof $x]]
    ~DamoInput $x
    set got
} -match glob -result [list "*Tab stops out of order*" \
    "*Can't have fixed width input reader with zero or negative number of tab stops*" \
    "Error in 2. Argument of DamoFixedInput\nNot a list of integers: tab_stops*" \
    "*XPath namespace list has 1 elements but an even number is required.*" \
    "*File not found*nofile.txt*" "*File not found*nofile.csv*" \
    "*Failed to create reader for JSON Lines input file.*" \
    {one two {} 1}]

test damo-2.5 {CSV: quotes spanning lines, the source form keeps quotes, the header forms} -body {
    write q.csv "\"h1\",h2\n\"a\nb\",c\n\"x\"\"y\",z\n\"p\",q\n"
    set i [DamoCsvInput [path q.csv] , \" \\]
    set got [list [DamoInput::read_header_list $i] [DamoInput::read_record $i] \
                 [DamoInput::read_source_line $i |] [DamoInput::read_source_record $i]]
    ~DamoInput $i
    set i [DamoCsvInput [path q.csv] , \" \\]
    lappend got [DamoInput::read_header $i +]
    ~DamoInput $i
    set got
} -result [list {h1 h2} [list "a\nb" c] {"x""y"|z} {{"p"} q} h1+h2]

test damo-2.6 {every kind of source reads the seeded records} -body {
    set got {}
    set inputs [list \
        [DamoStandardInput [path in.tsv] \t] \
        [DamoFixedInput [path in.fix] {6 12 18}] \
        [DamoCsvInput [path in.csv] \; \" \\] \
        [DamoXmlInput [path in.xml] /list/p:item {@id p:b c} {p urn:pl}] \
        [DamoJsonInput [path in.json] rows {a b c}] \
        [DamoJsonLinesInput [path in.jsonl] {a b c}]]
    foreach i $inputs {
        set recs {}
        while {![DamoInput::eof $i]} {
            set r [DamoInput::read_record $i]
            if {$r ne "" && [lindex $r 0] ni {a aaaaaa}} {lappend recs $r}
        }
        lappend got [expr {$recs eq $::records}]
        ~DamoInput $i
    }
    set got
} -result {1 1 1 1 1 1}

test damo-2.7 {ODBC: the rows of the statements, the header from the column names} -constraints odbc -body {
    set i [DamoOdbcInput pl_damo "" "" $::sql]
    set recs {}
    while {![DamoInput::eof $i]} {
        set r [DamoInput::read_record $i]
        if {$r ne ""} {lappend recs $r}
    }
    ~DamoInput $i
    expr {$recs eq $::records}
} -result 1

test damo-2.8 {an input is never widened past the fields it can hold} -body {
    set x [DamoJsonInput [path in.json] rows {a b c}]
    set got [list [lindex [outcome {DamoInput::set_num_fields $x 4}] 0] \
                 [DamoInput::set_num_fields $x 2] [DamoInput::read_record $x] \
                 [lindex [outcome {DamoInput::set_num_fields $x -2}] 0]]
    ~DamoInput $x
    set f [DamoFixedInput [path fixed.txt] {3 7 10}]
    DamoInput::set_error_correction $f -fill_fields -fill_string F
    lappend got [DamoInput::set_num_fields $f 5] [DamoInput::read_record $f]
    ~DamoInput $f
    set got
} -result [list 1 2 [lrange [lindex $::records 0] 0 1] 1 5 {abc defg hij F F}]

test damo-2.9 {an input outliving its reporter drops its lines} -body {
    proc collect {text args} { lappend ::lines $text }
    set ::lines {}
    set f [open [path long.csv] w]
    puts $f "[string repeat x 1000001],a\n[string repeat y 1000001],b\nc,d"
    close $f
    set r [AceReporter -handler collect -event_handler collect]
    set in [DamoCsvInput [path long.csv] , \" "" $r]
    catch {DamoInput::read_record $in}
    set got [expr {[llength $::lines] > 0}]
    ~AceReporter $r
    set ::lines {}
    catch {DamoInput::read_record $in}
    lappend got [llength $::lines] [DamoInput::read_record $in]
    ~DamoInput $in
    set got
} -result {1 0 {c d}}

# ---- passwords

test damo-3.1 {a stored password needs its key file; no password is ever shown} -constraints odbc -body {
    set secret "Pw-Sesame-4711"
    set ::lines {}
    proc collect {text args} { lappend ::lines $text }
    set r [AceReporter -handler collect -event_handler collect]
    set got {}
    set texts {}
    foreach script {
        {DamoOdbcInput no_such_source someone $secret {SELECT 1} $r}
        {DamoOdbcInput pl_damo someone "" {SELECT 1} $r -secure_pass $secret}
        {set e [DamoExtract 1 [path pw.pld] 1]; DamoExtract::odbc_conn $e pl_damo someone "" {SELECT 1} -secure_pass $secret}
        {DamoExtract::odbc_conn $e no_such_source someone $secret {SELECT 1}; DamoExtract::add_field $e [DamoField x]; DamoExtract::extract $e "" "" "" "" $r}
    } {
        set o [outcome $script]
        lappend got [lindex $o 0]
        lappend texts [lindex $o 1] [lindex $o 2] $::errorInfo
    }
    ~DamoExtract $e
    ~AceReporter $r
    lappend texts {*}$::lines
    list $got [string match "*No key file for stored passwords*" [lindex $texts 3]] \
        [string match "*No key file for stored passwords*" [lindex $texts 6]] \
        [lsearch -all [lmap t $texts {string match *$secret* $t}] 1]
} -result {{1 1 1 1} 1 1 {}}

# ---- extraction

test damo-4.1 {every kind of source extracts as the plain Tcl reference} -body {
    set kinds {simple fixed csv xml json json_lines}
    if {[testConstraint odbc]} {lappend kinds odbc}
    set wrong {}
    foreach kind $kinds {
        set out [path out_$kind.pld]
        set e [make_extract $out $kind]
        set rc [DamoExtract::extract $e "" "" "" ""]
        if {$rc != 0 || [slurp $out] ne [reference $::records]} {lappend wrong $kind}
        ~DamoExtract $e
    }
    set wrong
} -result {}

test damo-4.2 {a header-less separated file: its first line is extracted too} -body {
    write nohead.tsv "x\ty\tz\nu\tv\tw\n"
    set e [make_extract [path nohead.pld] simple {}]
    DamoExtract::simple_file $e \t 0 [path nohead.tsv]
    DamoExtract::extract $e "" "" "" ""
    ~DamoExtract $e
    slurp [path nohead.pld]
} -result "x\tY|Z\nu\tV|W\n"

test damo-4.3 {parts together give the whole output once; no output; the index encoding; no file} -body {
    set whole {}
    for {set p 0} {$p < 3} {incr p} {
        set e [make_extract [path part$p.pld] simple {}]
        DamoExtract::extract $e "" "" "" "" -num_parts 3 -part_index $p -index_encoding iso8859-1
        append whole [slurp [path part$p.pld]]
        ~DamoExtract $e
    }
    set e [make_extract [path none.pld]]
    set rc [DamoExtract::extract $e "" "" "" "" -no_output]
    ~DamoExtract $e
    # A build data file that cannot be opened: the run's -1 is the command's error.
    set e [make_extract [path nodir/x.pld]]
    set unopened [outcome {DamoExtract::extract $e "" "" "" ""}]
    ~DamoExtract $e
    list [expr {$whole eq [reference $::records 0]}] $rc [file exists [path none.pld]] \
        [lindex $unopened 0] [lindex $unopened 2]
} -result {1 0 0 1 {TIE DamoExtract::extract -1}}

test damo-4.4 {extract_line: outputs joined by TAB, a control function's lines, the failures} -body {
    proc split_comma {text} { split $text , }
    set e [DamoExtract 2 [path line.pld] 0]
    set got [list [lindex [outcome {DamoExtract::extract_line $e {a b c}}] 1] \
                 [lindex [outcome {DamoExtract::extract $e "" "" "" ""}] 1]]
    set f1 [DamoField f1]
    DamoField::set_source $f1 2
    set f2 [DamoField f2]
    DamoField::set_source $f2 0
    DamoField::set_transform $f2 split_comma
    lappend got [DamoField::set_use_control $f2]
    DamoExtract::add_field $e $f1
    DamoExtract::add_field $e $f2
    lappend got [DamoExtract::extract_line $e {a b c}] [DamoExtract::extract_line $e {p,q,r b c}] \
        [lindex [outcome {DamoExtract::extract_line $e {a b}}] 1]
    ~DamoExtract $e
    set got
} -match glob -result [list "*There are no source fields configured, unable to perform extract*" \
    "*There are no source fields configured, unable to perform extract*" 1 "c\ta" "c\tp\nc\tq\nc\tr" \
    "*Field source out of range*"]

test damo-4.5 {field ownership: handed over once, never freed twice, never past the last place} -body {
    set e [DamoExtract 1 [path own.pld] 1]
    set f [DamoField f]
    set g [DamoField g]
    set got [list [DamoExtract::add_field $e $f] \
                 [lindex [outcome {~DamoField $f}] 0] \
                 [lindex [outcome {DamoExtract::add_field $e $f}] 0] \
                 [lindex [outcome {DamoExtract::add_field $e $g}] 1] \
                 [lindex [outcome {DamoField::add_subfield $g $g}] 1]]
    set h [DamoField h]
    lappend got [DamoField::add_subfield $g $h] [lindex [outcome {DamoField::add_subfield $h $g}] 0]
    ~DamoField $g
    ~DamoExtract $e
    set got
} -match glob -result [list 0 1 1 "*All output fields are configured already*" \
    "Error in 2. Argument of DamoField::add_subfield\nA field cannot be a sub-field of itself: source*" 0 1]

test damo-4.6 {256 sub-fields, the 257th refused and left with the script; set answers} -body {
    set top [DamoField top]
    set n 0
    for {set k 0} {$k < 256} {incr k} { incr n [expr {[DamoField::add_subfield $top [DamoField s$k]] == 0}] }
    set extra [DamoField extra]
    set r [lindex [outcome {DamoField::add_subfield $top $extra}] 0]
    set answers [list [DamoField::set_source $extra 1] [DamoField::set_use_cache $extra] \
                     [DamoField::set_concat $extra ,] [DamoField::set_transform $extra TRIM_ALL] \
                     [DamoField::set_statistic $extra TRIM_ALL] [DamoField::set_use_control $extra]]
    ~DamoField $extra
    ~DamoField $top
    list $n $r $answers
} -result {256 1 {0 1 0 0 0 1}}

test damo-4.7 {source configuration failures leave the extraction usable} -body {
    set e [make_extract [path conf.pld]]
    set got {}
    foreach script {
        {DamoExtract::fixed_width $e {} 0 [path in.fix]}
        {DamoExtract::fixed_width $e notalist\{ 0 [path in.fix]}
        {DamoExtract::xml_file $e [path in.xml] /list/p:item {@id} {p urn:pl}}
        {DamoExtract::json_file $e [path in.json] rows {a b}}
        {DamoExtract::json_lines $e [path in.jsonl] 0 {a}}
    } {
        lappend got [lindex [outcome $script] 1]
    }
    lappend got [DamoExtract::extract $e "" "" "" ""] [expr {[slurp [path conf.pld]] eq [reference $::records]}]
    ~DamoExtract $e
    set got
} -match glob -result [list "*Empty tab stops array received in config_fixed_width*" \
    "*Empty tab stops array received in config_fixed_width*" \
    "*Number of field Xpaths differs from the number of source fields.*" \
    "*Number of field JMES paths differs from the number of source fields.*" \
    "*Number of field JMES paths differs from the number of source fields.*" 0 1]

test damo-4.8 {the source decoded from a Tcl encoding; utf-8 sets none and keeps an earlier one} -body {
    write latin.tsv "caf\u00e9\tb\tc\n" iso8859-1
    set e [make_extract [path latin.pld] simple {}]
    DamoExtract::simple_file $e \t 0 [path latin.tsv]
    DamoExtract::extract $e "" "" "" "" -source_encoding iso8859-1
    set first [slurp [path latin.pld]]
    DamoExtract::extract $e "" "" "" "" -source_encoding utf-8
    set second [slurp [path latin.pld]]
    set bad [lindex [outcome {DamoExtract::extract $e "" "" "" "" -source_encoding no-such-enc}] 1]
    # Tcl's names are case-sensitive: "UTF-8" is none of them, and is refused as well.
    lappend bad [lindex [outcome {DamoExtract::extract $e "" "" "" "" -source_encoding UTF-8}] 1]
    ~DamoExtract $e
    set plain [make_extract [path plain.pld] simple {}]
    write utf.tsv "caf\u00e9\tb\tc\n"
    DamoExtract::simple_file $plain \t 0 [path utf.tsv]
    DamoExtract::extract $plain "" "" "" "" -source_encoding utf-8
    ~DamoExtract $plain
    list $first [expr {$second eq $first}] [slurp [path plain.pld]] [string match "*Unknown source encoding*no-such-enc*Unknown source encoding*UTF-8*" $bad]
} -result [list "caf\u00e9\tB|C\n" 1 "caf\u00e9\tB|C\n" 1]

# ---- init, open and close functions

proc progress_seen {tag} { lappend ::seen $tag [AceReporter::is_progress] }

test damo-5.1 {init from dir, open and close once each, progress off inside and restored} -body {
    write init.tcl {progress_seen init; incr ::inits}
    proc on_open {} { progress_seen open; incr ::opens }
    proc on_close {} { progress_seen close; incr ::closes }
    set ::seen {}
    set ::inits 0; set ::opens 0; set ::closes 0
    set e [make_extract [path fn.pld]]
    set got {}
    foreach state {1 0} {
        AceReporter::set_progress $state
        lappend got [DamoExtract::extract $e init.tcl $::dir on_open on_close] [AceReporter::is_progress]
    }
    # An empty directory is none: the init file as given.
    lappend got [DamoExtract::extract $e [path init.tcl] "" "" ""]
    ~DamoExtract $e
    AceReporter::set_progress 0
    list $got $::inits $::opens $::closes $::seen
} -result {{0 1 0 0 0} 3 2 2 {init 0 open 0 close 0 init 0 open 0 close 0 init 0}}

test damo-5.2 {failing init, open and close functions: their error, progress as before} -body {
    write badinit.tcl {error "init broke"}
    set e [make_extract [path bad.pld]]
    set got {}
    AceReporter::set_progress 1
    foreach args {
        {badinit.tcl $::dir "" ""}
        {"" "" {error "open broke"} ""}
        {"" "" "" {error "close broke"}}
    } {
        file delete [path bad.pld]
        set o [outcome "DamoExtract::extract \$e $args"]
        lappend got [lindex $o 0] [AceReporter::is_progress] [file exists [path bad.pld]]
    }
    lappend got [lindex [outcome {DamoExtract::exec_func {error "exec broke"}}] 1] [AceReporter::is_progress]
    AceReporter::set_progress 0
    ~DamoExtract $e
    set got
} -match glob -result [list 1 1 0 1 1 0 1 1 1 \
    "*Couldn't execute extract open/close function*Function: 'error \"exec broke\"' Internal Error: *exec broke*" 1]

test damo-5.3 {with an engine: split without substitution, evaluated as Tcl at most once} -body {
    set engine [pltie_test_java_engine]
    set ::runs 0
    file delete [path marker]
    proc failJava {args} {}
    set got [list [DamoExtract::exec_func {failJava [incr ::runs]} -jie_engine $engine] $::runs \
                 [DamoExtract::exec_func "someClass.method \[exec touch [path marker]\] \$::runs" -jie_engine $engine] \
                 [file exists [path marker]] $::runs \
                 [string match "*Java VM message:\n*failBoth*TCL Interp. message:\n*invalid command name*failBoth*" \
                      [lindex [outcome {DamoExtract::exec_func {failBoth x} -jie_engine $engine}] 1]] \
                 [DamoExtract::exec_func "" -jie_engine $engine]]
    lappend got [pltie_test_java_calls]
} -result [list 0 1 0 0 1 1 0 \
    [list [list failJava {[incr} {::runs]}] [list someClass.method {[exec} touch "[path marker]\]" {$::runs}] {failBoth x}]]

# ---- the write-file cache

test damo-6.1 {offsets, a second file, close, unopenable files} -body {
    set w [WriteFileCache [path one.txt]]
    set got [list [WriteFileCache::put_string $w hello] [WriteFileCache::put_string $w x] \
                 [WriteFileCache::put_string $w first [path two.txt]] \
                 [WriteFileCache::put_string $w "" [path two.txt]] \
                 [WriteFileCache::put_string $w y [path one.txt]] \
                 [WriteFileCache::close $w] [WriteFileCache::close $w] \
                 [lindex [outcome {WriteFileCache::put_string $w z}] 0] \
                 [lindex [outcome {WriteFileCache::put_string $w z [path nodir/three.txt]}] 1]]
    ~WriteFileCache $w
    lappend got [lindex [outcome {WriteFileCache [path nodir/four.txt]}] 1]
    lappend got [string map [list \0 |] [slurp [path one.txt]]] [string map [list \0 |] [slurp [path two.txt]]]
} -match glob -result [list 0000000000000 0000000000006 0000000000000 0000000000006 0000000000008 2 0 1 \
    "*Unable to open file for writing '*nodir/three.txt'*" "*Unable to open file for writing '*nodir/four.txt'*" \
    "hello|x|y|" "first||"]

# ---- usage

test damo-7.1 {wrong arguments answer with the usage; help texts name no password} -body {
    set got [list [outcome {DamoInput::read_line}] [outcome {DamoExtract::add_field 0 0}]]
    catch {DamoOdbcInput -help} help
    lappend got [string match "*-secure_pass*-key_file*" $help]
} -match glob -result [list \
    [list 1 "wrong # args: should be \"DamoInput::read_line obj ?-option ...? ?joinchar?\"\nMissing Object for obj\nUsage:\nArgument  1 :  DamoInput obj\n*" *] \
    [list 1 "Error in 1. Argument of DamoExtract::add_field\n*Usage:\nArgument  1 :  DamoExtract obj\n*" *] 1]

# Last: cancel removes the module's commands from this interpreter.
test damo-8.1 {cancel answers twice the number of commands} -body {
    list [tie_damo::cancel] [llength [info commands DamoInput::*]]
} -result {232 0}

file delete -force $dir
finish
