/*
 * Turns argv into operands and options, and puts a tool's errors, warnings and message boxes on
 * stderr under its name. read() ends the process itself on help or bad usage, so a caller that
 * gets a CommandLine back need not check for those. usage() and failure() only return a status,
 * which the caller returns or passes to exit(). The box functions share a counter and an optional
 * gathering string, set through gatherBoxes(), that decides whether a box is stored or printed.
 */
#include "tools/cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cli/outfile.h"

namespace cli {

int usage(const std::string &problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", tool.name, problem.c_str());
  std::fputs(tool.usage, stderr);
  return 2;
}

int failure(const std::string &text) {
  std::fprintf(stderr, "%s: %s\n", tool.name, text.c_str());
  return 1;
}

void warn(const std::string &text) { std::fprintf(stderr, "%s: warning: %s\n", tool.name, text.c_str()); }

int help() {
  std::fputs(tool.usage, stdout);
  std::fputs(tool.details, stdout);
  return 0;
}

bool CommandLine::has(const std::string &option) const { return value(option) != nullptr; }

// The search runs to the end instead of stopping at the first match, so "--base 1 --base 2" gives
// "2". The pointer leads into options and is good only while that vector is unchanged.
const std::string *CommandLine::value(const std::string &option) const {
  const std::string *last = nullptr;
  for (const auto &[name, value] : options)
    if (name == option) last = &value;
  return last;
}

// strtod must consume at least one character and stop at the terminator: "-1.5" passes, "-1.5x"
// and "" do not.
static bool isNumber(const std::string &text) {
  char *end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() && !*end;
}

static bool listed(std::initializer_list<const char *> names, const std::string &name) {
  for (const char *n : names)
    if (name == n) return true;
  return false;
}

CommandLine read(int argc, char **argv, std::initializer_list<const char *> flags,
                 std::initializer_list<const char *> valued) {
  CommandLine line;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") std::exit(help());
    if (a == "--") {
      line.operands.insert(line.operands.end(), argv + i + 1, argv + argc);
      break;
    }
    size_t equals = a.find('=');
    if (listed(flags, a)) {
      line.options.emplace_back(a, "");
    } else if (listed(valued, a)) {
      if (i + 1 >= argc) std::exit(usage(a + " needs a value"));
      line.options.emplace_back(a, argv[++i]);
    } else if (a.rfind("--", 0) == 0 && equals != std::string::npos && listed(valued, a.substr(0, equals))) {
      // The split is at the first '=', so the value may itself contain '='.
      line.options.emplace_back(a.substr(0, equals), a.substr(equals + 1));
    } else if (a.size() > 1 && a[0] == '-' && !isNumber(a)) {
      std::exit(usage("unknown option " + a));
    } else {
      line.operands.push_back(a);
    }
  }
  return line;
}

static int boxCount = 0;
// Owned by the caller of gatherBoxes(), and must stay alive until the gathering is ended with
// null.
static std::string *gathered = nullptr;

static bool isFatal(const char *title) { return std::strcmp(title, "fatal error!") == 0; }

static std::string oneLine(const char *text) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

void printBox(const char *title, const char *text) {
  if (gathered && !isFatal(title)) {
    *gathered += (gathered->empty() ? "" : "; ") + oneLine(text);
    return;
  }
  boxCount++;
  std::fprintf(stderr, "%s: %s %s\n", tool.name, title, oneLine(text).c_str());
}

void failOnFatal(const char *title, const char *text) {
  if (isFatal(title)) std::exit(failure(oneLine(text)));
  printBox(title, text);
}

int boxes() { return boxCount; }

void gatherBoxes(std::string *text) { gathered = text; }

bool writeTGA(const std::string &path, int width, int height, int bits, bool topRowFirst,
              const std::vector<uint8_t> &pixels) {
  uint8_t header[18] = {};
  header[2] = 2;  // uncompressed true colour
  header[12] = uint8_t(width);
  // Sizes are stored low byte first: a width of 640 (0x280) becomes 0x80, 0x02.
  header[13] = uint8_t(width >> 8);
  header[14] = uint8_t(height);
  header[15] = uint8_t(height >> 8);
  header[16] = uint8_t(bits);
  // The low bits give the number of alpha bits and 0x20 marks the top row as first, so a 32-bit
  // image with its top row first has 0x28.
  header[17] = uint8_t((bits == 32 ? 8 : 0) | (topRowFirst ? 0x20 : 0));
  OutFile file(path);
  // commit() is reached only after both writes succeed; otherwise the destructor of file removes
  // the unfinished output.
  return file.write(header, sizeof header) && file.write(pixels.data(), pixels.size()) && file.commit();
}

int rendererDepth(const CommandLine &line) {
  const std::string *name = line.value("--renderer");
  if (!name || *name == "opengl") return 32;
  if (*name == "d3d8") return 16;
  std::exit(usage("--renderer takes opengl or d3d8"));
}

}  // namespace cli
