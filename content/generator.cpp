// glarn-contentgen: writes every data file of the show "_vORTAX" into one folder, from the sources
// in content/: the soundtrack from its score, the pictures, textures and volume from their
// procedures, the designs from their descriptions, the text from a Debian font. The same sources always give the same bytes.
//   glarn-contentgen --font FILE FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "content/clips.h"
#include "content/designs.h"
#include "content/menu.h"
#include "content/output.h"
#include "content/scenes.h"
#include "content/soundtrack.h"
#include "content/text.h"
#include "content/textures.h"
#include "content/volume.h"
#include "core/log.h"
#include "core/malloc.h"
#include "core/system.h"

namespace {

int usage(FILE *to) {
  std::fprintf(to, "usage: glarn-contentgen --font FILE FOLDER\n"
                   "Writes the show's data files into FOLDER (made if missing).\n"
                   "  --font FILE  the TrueType font of the show's text (DejaVu Sans Bold)\n");
  return to == stdout ? 0 : 2;
}

void step(const char *what) {
  std::printf("content: %s\n", what);
  std::fflush(stdout);
}

void makePictures(const output::Folder &folder) {
  step("pictures and textures");
  for (const textures::Named &picture : textures::all()) folder.write(picture.name, picture.file);
  step("volume zlo2.3d");
  folder.write("zlo2.3d", volume::nebula());
}

void makeScenes(const output::Folder &folder) {
  step("scenes");
  for (const scenes::Named &scene : scenes::all()) folder.write(scene.name, scene.file);
  step("clips");
  clips::writeAll(folder);
}

void makeDesigns(const output::Folder &folder, const text::Font &type) {
  step("designs");
  for (const designs::Named &design : designs::all(type)) folder.write(design.name, design.file);
}

void makeSoundtrack(const output::Folder &folder) {
  step("soundtrack mirovanet.ogg");
  folder.write("mirovanet.ogg", soundtrack::encode(soundtrack::render(), 0.5f));
}

}  // namespace

int main(int argc, char **argv) {
  std::string folderName, font;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help")) return usage(stdout);
    if (!std::strcmp(argv[i], "--font")) {
      if (++i == argc) return usage(stderr);
      font = argv[i];
    } else if (argv[i][0] == '-' || !folderName.empty()) {
      return usage(stderr);
    } else {
      folderName = argv[i];
    }
  }
  if (folderName.empty() || font.empty()) return usage(stderr);
  try {
    std::error_code error;
    std::filesystem::create_directories(folderName, error);
    if (error) throw output::Failure("cannot make " + folderName + ": " + error.message());
    output::Folder folder(folderName);
    text::Font type(font);
    // The writers link the system's libraries, whose JPEG memory back end is the malloc emulation.
    interfaces.log = log_getInterface();
    interfaces.malloc = malloc_getInterface();
    interfaces.malloc->initSystem(16 << 20);
    makePictures(folder);
    makeScenes(folder);
    makeDesigns(folder, type);
    step("start menu");
    startmenu::writeAll(folder, type);
    makeSoundtrack(folder);
  } catch (const output::Failure &failure) {
    std::fprintf(stderr, "glarn-contentgen: %s\n", failure.what());
    return 1;
  }
  return 0;
}
