// The start menu's pictures: the panel with the show's title and the labels of start and exit,
// and the two mode pictures, each with its own mode lit. Written under "menu/" in the data folder,
// where the show loads them as "menu\main_nav.tga", "menu\nav_1.tga" and "menu\nav_2.tga".
#pragma once
#include "content/output.h"
#include "content/text.h"

namespace startmenu {

void writeAll(const output::Folder &folder, const text::Font &type);

}  // namespace startmenu
