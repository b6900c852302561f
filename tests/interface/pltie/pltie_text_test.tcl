# The text tools of the module tie_tera: rescales, transforms, error patterns, transitions and
# string statistics, the free utilities as one table, the inputs that must be refused before the
# kernel reads them, and the files that scripts name: refused names, and outputs that appear
# only when whole.
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
source [file join [file dirname [info script]] pltie_testing.tcl]

set dir [file join [temporaryDirectory] pltie_text_[pid]]
file delete -force $dir
file mkdir $dir

# A file of `text` under the test folder, its path.
proc put {name text} {
    set path [file join $::dir $name]
    set f [open $path wb]
    puts -nonewline $f $text
    close $f
    return $path
}
proc slurp {path} {
    set f [open $path rb]
    set text [read $f]
    close $f
    return $text
}
# The files of folder `in` other than `args` (left-over temporary files among them).
proc strays {in args} {
    lsort [lmap f [glob -nocomplain -tails -directory $in *] {
        expr {$f in $args ? [continue] : $f}
    }]
}
# The line that says why a call failed: for an argument error the line after the argument's
# place, else the first; the usage after it cut off.
proc refusal {script} {
    if {![catch {uplevel 1 $script} m]} {return "no error"}
    set lines [split $m \n]
    if {[regexp {^(Error in \d+\. Argument|wrong # args)} [lindex $lines 0]]} {
        return [lindex $lines 1]
    }
    return [lindex $lines 0]
}

test text-1.1 {rescales: the shapes' confidences, one row each} -body {
    set rows {
        {{identity} 200 200}
        {{-penalty 10 identity} 200 190}
        {{-penalty 10 -keep_perfect identity} 255 255}
        {{-penalty 10 -keep_perfect identity} 254 244}
        {{MANDATORY} 189 0}
        {{MANDATORY} 190 190}
        {{FILTER} 189 -1000000}
        {{NOT} 189 255}
        {{NOT} 190 -1000000}
        {{-threshold 190 RESCALE} 189 0}
        {{-threshold 190 RESCALE} 190 0}
        {{-threshold 190 RESCALE} 191 3}
        {{-threshold 190 RESCALE} 255 255}
        {{-threshold 100 OPTIONAL} 50 100}
    }
    set r {}
    foreach row $rows {
        lassign $row words q expected
        set s [TeraRescale::create_shape {*}$words]
        set got [TeraRescale::rescale $s $q]
        TeraRescale::destroy $s
        if {$got != $expected} {lappend r [list $words $q $got]}
    }
    set r
} -result {}

test text-1.2 {rescales: shape names, monotonicity, custom tables} -body {
    set r {}
    foreach name {{} rescale Rescale} {
        set s [TeraRescale::create_shape $name]
        lappend r [TeraRescale::rescale $s 191]
        TeraRescale::destroy $s
    }
    foreach name {IDENTITY MANDATORY OPTIONAL FILTER RESCALE NOT} {
        set s [TeraRescale::create_shape $name]
        lappend r [TeraRescale::check_monotonicity $s]
        TeraRescale::destroy $s
    }
    set values [lmap q [lrepeat 256 x] {expr {300 - [incr k]}}]
    lappend r [catch {TeraRescale::create_shape -custom [join [lrange $values 0 254] ";"] CUSTOM}]
    lappend r [catch {TeraRescale::create_shape CUSTOM}]
    lappend r [catch {TeraRescale::create_shape nosuch}]
    set s [TeraRescale::create_shape -custom [join $values ";"] CUSTOM]
    lappend r [TeraRescale::rescale $s 0] [TeraRescale::rescale $s 100] \
        [TeraRescale::check_monotonicity $s] [TeraRescale::destroy $s]
    # The handle is gone with the rescale.
    lappend r [catch {TeraRescale::rescale $s 0}]
} -result {191 3 3 1 1 1 1 1 0 1 1 1 255 199 0 1 1}

test text-2.1 {transforms: factory, code, eval, resource path, private constructor} -body {
    set t [TeraTransform::factory TRIM_ALL]
    set r [list [TeraTransform::code $t "  a  b  "]]
    set u [TeraTransform::factory "FIRST_WORD < TRIM_ALL"]
    lappend r [TeraTransform::code $u "  alpha beta "]
    lappend r [catch {TeraTransform::factory ""}] [catch {TeraTransform::factory "TRIM_ALL<"}]
    lappend r [catch {TeraTransform}]
    lappend r [TeraTransform::set_resource_path $dir] [TeraTransform::set_resource_path $dir]
    lappend r [expr {[TeraTransform::ident $t] eq $t}]
    ~TeraTransform $t
    ~TeraTransform $u
    lappend r [catch {TeraTransform::code $t x}]
} -result {{a b} alpha 1 1 1 0 0 1 1}

test text-2.2 {an unknown transform name is refused at once, with the names allowed} -body {
    proc shout {text} { return [string toupper $text]! }
    set r {}
    foreach name {TRIM_AL shuot {FIRST_WORD<NOPE} trim_al} {
        lappend r [catch {TeraTransform::factory $name} m o] \
            [string match "Unknown transform '*': the names allowed are TRIM_LEFT, *, STEM_<DA|*|PORTER>, a Tcl command, and chains 'A<B' of them" $m] \
            [lindex [dict get $o -errorcode] end]
    }
    set t [TeraTransform::factory shout]
    lappend r [TeraTransform::code $t abc]
    ~TeraTransform $t
    rename shout {}
    set r
} -result {1 1 NO_OBJECT 1 1 NO_OBJECT 1 1 NO_OBJECT 1 1 NO_OBJECT ABC!}

test text-3.1 {error patterns: the Meier/Meyer vector, doubled, read back, cleaned} -body {
    set c [TeraCorrect -map [get_debug_map]]
    TeraCorrect::enter $c Meier Meyer 3
    set file [file join $dir patterns.txt]
    TeraCorrect::write $c $file
    set lines [split [string trimright [slurp $file] \n] \n]
    set edits [expr {[llength $lines] - 2}]
    set r [list [expr {$edits > 0}] [lindex $lines 0] [lindex $lines 1]]
    lappend r [lsort -unique [lmap l [lrange $lines 2 end] {lindex [split $l \t] 0}]]
    lappend r [expr {[lindex $lines 0] eq "# Pattern total freq: [expr {3 * $edits}]"}]
    TeraCorrect::enter $c Meier Meyer 3
    TeraCorrect::write $c $file
    set doubled [split [string trimright [slurp $file] \n] \n]
    lappend r [expr {[lindex $doubled 0] eq "# Pattern total freq: [expr {6 * $edits}]"}] \
        [lsort -unique [lmap l [lrange $doubled 2 end] {lindex [split $l \t] 0}]]
    # Read into an empty learner: the same file again; bad lines are skipped.
    set d [TeraCorrect -map [get_debug_map]]
    set extra [put extra.txt "[slurp $file]0\tooooo\n5\toab\n7\t+abcd\n"]
    TeraCorrect::read $d $file
    set again [file join $dir again.txt]
    TeraCorrect::write $d $again
    lappend r [expr {[slurp $again] eq [slurp $file]}]
    TeraCorrect::clean $d
    TeraCorrect::read $d $extra
    TeraCorrect::write $d $again
    lappend r [expr {[slurp $again] eq [slurp $file]}]
    TeraCorrect::clean $d
    TeraCorrect::write $d $again
    lappend r [slurp $again]
    # Without a map nothing is learned.
    set e [TeraCorrect]
    lappend r [refusal {TeraCorrect::enter $e Meier Meyer 3}] \
        [refusal {TeraCorrect::improve $c Meier Meyer nosuch}] \
        [string is integer [TeraCorrect::improve $c Meier Meyer UNION]]
    lappend r [refusal {TeraCorrect::read $e [file join $dir nosuch.txt]}]
    foreach x [list $c $d $e] {~TeraCorrect $x}
    set r
} -match glob -result {1 {# Pattern total freq: *} {# Pattern max freq: 3} 3 1 1 6 1 1 {# Pattern total freq: 0
# Pattern max freq: 0
} *no map specified!* {No such model (the names allowed are *): nosuch} 1 *File not found*}

test text-3.2 {error patterns: two edits with frequency 2} -body {
    set c [TeraCorrect -map [get_debug_map]]
    TeraCorrect::enter $c abcd axcy 2
    set file [file join $dir two.txt]
    TeraCorrect::write $c $file
    set lines [split [string trimright [slurp $file] \n] \n]
    ~TeraCorrect $c
    list [lindex $lines 0] [lindex $lines 1] [llength $lines] \
        [lsort -unique [lmap l [lrange $lines 2 end] {lindex [split $l \t] 0}]]
} -result {{# Pattern total freq: 4} {# Pattern max freq: 2} 4 2}

test text-3.3 {a learner keeps its map past the script's handle} -body {
    set c [TeraMapConfig utf-8]
    TeraMapConfig::set_tokens $c a-z
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set l [TeraCorrect -map $m]
    set k [TeraCorrect -map $m]
    set r [list [del_tera_map_ref $m] [catch {TeraMap::tok_len $m abc}]]
    lappend r [TeraCorrect::enter $l abcd abed 1]
    ~TeraCorrect $l
    lappend r [TeraCorrect::enter $k abcd abed 1]
    ~TeraCorrect $k
    # A map an index lends goes with the index: the learner reads its own copy.
    set a [TeraAuto [get_debug_map]]
    set lent [TeraCorrect -map [TeraAuto::get_tera_map $a]]
    ~TeraAuto $a
    lappend r [TeraCorrect::enter $lent abcd abed 1]
    ~TeraCorrect $lent
    # The debug map's reference goes, the map stays for the next one who asks.
    set d [get_debug_map]
    lappend r [del_tera_map_ref $d] [TeraMap::tok_len [get_debug_map] abc]
} -result {0 1 0 0 0 0 3}

test text-4.1 {token transitions: counts, costs, files, mapped statistics} -body {
    set t [TeraTransition [get_debug_map]]
    set r [list [TeraTransition::eval $t abc] [TeraTransition::stat $t abc] \
               [TeraTransition::stat $t abd]]
    set lines {}
    for {set i 1} {$i < 60} {incr i} {
        TeraTransition::stat $t abc
        TeraTransition::stat $t abd
    }
    for {set i 0} {$i < 60} {incr i} {append lines [tera_entry $i abc]\n[tera_entry $i abd]\n}
    set cost [TeraTransition::eval $t abx]
    lappend r [expr {$cost > [TeraTransition::eval $t abc]}]
    set file [file join $dir trans.bin]
    lappend r [expr {[TeraTransition::dump $t $file] >= 0 && [file size $file] > 0}]
    # A load replaces the statistics, their order with them.
    set u [TeraTransition -triple [get_debug_map]]
    lappend r [expr {[TeraTransition::load $u $file] >= 0}] [TeraTransition::eval $u abx]
    set v [TeraTransition [get_debug_map]]
    TeraTransition::load $v -map $file
    lappend r [TeraTransition::eval $v abx] [catch {TeraTransition::stat $v abc} m] $m
    set w [TeraTransition [get_debug_map]]
    lappend r [TeraTransition::make $w [put words.tera $lines]] [TeraTransition::eval $w abx]
    lappend r [catch {TeraTransition::make $w [file join $dir nosuch]}]
    lappend r [catch {TeraTransition::load $w [put other.bin "not a block"]}]
    foreach x [list $t $u $v $w] {~TeraTransition $x}
    list [lrange $r 0 5] [lrange $r 8 10] [lrange $r 12 13] \
        [expr {[lindex $r 6] == $cost && [lindex $r 7] == $cost && [lindex $r 11] == $cost}]
} -result {{0 0 0 1 1 1} {1 -1 0} {1 1} 1}

test text-4.2 {string statistics: insert sizes, a compressor that draws its one string} -body {
    set s [StringStats]
    set r [lmap w {abc abcdef {}} {StringStats::insert $s $w}]
    ~StringStats $s
    set s [StringStats]
    StringStats::insert $s aaa
    set comp [StringStats::make $s]
    lappend r [lsort -unique [lmap i {1 2 3 4 5 6 7 8} {StringComp::random $comp -seed $i}]]
    # Seeded draws repeat.
    set s2 [StringStats]
    foreach w {alpha beta gamma delta epsilon} {StringStats::insert $s2 $w}
    set c2 [StringStats::make $s2]
    lappend r [expr {[StringComp::random $c2 -seed 7] eq [StringComp::random $c2 -seed 7]}]
    set empty [StringComp]
    lappend r [refusal {StringComp::random $empty}]
    set e [StringStats]
    StringStats::insert $e ""
    set ce [StringStats::make $e]
    lappend r [refusal {StringComp::random $ce}]
    foreach x [list $comp $c2 $empty $ce] {~StringComp $x}
    foreach x [list $s $s2 $e] {~StringStats $x}
    set r
} -match glob -result {4 8 4 aaa 1 {Empty compressor: it draws no string: *} {Empty compressor: it draws no string: *}}

test text-5.1 {utilities: one row per edge case} -body {
    set rows {
        {{tera_entry 26 abc} "0000001a\tabc"}
        {{tera_entry 4294967295 abc} "ffffffff\tabc"}
        {{tera_entry 26 {}} {}}
        {{tera_entry 26 [string repeat x 4000]} {}}
        {{string length [tera_entry 26 [string repeat x 3999]]} 4008}
        {{tera_split "0000001a\tabc"} {abc 26}}
        {{tera_split "0000001a\tabc" 10} {abc 1}}
        {{tera_split "no tab"} {{no tab} 0}}
        {{tera_split "ffffffff\ta\tb\n"} "{a\tb\n} -1"}
        {{tera_real_len {a[bc]d}} 3}
        {{catch {tera_real_len {a[]d}}} 1}
        {{catch {tera_real_len {a[bc}}} 1}
        {{tera_accept aaaa 4} 0}
        {{tera_accept aaab 4} 1}
        {{tera_accept [string repeat x 33] 1} 0}
        {{tera_accept [string repeat x 32] 1} 1}
        {{tera_model Dice} 4}
        {{tera_model mean} 4}
        {{tera_model MEAN} 4}
        {{tera_model jaccard} 9}
        {{catch {tera_model nosuch}} 1}
        {{tera_redundant -5} 0}
        {{expr {[tera_redundant 300] == [tera_redundant 255]}} 1}
        {{tera_eval 9 5 5 5} 255}
        {{tera_eval 1 300 0 300} 0}
        {{tera_eval 15 1000 3 10} 0}
        {{tera_string_range abcdef 1 3} bcd}
        {{tera_string_range abcdef 2 1} {}}
        {{tera_string_range abcdef 4 99} ef}
        {{tera_string_range abcdef 6 5} {}}
        {{magic_string [magic_number TIDX]} TIDX}
        {{magic_number {}} 1}
        {{catch {magic_number a!b}} 1}
        {{catch {magic_string 2}} 1}
        {{pl_unique {3 1 3 2 3 1}} {2 1 3}}
        {{pl_unique {}} {}}
        {{pl_unique {5 5}} {{} 5}}
        {{pl_unique {-7 4 -7 0x10 16}} {4 {-7 16}}}
        {{base64_encode {}} {}}
        {{base64_encode Man} TWFu}
        {{base64_encode Ma} TWE=}
        {{base64_encode M} TQ==}
        {{base64_decode TWE=} Ma}
        {{pl_edit abc abc} {0 3 3 ===}}
        {{pl_edit abc abd} {0 3 2 ==o}}
        {{pl_edit -left abc xabcx} {1 5 2 ===x}}
    }
    set r {}
    foreach row $rows {
        lassign $row script expected
        set got [eval $script]
        if {$got ne $expected} {lappend r [list $script $got]}
    }
    foreach s [list {} a ab abc abcd abcde "ü€ x" "a\u0000b" "\u0000\u00ff\u0080"] {
        set bytes [encoding convertto utf-8 $s]
        if {[base64_decode [base64_encode $bytes]] ne $bytes} {lappend r [list base64 $s]}
        if {[base64_encode $bytes] ne [binary encode base64 $bytes]} {lappend r [list tcl $s]}
    }
    set r
} -result {}

test text-5.1b {base64 and MD5 read bytes: an embedded NUL is a byte 0, not its internal form} -body {
    list [base64_encode "a\u0000b"] [binary encode hex [base64_decode YQBi]] \
        [getMD5hash "a\u0000b"] [getMD5hash [binary decode hex 610062]]
} -result {YQBi 610062 70350F6027BCE3713F6B76473084309B 70350F6027BCE3713F6B76473084309B}

test text-5.2 {inputs the kernel would read out of bounds are argument errors} -body {
    set map [string repeat \x01 255]
    set rows {
        {{tera_string_range abc 4 5} {Position outside the string: 4}}
        {{tera_string_range abc -1 1} {Position outside the string: -1}}
        {{tera_string_range abc 2 0} {End before the start: 0}}
        {{pl_edit -map $map abc abd} {Class table shorter than 256 bytes: -map}}
        {{base64_decode TWF} {Not base64 text: TWF}}
        {{base64_decode =WFu} {Not base64 text: =WFu}}
        {{base64_decode TW=u} {Not base64 text: TW=u}}
        {{tera_eval 21 5 5 5} {No scoring function for model: 21}}
        {{tera_eval -1 5 5 5} {No scoring function for model: -1}}
        {{tera_eval 0 5 6 6} {Match longer than the query or the entry: 6}}
        {{tera_eval 7 6 6 5} {Match longer than the query or the entry: 6}}
        {{tera_eval 0 5 5 0} {Match longer than the query or the entry: 5}}
        {{TeraRescale::rescale $s 256} {Quality outside 0 to 255: 256}}
        {{TeraRescale::rescale $s -1} {Quality outside 0 to 255: -1}}
        {{StringComp::random $comp} {Empty compressor: it draws no string: *}}
        {{pl_unique {1 x 2}} {Not a list of integers: x}}
        {{pl_unique [list 1 2.5]} {Not a list of integers: 2.5}}
        {{tera_split "1\ta" 37} {Base outside 2 to 36: base}}
        {{tera_split "123456789\ta"} {Id beyond 32 bits: *}}
        {{tera_random_file $dir/r.tera 3 -min_length 5 -max_length 5} {No length from *}}
        {{tera_random_file $dir/r.tera -1} {integer -1 outside 0..10000000 for num_entries}}
    }
    set s [TeraRescale::create_shape identity]
    set comp [StringComp]
    set r {}
    foreach row $rows {
        lassign $row script expected
        set got [refusal $script]
        if {![string match $expected $got]} {lappend r [list $script $got]}
    }
    TeraRescale::destroy $s
    ~StringComp $comp
    # A full class table is taken: classes equal and not 0 make equal characters.
    set classes [binary format c* [lrepeat 256 1]]
    lappend r [lindex [pl_edit -map $classes abc xyz] 3]
} -result {===}

test text-6.1 {test files: random files repeat under a seed, mixes and templates} -body {
    set a [file join $dir a.tera]
    set b [file join $dir b.tera]
    set total [tera_random_file $a 3 -seed 7]
    tera_random_file $b 3 -seed 7
    set lines [split [string trimright [slurp $a] \n] \n]
    set r [list [expr {[slurp $a] eq [slurp $b]}] [lmap l $lines {lindex [split $l \t] 0}]]
    set lengths [lmap l $lines {string length [lindex [split $l \t] 1]}]
    lappend r [expr {[tcl::mathop::+ {*}$lengths] == $total}] \
        [expr {[tcl::mathfunc::min {*}$lengths] >= 4 && [tcl::mathfunc::max {*}$lengths] <= 23}]
    set first [put first.txt "alpha\nbeta\n"]
    set second [put second.txt "one\ntwo\n"]
    set mix [file join $dir mix.txt]
    lappend r [tera_mix_files $first $second $mix 4 -seed 3] \
        [llength [split [string trimright [slurp $mix] \n] \n]]
    set empty [put empty.txt "\n\n"]
    lappend r [catch {tera_mix_files $first $empty [file join $dir mix2.txt] 4 -seed 3}] \
        [file exists [file join $dir mix2.txt]]
    set tpl [file join $dir tpl.tera]
    lappend r [expr {[tera_template_file $a $tpl 5 -seed 2] > 0}] \
        [llength [split [string trimright [slurp $tpl] \n] \n]]
    lappend r [catch {tera_template_file [file join $dir nosuch] $tpl 5}]
} -result {1 {00000000 00000001 00000002} 1 1 0 4 1 0 1 5 1}

test text-6.2 {tera_extract: pairs, bi-words, lead, index file} -body {
    set in [put in.txt "12 kg apples\n"]
    set out [file join $dir out.txt]
    set r [list [tera_extract $in $out] [slurp $out]]
    lappend r [tera_extract -bi_word $in $out] [slurp $out]
    set led [put led.txt "ID abc defg\nxyz\n"]
    lappend r [tera_extract -lead ID $led $out] [slurp $out]
    set none [put none.txt "# only a comment\n"]
    set index [file join $dir index.txt]
    lappend r [tera_extract $none $out $index] [slurp $out] [file exists $index]
} -result [list 2 "00000001\t12 kg\n00000001\tapples\n" \
               2 "00000001\t12 kg\n00000001\tkg apples\n00000001\tapples\n" \
               2 "00000001\tdefg\n" 1 {} 1]

test text-6.3 {files named by scripts: refused names, failures leave no file, targets kept} -body {
    set sub [file join $dir safe]
    file mkdir $sub
    set in [put safe/in2.txt "12 kg apples\n"]
    set out [put safe/kept.txt "old\n"]
    set r {}
    lappend r [refusal {tera_extract $in $in}] [refusal {tera_extract $in {}}] \
        [refusal {tera_extract $in $sub}] [refusal {tera_extract $in $out $out}] \
        [refusal {tera_mix_files $in $in $in 3}] [refusal {tera_random_file {} 3}] \
        [refusal {tera_template_file $in $in 3}]
    # Inputs that cannot be opened, outputs whose folder does not exist: -1, nothing written,
    # the old file unchanged.
    lappend r [refusal {tera_extract [file join $sub nosuch] $out}] \
        [refusal {tera_extract $in $out [file join $sub no dir index]}] \
        [refusal {tera_random_file [file join $sub no dir r.tera] 3}] \
        [slurp $out]
    set c [TeraCorrect -map [get_debug_map]]
    TeraCorrect::enter $c Meier Meyer 1
    lappend r [refusal {TeraCorrect::write $c [file join $sub no dir p.txt]}] \
        [refusal {TeraCorrect::write $c $sub}]
    ~TeraCorrect $c
    set t [TeraTransition [get_debug_map]]
    lappend r [refusal {TeraTransition::dump $t [file join $sub no dir t.bin]}]
    ~TeraTransition $t
    lappend r [strays $sub in2.txt kept.txt]
} -match glob -result [list \
    "Names an input file: *in2.txt" "Empty file name " "Is a folder: *" "Names the output file: *" \
    "Names an input file: *in2.txt" "Empty file name " "Names an input file: *" \
    -1 -1 -1 "old\n" -1 "Is a folder: *" -1 {}]

test text-7.1 {del_tera_map_ref, handles of the wrong class, grep} -body {
    set m [get_debug_map]
    set r [list [del_tera_map_ref $m] [catch {del_tera_map_ref $m}]]
    set s [TeraRescale::create_shape identity]
    lappend r [catch {~TeraTransform $s}] [catch {TeraCorrect::clean $s}]
    TeraRescale::destroy $s
    set f [put grep.txt "a needle here\nnothing\n"]
    lappend r [expr {[tgrep needle $f] >= 1}] [tgrep needle [file join $dir nosuch]]
} -result {0 1 1 1 1 0}

test text-7.2 {every text tool is a command and has its twin} -body {
    set names {
        tera_real_len tera_accept tera_entry tera_split tera_random_file tera_mix_files
        tera_template_file tera_model tera_redundant tera_eval tera_string_range tera_extract
        magic_string magic_number
        TeraTransform::factory TeraTransform ~TeraTransform TeraTransform::ident
        TeraTransform::code TeraTransform::eval TeraTransform::set_resource_path pl_unique
        TeraCorrect TeraCorrect::ident ~TeraCorrect TeraCorrect::enter TeraCorrect::write
        TeraCorrect::read TeraCorrect::clean TeraCorrect::improve
        TeraTransition TeraTransition::ident ~TeraTransition TeraTransition::stat
        TeraTransition::eval TeraTransition::dump TeraTransition::load TeraTransition::make
        StringStats StringStats::ident ~StringStats StringStats::insert StringStats::make
        StringComp StringComp::ident ~StringComp StringComp::random
        pl_edit tgrep del_tera_map_ref
        TeraRescale::create_shape TeraRescale::rescale TeraRescale::destroy
        TeraRescale::check_monotonicity base64_encode base64_decode
    }
    set missing [lmap c $names {expr {[llength [module_commands [list $c]]] == 2 ? [continue] : $c}}]
    list [llength $names] $missing [Tie::tera_string_range] [Tie::StringComp::random]
} -match glob -result {56 {} * *}

file delete -force $dir
finish
