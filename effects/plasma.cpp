// The example effects plug-in: "plasma", a 256 x 256 texture of moving colour, redrawn from the
// show clock after every presented frame of the show. The loading screen's frames, presented while
// a texture is being made, leave it as it is: nothing shows it then, and its upload would present
// one more loading frame.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "effects/effects.h"

namespace {

constexpr int SIDE = 256;

Interfaces *registry;
effectt *plasma;
imaget *picture;
VideoInterface video;               // the registry's video table with showFrame wrapped
void (*presentFrame)();             // the showFrame it wraps
K3dInterface renderer;              // the registry's renderer table with AddTexture wrapped
void (*makeTexture)(imaget *, int); // the AddTexture it wraps
int uploading;                      // texture uploads under way

float wave[SIDE];                   // one period of a sine, in table steps
uint8_t ring[SIDE * SIDE];          // distance from an off-centre point, in table steps
uint32_t palette[SIDE];             // R, G, B, A

template <class T>
T *allocate(int32_t count = 1) {
  return static_cast<T *>(registry->mem->malloc(int32_t(sizeof(T)) * count));
}

// Night blue through steel and cyan to ice and back, the show's cold colours: the palette cycles
// with no seam.
void makeTables() {
  for (int i = 0; i < SIDE; i++) {
    float a = float(i) / SIDE * 6.2831853f;
    wave[i] = std::sin(a);
    float s = 0.5f + 0.5f * std::sin(a), ice = s * s * s;
    uint32_t r = uint32_t(20 + 60 * s + 150 * ice);
    uint32_t g = uint32_t(30 + 150 * s + 60 * ice);
    uint32_t b = uint32_t(80 + 140 * s + 30 * ice);
    palette[i] = r | g << 8 | b << 16 | 0xFF000000u;
  }
  for (int y = 0; y < SIDE; y++)
    for (int x = 0; x < SIDE; x++)
      ring[y * SIDE + x] = uint8_t(std::sqrt(float((x - 90) * (x - 90) + (y - 150) * (y - 150))) * 2.2f);
}

// Four waves that drift at their own rates; their sum picks the colour.
void draw(float time) {
  auto phase = [](float turns) { return int(turns * SIDE) & (SIDE - 1); };
  int px = phase(time * 0.31f), py = phase(time * -0.23f), pd = phase(time * 0.53f), pc = phase(time * 0.11f);
  auto *pixels = reinterpret_cast<uint32_t *>(picture->raw.get());
  for (int y = 0; y < SIDE; y++) {
    float rowWave = wave[(y * 3 + py) & (SIDE - 1)];
    for (int x = 0; x < SIDE; x++) {
      float v = wave[(x * 2 + px) & (SIDE - 1)] + rowWave + wave[(ring[y * SIDE + x] + pd) & (SIDE - 1)] +
                wave[((x + y) + pc) & (SIDE - 1)];
      pixels[y * SIDE + x] = palette[int((v + 4) * 32 + float(pc)) & (SIDE - 1)];
    }
  }
}

void upload() {
  const K3dInterface *k3d = registry->k3d;
  if (!k3d) return;
  if (picture->texture) k3d->DeleteTexture(picture);
  k3d->AddTexture(picture, 0);
  plasma->texture = picture->texture;
}

void addTextureCounted(imaget *image, int mipmap) {
  uploading++;
  makeTexture(image, mipmap);
  uploading--;
}

// Presents the frame, then draws the picture for the next one, unless the frame was presented
// from within a texture upload (its own included).
void showFrameAndRedraw() {
  presentFrame();
  if (uploading) return;
  draw(registry->time);
  upload();
}

void startPlasma() {
  if (picture) return;
  picture = allocate<imaget>();
  picture->width = picture->height = SIDE;
  picture->raw = allocate<uint8_t>((SIDE + 1) * SIDE * 4);
  makeTables();
  draw(registry->time);
  upload();
  video = *registry->video;
  presentFrame = video.showFrame;
  video.showFrame = showFrameAndRedraw;
  registry->video = &video;
  if (!registry->k3d) return;
  renderer = *registry->k3d;
  makeTexture = renderer.AddTexture;
  renderer.AddTexture = addTextureCounted;
  registry->k3d = &renderer;
}

char *copyText(const char *text) {
  char *copy = allocate<char>(int32_t(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

}  // namespace

extern "C" void queryEffects(ptr32<effectt> **list, Interfaces *system) {
  registry = system;
  plasma = allocate<effectt>();
  plasma->name = copyText("plasma");
  EffectStart *start = allocate<EffectStart>();
  *start = startPlasma;
  plasma->start = start;
  plasma->width = plasma->height = SIDE;
  effectt *end = allocate<effectt>();
  ptr32<effectt> *effects = allocate<ptr32<effectt>>(2);
  effects[0] = plasma;
  effects[1] = end;
  *list = effects;
}
