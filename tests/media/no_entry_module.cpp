// A loadable module that exports something, but not the effects entry.
extern "C" int notTheEntry() { return 1; }
