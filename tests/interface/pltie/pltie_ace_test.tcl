# The base utilities: id maps, the string trie (exact lookup, sequence search, files), the
# default thread count, the limit of configuration hints, the RSA helpers of stored passwords
# and the managed-file table (last: its first registration ends pass-through for the process).
lappend auto_path $env(PLCPPT_DIR)
package require Plcppt
set here [file dirname [info script]]
source [file join $here pltie_testing.tcl]

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pltie_ace_[pid]]
file delete -force $tmp
file mkdir $tmp

# The rows that went wrong, each {script got expected}.

# Read before anything changes the limit: a fresh process prints every hint.
set fresh_limit [AceReporter::get_num_conf_opt_limit]

test ace-1.1 {the module: version, its 28 commands and their twins} -body {
    list [tie_ace::version] [llength [module_commands {AceIdMap* ~AceIdMap AceStringTrie* \
        ~AceStringTrie ace_* AceCrypto::* AceReporter::*_num_conf_opt_limit tie_ace::*}]]
} -result {90.0 56}

test ace-1.2 {help texts: every command but the module, ident and destructor commands} -body {
    set rows {}
    set t [AceStringTrie]
    foreach cmd {AceStringTrie::dump AceStringTrie::load AceStringTrie::get_size
                 AceStringTrie::insert AceStringTrie::sort AceStringTrie::search
                 AceStringTrie::sequence} {
        if {[catch {$cmd $t -help} m]} { lappend rows $cmd }
    }
    ~AceStringTrie $t
    foreach cmd {AceIdMap AceStringTrie AceStringTrie::factory ace_get_default_num_threads ace_set_default_num_threads ace_add_managed_file
                 ace_get_managed_file AceCrypto::encrypt AceCrypto::decrypt
                 AceCrypto::generate_keys AceCrypto::validate_public_key
                 AceCrypto::validate_private_key AceReporter::set_num_conf_opt_limit
                 AceReporter::get_num_conf_opt_limit} {
        if {[catch {$cmd -help} m]} { lappend rows $cmd }
    }
    foreach cmd {AceIdMap::ident ~AceIdMap AceStringTrie::ident ~AceStringTrie} {
        if {![catch {$cmd -help}]} { lappend rows $cmd }
    }
    list $rows [AceIdMap -help]
} -match glob -result {{} {Creates new AceInfo structure.*}}

test ace-2.1 {the string trie as rows} -setup {
    set ::t [AceStringTrie]
    set ::empty [AceStringTrie]
} -body {
    wrong_rows {
        {AceStringTrie::sort $::t} 0
        {AceStringTrie::insert $::t abc x} 0
        {AceStringTrie::insert $::t abc y} -1
        {AceStringTrie::search $::t abc} x
        {AceStringTrie::get_size $::t} 1
        {AceStringTrie::insert $::t key} 0
        {AceStringTrie::search $::t key} {}
        {AceStringTrie::get_size $::t} 2
        {AceStringTrie::search $::t missing} {error NO_STRING}
        {AceStringTrie::search $::t ab} {error NO_STRING}
        {AceStringTrie::search $::t abcd} {error NO_STRING}
        {AceStringTrie::sort $::t} 1
        {AceStringTrie::sort $::t} 1
        {AceStringTrie::insert $::t ab x} 0
        {AceStringTrie::get_size $::t} 3
        {AceStringTrie::search $::t ab} x
        {AceStringTrie::search $::t abc} x
        {AceStringTrie::sequence $::t {}} {}
        {AceStringTrie::sequence $::empty abc} {}
        {AceStringTrie::search $::empty abc} {error NO_STRING}
        {AceStringTrie::get_size $::empty} 0
        {AceStringTrie::insert $::t} {error ARGS}
        {AceStringTrie::insert $::t {} empty} 0
        {AceStringTrie::insert $::t {} again} -1
        {AceStringTrie::search $::t {}} empty
        {AceStringTrie::get_size $::t} 4
        {AceStringTrie::insert $::empty {}} 0
        {AceStringTrie::get_size $::empty} 1
    }
} -cleanup {
    ~AceStringTrie $::t
    ~AceStringTrie $::empty
} -result {}

test ace-2.2 {sequence search of the single key ab} -setup {
    set t [AceStringTrie]
    AceStringTrie::insert $t ab x
} -body {
    list [AceStringTrie::sequence $t ab] [AceStringTrie::sequence $t axb] \
        [AceStringTrie::sequence $t xab] [AceStringTrie::sequence $t xab -seq 1] \
        [AceStringTrie::sequence $t -seq 1 axb] [AceStringTrie::sequence $t ba]
} -cleanup {
    ~AceStringTrie $t
} -result {{{ab x 3 3 3}} {{ab x 5 3 2}} {{ab x 5 3 3}} {} {{ab x 5 3 2}} {}}

