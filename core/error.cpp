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

struct Conversion {
  bool left = false, alternate = false, zero = false;
  int width = 0, precision = -1;
};

// prefix, then zeros to reach precision digits (zeros), then the body; padded to the width.
void putField(Out &out, const Conversion &conv, const char *prefix, int zeros, const char *body, int len) {
  int prefixLen = int(std::strlen(prefix));
  int fill = conv.width - prefixLen - zeros - len;
  if (!conv.left && !conv.zero) out.pad(' ', fill);
  for (const char *c = prefix; *c; c++) out.put(*c);
  if (!conv.left && conv.zero) out.pad('0', fill);
  out.pad('0', zeros);
  for (int i = 0; i < len; i++) out.put(body[i]);
  if (conv.left) out.pad(' ', fill);
}

void putNumber(Out &out, Conversion conv, unsigned long long value, bool negative, int base, bool upper) {
  char digits[32];
  int n = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  char body[32];
  for (int i = 0; i < n; i++) body[i] = digits[n - 1 - i];
  const char *prefix = negative ? "-" : (conv.alternate && base == 16) ? (upper ? "0X" : "0x") : "";
  if (conv.precision >= 0) conv.zero = false;
  putField(out, conv, prefix, conv.precision > n ? conv.precision - n : 0, body, n);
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
    Conversion conv;
    for (;; f++) {
      if (*f == '-') conv.left = true;
      else if (*f == '#') conv.alternate = true;
      else if (*f == '0') conv.zero = true;
      else break;
    }
    while (*f >= '0' && *f <= '9') conv.width = conv.width * 10 + (*f++ - '0');
    if (*f == '.') {
      conv.precision = 0;
      for (f++; *f >= '0' && *f <= '9'; f++) conv.precision = conv.precision * 10 + (*f - '0');
    }
    // Sizes: l is a long; h truncates the argument to a short, as Windows does.
    bool isLong = false, isShort = false;
    if (*f == 'l') {
      isLong = true;
      f++;
    } else if (*f == 'h') {
      isShort = true;
      f++;
    }
    switch (*f) {
      case 'd':
      case 'i': {
        long long v = isLong ? va_arg(args, long) : va_arg(args, int);
        if (isShort) v = short(v);
        putNumber(out, conv, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, v < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        if (isShort) v = (unsigned short)v;
        putNumber(out, conv, v, false, *f == 'u' ? 10 : 16, *f == 'X');
        break;
      }
      case 'c': {
        char c = char(va_arg(args, int));
        putField(out, conv, "", 0, &c, 1);
        break;
      }
      case 's': {
        const char *s = va_arg(args, const char *);
        if (!s) s = "(null)";
        int len = int(std::strlen(s));
        if (conv.precision >= 0 && conv.precision < len) len = conv.precision;
        conv.zero = false;
        putField(out, conv, "", 0, s, len);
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
