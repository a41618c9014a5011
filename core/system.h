// The registry of the system's libraries, start-up and shutdown, the error boxes and the checks
// with which every library reports a failed call, and the crash reporter's hooks.
#pragma once
#include <cstdarg>
#include <cstdint>

struct MemInterface;
struct DvInterface;
struct FileInterface;
struct ImageInterface;
struct VideoInterface;
struct K3dInterface;
struct MallocInterface;
struct KplashInterface;
struct LogInterface;
struct SsabInterface;
struct VorbisInterface;
struct MathInterface;
struct EffectInterface;
struct EngineInterface;

// The registry. The member order is a fixed layout shared with the effects plug-in.
struct Interfaces {
  const MemInterface *mem;
  const DvInterface *dv;
  const FileInterface *file;
  const ImageInterface *image;
  const VideoInterface *video;
  const K3dInterface *k3d;  // set by the video system when the display mode is set
  const MallocInterface *malloc;
  const KplashInterface *kplash;
  const LogInterface *log;
  const SsabInterface *ssab;
  const VorbisInterface *vorbis;
  const MathInterface *math;
  const MemInterface *tmem;
  const EffectInterface *effect;
  const EngineInterface *engine;
  float time;  // the show clock: seconds since the current scene began (loading units while loading)
};

extern Interfaces interfaces;

struct initParamst {
  int32_t staticHeapSize;
  int32_t tempHeapSize;
  void *fileArg;  // handed unchanged to the file system
};

Interfaces *initSystem(initParamst *params);
void freeSystem();
void getInterfaces();

// Error boxes: the text is formatted by the rules of the Windows wvsprintf family into 512 bytes
// (at most 511 characters). error_fail returns; error_fatal tears the system down and ends the
// process with status -1.
void error_fail(const char *format, ...);
[[noreturn]] void error_fatal(const char *format, ...);
using ErrorBox = void (*)(const char *format, ...);

// Formats into out (size bytes, always terminated); returns the number of characters written.
int format_text(char *out, int size, const char *format, ...);
int format_textv(char *out, int size, const char *format, va_list args);

// Checks. A value check reports a zero value as
//   "<text> (file <source>(<line>)) returned 0x<value>\n";
// an error-code check reports a non-zero code as
//   "Error 0x<code> in <text> (file <source>(<line>))\n".
// The text is the checked expression as the system's messages quote it. Both return the value.
int64_t check_value(ErrorBox box, int64_t value, const char *text, const char *source, int line);
int64_t check_error(ErrorBox box, int64_t code, const char *text, const char *source, int line);

template <class T>
T *check_value(ErrorBox box, T *value, const char *text, const char *source, int line) {
  check_value(box, value ? 1 : 0, text, source, line);
  return value;
}

// Each source file defines `static const char checkSource[] = "name";` and checks with these.
#define VALUE_CHECK(box, text, expr) check_value(box, (expr), text, checkSource, __LINE__)
#define ERROR_CHECK(box, text, expr) check_error(box, (expr), text, checkSource, __LINE__)

// Crash reporter hooks.
void disasm_init();
void disasm_free();
void disasm_addThread(const char *name);
void disasm_removeThread();
