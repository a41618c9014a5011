// Placeholder until the file system is built: no archive, so every request fails.
#include "archive/file.h"

static void *file_initSystem(void *) { return nullptr; }
static int32_t file_loadFile(const char *, uint8_t *) { return 0; }
static int32_t file_loadFileToTemp(const char *) { return 0; }
static void file_freeSystem() {}

static const FileInterface table{file_initSystem, file_loadFile, file_loadFileToTemp, file_freeSystem};

const FileInterface *file_getInterface() { return &table; }
