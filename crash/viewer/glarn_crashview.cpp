// glarn-crashview: the "Program Failure" window of the crash reporter, over plain X11. The
// crashed program starts it and writes the prepared report to its standard input:
//   glarn-crashview CRASHFILE < report
// The report comes in sections, each opened by a line of its own: "@disassembly" (lines starting
// with "*" for the faulting line or " "), "@registers", "@stack", "@reason", and "@file", whose
// rest is the crash file's text as Save writes it to CRASHFILE. OK, Escape, Enter or closing the
// window end the viewer with status 255 (and the crashed program with it); without a display it
// ends with status 3 at once, and the crashed program reports on stderr instead.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

namespace {

// Dialog units to pixels: the window keeps the dialog's layout at twice its units.
constexpr int UNIT = 2;
// Row height in pixels, not dialog units, so it does not scale with UNIT.
constexpr int ITEM_HEIGHT = 11;
// Colours are 0xRRGGBB values handed to X directly as pixel values, with no colour allocation, so
// they come out as meant only on a TrueColor visual with that layout.
constexpr unsigned long FACE = 0xD4D0C8, WHITE = 0xFFFFFF, BLACK = 0x000000, SHADOW = 0x808080,
                        FAULT_FILL = 0xFFA060;

// Half-open rectangle in window pixels: the left and top edges belong to it, x + w and y + h do
// not.
struct Rect {
  int x, y, w, h;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
// For example, the OK button's (293, 197, 50, 14) becomes 586, 394, 100, 28 in pixels.
Rect dialogUnits(int x, int y, int w, int h) { return {x * UNIT, y * UNIT, w * UNIT, h * UNIT}; }

// A scrollable list: top is the index of the first row shown, and fault stays -1 when no row is
// highlighted.
struct ListBox {
  Rect r;
  std::vector<std::string> lines;
  int top = 0;
  int fault = -1;  // the highlighted line
  // Whole rows that fit after two pixels of border above and below: the disassembly box is 200
  // pixels high, so 196 / 11 gives 17.
  int visible() const { return (r.h - 4) / ITEM_HEIGHT; }
  // The order of the two limits matters. The end limit goes negative for a list shorter than its
  // box (5 lines with 17 visible gives -12), and the zero limit after it brings top back to 0.
  void scroll(int by) {
    top += by;
    if (top > int(lines.size()) - visible()) top = int(lines.size()) - visible();
    if (top < 0) top = 0;
  }
};

struct Report {
  ListBox disassembly, registers, stack;
  std::string reason = "crash reason: unknown", file;
};

// Walks the input line by line, with section remembering the last "@" line. Lines before the first
// header, or under an unknown one, are dropped.
Report parse(const std::string &input) {
  Report report;
  report.disassembly.r = dialogUnits(7, 19, 230, 100);
  report.registers.r = dialogUnits(242, 19, 101, 158);
  report.stack.r = dialogUnits(7, 139, 230, 38);
  std::string section;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    // A last line without a newline still counts. It leaves at one past the end of input, which is
    // why the "@file" branch limits at before calling substr.
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    at = end + 1;
    // Checked before the general header test, and ends the loop: the remainder is taken byte for
    // byte, so lines starting with "@" inside the crash file's text are not read as headers.
    if (line == "@file") {
      report.file = input.substr(std::min(at, input.size()));
      break;
    }
    if (line.size() > 1 && line[0] == '@') {
      section = line.substr(1);
    } else if (section == "disassembly" && !line.empty()) {
      // Taken before the push, so the size is the index this line is about to get. If several
      // lines carry "*", the last one wins.
      if (line[0] == '*') report.disassembly.fault = int(report.disassembly.lines.size());
      // Drops the one-character marker, whichever it is.
      report.disassembly.lines.push_back(line.substr(1));
    } else if (section == "registers") {
      // Blank lines are kept here and in the stack, unlike in the disassembly and the reason.
      report.registers.lines.push_back(line);
    } else if (section == "stack") {
      report.stack.lines.push_back(line);
    } else if (section == "reason" && !line.empty()) {
      // The first reason line replaces the default text; later ones are joined to it by two
      // spaces.
      report.reason = report.reason == "crash reason: unknown" ? line : report.reason + "  " + line;
    }
  }
  // The faulting line in view, a third of the way down.
  report.disassembly.top = report.disassembly.fault - report.disassembly.visible() / 3;
  // Scrolling by 0 only applies the limits. With 17 rows visible, fault 40 of 100 lines gives top
  // 35; with no fault, -1 - 5 = -6 becomes 0.
  report.disassembly.scroll(0);
  return report;
}

// Tab stops every eight characters, as a list box's default ones.
std::string expandTabs(const std::string &s) {
  // The length of out is the current column. A tab adds at least one space, so "ab" and a tab pad
  // to 8, while a tab at column 8 goes on to 16.
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      do out += ' ';
      while (out.size() % 8);
    } else {
      out += c;
    }
  }
  return out;
}

