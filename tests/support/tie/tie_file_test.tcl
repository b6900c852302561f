# Module "tie_file" through tclsh8.6: files written with the put commands and read back by
# stream and by mapping, reads past the end and on nothing, the MD5 line, handle misuse, file
# times and path parts. Exits 1 when a case fails.
source [file join [file dirname [info script]] tie_testing.tcl]

load $env(TIE_TEST_LIBRARY) Tieutil

set dir [makeDirectory tie_file_data]
proc path {name} { return [file join $::dir $name] }
proc bytes_of {name} {
    set f [open [path $name] rb]
    set data [read $f]
    close $f
    binary scan $data cu* values
    return $values
}
proc collect {args} { lappend ::got $args }
# A file of `name` written by the commands in `puts`, each a list {command argument}.
proc write_file {name puts} {
    set f [AceFile]
    AceFile::build $f [path $name]
    foreach p $puts { AceFile::[lindex $p 0] $f [lindex $p 1] }
    AceFile::close $f
    ~AceFile $f
}
write_file sample.bin {{put_magic IDMAP} {put_int 7} {put_string ab}}
set short "Cannot read expected number of bytes from file."

test parts-1 {get_file_parts splits directory, name and extension} -body {
    set got {}
    foreach {path expected} [list \
        /a/b/c.txt {/a/b c txt}   c.tar.gz {{} c.tar gz}   /a.b/c {/a.b c {}} \
        /a/.bashrc {/a {} bashrc} dir/ {dir {} {}}         file. {{} file {}} \
        {a\b.c} {{} {a\b} c}      / {{} {} {}}             {} {{} {} {}}] {
        set parts [get_file_parts $path]
        if {$parts ne $expected} { lappend got [list $path $parts] }
    }
    set got
} -result {}

test layout-1 {magic, integer and string in the aligned layout: 19 bytes} -body {
    bytes_of sample.bin
} -result {51 170 139 64 7 0 0 0 3 0 0 0 0 0 0 0 97 98 0}

test layout-2 {the empty string is written with length 1 and reads back empty} -body {
    write_file empty.bin {{put_string {}}}
    set f [AceFile]
    AceFile::prep $f [path empty.bin]
    set back [AceFile::get_string $f]
    ~AceFile $f
    list [bytes_of empty.bin] $back
} -result {{1 0 0 0 0 0 0 0 0} {}}

test roundtrip-1 {what was put reads back by stream and by mapping, again after rewind} -body {
    set got {}
    foreach open {prep map} {
        set f [AceFile]
        AceFile::$open $f [path sample.bin]
        set first [list [AceFile::get_magic $f IDMAP] [AceFile::get_int $f] [AceFile::get_string $f]]
        AceFile::rewind $f
        lappend got $open $first [AceFile::get_magic $f IDMAP] [AceFile::get_int $f]
        ~AceFile $f
    }
    set got
} -result {prep {0 7 ab} 0 7 map {0 7 ab} 0 7}

test roundtrip-2 {a closed file object opens again, in another mode} -body {
    set f [AceFile]
    AceFile::prep $f [path sample.bin]
    AceFile::close $f
    AceFile::map $f [path sample.bin]
    AceFile::get_magic $f IDMAP
    set v [AceFile::get_int $f]
    AceFile::build $f [path again.bin]
    AceFile::put_int $f 9
    AceFile::close $f
    ~AceFile $f
    list $v [bytes_of again.bin]
} -result {7 {9 0 0 0}}

test magic-1 {a mismatching tag is an error -1 and leaves the value unread} -body {
    set got {}
    foreach open {prep map} {
        set f [AceFile]
        AceFile::$open $f [path sample.bin]
        lappend got [outcome {AceFile::get_magic $f TIDX}] [AceFile::get_int $f]
        ~AceFile $f
    }
    set got
} -result [list {1 -1 {TIE AceFile::get_magic -1}} 1082894899 {1 -1 {TIE AceFile::get_magic -1}} 1082894899]

test magic-2 {a text that is no tag is refused and nothing is written} -body {
    set f [AceFile]
    AceFile::build $f [path notag.bin]
    set bad [outcome {AceFile::put_magic $f pq}]
    AceFile::put_int $f 5
    AceFile::close $f
    ~AceFile $f
    list $bad [bytes_of notag.bin]
} -result {{1 -1 {TIE AceFile::put_magic -1}} {5 0 0 0}}

