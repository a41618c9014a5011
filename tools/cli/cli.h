// What the command-line tools share: their name at the start of every line they write on stderr,
// the usage and help texts, the command line read with options before or after the operands,
// failures in one line, the system's message boxes as lines, and TGA previews. Exit statuses: 0
// on success, 1 on a failure reported in one line, 2 on bad usage.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct Tool {
  const char *name;          // "glarn-dv": every line on stderr starts with "glarn-dv: "
  const char *usage;         // on stderr after a usage problem; first on stdout for --help
  const char *details = "";  // after the usage for --help only
};

// Each tool defines its own: const cli::Tool cli::tool{"glarn-dv", usageText};
extern const Tool tool;

// The usage problem (when there is one) in a line, then the usage, on stderr; returns 2.
int usage(const std::string &problem = "");
// The text in a line on stderr; returns 1.
int failure(const std::string &text);
// "warning: " and the text in a line on stderr.
void warn(const std::string &text);
// The usage and the details on stdout; returns 0.
int help();

// The command line: the operands in order, and the options in the order given with their values
// ("" for a flag).
struct CommandLine {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;
  bool has(const std::string &option) const;
  const std::string *value(const std::string &option) const;  // the last given, or null
};

// Reads the arguments: options may stand before, between or after the operands. A valued option
// takes the next argument or the rest of "--option=value". An argument that reads as a number
// ("-1.5") and "-" are operands, as is everything after "--". --help (or -h) ends the tool through
// help(), an unknown option or a missing value through usage().
CommandLine read(int argc, char **argv, std::initializer_list<const char *> flags,
                 std::initializer_list<const char *> valued = {});

// Message box hooks: each box becomes one line on stderr, "NAME: TITLE TEXT", and is counted in
// boxes(). With failOnFatal a fatal box ends the tool at once as a failure of its own (its text
// in one line, status 1); with printBox the system goes on to end the program as it ends the
// show (its shutdown, then status 255).
void failOnFatal(const char *title, const char *text);
void printBox(const char *title, const char *text);
int boxes();

// While the text is set, boxes that are not fatal are gathered in it (joined by "; ") instead of
// printed and counted; null ends the gathering.
void gatherBoxes(std::string *text);

// Writes a TGA file of width x height pixels, 24-bit (B, G, R) or 32-bit (B, G, R, A with eight
// alpha bits), rows packed, the bottom row first unless topRowFirst, whole or not at all
// (tools/cli/outfile.h); false when it cannot.
bool writeTGA(const std::string &path, int width, int height, int bits, bool topRowFirst,
              const std::vector<uint8_t> &pixels);

// The colour depth of the display mode that selects the renderer named by --renderer ("opengl",
// the default without the option: 32; "d3d8": 16); ends the tool through usage() for another name.
int rendererDepth(const CommandLine &line);

}  // namespace cli
