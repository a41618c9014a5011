// The recording tables of the show's test programs (showrecord.cpp): linked into a program with
// the linker's --wrap for the libraries' getInterface functions, they time what loading spends in
// each library and report the scenes on the stream clock on standard output.
#pragma once

// Prints the load line: milliseconds from the process start to now, and what of it went to
// setting the display mode up, the archive, pictures, designs, scenes, texture uploads, the
// loading screen, the soundtrack, the pause before it and everything else; then how far the
// loading bar had come when loading ended (its uploads against its length; 0 without one).
void showplay_printLoad();
