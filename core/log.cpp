// The log library. Report lines are handed to it, and it writes nothing: no file is created.
#include "core/log.h"

static LogLineHook lineHook = nullptr;

static void log_initSystem(const char *) {}
static void log_freeSystem() {}
static void log_addLine(const char *text) {
  if (lineHook) lineHook(text);
}

static const LogInterface table{log_initSystem, log_freeSystem, log_addLine};
[[maybe_unused]] static const char identification[] = "log file library v0.1";

const LogInterface *log_getInterface() { return &table; }

void log_setLineHook(LogLineHook hook) { lineHook = hook; }
