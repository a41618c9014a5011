// The design compiler: a design description becomes the DZN memory image, record by record, with
// every non-zero pointer field listed in the relocation table.
#include "tools/dzn/dzncompiler.h"

#include <zlib.h>

#include <array>
#include <bitset>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "kplash/dzn.h"

extern "C" {
#include <jpeglib.h>
}

using nlohmann::json;

namespace {

// Thrown by fail at the first problem found, from any depth of the compile, and turned into one
// line of text by dzn_compile. A compile therefore reports one error, not a list. The path says
// where in the description the problem lies, such as movies[2].frames[0].place.
struct CompileError {
  std::string path, message;
};

[[noreturn]] void fail(const std::string &path, const std::string &message) { throw CompileError{path, message}; }

// The value as compact JSON text, written only as far as room: a value nested deeper than that
// is not walked.
void brief(const json &value, std::string &out, size_t room) {
  if (!value.is_structured()) {
    out += value.dump();
    return;
  }
  bool object = value.is_object();
  out += object ? '{' : '[';
  // The length is checked between elements and covers the text of all levels, so once it passes
  // room the enclosing loops end as well. A single long string is still added whole.
  for (auto it = value.begin(); it != value.end() && out.size() <= room; ++it) {
    if (it != value.begin()) out += ',';
    if (object) out += json(it.key()).dump() + ':';
    brief(*it, out, room);
  }
  out += object ? '}' : ']';
}

// Quotes an offending value in an error message in at most 40 characters: longer text keeps its
// first 37 and gets three dots. brief stops only after passing 40, so a value it left unfinished
// is sure to be cut here.
std::string describe(const json &value) {
  std::string text;
  brief(value, text, 40);
  return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// The text with its control characters written as escapes, as JSON writes them, so that what a
// description names (a member, a picture) cannot break an error's one line.
std::string oneLine(const std::string &text) {
  std::string out;
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare
    // as negative and be escaped.
    if (uint8_t(c) >= 0x20 && c != 0x7F) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(c)));
      out += escape;
    }
  }
  return out;
}

// ---- reading the description ----