test ace-2.3 {a key comes after the longer keys that extend it; values are the trie's copies} -setup {
    set t [AceStringTrie]
    set value "v \{1\} \$x"
    AceStringTrie::insert $t a $value
    AceStringTrie::insert $t ab 2
    AceStringTrie::insert $t abc 3
    set value changed
} -body {
    AceStringTrie::sequence $t zabc
} -cleanup {
    ~AceStringTrie $t
} -result [list {abc 3 7 5 5} {ab 2 7 3 3} [list a "v \{1\} \$x" 7 1 1]]

# A file's bytes.
proc read_bytes {file} {
    set f [open $file rb]
    set data [read $f]
    close $f
    return $data
}

test ace-3.1 {dump and factory keep keys, values, size and the sorted state} -setup {
    set keys {}
    set t [AceStringTrie]
    foreach k {anna anne annette bert bertram "mit blank" "ümlaut" ""} v {1 2 3 4 5 6 7 8} {
        AceStringTrie::insert $t $k $v
    }
    set sorted [AceStringTrie]
    foreach k {b a c} { AceStringTrie::insert $sorted $k v$k }
    AceStringTrie::sort $sorted
} -body {
    set file [file join $::tmp trie.bin]
    set sfile [file join $::tmp sorted.bin]
    set r [list [AceStringTrie::dump $t $file] [AceStringTrie::dump $sorted $sfile]]
    set back [AceStringTrie::factory $file]
    set sback [AceStringTrie::factory $sfile]
    foreach k {anna anne annette bert bertram "mit blank" "ümlaut"} {
        lappend r [AceStringTrie::search $back $k]
    }
    lappend r [AceStringTrie::get_size $back] [expr {[AceStringTrie::get_size $back] == [AceStringTrie::get_size $t]}]
    # The sorted state comes back: a sorted copy dumps to the same bytes as its source.
    AceStringTrie::dump $sback [file join $::tmp sorted2.bin]
    lappend r [expr {[read_bytes $sfile] eq [read_bytes [file join $::tmp sorted2.bin]]}]
    lappend r [AceStringTrie::search $sback c]
    ~AceStringTrie $back
    ~AceStringTrie $sback
    set r
} -cleanup {
    ~AceStringTrie $t
    ~AceStringTrie $sorted
} -result {0 0 1 2 3 4 5 6 7 8 1 1 vc}

test ace-3.2 {load adds a file's keys and keeps the values the trie holds, also mapped} -setup {
    set src [AceStringTrie]
    foreach k {a b c} { AceStringTrie::insert $src $k file_$k }
    set file [file join $::tmp load.bin]
    AceStringTrie::dump $src $file
    ~AceStringTrie $src
} -body {
    set r {}
    foreach map {{} -map} {
        set t [AceStringTrie]
        AceStringTrie::insert $t b own_b
        AceStringTrie::insert $t z own_z
        lappend r [AceStringTrie::load $t {*}$map $file]
        # The mapping may go: the values are the trie's own.
        lappend r [AceStringTrie::get_size $t]
        foreach k {a b c z} { lappend r [AceStringTrie::search $t $k] }
        ~AceStringTrie $t
    }
    set r
} -result {0 4 file_a own_b file_c own_z 0 4 file_a own_b file_c own_z}

test ace-3.3 {foreign, damaged and missing files: no object, a load error that keeps the trie} -setup {
    set ix [TeraIndex]
    TeraIndex::list_make $ix {a b}
    set foreign [file join $::tmp index.bin]
    TeraIndex::dump $ix $foreign
    ~TeraIndex $ix
    set src [AceStringTrie]
    foreach k {alpha beta gamma delta} { AceStringTrie::insert $src $k [string repeat $k 20] }
    set good [file join $::tmp good.bin]
    AceStringTrie::dump $src $good
    ~AceStringTrie $src
    set data [read_bytes $good]
    set cut [file join $::tmp cut.bin]
    set f [open $cut wb]
    puts -nonewline $f [string range $data 0 [expr {[string length $data] / 2}]]
    close $f
    set handles_before [llength [tie_structures_count]]
} -body {
    set r {}
    foreach bad [list $foreign $cut [file join $::tmp missing.bin]] {
        lappend r [lindex [run [list AceStringTrie::factory $bad]] 1]
    }
    set t [AceStringTrie]
    AceStringTrie::insert $t keep me
    foreach bad [list $foreign $cut [file join $::tmp missing.bin]] {
        lappend r [lindex [run [list AceStringTrie::load $t $bad]] 0]
    }
    lappend r [AceStringTrie::get_size $t] [AceStringTrie::search $t keep]
    ~AceStringTrie $t
    set r
} -result {NO_OBJECT NO_OBJECT NO_OBJECT error error error 1 me}

