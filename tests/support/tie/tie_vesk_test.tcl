# Module "tie_vesk" through tclsh8.6: recorded signals, memory figures and their change,
# recursive mutexes, fixed answers and help texts. Exits 1 when a case fails.
source [file join [file dirname [info script]] tie_testing.tcl]

load $env(TIE_TEST_LIBRARY) Tieutil

set page [exec getconf PAGESIZE]

# First, while the process has asked for no figure yet.
test memory-1 {the first difference is 0; holding 64 MiB more shows at least that much} -body {
    set first [tie_process_memory_diff]
    set big [string repeat x [expr {64 << 20}]]
    set grown [tie_process_memory_diff]
    unset big
    set after [outcome {tie_process_memory_diff}]
    list $first [expr {$grown >= (64 << 20)}] [lindex $after 0] [string is wide -strict [lindex $after 1]]
} -result {0 1 0 1}

test memory-2 {three figures, each a whole number of pages} -body {
    set figures [tie_process_memory_info]
    set whole 1
    foreach f $figures { if {![string is wide -strict $f] || $f % $::page != 0} { set whole 0 } }
    list [llength $figures] $whole [expr {[lindex $figures 0] >= [lindex $figures 1]}]
} -result {3 1 1}

# Before any signal is raised: the value recorded at load is 0.
test signal-1 {nothing recorded yet; the handler commands succeed; the name is required} -body {
    list [signal_get] [vesk_signal_handler] [signal_init anything] [signal_init {}] \
         [lindex [split [lindex [outcome {signal_init}] 1] \n] 0] [signal_get]
} -result {0 0 0 0 {wrong # args: should be "signal_init name"} 0}

test signal-2 {SIGTERM then SIGINT are recorded, the last one wins, and the shell lives on} -body {
    signal_init run
    tie_probe_raise TERM
    set term [list [signal_get] [signal_get]]
    tie_probe_raise INT
    list $term [signal_get] [signal_get]
} -result {{15 15} 2 2}

test mutex-1 {a mutex is recursive: two locks and two unlocks by the same thread} -body {
    set m [VeskMutex]
    set got [list [expr {[VeskMutex::ident $m] == $m}] [VeskMutex::lock $m] [VeskMutex::lock $m] \
                 [VeskMutex::unlock $m] [VeskMutex::unlock $m] [VeskMutex::lock $m] [VeskMutex::unlock $m]]
    list $got [~VeskMutex $m]
} -result {{1 0 0 0 0 0 0} {}}

test mutex-2 {a mutex still held by its deleter is released and deleted; its handle is refused} -body {
    set m [VeskMutex]
    VeskMutex::lock $m
    VeskMutex::lock $m
    ~VeskMutex $m
    set n [VeskMutex]
    set fresh [list [VeskMutex::lock $n] [VeskMutex::unlock $n] [~VeskMutex $n]]
    list $fresh [lindex [split [lindex [outcome {VeskMutex::lock $m}] 1] \n] 1]
} -result {{0 0 {}} {No object behind the handle (deleted or never made): expected 'VeskMutex' for obj}}

test mutex-3 {a handle of another type is refused} -body {
    set h [HandleHeap]
    set got [lindex [split [lindex [outcome {VeskMutex::unlock $h}] 1] \n] 1]
    ~HandleHeap $h
    set got
} -result "Invalid type: 'HandleHeap' instead of 'VeskMutex' for obj"

test fixed-1 {fixed answers: the version text of any file, the no-restart code} -body {
    list [VeskFile::get_version [info script]] [VeskFile::get_version /no/such/file] [get_vesk_no_restart_rc]
} -result {{No version info} {No version info} 112}

test help-1 {-help gives the help text and does nothing else} -body {
    list [tie_process_memory_diff -help] [signal_get -help] [get_vesk_no_restart_rc -help] \
         [VeskMutex -help] [signal_init -help]
} -result [list "Returns the difference of private memory usage since last call in bytes.\n" \
                "Read the process signal value.\n" \
                "Returns the return code that tells the process starter not to restart a process\n" \
                "Generates a new mutex object.\n" \
                "Initializes the process signal handling.\nArgument  1 :  string name\n"]

test help-2 {the memory figures' help lists the three indexes} -body {
    tie_process_memory_info -help
} -result "Returns a list with 3 elements of info about the process:\nIdx. 0: Virtual memory size in bytes\nIdx. 1: Resident memory usage in bytes\nIdx. 2: Shared memory size in bytes\n"

test module-1 {version, and cancel removes all 30 commands} -body {
    list [tie_vesk::version] [tie_vesk::cancel] [info commands *Vesk*] [info commands signal_*] \
         [info commands tie_vesk::*] [info commands tie_process_*]
} -result {90.0 30 {} {} {} {}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