const json *member(const json &object, const char *key) {
  // On a value that is not an object, find gives end(), so such a value simply has no members. The
  // returned pointer points into the description itself, not at a copy.
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

double number(const json &value, const std::string &path) {
  if (!value.is_number()) fail(path, describe(value) + " is not a number");
  return value.get<double>();
}

// Goes through double, so 3.0 is accepted as 3. The range is checked before the cast, since
// casting a double that does not fit is undefined.
int64_t integer(const json &value, const std::string &path, int64_t low, int64_t high) {
  double v = number(value, path);
  if (v != std::floor(v)) fail(path, describe(value) + " is not a whole number");
  if (v < double(low) || v > double(high))
    fail(path, describe(value) + " is outside " + std::to_string(low) + " to " + std::to_string(high));
  return int64_t(v);
}

// Accepts every 32-bit value but the lowest, -2147483648.
int32_t identifier(const json &value, const std::string &path) {
  return int32_t(integer(value, path, -2147483647, 2147483647));
}

const json &required(const json &object, const char *key, const std::string &path) {
  const json *v = member(object, key);
  if (!v) fail(path, std::string("\"") + key + "\" is missing");
  return *v;
}

// Refuses members that are not in keys, which catches misspellings. A member that a caller starts
// to read must be added to its list here too, or descriptions that use it are refused.
void objectAt(const json &value, const std::string &path, std::initializer_list<const char *> keys) {
  if (!value.is_object()) fail(path, describe(value) + " is not an object");
  for (auto &[key, v] : value.items()) {
    bool known = false;
    for (const char *k : keys) known = known || key == k;
    if (!known) fail(path + "." + key, "unknown member");
  }
}

// Hands the value back so that a caller can check it and use it in one expression.
const json &arrayAt(const json &value, const std::string &path) {
  if (!value.is_array()) fail(path, describe(value) + " is not an array");
  return value;
}

std::vector<double> numbers(const json &value, const std::string &path, size_t count) {
  arrayAt(value, path);
  if (value.size() != count) fail(path, "needs " + std::to_string(count) + " numbers");
  std::vector<double> out;
  for (size_t i = 0; i < count; i++) out.push_back(number(value[i], path + "[" + std::to_string(i) + "]"));
  return out;
}

// ---- the image under construction ----

struct Image {
  // The image grows only at its end, and a resize may move it in memory, so records are referred
  // to by their offset here and not by address.
  std::vector<uint8_t> bytes;
  // Offsets of the pointer fields that have a target, in the order point set them; compile writes
  // them out as the relocation table.
  std::vector<uint32_t> relocations;

  // Appends room rounded up to a multiple of 4, which keeps every record aligned: 7 bytes take 8.
  // The new bytes are zero, so padding and fields left alone read as zero. Returns the offset of
  // the start.
  uint32_t reserve(size_t size) {
    uint32_t at = uint32_t(bytes.size());
    bytes.resize(bytes.size() + ((size + 3) & ~size_t(3)));
    return at;
  }
  template <class T>
  uint32_t add(const T &record) {
    uint32_t at = reserve(sizeof(T));
    std::memcpy(&bytes[at], &record, sizeof(T));
    return at;
  }
  uint32_t addBytes(const void *data, size_t size) {
    uint32_t at = reserve(size);
    // With size 0 nothing was appended, and bytes[at] would lie past the end.
    if (size) std::memcpy(&bytes[at], data, size);
    return at;
  }
  // The pointer field at `field` points at image offset `target` (0: none).
  void point(uint32_t field, uint32_t target) {
    // Offset 0 can stand for "none" because compile puts the design record there, and nothing
    // points at that. Callers often build the target inside the call; that may move the bytes, so
    // the field is passed as an offset and becomes an address only here.
    std::memcpy(&bytes[field], &target, 4);
    if (target) relocations.push_back(field);
  }
};

// ---- bitmaps ----

void putLe(std::vector<uint8_t> &out, uint32_t v, int bytes) {
  // Lowest byte first whatever the machine's own order: 0x0102 in 2 bytes gives 02 01.
  for (int i = 0; i < bytes; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// compressBound gives the worst-case length to allocate; compress2 then sets size to the length
// really used, and the buffer is trimmed to it.
std::vector<uint8_t> deflateBytes(const std::vector<uint8_t> &data) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
  out.resize(size);
  return out;
}

// The manager must stay the first member: libjpeg hands back a pointer to it, and jpegErrorExit
// casts that to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the library's default one ends the
// process. Jumping back to encodeJpeg turns the failure into an ordinary compile error.
void jpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

std::vector<uint8_t> encodeJpeg(const DznPicture &picture, int quality, const std::string &path) {
  // A program that has not set up the memory interface gets it here on the first JPEG, with the
  // log interface put in place before it. Later calls find it set and skip this.
  if (!interfaces.malloc) {
    if (!interfaces.log) interfaces.log = log_getInterface();
    interfaces.malloc = malloc_getInterface();
    interfaces.malloc->initSystem(16 << 20);
  }
  jpeg_compress_struct info{};
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // Made before setjmp, so that a jump out of libjpeg skips the destructor of no C++ object.
  std::vector<uint8_t> row(size_t(picture.width) * 3);
  // Gives 0 when first reached and 1 when jpegErrorExit jumps here. It stands before
  // jpeg_create_compress so that errors from there on are caught. The exception is thrown only
  // after the jump has left libjpeg's C frames.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    fail(path, "the JPEG encoder failed");
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the output and enlarges it as needed, updating buffer and size; freeing it
  // is left to this function, on both ways out.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(picture.width);
  info.image_height = JDIMENSION(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    const uint8_t *p = &picture.rgba[size_t(info.next_scanline) * picture.width * 4];
    // Copies three of every four bytes: the alpha is dropped, not blended. The jpeg-alpha encoding
    // stores it separately.
    for (int x = 0; x < picture.width; x++) std::memcpy(&row[size_t(x) * 3], p + 4 * x, 3);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Starts at 3 to look at the alpha byte of each pixel.
bool opaque(const DznPicture &p) {
  for (size_t i = 3; i < p.rgba.size(); i += 4)
    if (p.rgba[i] != 255) return false;
  return true;
}

// True when packing to 5, 6 and 5 bits loses nothing: the low 3 bits of red and blue and the low 2
// of green must be zero, and the alpha full. Red 248 passes; 255 does not, so a picture with pure
// white does not fit.
bool fits16(const DznPicture &p) {
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    if ((p.rgba[i] & 7) || (p.rgba[i + 1] & 3) || (p.rgba[i + 2] & 7) || p.rgba[i + 3] != 255) return false;
  return true;
}

// The picture's colours in order of first appearance; empty when there are more than 256.
std::vector<uint32_t> palette(const DznPicture &p) {
  // The key is all four bytes of a pixel, so the same colour with two different alphas takes two
  // entries.
  std::map<uint32_t, int> seen;
  std::vector<uint32_t> colours;
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    uint32_t c;
    std::memcpy(&c, &p.rgba[i], 4);
    if (seen.emplace(c, int(colours.size())).second) {
      colours.push_back(c);
      // Gives up at the 257th colour, so a photograph costs only a scan of its first pixels. A
      // picture has at least one pixel, so an empty result can only mean too many colours.
      if (colours.size() > 256) return {};
    }
  }
  return colours;
}

// A lossless record: format, size, (palette count), one zlib stream, and four spare bytes: the
// player offers the stream size - 9 (size - 10 for a palette) bytes of input.
std::vector<uint8_t> encodeLossless(const DznPicture &p, uint8_t format, bool alpha) {
  std::vector<uint8_t> out{format};
  putLe(out, uint32_t(p.width), 2);
  putLe(out, uint32_t(p.height), 2);
  std::vector<uint8_t> plain;
  int w = p.width;
  auto pixel = [&](int x, int y) { return &p.rgba[(size_t(y) * w + x) * 4]; };
  if (format == dzn::PIXELS_PALETTE) {
    std::vector<uint32_t> colours = palette(p);
    // Stored less one, so that 256 colours fit in a byte as 255.
    out.push_back(uint8_t(colours.size() - 1));
    std::map<uint32_t, uint8_t> index;
    for (size_t i = 0; i < colours.size(); i++) {
      // Reads the colour back in the byte order palette copied it in, so c[0] to c[3] are red,
      // green, blue and alpha on any machine.
      const uint8_t *c = reinterpret_cast<const uint8_t *>(&colours[i]);
      // An entry is alpha, red, green, blue when the picture has transparency, and just red,
      // green, blue when it is opaque. The record's kind, chosen in encodeBitmap from the same
      // test, is what tells the two apart.
      if (alpha) plain.push_back(c[3]);
      plain.insert(plain.end(), c, c + 3);
      index[colours[i]] = uint8_t(i);
    }
    // Index rows are padded to a multiple of 4 bytes: a width of 5 gives rows of 8. The extra
    // places repeat the row's last pixel, whose colour is sure to be in the index.
    int pw = (w + 3) & ~3;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < pw; x++) {
        uint32_t c;
        std::memcpy(&c, pixel(x < w ? x : w - 1, y), 4);
        plain.push_back(index[c]);
      }
  } else if (format == dzn::PIXELS_16) {
    // Two pixels of 2 bytes make 4, so rows are padded to an even number of pixels: a width of 5
    // gives 6, the last one repeated.
    int pw = (w + 1) & ~1;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < pw; x++) {
        const uint8_t *c = pixel(x < w ? x : w - 1, y);
        // Red takes the top 5 bits, green the middle 6 and blue the low 5, and the high byte is
        // written first. Red 248, green 252, blue 0 gives 0xFFE0, stored as FF E0.
        uint16_t v = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
        plain.push_back(uint8_t(v >> 8));
        plain.push_back(uint8_t(v));
      }
  } else {
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t *c = pixel(x, y);
        // Alpha comes first here, and is written as 255 for opaque pictures too. A pixel is 4
        // bytes, so rows need no padding.
        plain.insert(plain.end(), {c[3], c[0], c[1], c[2]});
      }
  }
  std::vector<uint8_t> packed = deflateBytes(plain);
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), 4, 0);
  return out;
}

struct Encoded {
  uint32_t kind;
  std::vector<uint8_t> data;
};

// Chooses the record's kind and bytes from the encoding's name. The two JPEG encodings are lossy
// and used only when asked for; the others keep every pixel or fail. Quality has an effect on the
// JPEG ones alone.
Encoded encodeBitmap(const DznPicture &p, const std::string &encoding, int quality, const std::string &path) {
  if (encoding == "jpeg") return {dzn::BITMAP_JPEG, encodeJpeg(p, quality, path)};
  if (encoding == "jpeg-alpha") {
    std::vector<uint8_t> jpeg = encodeJpeg(p, quality, path), alphaPlane;
    for (size_t i = 3; i < p.rgba.size(); i += 4) alphaPlane.push_back(p.rgba[i]);
    std::vector<uint8_t> data;
    // The JPEG's length goes in front, because the zlib stream with one alpha byte per pixel
    // follows directly after it and is found by that length.
    putLe(data, uint32_t(jpeg.size()), 4);
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    std::vector<uint8_t> packed = deflateBytes(alphaPlane);
    data.insert(data.end(), packed.begin(), packed.end());
    return {dzn::BITMAP_JPEG_ALPHA, data};
  }
  // Whether a lossless record carries alpha follows from the pixels, not from the encoding asked
  // for.
  bool alpha = !opaque(p);
  uint32_t kind = alpha ? dzn::BITMAP_LOSSLESS_ALPHA : dzn::BITMAP_LOSSLESS;
  uint8_t format;
  if (encoding == "palette") {
    if (palette(p).empty()) fail(path, "the picture has more than 256 colours");
    format = dzn::PIXELS_PALETTE;
  } else if (encoding == "16-bit") {
    if (alpha) fail(path, "16-bit pixels have no alpha, and the picture has");
    format = dzn::PIXELS_16;
  } else if (encoding == "32-bit") {
    format = dzn::PIXELS_32;
  } else if (encoding == "auto") {
    // Tries the smallest pixels first: one byte, then two, then four. A picture with 256 colours
    // or fewer becomes a palette even when it would fit 16 bits.
    format = !palette(p).empty() ? dzn::PIXELS_PALETTE : fits16(p) ? dzn::PIXELS_16 : dzn::PIXELS_32;
  } else {
    fail(path, describe(encoding) + " is not one of auto, jpeg, jpeg-alpha, palette, 16-bit, 32-bit");
  }
  return {kind, encodeLossless(p, format, alpha)};
}

