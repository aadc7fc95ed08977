// The shared object is the core library linked whole; this file only gives
// the target a source of its own.
