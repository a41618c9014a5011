// The log library. Libraries hand it their report lines; in this system it writes nothing.
#pragma once

struct LogInterface {
  void (*initSystem)(const char *fileName);
  void (*freeSystem)();
  void (*addLine)(const char *text);
};

const LogInterface *log_getInterface();

// Tests see the lines through a hook; null removes it.
using LogLineHook = void (*)(const char *text);
void log_setLineHook(LogLineHook hook);
