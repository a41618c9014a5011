// The recording tables of the show's test programs (showrecord.cpp): linked into a program with
// the linker's --wrap for the libraries' getInterface functions, they time what loading spends in
// each library and report the scenes on the stream clock on standard output.
#pragma once

// Prints the load line: milliseconds from the process start to now, and what of it went to
// setting the display mode up, the archive, pictures, designs, scenes, texture uploads, the
// loading screen, the soundtrack, the pause before it and everything else.
void showplay_printLoad();