// Makes a one-colour picture from "size" and "color", for a bitmap that names no picture file.
DznPicture solidPicture(const json &bitmap, const std::string &path) {
  DznPicture p;
  std::vector<double> size = numbers(required(bitmap, "size", path), path + ".size", 2);
  // numbers has checked that there are two numbers; this checks that they are whole and from 1 to
  // 1024, so the casts below are exact.
  for (int i = 0; i < 2; i++)
    integer(required(bitmap, "size", path)[i], path + ".size[" + std::to_string(i) + "]", 1, 1024);
  p.width = int(size[0]);
  p.height = int(size[1]);
  const json &colour = required(bitmap, "color", path);
  arrayAt(colour, path + ".color");
  if (colour.size() != 4) fail(path + ".color", "needs 4 numbers");
  uint8_t c[4];
  for (int i = 0; i < 4; i++) c[i] = uint8_t(integer(colour[i], path + ".color[" + std::to_string(i) + "]", 0, 255));
  for (int i = 0; i < p.width * p.height; i++) p.rgba.insert(p.rgba.end(), c, c + 4);
  return p;
}

// ---- transforms and colours ----

// What a placement shows: either an explicit matrix or the parameters of one, and a colour.
struct Look {
  // raw tells which form counts: the matrix m as given, or the one made from x, y, scale and
  // rotate. With hasMatrix true from the start, a placement that says nothing about its position
  // still gets an identity matrix.
  bool hasMatrix = true, raw = false;
  double m[6] = {1, 0, 0, 1, 0, 0};
  double x = 0, y = 0, scaleX = 1, scaleY = 1, rotate = 0;
  bool hasColor = false;
  double mul[4] = {1, 1, 1, 1}, add[4] = {0, 0, 0, 0};

  // Scales first, then rotates by degrees, then moves. A scale of 2 with a rotation of 90 has
  // cosine 0 and sine 1, giving 0, -2, 2, 0 ahead of x and y.
  affinet matrix() const {
    if (raw) return {float(m[0]), float(m[1]), float(m[2]), float(m[3]), float(m[4]), float(m[5])};
    double r = rotate * M_PI / 180, cs = std::cos(r), sn = std::sin(r);
    return {float(scaleX * cs), float(-scaleY * sn), float(scaleX * sn), float(scaleY * cs), float(x), float(y)};
  }
  // The fourth multiplier and addend go first in the record, then the other three pairs in order.
  // Addends may be fractions after a blend and are rounded to the nearest whole number.
  cxformt cxform() const {
    return {float(mul[3]), int32_t(std::lround(add[3])), float(mul[0]), int32_t(std::lround(add[0])),
            float(mul[1]), int32_t(std::lround(add[1])), float(mul[2]), int32_t(std::lround(add[2]))};
  }
};

// Changes only what cmd mentions and leaves the rest of look as it was. Moves and tween keys
// depend on this: a move that gives just x keeps the scale, rotation and colour the layer had.
void readLook(const json &cmd, const std::string &path, Look &look) {
  if (const json *m = member(cmd, "matrix")) {
    if (m->is_null()) {
      // A null matrix means that the record gets no matrix at all, unlike a missing member, which
      // keeps what look had.
      look.hasMatrix = false;
    } else {
      std::vector<double> v = numbers(*m, path + ".matrix", 6);
      look.hasMatrix = look.raw = true;
      std::copy(v.begin(), v.end(), look.m);
    }
  }
  auto param = [&](const char *key, double &out) {
    if (const json *v = member(cmd, key)) {
      out = number(*v, path + "." + key);
      look.hasMatrix = true;
      // One parameter switches back to the parameter form, and the explicit matrix no longer
      // counts. The parameters are read after "matrix", so they win when a command gives both.
      look.raw = false;
    }
  };
  param("x", look.x);
  param("y", look.y);
  // Must come before scaleX and scaleY, so that either of those can override one side of a common
  // scale.
  if (member(cmd, "scale")) {
    param("scale", look.scaleX);
    look.scaleY = look.scaleX;
  }
  param("scaleX", look.scaleX);
  param("scaleY", look.scaleY);
  param("rotate", look.rotate);
  if (const json *c = member(cmd, "color")) {
    std::vector<double> v = numbers(*c, path + ".color", 4);
    std::copy(v.begin(), v.end(), look.mul);
    look.hasColor = true;
  }
  if (const json *c = member(cmd, "colorAdd")) {
    for (size_t i = 0; i < 4; i++)
      look.add[i] = double(integer(arrayAt(*c, path + ".colorAdd").at(i), path + ".colorAdd[" + std::to_string(i) + "]",
                                   -255, 255));
    if (c->size() != 4) fail(path + ".colorAdd", "needs 4 numbers");
    look.hasColor = true;
  }
}

Look blend(const Look &a, const Look &b, double t) {
  // raw and hasMatrix are taken from b, the later key, while both the matrix and the parameters
  // are mixed, so whichever form b uses has mixed values.
  Look out = b;
  auto mix = [t](double u, double v) { return u + (v - u) * t; };
  for (int i = 0; i < 6; i++) out.m[i] = mix(a.m[i], b.m[i]);
  out.x = mix(a.x, b.x);
  out.y = mix(a.y, b.y);
  out.scaleX = mix(a.scaleX, b.scaleX);
  out.scaleY = mix(a.scaleY, b.scaleY);
  out.rotate = mix(a.rotate, b.rotate);
  for (int i = 0; i < 4; i++) {
    out.mul[i] = mix(a.mul[i], b.mul[i]);
    out.add[i] = mix(a.add[i], b.add[i]);
  }
  // A look without a colour holds multipliers of 1 and addends of 0, which change nothing, so a
  // blend with a coloured one fades from or to the plain picture.
  out.hasColor = a.hasColor || b.hasColor;
  return out;
}

double ease(const std::string &kind, double t, const std::string &path) {
  // All four curves run from 0 at t = 0 to 1 at t = 1, so the keys themselves are met exactly.
  // Halfway, at 0.5, linear and inout give 0.5, in gives 0.25 and out 0.75.
  if (kind == "linear") return t;
  if (kind == "in") return t * t;
  if (kind == "out") return 1 - (1 - t) * (1 - t);
  if (kind == "inout") return t * t * (3 - 2 * t);
  fail(path, describe(kind) + " is not one of linear, in, out, inout");
}