test ace-3.4 {dump into a folder that is not there fails} -setup {
    set t [AceStringTrie]
} -body {
    run [list AceStringTrie::dump $t [file join $::tmp no_dir x.bin]]
} -cleanup {
    ~AceStringTrie $t
} -result {error -1}

test ace-4.1 {id maps: made, re-checked and deleted; a lent map stays its owner's} -setup {
    set words [file join $::tmp words.tera]
    set f [open $words w]
    foreach {id w} {1 Meyer 2 Meier 3 Maier} { puts $f [format "%08x\t%s" $id $w] }
    close $f
    set e [TeraEdit [get_debug_map]]
    TeraEdit::make $e $words
    set entries [TeraEdit::get_num_entries $e]
} -body {
    set m [AceIdMap]
    set r [list [expr {[AceIdMap::ident $m] eq $m}] [outcome {~AceIdMap $m}] \
               [lindex [outcome {AceIdMap::ident $m}] 0]]
    set lent [TeraEdit::get_info_handle $e]
    set o [outcome {~AceIdMap $lent}]
    lappend r [lindex $o 0] [string match "*Borrowed object*" [lindex $o 1]] \
        [expr {[AceIdMap::ident $lent] eq $lent}] [expr {[TeraEdit::get_num_entries $e] == $entries}]
} -cleanup {
    ~TeraEdit $e
} -result {1 {0 {} {}} 1 1 1 1 1}

test ace-5.1 {thread count and hint limit as rows} -setup {
    set ::threads [ace_get_default_num_threads]
    set ::limit [AceReporter::get_num_conf_opt_limit]
} -body {
    list $::fresh_limit [wrong_rows {
        {ace_set_default_num_threads 0} 1
        {ace_get_default_num_threads} 1
        {ace_set_default_num_threads -7} 1
        {ace_set_default_num_threads 5000} 2048
        {ace_get_default_num_threads} 2048
        {ace_set_default_num_threads 3} 3
        {ace_get_default_num_threads} 3
        {AceReporter::set_num_conf_opt_limit -1} -1
        {AceReporter::get_num_conf_opt_limit} -1
        {AceReporter::set_num_conf_opt_limit 2} 2
        {AceReporter::get_num_conf_opt_limit} 2
        {ace_set_default_num_threads x} {error ARGS}
    }]
} -cleanup {
    ace_set_default_num_threads $::threads
    AceReporter::set_num_conf_opt_limit $::limit
} -result {-1 {}}

# A child process that builds a base of three fields of unique strings (a hint each) with the
# limit given, and prints the number of "[CONFOPT] " lines its default reporter got.
set hint_script [file join $tmp hints.tcl]
set f [open $hint_script w]
puts $f [string map [list @DIR@ $env(PLCPPT_DIR) @TMP@ $tmp] {
    lappend auto_path @DIR@
    package require Plcppt
    set limit [lindex $argv 0]
    proc collect {line} { lappend ::lines $line }
    set lines {}
    AceReporter::set_as_default [AceReporter -handler collect]
    AceReporter::set_num_conf_opt_limit $limit
    set dir [file join @TMP@ hints_$limit]
    file mkdir $dir
    set data [file join $dir data.tsv]
    set f [open $data w]
    for {set i 0} {$i < 40} {incr i} { puts $f [join [list a$i b$i c$i] \t] }
    close $f
    set b [DastBase {A B C} -filename [file join $dir base] -access_dir $dir]
    foreach field {A B C} {
        DastBase::assign $b $field ADVANCED|CHANGING|FULL|ORIGINAL
        set m [create_base_method edit]
        DastBaseMethod::configure_build_options $m "" {{-tokens a-z0-9}}
        DastBase::configure_field $b $field $m
    }
    DastBase::make $b $data -report [AceReporter -handler collect]
    ~DastBase $b
    puts [llength [lsearch -all $lines {\[CONFOPT\] *}]]
}]
close $f

test ace-5.2 {a hint limit of 2 prints two hints of a build that makes three} -body {
    list [exec [info nameofexecutable] $hint_script -1] [exec [info nameofexecutable] $hint_script 2]
} -result {3 2}

# The key pair of the fast rows, and the texts it holds.
set priv [file join $tmp priv.hex]
set pub [file join $tmp pub.hex]
set gen_rc [AceCrypto::generate_keys $priv $pub -length 1024]
proc text_of {file} {
    set f [open $file r]
    set t [read $f]
    close $f
    return $t
}
set priv_text [text_of $priv]
set pub_text [text_of $pub]

