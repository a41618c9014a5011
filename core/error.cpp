// Error boxes, the text formatter they use, and the check helpers.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "platform/platform.h"

namespace {

// Output into a fixed buffer; what does not fit is dropped.
struct Out {
  char *p;
  int room;  // characters that still fit, the terminator excluded
  int written = 0;
  void put(char c) {
    if (written < room) p[written++] = c;
  }
  void pad(char c, int n) {
    while (n-- > 0) put(c);
  }
};

struct Spec {
  bool left = false, alternate = false, zero = false;
  int width = 0, precision = -1;
};

void putField(Out &out, const Spec &spec, const char *prefix, const char *body, int len) {
  int prefixLen = int(std::strlen(prefix));
  int fill = spec.width - prefixLen - len;
  if (!spec.left && !spec.zero) out.pad(' ', fill);
  for (const char *c = prefix; *c; c++) out.put(*c);
  if (!spec.left && spec.zero) out.pad('0', fill);
  for (int i = 0; i < len; i++) out.put(body[i]);
  if (spec.left) out.pad(' ', fill);
}

void putNumber(Out &out, Spec spec, unsigned long long value, bool negative, int base, bool upper) {
  char digits[32];
  int n = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  int minDigits = spec.precision > n ? spec.precision : n;
  char body[64];
  int len = 0;
  for (int i = n; i < minDigits; i++) body[len++] = '0';
  while (n) body[len++] = digits[--n];
  const char *prefix = negative ? "-" : (spec.alternate && base == 16) ? (upper ? "0X" : "0x") : "";
  if (spec.precision >= 0) spec.zero = false;
  putField(out, spec, prefix, body, len);
}

}  // namespace

// The rules of the Windows wvsprintf family: %[-][#][0][width][.precision][h|l]type with the
// types c, d, i, u, x, X, s and %%; no floating point.
int format_textv(char *buffer, int size, const char *format, va_list args) {
  if (size <= 0) return 0;
  Out out{buffer, size - 1};
  for (const char *f = format; *f; f++) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    f++;
    Spec spec;
    for (;; f++) {
      if (*f == '-') spec.left = true;
      else if (*f == '#') spec.alternate = true;
      else if (*f == '0') spec.zero = true;
      else break;
    }
    while (*f >= '0' && *f <= '9') spec.width = spec.width * 10 + (*f++ - '0');
    if (*f == '.') {
      spec.precision = 0;
      for (f++; *f >= '0' && *f <= '9'; f++) spec.precision = spec.precision * 10 + (*f - '0');
    }
    bool isLong = false;
    if (*f == 'l') {
      isLong = true;
      f++;
    } else if (*f == 'h') {
      f++;
    }
    switch (*f) {
      case 'd':
      case 'i': {
        long long v = isLong ? va_arg(args, long) : va_arg(args, int);
        putNumber(out, spec, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, v < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        putNumber(out, spec, v, false, *f == 'u' ? 10 : 16, *f == 'X');
        break;
      }
      case 'c': {
        char c = char(va_arg(args, int));
        putField(out, spec, "", &c, 1);
        break;
      }
      case 's': {
        const char *s = va_arg(args, const char *);
        if (!s) s = "(null)";
        int len = int(std::strlen(s));
        if (spec.precision >= 0 && spec.precision < len) len = spec.precision;
        spec.zero = false;
        putField(out, spec, "", s, len);
        break;
      }
      case 0:
        f--;
        break;
      default:
        out.put(*f);
    }
  }
  buffer[out.written] = 0;
  return out.written;
}

int format_text(char *out, int size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_textv(out, size, format, args);
  va_end(args);
  return n;
}

void error_fail(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  format_textv(text, sizeof text, format, args);
  va_end(args);
  plat_messageBox("unexpected error!", text);
}

void error_fatal(const char *format, ...) {
  // A failure inside the shutdown that a fatal error runs must not start the shutdown again.
  static bool shuttingDown = false;
  char text[512];
  va_list args;
  va_start(args, format);
  format_textv(text, sizeof text, format, args);
  va_end(args);
  plat_messageBox("fatal error!", text);
  if (!shuttingDown) {
    shuttingDown = true;
    freeSystem();
  }
  std::exit(-1);
}

int64_t check_value(ErrorBox box, int64_t value, const char *text, const char *source, int line) {
  if (!value) box("%s (file %s(%d)) returned 0x%x\n", text, source, line, unsigned(value));
  return value;
}

int64_t check_error(ErrorBox box, int64_t code, const char *text, const char *source, int line) {
  if (code) box("Error 0x%x in %s (file %s(%d))\n", unsigned(code), text, source, line);
  return code;
}