// Window state and drawing. It is filled as an aggregate in main, so the order of the members
// without defaults must match the initialiser there.
struct Viewer {
  Display *d;
  Window w;
  GC gc;
  XFontStruct *listFont, *labelFont;
  Report report;
  const char *crashFile;
  Rect save = dialogUnits(293, 180, 50, 14), ok = dialogUnits(293, 197, 50, 14);
  bool saved = false;

  void colour(unsigned long rgb) { XSetForeground(d, gc, rgb); }
  void fill(const Rect &r, unsigned long rgb) {
    colour(rgb);
    XFillRectangle(d, w, gc, r.x, r.y, unsigned(r.w), unsigned(r.h));
  }
  // y is the top of the text; X draws from the baseline, hence the added ascent. Font and colour
  // are set on each call because all drawing shares one graphics context.
  void text(XFontStruct *font, int x, int y, const std::string &s) {
    XSetFont(d, gc, font->fid);
    colour(BLACK);
    XDrawString(d, w, gc, x, y + font->ascent, s.c_str(), int(s.size()));
  }
  void sunken(const Rect &r) {
    colour(SHADOW);
    XDrawLine(d, w, gc, r.x, r.y, r.x + r.w - 1, r.y);
    XDrawLine(d, w, gc, r.x, r.y, r.x, r.y + r.h - 1);
    colour(WHITE);
    XDrawLine(d, w, gc, r.x, r.y + r.h - 1, r.x + r.w - 1, r.y + r.h - 1);
    XDrawLine(d, w, gc, r.x + r.w - 1, r.y, r.x + r.w - 1, r.y + r.h - 1);
  }
  void list(const ListBox &l) {
    fill(l.r, WHITE);
    sunken(l.r);
    // Keeps long lines and their highlight inside the border. The clip belongs to the shared
    // graphics context, so it must be lifted after the loop or later drawing would be cut to this
    // box.
    XRectangle clip{short(l.r.x + 2), short(l.r.y + 2), (unsigned short)(l.r.w - 4), (unsigned short)(l.r.h - 4)};
    XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
    for (int i = 0; i < l.visible() && l.top + i < int(l.lines.size()); i++) {
      Rect item{l.r.x + 2, l.r.y + 2 + i * ITEM_HEIGHT, l.r.w - 4, ITEM_HEIGHT};
      if (l.top + i == l.fault) fill(item, FAULT_FILL);
      text(listFont, item.x, item.y, expandTabs(l.lines[size_t(l.top + i)]));
    }
    XSetClipMask(d, gc, None);
  }
  void button(const Rect &r, const char *label, bool isDefault) {
    fill(r, FACE);
    colour(BLACK);
    // X outlines cover one pixel more than the width and height given, hence the - 1.
    XDrawRectangle(d, w, gc, r.x, r.y, unsigned(r.w - 1), unsigned(r.h - 1));
    if (isDefault) XDrawRectangle(d, w, gc, r.x + 1, r.y + 1, unsigned(r.w - 3), unsigned(r.h - 3));
    int width = XTextWidth(labelFont, label, int(std::strlen(label)));
    text(labelFont, r.x + (r.w - width) / 2, r.y + (r.h - labelFont->ascent - labelFont->descent) / 2, label);
  }
  // The explanation wraps inside its label.
  void wrapped(const Rect &r, const std::string &s) {
    std::string line, word;
    int y = r.y;
    auto flush = [&] {
      text(labelFont, r.x, y, line);
      y += labelFont->ascent + labelFont->descent;
      line.clear();
    };
    // Runs one step past the end so that the last word is handled like one followed by a space. Of
    // two spaces in a row, the second adds an empty word, which keeps the double gap within a
    // line.
    for (size_t i = 0; i <= s.size(); i++) {
      if (i < s.size() && s[i] != ' ') {
        word += s[i];
        continue;
      }
      std::string candidate = line.empty() ? word : line + " " + word;
      // The test for a non-empty line lets a word wider than the label stand on a line of its own
      // instead of flushing an empty one first.
      if (!line.empty() && XTextWidth(labelFont, candidate.c_str(), int(candidate.size())) > r.w) flush(), candidate = word;
      line = candidate;
      word.clear();
    }
    if (!line.empty()) flush();
  }
  void draw() {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    // Each draw repaints the whole window from the current state, so the background has to come
    // first.
    fill({0, 0, a.width, a.height}, FACE);
    Rect label = dialogUnits(7, 7, 66, 8);
    text(labelFont, label.x, label.y, "Program disassembly");
    label = dialogUnits(242, 7, 44, 8);
    text(labelFont, label.x, label.y, "CPU registers");
    label = dialogUnits(7, 128, 64, 8);
    text(labelFont, label.x, label.y, "Estimated call stack");
    list(report.disassembly);
    list(report.registers);
    list(report.stack);
    label = dialogUnits(8, 182, 219, 8);
    text(labelFont, label.x, label.y, report.reason);
    wrapped(dialogUnits(7, 198, 274, 25),
            "Program has crashed due to unexpected error.  Please hit Save to dump diagnostic information to a "
            "file called 'crashinfo.txt' in the program directory, and then OK to terminate application.");
    button(save, saved ? "Saved" : "Save", false);
    button(ok, "OK", true);
    XFlush(d);
  }
  void doSave() {
    if (FILE *f = std::fopen(crashFile, "wb")) {
      saved = std::fwrite(report.file.data(), 1, report.file.size(), f) == report.file.size();
      // fclose writes out what is still buffered and can fail too; it stands first in the
      // condition so that the file is closed even after a short write.
      saved = std::fclose(f) == 0 && saved;
    }
    draw();
  }
  // Returns a pointer into report, so scrolling through it changes what the next draw shows; null
  // when the point is outside the lists.
  ListBox *listAt(int x, int y) {
    for (ListBox *l : {&report.disassembly, &report.registers, &report.stack})
      if (l->r.contains(x, y)) return l;
    return nullptr;
  }
};