// ---- the compiler ----

struct Command {
  // One of the dzn::COMMAND_ values. For a remove only the type and depth count.
  int32_t type;
  int32_t depth;
  int32_t id;  // shape or movie; -1 keeps the sprite's movie
  int32_t aux = 0;
  std::string name;
  bool hasName = false;
  Look look;
  std::string path;  // of the place command in the description
};

// Compiles one design and is then spent, as its members fill up along the way. It works in two
// stages: the movies are first expanded to plain commands in movieFrames and checked as a whole,
// then the records are written. The description and picture source are held by reference and must
// outlive it.
struct Compiler {
  Compiler(const json &description, const DznPictureSource &source) : d(description), pictures(source) {}
  const json &d;
  const DznPictureSource &pictures;
  Image image;
  std::map<int32_t, std::string> objects;  // identifier -> "shape" or "movie" (movies[1] on)
  std::set<int32_t> bitmapIds;
  std::vector<std::vector<std::vector<Command>>> movieFrames;

  // The player loads a design through its temporary area: what the file takes is counted as the
  // description is read, so that one too large for it is refused before its records are made.
  uint64_t fileBytes = 0;
  // The running total leaves out small parts such as padding, so it serves to stop early; compile
  // measures the finished image exactly.
  void spend(uint64_t bytes, const std::string &path) {
    fileBytes += bytes;
    if (fileBytes > uint64_t(TEMP_SIZE)) fail(path, tooLarge());
  }
  static std::string tooLarge() {
    return "the design would take more than " + std::to_string(TEMP_SIZE) + " bytes, the player's temporary area";
  }
  // A command's records in the file, and their entries in the relocation table.
  static uint64_t commandBytes(const Command &c) {
    // Must match what movieRecord and commandData write. The 4 is the relocation entry of the link
    // that leads to this command; the 4 added for each record below is the entry of the pointer to
    // it.
    uint64_t bytes = sizeof(commandt) + 4;
    if (c.type == dzn::COMMAND_REMOVE) return bytes;
    bytes += (c.type == dzn::COMMAND_PLACE_SHAPE ? sizeof(placet) : sizeof(spritet)) + 4;
    if (c.look.hasMatrix) bytes += sizeof(affinet) + 4;
    if (c.look.hasColor) bytes += sizeof(cxformt) + 4;
    // The name with its closing zero, rounded up to 4: 6 characters need 7 bytes and take 8, and
    // (6 + 4) & ~3 is 8.
    if (c.hasName) bytes += ((c.name.size() + 4) & ~size_t(3)) + 4;
    return bytes;
  }

  // Runs before anything else is read, so that a placement may name a shape or movie that stands
  // later in the description. Bitmaps have identifiers of their own; shapes and movies share one
  // set.
  void collectIdentifiers() {
    if (const json *bitmaps = member(d, "bitmaps"))
      for (size_t i = 0; i < arrayAt(*bitmaps, "bitmaps").size(); i++) {
        std::string path = "bitmaps[" + std::to_string(i) + "]";
        int32_t id = identifier(required((*bitmaps)[i], "id", path), path + ".id");
        if (!bitmapIds.insert(id).second) fail(path + ".id", std::to_string(id) + " names another bitmap already");
      }
    auto note = [&](const json &list, const char *listName, const char *kind, size_t from) {
      for (size_t i = from; i < arrayAt(list, listName).size(); i++) {
        std::string path = std::string(listName) + "[" + std::to_string(i) + "]";
        if (!list[i].is_object()) fail(path, describe(list[i]) + " is not an object");
        int32_t id = identifier(required(list[i], "id", path), path + ".id");
        // A sprite command with identifier -1 is how a move leaves the movie in place, so no real
        // movie may use it.
        if (id == -1) fail(path + ".id", "-1 is kept for sprites that keep their movie");
        if (!objects.emplace(id, kind).second)
          fail(path + ".id", std::to_string(id) + " names another shape or movie already");
        if (std::string(kind) == "movie") movieIndex[id] = i;
      }
    };
    if (const json *shapes = member(d, "shapes")) note(*shapes, "shapes", "shape", 0);
    // Starts at 1: movies[0] is the main movie, which cannot be placed and needs no identifier.
    note(required(d, "movies", "design"), "movies", "movie", 1);
    if (required(d, "movies", "design").empty()) fail("movies", "needs at least the main movie");
  }

  uint32_t bitmapRecord(const json &b, const std::string &path) {
    objectAt(b, path, {"id", "picture", "color", "size", "encoding", "quality"});
    DznPicture p;
    if (const json *name = member(b, "picture")) {
      if (!name->is_string()) fail(path + ".picture", describe(*name) + " is not a file name");
      std::string reason;
      // The source has to fill rgba with 4 bytes for each of width x height pixels, as the
      // encoders index it by those sides. The reason it sets on failure becomes the error's text.
      if (!pictures || !pictures(name->get<std::string>(), p, reason)) fail(path + ".picture", reason);
      if (p.width < 1 || p.height < 1 || p.width > 1024 || p.height > 1024)
        fail(path + ".picture", std::to_string(p.width) + " x " + std::to_string(p.height) +
                                    " is outside 1 x 1 to 1024 x 1024");
    } else {
      p = solidPicture(b, path);
    }
    if (p.width == 640 && p.height == 480) fail(path, "640 x 480 bitmaps are skipped by the player");
    std::string encoding = "auto";
    if (const json *e = member(b, "encoding")) {
      if (!e->is_string()) fail(path + ".encoding", describe(*e) + " is not a text");
      encoding = e->get<std::string>();
    }
    int quality = 90;
    if (const json *q = member(b, "quality")) quality = int(integer(*q, path + ".quality", 1, 100));
    // Blames the encoding member only if the description has one; with the default encoding the
    // error names the bitmap.
    Encoded enc = encodeBitmap(p, encoding, quality, path + (member(b, "encoding") ? ".encoding" : ""));
    // Counts the encoded size before the bytes join the image. The 8 and 4 stand for this bitmap's
    // entry in the table of bitmaps and the two relocations, of that entry and of raw.
    spend(sizeof(imaget) + 8 + enc.data.size() + 4, path);
    imaget record{};
    record.id = identifier(b["id"], path + ".id");
    record.flags = enc.kind;
    record.width = p.width;
    record.height = p.height;
    record.size = int32_t(enc.data.size());
    uint32_t at = image.add(record);
    image.point(at + offsetof(imaget, raw), image.addBytes(enc.data.data(), enc.data.size()));
    return at;
  }

