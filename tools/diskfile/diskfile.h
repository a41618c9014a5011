// A file interface that reads from the disk instead of the show's archive: the file is placed
// whole in the temporary area, exactly where the archive would unpack it. The tools and the tests
// put it in interfaces.file, so that the libraries read outside files by the show's own path.
#pragma once
#include "archive/file.h"

const FileInterface *diskfile_getInterface();

// The folder names are looked up in, as the archive looks them up in its data folder; names are
// used as given while it is empty (the start).
void diskfile_setFolder(const char *folder);