test read-1 {reading past the end is an error in both modes, never a made-up value} -body {
    set got {}
    foreach open {prep map} {
        foreach read {get_int get_string get_magic} {
            set f [AceFile]
            AceFile::$open $f [path sample.bin]
            AceFile::get_magic $f IDMAP; AceFile::get_int $f; AceFile::get_string $f
            set o [outcome [list AceFile::$read $f {*}[expr {$read eq "get_magic" ? "IDMAP" : ""}]]]
            lappend got [lindex $o 0] [lindex $o 2]
            ~AceFile $f
        }
    }
    lsort -unique $got
} -result [list 1 [list TIE AceFile::get_int $short] [list TIE AceFile::get_magic $short] \
                  [list TIE AceFile::get_string $short]]

test read-2 {a string running past the end of a stream is refused} -body {
    # A length of 100 with three bytes behind it.
    write_file cut.bin {{put_int 100} {put_int 0} {put_int 0}}
    set f [AceFile]
    AceFile::prep $f [path cut.bin]
    set o [outcome {AceFile::get_string $f}]
    ~AceFile $f
    lrange $o 0 0
} -result 1

test read-3 {a stored null string and a stored negative number are errors} -body {
    write_file null.bin {{put_int 0} {put_int -4}}
    set f [AceFile]
    AceFile::map $f [path null.bin]
    set got [list [outcome {AceFile::get_string $f}] [outcome {AceFile::get_int $f}]]
    ~AceFile $f
    set got
} -result {{1 {} {TIE AceFile::get_string NO_STRING}} {1 -4 {TIE AceFile::get_int -4}}}

test nothing-1 {a file object open on nothing, new or closed, neither reads nor writes} -body {
    set got {}
    set f [AceFile]
    foreach state {new closed} {
        foreach call {{get_int} {get_string} {get_magic IDMAP} {put_int 1} {put_string x} {put_magic IDMAP}} {
            lappend got [lrange [outcome "AceFile::[lindex $call 0] $f [lrange $call 1 end]"] 0 0]
        }
        AceFile::prep $f [path sample.bin]
        AceFile::close $f
    }
    ~AceFile $f
    lsort -unique $got
} -result 1

test nothing-2 {the errors of a file open on nothing name the reason} -body {
    set f [AceFile]
    set got [list [outcome {AceFile::get_int $f}] [outcome {AceFile::put_int $f 1}]]
    ~AceFile $f
    set got
} -result [list [list 1 "Internal Exception in tied function 'AceFile::get_int', $short: the file is not open for reading\n\n" [list TIE AceFile::get_int $short]] \
                [list 1 "Internal Exception in tied function 'AceFile::put_int', Error writing buffer into file!: the file is not open\n\n" {TIE AceFile::put_int {Error writing buffer into file!}}]]

test write-1 {writes into a file opened for reading are refused} -body {
    set got {}
    foreach open {prep map} {
        set f [AceFile]
        AceFile::$open $f [path sample.bin]
        lappend got [lindex [outcome {AceFile::put_int $f 1}] 2]
        ~AceFile $f
    }
    set got
} -result {{TIE AceFile::put_int {Error writing buffer into file!}} {TIE AceFile::put_int {Error writing buffer into file!}}}

test open-1 {files that cannot be opened: build -1, prep -2, map -2, a read's with its reason} -body {
    set f [AceFile]
    set missing [path no/such/file.bin]
    set got [list [outcome {AceFile::build $f $missing}] [outcome {AceFile::prep $f $missing}] \
                  [outcome {AceFile::map $f $missing}]]
    ~AceFile $f
    set got
} -result [list {1 -1 {TIE AceFile::build -1}} \
    [list 1 "Cannot open '[path no/such/file.bin]': No such file or directory" {TIE AceFile::prep -2}] \
    [list 1 "Cannot open '[path no/such/file.bin]': No such file or directory" {TIE AceFile::map -2}]]

test open-2 {a directory is refused as no file (-2); an empty file maps and has nothing to read} -body {
    set f [AceFile]
    close [open [path zero.bin] w]
    set got [list [outcome {AceFile::map $f $::dir}] [AceFile::map $f [path zero.bin]] \
                  [lindex [outcome {AceFile::get_int $f}] 2]]
    ~AceFile $f
    set got
} -result [list [list 1 "Cannot open '$::dir': it is a folder, not a file" {TIE AceFile::map -2}] \
                 0 [list TIE AceFile::get_int $short]]

test close-1 {a failing close is an error of close and of the delete, which still frees} -body {
    set closing "Error closing the file descriptor. The file may be corrupt!"
    set f [AceFile]
    AceFile::build $f /dev/full
    AceFile::put_int $f 1
    set closed [outcome {AceFile::close $f}]
    set reused [list [AceFile::prep $f [path sample.bin]] [AceFile::get_magic $f IDMAP]]
    AceFile::build $f /dev/full
    AceFile::put_int $f 1
    set deleted [outcome {~AceFile $f}]
    list [lindex $closed 2] $reused [lindex $deleted 2] \
         [lindex [split [lindex [outcome {AceFile::close $f}] 1] \n] 1]
} -result [list {TIE AceFile::close {Error closing the file descriptor. The file may be corrupt!}} {0 0} \
                {TIE ~AceFile {Error closing the file descriptor. The file may be corrupt!}} \
                "No object behind the handle (deleted or never made): expected 'AceFile' for obj"]

