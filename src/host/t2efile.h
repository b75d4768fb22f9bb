// The corporate e-file library's initialisation, as the module calls it before using the library's
// updaters and generators.
#pragma once

// Prepares the corporate e-file library for calls on the current data folder. `setupFile` is the
// host's open global setup file (a descriptor, as InitEfileDLL receives it); the library keeps it
// for its own later reads and never closes it.
//
// The embedded host's updaters work on the open data folder directly, so this reads, writes and
// creates nothing: it only checks that `setupFile` is an open descriptor and remembers it. Returns
// 1 when it is, 0 otherwise (the previous descriptor is then forgotten). Callers may call it any
// number of times.
int InitT2EfileDLL(int setupFile);

// The descriptor remembered by the last successful InitT2EfileDLL; -1 when there is none.
int T2EfileSetupFile();