XFontStruct *loadFont(Display *d, const char *name) {
  XFontStruct *f = XLoadQueryFont(d, name);
  return f ? f : XLoadQueryFont(d, "fixed");
}

}  // namespace

const cli::Tool cli::tool{"glarn-crashview", "usage: glarn-crashview CRASHFILE < report\n",
                          "Shows a crashed program's report; Save writes it to CRASHFILE. Started by the crash "
                          "reporter.\n"};

int main(int argc, char **argv) {
  std::vector<std::string> operands = cli::read(argc, argv, {}).operands;
  if (operands.size() != 1) return cli::usage();
  // Reads to end of input before the display is opened, so the window appears only once the writer
  // has closed its end.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Display *d = XOpenDisplay(nullptr);
  if (!d) return 3;
  // The window, graphics context and fonts are placeholders, set below before the event loop can
  // draw. crashFile points into operands, which lives until main returns.
  Viewer v{d, 0, nullptr, nullptr, nullptr, parse(input), operands[0].c_str()};
  v.listFont = loadFont(d, "6x10");
  v.labelFont = loadFont(d, "-*-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1");
  Rect size = dialogUnits(0, 0, 350, 233);
  int screen = DefaultScreen(d);
  v.w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(size.w), unsigned(size.h), 0, BLACK, FACE);
  XStoreName(d, v.w, "Program Failure");
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  // Equal minimum and maximum sizes ask the window manager for a fixed size, as the layout does
  // not adapt.
  hints.min_width = hints.max_width = size.w;
  hints.min_height = hints.max_height = size.h;
  XSetWMNormalHints(d, v.w, &hints);
  // With this protocol registered, closing the window arrives as a ClientMessage rather than as a
  // cut connection, so the viewer can still return its own status.
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, v.w, &deleteWindow, 1);
  // Selected before the window is mapped, so that the first Expose is not missed.
  XSelectInput(d, v.w, ExposureMask | ButtonPressMask | KeyPressMask);
  v.gc = XCreateGC(d, v.w, 0, nullptr);
  XMapRaised(d, v.w);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case Expose:
        // Expose events come in runs, count telling how many follow; one draw at the last covers
        // them all.
        if (e.xexpose.count == 0) v.draw();
        break;
      case ButtonPress: {
        int x = e.xbutton.x, y = e.xbutton.y;
        // Buttons 4 and 5 are the mouse wheel, up and down; it moves the list under the pointer by
        // three rows.
        if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
          if (ListBox *l = v.listAt(x, y)) l->scroll(e.xbutton.button == Button4 ? -3 : 3);
          v.draw();
        } else if (e.xbutton.button == Button1 && v.ok.contains(x, y)) {
          return 255;
        } else if (e.xbutton.button == Button1 && v.save.contains(x, y)) {
          v.doSave();
        }
        break;
      }
      case KeyPress: {
        // Index 0 is the unshifted symbol, so S saves with or without Shift.
        KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape) return 255;
        if (key == XK_s) v.doSave();
        if (key == XK_Up || key == XK_Down || key == XK_Prior || key == XK_Next) {
          // Keys move the disassembly wherever the pointer is: one row for the arrows, eight for
          // the page keys.
          int by = key == XK_Up ? -1 : key == XK_Down ? 1 : key == XK_Prior ? -8 : 8;
          v.report.disassembly.scroll(by);
          v.draw();
        }
        break;
      }
      case ClientMessage:
        if (Atom(e.xclient.data.l[0]) == deleteWindow) return 255;
        break;
    }
  }
}