test ace-6.1 {generated keys validate; a missing file or the other kind does not} -body {
    list $::gen_rc [AceCrypto::validate_public_key $::pub] [AceCrypto::validate_private_key $::priv] \
        [AceCrypto::validate_public_key [file join $::tmp none.hex]] \
        [AceCrypto::validate_private_key [file join $::tmp none.hex]] \
        [AceCrypto::validate_private_key $::pub] [regexp {^[0-9A-F]+$} $::priv_text] \
        [regexp {^[0-9A-F]+$} $::pub_text]
} -result {0 1 1 0 0 0 1 1}

test ace-6.2 {the private key file is its owner's only; an existing file is never overwritten} -body {
    set before [text_of $::priv]
    set o [outcome {AceCrypto::generate_keys $::priv [file join $::tmp other_pub.hex] -length 1024}]
    list [file attributes $::priv -permissions] [lindex $o 0] \
        [string match "*cannot create private key file*" [lindex $o 1]] \
        [expr {[text_of $::priv] eq $before}] [file exists [file join $::tmp other_pub.hex]]
} -result {00600 1 1 1 0}

test ace-6.3 {two encryptions of one message differ, are as long as the key, and decrypt to it} -body {
    set message "pass wörd \[1\]"
    set a [AceCrypto::encrypt $::pub_text $message]
    set b [AceCrypto::encrypt $::pub_text $message]
    list [expr {$a ne $b}] [string length $a] [string length $b] [regexp {^[0-9A-F]+$} $a] \
        [expr {[AceCrypto::decrypt $::priv_text $a] eq $message}] \
        [expr {[AceCrypto::decrypt $::priv_text $b] eq $message}]
} -result {1 256 256 1 1 1}

test ace-6.4 {failures name no secret: wrong keys, a bad ciphertext, a message too long} -body {
    set ::message secret_message
    set c [AceCrypto::encrypt $::pub_text $::message]
    set r {}
    foreach script {
        {AceCrypto::decrypt $::pub_text $c}
        {AceCrypto::decrypt $::priv_text [string replace $c 0 3 0000]}
        {AceCrypto::decrypt $::priv_text ABC}
        {AceCrypto::encrypt $::priv_text $::message}
        {AceCrypto::encrypt $::pub_text [string repeat x 100]}
        {AceCrypto::decrypt $::priv_text}
        {AceCrypto::decrypt}
    } {
        set o [outcome $script]
        set shown "[lindex $o 1] $::errorInfo"
        lappend r [list [lindex $o 0] [expr {[string first [string range $::priv_text 0 40] $shown] < 0 &&
                                              [string first secret_message $shown] < 0}]]
    }
    set r
} -result [lrepeat 7 {1 1}]

test ace-6.5 {the default key length is 4096 bits} -body {
    set p [file join $::tmp priv4096.hex]
    set q [file join $::tmp pub4096.hex]
    AceCrypto::generate_keys $p $q
    set c [AceCrypto::encrypt [text_of $q] hello]
    list [string length $c] [AceCrypto::decrypt [text_of $p] $c]
} -result {1024 hello}

test ace-7.1 {managed files: pass-through until the first added file, then names only} -setup {
    set readable [file join $::tmp readable.txt]
    set f [open $readable w]
    close $f
} -body {
    set cwd [pwd]
    cd $::tmp
    set r [list [run {ace_get_managed_file readable.txt}] [run {ace_get_managed_file nothere.txt}]]
    # A host's absolute name or one through ".." answers itself too, when the file opens.
    set up [file join .. [file tail $::tmp] readable.txt]
    lappend r [expr {[run [list ace_get_managed_file $readable]] eq $readable}] \
        [expr {[run [list ace_get_managed_file $up]] eq $up}]
    lappend r [run {ace_add_managed_file "" name}] [run {ace_add_managed_file readable.txt ""}]
    lappend r [ace_add_managed_file $readable conf] [run {ace_get_managed_file conf}] \
        [run {ace_get_managed_file readable.txt}] [run [list ace_get_managed_file $readable]]
    lappend r [ace_add_managed_file $readable other] [ace_add_managed_file /elsewhere conf] \
        [run {ace_get_managed_file conf}]
    cd $cwd
    set r
} -result [list readable.txt {error ARGS} 1 1 {error -1} {error -1} 1 \
               [file join $::tmp readable.txt] {error ARGS} \
               {error ARGS} 2 2 /elsewhere]

# Last: cancel removes the module's commands from this interpreter.
test ace-8.1 {cancel answers twice the number of commands} -body {
    list [tie_ace::cancel] [llength [info commands AceStringTrie*]] [info commands tie_ace::*]
} -result {56 0 {}}

file delete -force $tmp
finish
