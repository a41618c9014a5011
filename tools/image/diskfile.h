// A file interface that reads pictures from the disk instead of the show's archive: the file is
// placed whole in the temporary area, exactly where the archive would unpack it. The picture tool
// and the image tests hand it to the image system as interfaces.file.
#pragma once
#include "archive/file.h"

const FileInterface *diskfile_getInterface();

// The folder names are looked up in, as the archive looks them up in its data folder; names are
// used as given while it is empty (the start).
void diskfile_setFolder(const char *folder);
