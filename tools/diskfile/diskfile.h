// A file interface that reads from the disk instead of the show's archive: the file is placed
// whole in the temporary area, exactly where the archive would unpack it. The tools and the tests
// put it in interfaces.file, so that the libraries read outside files by the show's own path.
#pragma once
#include <cstdint>
#include <string>

#include "archive/file.h"
#include "platform/platform.h"

const FileInterface *diskfile_getInterface();

// The folder names are looked up in, as the archive looks them up in its data folder; names are
// used as given while it is empty (the start).
void diskfile_setFolder(const char *folder);

// Makes the folder of path the folder names are looked up in and returns the file's own name,
// so that a file is loaded by its name with its folder as the data folder; a path without a
// folder is returned as it is and leaves the folder as it was.
std::string diskfile_nameInFolder(const std::string &path);

// The system as the tools and the tests start it: the registry filled as the show fills it, a
// static heap of staticHeap bytes, a temporary heap of tempHeap bytes (none when 0), the malloc
// emulation, this file table, and the message boxes to the hook when one is given.
void diskfile_startSystem(int32_t staticHeap, int32_t tempHeap, PlatMessageBoxHook boxes = nullptr);