  // Takes the outline from rect, corners or points, in that order of preference, works out its
  // bounds, and decides how the bitmap lies on it. Runs after all the bitmaps are made, because it
  // needs their sizes.
  uint32_t shapeRecord(const json &s, const std::string &path) {
    objectAt(s, path, {"id", "bitmap", "corners", "rect", "points", "bitmapMatrix", "bitmapSize"});
    std::vector<std::array<double, 2>> pts;
    if (const json *rect = member(s, "rect")) {
      std::vector<double> r = numbers(*rect, path + ".rect", 4);
      // The rectangle is x, y, width, height. For 10, 20, 30, 40 the corners are (10,20), (40,20),
      // (40,60) and (10,60), and the closing point makes five.
      pts = {{r[0], r[1]}, {r[0] + r[2], r[1]}, {r[0] + r[2], r[1] + r[3]}, {r[0], r[1] + r[3]}};
    } else {
      const char *key = member(s, "corners") ? "corners" : "points";
      const json &list = arrayAt(required(s, key, path), path + "." + key);
      if (std::string(key) == "corners" && list.size() != 4) fail(path + ".corners", "needs 4 corners");
      for (size_t i = 0; i < list.size(); i++) {
        std::vector<double> p = numbers(list[i], path + "." + key + "[" + std::to_string(i) + "]", 2);
        pts.push_back({p[0], p[1]});
      }
      if (pts.empty()) fail(path + ".points", "needs at least one point");
    }
    // A list given as points is written just as it stands, so it has to bring its own closing
    // point.
    if (!member(s, "points")) pts.push_back(pts[0]);  // the closing point
    shapet shape{};
    shape.id = identifier(s["id"], path + ".id");
    shape.xMin = shape.xMax = float(pts[0][0]);
    shape.yMin = shape.yMax = float(pts[0][1]);
    for (auto &p : pts) {
      shape.xMin = std::min(shape.xMin, float(p[0]));
      shape.xMax = std::max(shape.xMax, float(p[0]));
      shape.yMin = std::min(shape.yMin, float(p[1]));
      shape.yMax = std::max(shape.yMax, float(p[1]));
    }
    shape.numPoints = int32_t(pts.size());
    int32_t bitmap = 0;
    if (const json *b = member(s, "bitmap")) {
      bitmap = identifier(*b, path + ".bitmap");
      if (bitmap && !bitmapIds.count(bitmap)) fail(path + ".bitmap", "no bitmap has identifier " + std::to_string(bitmap));
    }
    // This field holds the bitmap's identifier, not an offset into the image, so it is set
    // directly and not with point, which would list it for relocation.
    shape.bitmap.offset = uint32_t(bitmap);
    // By default the bitmap is stretched over the shape's bounds.
    if (const json *m = member(s, "bitmapMatrix")) {
      std::vector<double> v = numbers(*m, path + ".bitmapMatrix", 6);
      shape.bitmapMatrix = {float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5])};
    } else {
      // Without a bitmap the size is 1 x 1, which keeps the divisions below valid. bitmapSize in
      // the description replaces the real size, for a bitmap meant to be laid out as if it had
      // other sides.
      auto [w, h] = bitmapSize(bitmap);
      if (const json *size = member(s, "bitmapSize")) {
        w = int(integer(arrayAt(*size, path + ".bitmapSize").at(0), path + ".bitmapSize[0]", 1, 65535));
        h = int(integer(size->at(1), path + ".bitmapSize[1]", 1, 65535));
        if (size->size() != 2) fail(path + ".bitmapSize", "needs 2 numbers");
      }
      // A bitmap 100 pixels wide on a shape 200 wide gets a horizontal scale of 2 * BITMAP_UNITS,
      // and its origin lies at the bounds' top left values xMin and yMin.
      shape.bitmapMatrix = {(shape.xMax - shape.xMin) * dzn::BITMAP_UNITS / float(w), 0, 0,
                            (shape.yMax - shape.yMin) * dzn::BITMAP_UNITS / float(h), shape.xMin, shape.yMin};
    }
    spend(sizeof(shapet) + 8 + 8 * pts.size(), path);
    std::vector<float> flat;
    for (auto &p : pts) flat.insert(flat.end(), {float(p[0]), float(p[1])});
    uint32_t at = image.add(shape);
    image.point(at + offsetof(shapet, points), image.addBytes(flat.data(), flat.size() * 4));
    return at;
  }

  // Filled by compile as each bitmap is written; encoded records are not decoded again to find
  // their size.
  std::map<int32_t, std::pair<int, int>> bitmapSizes;
  std::pair<int, int> bitmapSize(int32_t id) {
    auto it = bitmapSizes.find(id);
    return it == bitmapSizes.end() ? std::pair{1, 1} : it->second;
  }

  // The commands of every frame of one movie, with moves and tweens turned into placements.
  std::vector<std::vector<Command>> movieCommands(const json &m, const std::string &path) {
    objectAt(m, path, {"id", "length", "frames", "tweens"});
    // A movie has at least one frame, which checkEmbedded relies on when it reads frame 0. The
    // length is the largest of 1, the frames listed, "length" and the frame after the last tween
    // key.
    size_t length = 1;
    const json *frames = member(m, "frames");
    if (frames) length = std::max(length, arrayAt(*frames, path + ".frames").size());
    if (const json *l = member(m, "length")) length = std::max(length, size_t(integer(*l, path + ".length", 1, 1000000)));
    struct Key {
      int64_t frame;
      Look look;
      std::string easing;
      std::string path;
    };
    std::map<int32_t, std::vector<Key>> tweens;
    if (const json *list = member(m, "tweens"))
      for (size_t i = 0; i < arrayAt(*list, path + ".tweens").size(); i++) {
        std::string tp = path + ".tweens[" + std::to_string(i) + "]";
        objectAt((*list)[i], tp, {"depth", "keys", "ease"});
        int32_t depth = int32_t(integer(required((*list)[i], "depth", tp), tp + ".depth", 0, 99));
        std::string easing = "linear";
        if (const json *e = member((*list)[i], "ease")) easing = e->is_string() ? e->get<std::string>() : "?";
        // Called only to check the name early, with the tween's path in the error. An ease that is
        // not a string has become "?" and fails here too.
        ease(easing, 0, tp + ".ease");
        const json &keys = arrayAt(required((*list)[i], "keys", tp), tp + ".keys");
        if (keys.size() < 2) fail(tp + ".keys", "needs at least 2 keys");
        if (tweens.count(depth)) fail(tp + ".depth", "layer " + std::to_string(depth) + " has a tween already");
        // Kept from key to key, so each key needs to give only what changes. The first key starts
        // from the default look, not from what the layer shows.
        Look look;
        int64_t last = -1;
        for (size_t k = 0; k < keys.size(); k++) {
          std::string kp = tp + ".keys[" + std::to_string(k) + "]";
          std::initializer_list<const char *> keyKeys = {"frame", "matrix", "x", "y", "scale", "scaleX",
                                                         "scaleY", "rotate", "color", "colorAdd"};
          objectAt(keys[k], kp, keyKeys);
          int64_t f = integer(required(keys[k], "frame", kp), kp + ".frame", 0, 1000000);
          // Frames must rise strictly; the division by the distance between two keys, further
          // down, depends on it.
          if (f <= last) fail(kp + ".frame", std::to_string(f) + " is not after the key before");
          last = f;
          readLook(keys[k], kp, look);
          tweens[depth].push_back({f, look, easing, kp});
        }
        length = std::max(length, size_t(last + 1));
      }

    // Comes before the vector below is made, so that an absurd length is refused without
    // allocating its frames.
    spend(sizeof(moviet) + 8 + sizeof(framet) * uint64_t(length), path);
    std::vector<std::vector<Command>> out(length);
    // Every command goes through here, so none reaches the list without being counted against the
    // size limit.
    auto add = [&](size_t f, const Command &c, const std::string &at) {
      spend(commandBytes(c), at);
      out[f].push_back(c);
    };
    struct LayerState {
      bool used = false;
      int32_t type = 0, id = 0;
      Look look;
    };
    // What each layer holds as the frames are played through in order. A depth is checked to be
    // from 0 to 99 before it is used as an index here.
    LayerState layers[dzn::MAX_LAYERS];
    for (size_t f = 0; f < length; f++) {
      // Frames past the end of the list, and null ones, have no commands of their own but may
      // still get some from tweens.
      const json *frame = frames && f < frames->size() ? &(*frames)[f] : nullptr;
      std::string fp = path + ".frames[" + std::to_string(f) + "]";
      std::vector<std::pair<const json *, std::string>> removes, places, moves;
      if (frame && !frame->is_null()) {
        objectAt(*frame, fp, {"remove", "place", "move"});
        auto gather = [&](const char *key, std::vector<std::pair<const json *, std::string>> &list) {
          const json *v = member(*frame, key);
          if (!v) return;
          std::string kp = fp + "." + key;
          // A member may be one item or a list of them, so "remove": 3 and "remove": [3] mean the
          // same; the path has an index only for a list.
          if (v->is_array())
            for (size_t i = 0; i < v->size(); i++) list.push_back({&(*v)[i], kp + "[" + std::to_string(i) + "]"});
          else
            list.push_back({v, kp});
        };
        gather("remove", removes);
        gather("place", places);
        gather("move", moves);
      }
      // Within a frame the order is fixed: removes, places, moves, then tweens. A layer can so be
      // emptied and filled again in one frame, and a tween can begin in the frame that places its
      // layer.
      for (auto &[v, p] : removes) {
        int32_t depth = int32_t(integer(*v, p, 0, 99));
        Command c{};
        c.type = dzn::COMMAND_REMOVE;
        c.depth = depth;
        add(f, c, p);
        layers[depth].used = false;
      }
      for (auto &[v, p] : places) {
        objectAt(*v, p, {"depth", "shape", "movie", "name", "aux", "matrix", "x", "y", "scale", "scaleX", "scaleY",
                         "rotate", "color", "colorAdd"});
        Command c{};
        c.depth = int32_t(integer(required(*v, "depth", p), p + ".depth", 0, 99));
        const json *shape = member(*v, "shape"), *movie = member(*v, "movie");
        // True both when neither is given and when both are.
        if (bool(shape) == bool(movie)) fail(p, "needs one of \"shape\" and \"movie\"");
        c.type = shape ? dzn::COMMAND_PLACE_SHAPE : dzn::COMMAND_PLACE_SPRITE;
        std::string ip = p + (shape ? ".shape" : ".movie");
        c.id = identifier(shape ? *shape : *movie, ip);
        auto it = objects.find(c.id);
        const char *kind = shape ? "shape" : "movie";
        if (it == objects.end() || it->second != kind)
          fail(ip, std::string("no ") + kind + " has identifier " + std::to_string(c.id));
        if (const json *a = member(*v, "aux")) c.aux = identifier(*a, p + ".aux");
        if (const json *n = member(*v, "name")) {
          if (!shape && n->is_string()) {
            c.name = n->get<std::string>();
            c.hasName = true;
          } else {
            fail(p + ".name", shape ? "only sprites have instance names" : describe(*n) + " is not a text");
          }
        }
        readLook(*v, p, c.look);
        c.path = ip;
        // Records the look as well, which is what later moves on this layer start from.
        layers[c.depth] = {true, c.type, c.id, c.look};
        add(f, c, p);
      }
      auto move = [&](int32_t depth, const Look &look, const std::string &at) {
        LayerState &l = layers[depth];
        Command c{};
        c.type = l.type;
        c.depth = depth;
        // A moved shape is placed again with its own identifier, while a moved sprite gets -1,
        // which keeps its movie. No name or aux goes with a move.
        c.id = l.type == dzn::COMMAND_PLACE_SHAPE ? l.id : -1;
        c.look = look;
        l.look = look;
        add(f, c, at);
      };
      for (auto &[v, p] : moves) {
        objectAt(*v, p, {"depth", "matrix", "x", "y", "scale", "scaleX", "scaleY", "rotate", "color", "colorAdd"});
        int32_t depth = int32_t(integer(required(*v, "depth", p), p + ".depth", 0, 99));
        if (!layers[depth].used) fail(p + ".depth", "layer " + std::to_string(depth) + " holds nothing to move");
        // A copy, changed by readLook and stored back by move, so that successive moves add up.
        Look look = layers[depth].look;
        readLook(*v, p, look);
        move(depth, look, p);
      }
      for (auto &[depth, keys] : tweens) {
        // The first and last keys' frames both belong to the tween. Outside them it adds no
        // commands, and the layer stays as the last one left it.
        if (int64_t(f) < keys.front().frame || int64_t(f) > keys.back().frame) continue;
        if (!layers[depth].used)
          fail(keys.front().path, "layer " + std::to_string(depth) + " holds nothing to move at frame " +
                                      std::to_string(f));
        // Finds the last key at or before this frame; the check above makes sure that there is
        // one.
        size_t k = 0;
        while (k + 1 < keys.size() && keys[k + 1].frame <= int64_t(f)) k++;
        Look look;
        if (k + 1 >= keys.size()) {
          look = keys.back().look;
        } else {
          // For keys at frames 10 and 20, frame 15 gives t = 0.5. The easing was checked when the
          // tween was read, so the empty path is not shown.
          double t = double(int64_t(f) - keys[k].frame) / double(keys[k + 1].frame - keys[k].frame);
          look = blend(keys[k].look, keys[k + 1].look, ease(keys[k].easing, t, ""));
        }
        move(depth, look, keys.front().path);
      }
    }
    return out;
  }

  // Embedded objects: the sprite's movie must open with a place-shape command.
  void checkEmbedded() {
    for (size_t m = 0; m < movieFrames.size(); m++)
      for (size_t f = 0; f < movieFrames[m].size(); f++)
        for (const Command &c : movieFrames[m][f]) {
          if (!c.hasName) continue;
          bool special = c.name.rfind("video(", 0) == 0 || c.name.rfind("scene(", 0) == 0 ||
                         c.name.rfind("effect(", 0) == 0;
          if (!special) continue;
          // Cannot miss: only sprite placements carry a name, and their identifiers were matched
          // to a movie when they were read.
          size_t target = movieIndex.at(c.id);
          const auto &first = movieFrames[target][0];
          // Only the very first command counts. As removes come before placements in a frame, a
          // remove in frame 0 is enough to fail this.
          if (first.empty() || first[0].type != dzn::COMMAND_PLACE_SHAPE)
            fail("movies[" + std::to_string(target) + "].frames[0]",
                 "the movie shows \"" + c.name + "\", so its first command must place a shape");
        }
  }

  // What the movies show of each other: movie m places movie `movie` on `layers` of its layers
  // (as sprites that bring it, not those that keep it), on the last of them at `path`.
  struct Placement {
    size_t movie;
    int layers;
    std::string path;
  };
  std::vector<std::vector<Placement>> placements;  // by movie index

  // The layers' contents over every frame: from which the movies' order of nesting, the most a
  // frame can draw and the movies shown by two sprites at once follow.
  void checkStructure() {
    placements.assign(movieFrames.size(), {});
    // By movie: the layers that ever hold a shape, and the movies each layer ever holds.
    std::vector<std::bitset<dzn::MAX_LAYERS>> shapesOn(movieFrames.size());
    std::vector<std::map<int32_t, std::set<size_t>>> spritesOn(movieFrames.size());
    for (size_t m = 0; m < movieFrames.size(); m++) {
      std::map<size_t, size_t> placed;  // target movie -> its entry in placements[m]
      for (const auto &frame : movieFrames[m])
        for (const Command &c : frame) {
          if (c.type == dzn::COMMAND_PLACE_SHAPE) shapesOn[m][size_t(c.depth)] = true;
          // Commands with -1 bring no new movie; the placement before them has been counted.
          if (c.type != dzn::COMMAND_PLACE_SPRITE || c.id == -1) continue;
          size_t target = movieIndex.at(c.id);
          // Counts a movie once for each layer, however many times it is placed there again.
          if (!spritesOn[m][c.depth].insert(target).second) continue;
          auto [entry, added] = placed.emplace(target, placements[m].size());
          if (added)
            placements[m].push_back({target, 1, c.path});
          else
            placements[m][entry->second] = {target, placements[m][entry->second].layers + 1, c.path};
        }
    }
    std::vector<size_t> order = nestingOrder();
    // The most a frame draws: on each layer the largest of what it ever holds, a shape counting
    // one and a sprite one with all its movie draws; held at the limit + 1 once past it.
    const uint64_t over = uint64_t(DZN_MAX_SPRITES_PER_FRAME) + 1;
    std::vector<uint64_t> draws(movieFrames.size(), 0);
    for (size_t m : order) {
      uint64_t total = 0;
      for (int32_t l = 0; l < dzn::MAX_LAYERS; l++) {
        uint64_t most = shapesOn[m][size_t(l)] ? 1 : 0;
        auto held = spritesOn[m].find(l);
        if (held != spritesOn[m].end())
          for (size_t target : held->second) most = std::max(most, 1 + draws[target]);
        total = std::min(over, total + most);
      }
      draws[m] = total;
    }
    if (draws[0] > uint64_t(DZN_MAX_SPRITES_PER_FRAME))
      fail("movies[0]", "a frame would draw more than " + std::to_string(DZN_MAX_SPRITES_PER_FRAME) +
                            " shapes and sprites, the most the player draws in one frame");
    // A movie has one set of layers, which all its placements share: two sprites that show it at
    // once would overwrite each other's state.
    std::vector<uint64_t> shown(movieFrames.size(), 0);
    // The main movie is shown once. Movies that it does not reach stay at 0 and can be placed
    // freely by one another.
    shown[0] = 1;
    // Backwards, each movie comes after all that place it, so its own count is complete before it
    // is passed on.
    for (auto m = order.rbegin(); m != order.rend(); ++m)
      for (const Placement &p : placements[*m]) {
        // Layers count over the whole movie, even when they hold the target in different frames.
        // Two is already too many, so the count stops there.
        shown[p.movie] = std::min<uint64_t>(2, shown[p.movie] + shown[*m] * uint64_t(p.layers));
        if (shown[p.movie] > 1)
          fail(p.path, "movie " + std::to_string(movieId(p.movie)) +
                           " is shown by two sprites at once, which share its one set of layers; give each its "
                           "own movie");
      }
  }

  // The movies, each after every movie it places (a movie that contains itself, directly or
  // through others, would be drawn without end and is refused). Without recursion, for chains of
  // any length.
  std::vector<size_t> nestingOrder() {
    // NEW is not yet visited, OPEN is on the stack with its placements being walked, DONE is in
    // the order. Meeting an OPEN movie again means a cycle.
    enum Mark { NEW, OPEN, DONE };
    std::vector<Mark> mark(movieFrames.size(), NEW);
    std::vector<size_t> order;
    // Starts from every movie, not just the main one, so a cycle among movies that are never shown
    // is refused as well.
    for (size_t start = 0; start < movieFrames.size(); start++) {
      if (mark[start] != NEW) continue;
      std::vector<std::pair<size_t, size_t>> stack{{start, 0}};  // movie, next placement
      mark[start] = OPEN;
      while (!stack.empty()) {
        // These refer into the stack, and the push_back below may move it, so they must not be
        // used after that. next has been advanced by then.
        auto &[m, next] = stack.back();
        if (next == placements[m].size()) {
          mark[m] = DONE;
          order.push_back(m);
          stack.pop_back();
          continue;
        }
        const Placement &p = placements[m][next++];
        if (mark[p.movie] == OPEN) {
          // Named where the cycle is entered: the sprite of the movie met again that leads round.
          size_t entry = 0;
          while (stack[entry].first != p.movie) entry++;
          // second already points past the placement being followed, hence the 1 taken off.
          const Placement &into = placements[p.movie][stack[entry].second - 1];
          fail(into.path, "movie " + std::to_string(movieId(into.movie)) + " would contain itself");
        }
        if (mark[p.movie] == NEW) {
          mark[p.movie] = OPEN;
          stack.push_back({p.movie, 0});
        }
      }
    }
    return order;
  }

  std::map<int32_t, size_t> movieIndex;  // movies[1] on, by identifier
  // Index 0 gives 0, as the main movie may lack an identifier; the others were checked by
  // collectIdentifiers.
  int32_t movieId(size_t index) { return index ? int32_t(d["movies"][index]["id"].get<double>()) : 0; }

  // Appends the matrix and colour after the record and links them to its fields. What the look
  // lacks leaves its field zero. Returns the record's offset so that calls can be nested.
  uint32_t looks(const Look &look, uint32_t record, size_t matrixField, size_t cxformField) {
    if (look.hasMatrix) image.point(record + uint32_t(matrixField), image.add(look.matrix()));
    if (look.hasColor) image.point(record + uint32_t(cxformField), image.add(look.cxform()));
    return record;
  }

  uint32_t commandData(const Command &c) {
    if (c.type == dzn::COMMAND_PLACE_SHAPE) {
      placet p{};
      p.id = c.id;
      p.depth = c.depth;
      p.aux = c.aux;
      return looks(c.look, image.add(p), offsetof(placet, matrix), offsetof(placet, cxform));
    }
    spritet s{};
    s.id = c.id;
    s.depth = c.depth;
    s.aux = c.aux;
    uint32_t at = looks(c.look, image.add(s), offsetof(spritet, matrix), offsetof(spritet, cxform));
    // One byte more than the name's length, to take in the closing zero.
    if (c.hasName) image.point(at + offsetof(spritet, name), image.addBytes(c.name.c_str(), c.name.size() + 1));
    return at;
  }

  uint32_t movieRecord(const json &m, size_t index) {
    const auto &frames = movieFrames[index];
    moviet movie{};
    // Only the main movie can fail here, which is why the path is fixed: the other identifiers
    // were read before.
    if (const json *id = member(m, "id")) movie.id = identifier(*id, "movies[0].id");
    movie.numFrames = int32_t(frames.size());
    uint32_t at = image.add(movie);
    uint32_t table = image.reserve(sizeof(framet) * frames.size());
    image.point(at + offsetof(moviet, frames), table);
    for (size_t f = 0; f < frames.size(); f++) {
      // Where the offset of the next command is to be written: first the start of the frame's
      // table entry, then the next field of each command written. This chains the commands in
      // order, and a frame without any keeps a zero entry.
      uint32_t link = table + uint32_t(f * sizeof(framet));
      for (const Command &c : frames[f]) {
        commandt cmd{};
        cmd.type = c.type;
        // For a remove, data holds the depth itself. It is not a pointer, so it must stay out of
        // the relocation table.
        if (c.type == dzn::COMMAND_REMOVE) cmd.data.offset = uint32_t(c.depth);
        uint32_t cat = image.add(cmd);
        if (c.type != dzn::COMMAND_REMOVE) image.point(cat + offsetof(commandt, data), commandData(c));
        image.point(link, cat);
        link = cat + offsetof(commandt, next);
      }
    }
    return at;
  }

  // The order matters: identifiers before movies, movies before the checks over all of them, and
  // the records last, with bitmaps ahead of shapes for their sizes.
  std::vector<uint8_t> compile() {
    objectAt(d, "design", {"bitmaps", "shapes", "movies"});
    collectIdentifiers();
    const json empty = json::array();
    const json &bitmaps = member(d, "bitmaps") ? d["bitmaps"] : empty;
    const json &shapes = member(d, "shapes") ? d["shapes"] : empty;
    const json &movies = d["movies"];
    for (size_t i = 0; i < movies.size(); i++)
      movieFrames.push_back(movieCommands(movies[i], "movies[" + std::to_string(i) + "]"));
    checkEmbedded();
    checkStructure();

    designt design{};
    design.numBitmaps = int32_t(bitmaps.size());
    design.numShapes = int32_t(shapes.size());
    design.numMovies = int32_t(movies.size());
    // Must be the first thing in the image. At offset 0, the offsetof values given to table are
    // image offsets as they are, and 0 is free to mean "no pointer".
    image.add(design);
    auto table = [&](size_t count, size_t field) {
      uint32_t at = image.reserve(4 * count);
      // An empty list leaves its pointer field zero and out of the relocation table.
      if (count) image.point(uint32_t(field), at);
      return at;
    };
    uint32_t bitmapTable = table(bitmaps.size(), offsetof(designt, bitmaps));
    for (size_t i = 0; i < bitmaps.size(); i++) {
      uint32_t at = bitmapRecord(bitmaps[i], "bitmaps[" + std::to_string(i) + "]");
      // Copied out rather than referred to, as the image's bytes may move when the next record is
      // added.
      imaget record;
      std::memcpy(&record, &image.bytes[at], sizeof record);
      bitmapSizes[record.id] = {record.width, record.height};
      image.point(bitmapTable + uint32_t(4 * i), at);
    }
    uint32_t shapeTable = table(shapes.size(), offsetof(designt, shapes));
    for (size_t i = 0; i < shapes.size(); i++)
      image.point(shapeTable + uint32_t(4 * i), shapeRecord(shapes[i], "shapes[" + std::to_string(i) + "]"));
    uint32_t movieTable = table(movies.size(), offsetof(designt, movies));
    for (size_t i = 0; i < movies.size(); i++) image.point(movieTable + uint32_t(4 * i), movieRecord(movies[i], i));

    // The first word counts the words that follow, which are a 0 and then the offsets: three
    // pointers give 4, 0 and the three offsets.
    std::vector<uint32_t> relocation{uint32_t(image.relocations.size() + 1), 0};
    relocation.insert(relocation.end(), image.relocations.begin(), image.relocations.end());
    // Added as plain bytes after the count was taken; nothing may call point from here on. Its
    // offset is counted from the start of the image, without the file header.
    uint32_t tableAt = image.addBytes(relocation.data(), relocation.size() * 4);
    if (dzn::HEADER + image.bytes.size() > size_t(TEMP_SIZE)) fail("design", tooLarge());
    std::vector<uint8_t> file(dzn::SIGNATURE, dzn::SIGNATURE + 4);
    putLe(file, tableAt, 4);
    file.insert(file.end(), image.bytes.begin(), image.bytes.end());
    return file;
  }
};

}  // namespace