test md5-1 {a file built with -report reports its MD5 once, on every way of closing it} -body {
    set r [AceReporter -handler collect]
    set expected [lindex [exec md5sum [path sample.bin]] 0]
    set seen {}
    foreach finish {close build prep map delete} {
        set ::got {}
        set f [AceFile]
        AceFile::build $f -report $r [path md5.bin]
        AceFile::put_magic $f IDMAP; AceFile::put_int $f 7; AceFile::put_string $f ab
        switch $finish {
            close { AceFile::close $f }
            build { AceFile::build $f [path other.bin] }
            prep { AceFile::prep $f [path sample.bin] }
            map { AceFile::map $f [path sample.bin] }
            delete { ~AceFile $f }
        }
        set lines $::got
        if {$finish ne "delete"} { AceFile::close $f; ~AceFile $f }
        lappend seen $finish [expr {$lines eq [list [list "MD5 hash of file '[path md5.bin]': $expected"]]}]
    }
    ~AceReporter $r
    set seen
} -result {close 1 build 1 prep 1 map 1 delete 1}

test md5-2 {without -report, or with the reporter deleted before the close, nothing is reported} -body {
    set ::got {}
    set r [AceReporter -handler collect]
    set f [AceFile]
    AceFile::build $f [path plain.bin]
    AceFile::put_int $f 1
    AceFile::build $f -report $r [path reported.bin]
    AceFile::put_int $f 2
    ~AceReporter $r
    AceFile::close $f
    ~AceFile $f
    list $::got [bytes_of plain.bin] [bytes_of reported.bin]
} -result {{} {1 0 0 0} {2 0 0 0}}

test handle-1 {a handle of another type, a deleted one, 0 and a word that is none are refused} -body {
    set heap [HandleHeap]
    set f [AceFile]
    ~AceFile $f
    set got {}
    foreach h [list $heap $f 0 nofile] {
        lappend got [lindex [split [lindex [outcome {AceFile::get_int $h}] 1] \n] 1]
    }
    ~HandleHeap $heap
    set got
} -result [list "Invalid type: 'HandleHeap' instead of 'AceFile' for obj" \
                "No object behind the handle (deleted or never made): expected 'AceFile' for obj" \
                "Pointer of type 'AceFile' is nullptr. obj" \
                "Unknown parameter 'nofile'. Expected pointer of type 'AceFile' obj"]

test handle-2 {ident returns a live handle; arguments are checked before the file is touched} -body {
    set f [AceFile]
    set same [expr {[AceFile::ident $f] == $f}]
    set bad [lindex [split [lindex [outcome {AceFile::put_int $f seven}] 1] \n] 0]
    set few [lindex [split [lindex [outcome {AceFile::build $f}] 1] \n] 0]
    ~AceFile $f
    list $same $bad $few
} -result {1 {Error in 2. Argument of AceFile::put_int} {wrong # args: should be "AceFile::build obj ?-option ...? filename"}}

test time-1 {file times: creation is modification, the values Tcl sees; missing files fail} -body {
    set p [path sample.bin]
    set before [clock seconds]
    set now [AceFile::get_current_time]
    set after [clock seconds]
    list [expr {[AceFile::get_creation_time $p] == [file mtime $p]}] \
         [expr {[AceFile::get_modification_time $p] == [file mtime $p]}] \
         [expr {[AceFile::get_access_time $p] == [file atime $p]}] \
         [expr {$before <= $now && $now <= $after}] \
         [outcome {AceFile::get_creation_time [path missing]}] \
         [outcome {AceFile::get_modification_time {}}] \
         [outcome {AceFile::get_access_time [path missing]}]
} -result {1 1 1 1 {1 -1 {TIE AceFile::get_creation_time -1}} {1 -1 {TIE AceFile::get_modification_time -1}} {1 -1 {TIE AceFile::get_access_time -1}}}

test twin-1 {the twins answer with signatures} -body {
    list [Tie::AceFile::build] [Tie::get_file_parts]
} -result {{{P7AceFile obj} {P11AceReporter -report default} {String filename} } {{String filename} }}

test module-1 {version, and cancel removes all 44 commands} -body {
    set v [tie_file::version]
    list $v [tie_file::cancel] [info commands AceFile*] [info commands Tie::get_file_parts] [info commands tie_file::*]
} -result {90.0 44 {} {} {}}

removeDirectory tie_file_data
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
