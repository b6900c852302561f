#pragma once
// The door by which a Tcl 8.6 interpreter loads the library as the package "Plcppt" (the debug
// build's name "Plcpptd" has an entry too): `load libplcppt.so Plcppt` or, through the
// pkgIndex.tcl beside the library, `package require Plcppt`. The entry provides the package
// as version 90.0 and makes every command module of the library alive in the interpreter, in
// one fixed order; a module that this build does not hold is simply absent.

#include <tcl.h>

extern "C" {
// TCL_OK, or TCL_ERROR when the interpreter offers no Tcl 8.6 stub table (nothing else is
// called then) or refuses the package (Tcl's message is the result; no module is made alive).
int Plcppt_Init(Tcl_Interp* interp);
int Plcpptd_Init(Tcl_Interp* interp);
// Makes every module alive in `interp`, in the activation order (each interpreter gets every
// command; modules alive in it already are left alone). Also makes `interp` its thread's
// interpreter of the Tcl-scripted extensions unless the thread has one. 0.
int pltie_alive(Tcl_Interp* interp);
}

// The activation order: module names, a null entry where the method interpreter is set.
extern const char* const kPltieActivation[];
extern const int kPltieActivationCount;