DznCompileResult dzn_compile(const json &description, const DznPictureSource &pictures) {
  DznCompileResult result;
  // The bytes are assigned only when compile returns, so a failed compile leaves them empty and
  // sets error. JSON exceptions come from the library's own checks, such as a list that is too
  // short; other exceptions pass on to the caller.
  try {
    Compiler compiler(description, pictures);
    result.bytes = compiler.compile();
  } catch (const CompileError &e) {
    result.error = oneLine(e.path + ": " + e.message);
  } catch (const json::exception &e) {
    result.error = oneLine(std::string("design: ") + e.what());
  }
  return result;
}

// Names a stored bitmap with the words that encodeBitmap accepts, so that a design read back can
// be described again.
std::string dzn_encodingName(uint32_t kind, const uint8_t *data, int32_t size) {
  if (kind == dzn::BITMAP_JPEG) return "jpeg";
  if (kind == dzn::BITMAP_JPEG_ALPHA) return "jpeg-alpha";
  // The two lossless kinds differ only in alpha; the pixel format is the first byte of the data,
  // where encodeLossless puts it. Missing or empty data gives "unknown".
  if ((kind == dzn::BITMAP_LOSSLESS || kind == dzn::BITMAP_LOSSLESS_ALPHA) && data && size > 0) {
    if (data[0] == dzn::PIXELS_PALETTE) return "palette";
    if (data[0] == dzn::PIXELS_16) return "16-bit";
    if (data[0] == dzn::PIXELS_32) return "32-bit";
  }
  return "unknown";
}
