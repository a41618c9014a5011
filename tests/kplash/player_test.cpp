// The movie player on a real display: designs written by the design compiler (and some made or
// damaged by hand) loaded, prepared and drawn through the show's OpenGL renderer, checked by the
// records the player leaves, the calls it makes and the pixels of the frame.
#include <zlib.h>

#include "sound/ssab.h"
#include "tests/kplash/damaged.h"
#include "tests/kplash/player.h"

using namespace player;
using frame::near;
using frame::pixel;
using frame::Rgba;

namespace {

class Player : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

// A matcher for the text exactly as it stands.
::testing::PolymorphicMatcher<::testing::internal::MatchesRegexMatcher> literally(const std::string &text) {
  std::string pattern;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
    pattern += c;
  }
  return ::testing::ContainsRegex(pattern);
}

void printBox(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s\n", title, text); }

// Loading in a child process, where a fatal box ends the process.
void loadInChild(const std::vector<uint8_t> &bytes, const char *name) {
  plat_setMessageBoxHook(printBox);
  interfaces.ssab = ssab_getInterface();  // shut down by the fatal box
  load(bytes, name);
  std::exit(0);
}

template <class T>
void poke(std::vector<uint8_t> &file, size_t imageOffset, T value) {
  std::memcpy(&file[dzn::HEADER + imageOffset], &value, sizeof value);
}

// A movie whose first frame places `places` (one placement or an array of them).
json movie(const json &places, int id = 0, int length = 1) {
  json m = {{"length", length}, {"frames", json::array({json{{"place", places}}})}};
  if (id) m["id"] = id;
  return m;
}

// ---- loading ----

// A hand-made image: the design, its movie table, one movie of one empty frame, then the
// relocation table with count n, the unread word, and five offsets of which n - 1 are read: the
// three pointer fields, then twice the movie's frame count, which must not be relocated.
std::vector<uint8_t> handMade(uint32_t count) {
  std::vector<uint32_t> words = {0, 0, 0, 0, 24, 1,  // design: movies at 24, one movie
                                 28,                 // movie table
                                 0, 48, 0, 1, 0,     // movie: frames at 48, one frame
                                 0, 0};              // frame: no commands
  const uint32_t frameCount = 40;                    // image offset of the movie's numFrames
  std::vector<uint32_t> table = {count, frameCount, 16, 24, 32, frameCount, frameCount};
  std::vector<uint8_t> file = {'D', 'Z', 'N', '!'};
  uint32_t tableAt = uint32_t(words.size() * 4);
  file.insert(file.end(), reinterpret_cast<uint8_t *>(&tableAt), reinterpret_cast<uint8_t *>(&tableAt) + 4);
  words.insert(words.end(), table.begin(), table.end());
  file.insert(file.end(), reinterpret_cast<uint8_t *>(words.data()),
              reinterpret_cast<uint8_t *>(words.data() + words.size()));
  return file;
}

TEST_F(Player, RelocationRelocatesTheListedFieldsAndNothingElse) {
  designt *d = load(handMade(4), "hand.dzn");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->numMovies, 1);
  EXPECT_EQ(d->movies[0]->numFrames, 1);  // neither the unread word nor the words after the list
  EXPECT_EQ(d->movies[0]->frames[0].commands.get(), nullptr);
  EXPECT_NE(logText.find("kplash loading DZN: hand.dzn\n"), std::string::npos);
}

TEST_F(Player, DamagedAndForeignFilesEndTheLoadWithTheFatalBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> notDzn = handMade(4);
  notDzn[3] = '?';
  EXPECT_EXIT(loadInChild(notDzn, "bad.dzn"), ::testing::ExitedWithCode(255),
              literally("[fatal error!] Kplash error: bad.dzn not a DZN file!"));
  EXPECT_EXIT(loadInChild({}, "missing.dzn"), ::testing::ExitedWithCode(255),
              literally("size = interfaces.file->loadFileToTemp(dznfile) (file kplash("));

  json d = whiteSquare();
  d["movies"] = json::array({movie({{"depth", 7}, {"shape", 1}})});
  d["movies"][0]["frames"].push_back({{"remove", 7}});
  std::vector<uint8_t> good = compile(d);
  designt *loaded = load(good, "good.dzn");
  // Image offsets of the records to damage.
  auto at = [&](const void *p) { return size_t(static_cast<const uint8_t *>(p) - reinterpret_cast<uint8_t *>(loaded)); };
  moviet *main = loaded->movies[0];
  commandt *place = main->frames[0].commands, *remove = main->frames[1].commands;
  placet *p = static_cast<placet *>(place->data.get());
  imaget *bitmap = loaded->bitmaps[0];
  uint32_t tableAt;
  std::memcpy(&tableAt, &good[4], 4);
  // Each damage: a word of the image changed; pointer fields are listed for relocation, so the
  // value written there is an image offset.
  struct Damage {
    const char *what;
    size_t offset;
    uint32_t value;
    bool listed = false;
  };
  const Damage damages[] = {
      {"layer 120", at(&p->depth), 120},
      {"negative layer", at(&p->depth), uint32_t(-1)},
      {"removed layer 100", at(&remove->data), 100},
      {"frame count past the file", at(&main->numFrames), 100000},
      {"no frames", at(&main->numFrames), 0},
      {"movie count past the file", offsetof(designt, numMovies), 5000},
      {"bitmap size past the file", at(&bitmap->size), 1 << 20},
      {"relocation offset past the file", tableAt + 8, uint32_t(good.size())},
      {"relocation count past the file", tableAt, 1 << 24},
      {"commands in a cycle", at(&place->next), uint32_t(at(place)), true},
  };
  for (const Damage &damage : damages) {
    std::vector<uint8_t> bad = good;
    poke(bad, damage.offset, damage.value);
    if (damage.listed) {
      bad.insert(bad.end(), reinterpret_cast<const uint8_t *>(&damage.offset),
                 reinterpret_cast<const uint8_t *>(&damage.offset) + 4);
      poke(bad, tableAt, uint32_t(bad.size() - dzn::HEADER - tableAt) / 4 - 1);
    }
    EXPECT_EXIT(loadInChild(bad, "damaged.dzn"), ::testing::ExitedWithCode(255),
                literally("[fatal error!] Kplash error: damaged.dzn is damaged!"))
        << damage.what;
  }
  std::vector<uint8_t> tablePast = good;
  uint32_t past = uint32_t(good.size());
  std::memcpy(&tablePast[4], &past, 4);
  EXPECT_EXIT(loadInChild(tablePast, "damaged.dzn"), ::testing::ExitedWithCode(255),
              literally("Kplash error: damaged.dzn is damaged!"));
  // The relocation counts: one short leaves the movie's frames unrelocated, one more relocates
  // its frame count; both are damage.
  for (uint32_t count : {1u, 3u, 5u})
    EXPECT_EXIT(loadInChild(handMade(count), "hand.dzn"), ::testing::ExitedWithCode(255),
                literally("Kplash error: hand.dzn is damaged!"))
        << count;
}

// Designs that pass the loader but hold what the preparer resolves, or what a layer keeps, in a
// form that is not what it claims: each plays without fault, drawing what its good records draw.
void playInChild(const std::vector<uint8_t> &file, size_t quadsAtTheEnd) {
  plat_setMessageBoxHook(printBox);
  designt *design = load(file, "hostile.dzn");
  interfaces.kplash->prepareDZN(design);
  for (float t : {0.0f, 0.5f, 1.25f, 1.5f, 2.75f, 3.5f, 7.25f, 7.5f}) show(design, t);
  std::exit(calls.quads.size() == quadsAtTheEnd ? 0 : 3);
}

TEST_F(Player, DesignsThatPassTheLoaderButLieAboutTheirRecordsPlayWithoutFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    size_t quadsAtTheEnd;
  };
  const Case cases[] = {
      {"a stored shape of the video type", damaged::storedShape(dzn::SHAPE_VIDEO), 1},
      {"a stored shape of the scene type", damaged::storedShape(dzn::SHAPE_SCENE), 1},
      {"a stored shape of the effect type", damaged::storedShape(dzn::SHAPE_EFFECT), 1},
      {"a kept movie on a layer that holds a shape", damaged::keptMovieOnAShape(), 1},
      {"a sprite that two movies share, until one contains itself", damaged::sharedSprite(), 1},
  };
  for (const Case &c : cases) {
    designt *d = load(c.file, "hostile.dzn");
    ASSERT_NE(d, nullptr) << c.what;  // the loader takes it
    EXPECT_EXIT(playInChild(c.file, c.quadsAtTheEnd), ::testing::ExitedWithCode(0), "") << c.what;
  }
  // The kept movie's sprite is the one the compiler made for the move, with identifier -1.
  designt *kept = load(damaged::keptMovieOnAShape(), "hostile.dzn");
  spritet *move = static_cast<spritet *>(kept->movies[0]->frames[1].commands->data.get());
  EXPECT_EQ(move->id, -1);
  EXPECT_EQ(move->depth, 1);
}

TEST_F(Player, AFrameDrawsABoundedNumberOfSpritesAndSaysSoOnce) {
  // 2^10 shapes through 1023 sprites: all of them drawn.
  designt *small = load(damaged::doubling(10));
  interfaces.kplash->prepareDZN(small);
  show(small, 0);
  EXPECT_EQ(calls.quads.size(), 1024u);
  EXPECT_TRUE(frame::boxes.empty()) << frame::boxes;
  // 2^18: cut at the bound, with one box, once.
  designt *large = load(damaged::doubling(18));
  interfaces.kplash->prepareDZN(large);
  show(large, 0);
  EXPECT_GT(calls.quads.size(), 1000u);
  EXPECT_LT(calls.quads.size(), size_t(DZN_MAX_SPRITES_PER_FRAME));
  show(large, 0.5f);
  show(large, 1.5f);
  const std::string text = "Kplash error: a frame of the design draws more than 65536 sprites and shapes";
  size_t first = frame::boxes.find(text);
  EXPECT_NE(first, std::string::npos) << frame::boxes;
  EXPECT_EQ(frame::boxes.find(text, first + 1), std::string::npos) << frame::boxes;
}

// ---- preparing ----

json sprite(int depth, int movie, const char *name = nullptr) {
  json s = {{"depth", depth}, {"movie", movie}};
  if (name) s["name"] = name;
  return s;
}

json placeShape(int depth, int shape) { return {{"depth", depth}, {"shape", shape}}; }

json subMovie(int id, int shape) { return movie(placeShape(0, shape), id); }

TEST_F(Player, SpriteNamesLoadScenesOnceAndGiveEverySpriteItsOwnCamera) {
  json d = whiteSquare();
  for (int id = 2; id <= 5; id++) d["shapes"].push_back({{"id", id}, {"bitmap", 1}, {"rect", {0, 0, 10, 10}}});
  d["movies"] = json::array({movie(json::array({sprite(1, 20, "scene(s1.k3d,Camera01,0,128)"),
                                                sprite(2, 21, "scene(s1.k3d,Camera02,7,64)"), sprite(3, 22, "logo"),
                                                sprite(4, 23)})),
                             subMovie(20, 2), subMovie(21, 3), subMovie(22, 4), subMovie(23, 5)});
  scenesLoaded.clear();
  designt *design = prepared(d);
  auto shape = [&](int i) { return design->shapes[i].get(); };
  ASSERT_EQ(scenesLoaded, std::vector<std::string>{"s1.k3d"});
  EXPECT_NE(logText.find("kplash loading scene: s1.k3d\n"), std::string::npos);
  EXPECT_NE(logText.find("kplash scene: s1.k3d\n"), std::string::npos);
  ASSERT_EQ(shape(1)->type, dzn::SHAPE_SCENE);
  ASSERT_EQ(shape(2)->type, dzn::SHAPE_SCENE);
  scenet *first = static_cast<scenet *>(shape(1)->bitmap.get());
  scenet *second = static_cast<scenet *>(shape(2)->bitmap.get());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first->camera.get(), "Camera01");
  EXPECT_STREQ(second->camera.get(), "Camera02");
  EXPECT_FLOAT_EQ(first->speed, 1.0f);
  EXPECT_FLOAT_EQ(second->speed, 0.5f);
  EXPECT_FLOAT_EQ(first->frameOffset, 0);
  EXPECT_FLOAT_EQ(second->frameOffset, 7);
  EXPECT_FLOAT_EQ(first->startTime, -1.0f);
  EXPECT_FLOAT_EQ(second->startTime, -1.0f);
  EXPECT_EQ(second->length, first->length);  // the saved copy of the loaded scene record
  // "logo" and no name: ordinary sprites, whose shapes keep their bitmaps.
  for (int i : {3, 4}) {
    EXPECT_EQ(shape(i)->type, dzn::SHAPE_PLAIN);
    EXPECT_EQ(shape(i)->bitmap.get(), design->bitmaps[0].get());
  }
}

// Preparing in a child process, where a fatal box ends the process.
void prepareInChild(const std::vector<uint8_t> &file) {
  plat_setMessageBoxHook(printBox);
  interfaces.ssab = ssab_getInterface();
  interfaces.kplash->prepareDZN(load(file));
  std::exit(0);
}

TEST_F(Player, TheTwentiethSceneFileAndAMisshapenSpecialSpriteEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  json d = whiteSquare();
  // Each sprite with a movie of its own, as a movie shown by two sprites at once is refused.
  json places = json::array(), movies = json::array({json()});
  for (int i = 0; i < 20; i++) {
    std::string name = "scene(limit" + std::to_string(i) + ".k3d,Cam,0,128)";
    places.push_back(sprite(i, 20 + i, name.c_str()));
    movies.push_back(subMovie(20 + i, 1));
  }
  movies[0] = movie(places);
  d["movies"] = movies;
  EXPECT_EXIT(prepareInChild(compile(d)), ::testing::ExitedWithCode(255),
              literally("[fatal error!] max scenes number reached!!"));

  // A special sprite whose movie opens with a removal: the compiler refuses it, and a file that
  // has one (an ordinary name turned special after compiling) ends the program.
  json remover = {{"id", 20}, {"frames", json::array({{{"remove", 3}, {"place", placeShape(1, 1)}}})}};
  d["movies"] = json::array({movie(sprite(1, 20, "video(x.dv,1)")), remover});
  DznCompileResult refused = dzn_compile(d, findPicture);
  EXPECT_NE(refused.error.find("so its first command must place a shape"), std::string::npos) << refused.error;
  d["movies"][0] = movie(sprite(1, 20, "logo-abcdefgh"));
  std::vector<uint8_t> file = compile(d);
  const std::string ordinary = "logo-abcdefgh", special = "video(x.dv,1)";
  auto at = std::search(file.begin(), file.end(), ordinary.begin(), ordinary.end());
  ASSERT_NE(at, file.end());
  std::copy(special.begin(), special.end(), at);
  EXPECT_EXIT(prepareInChild(file), ::testing::ExitedWithCode(255), literally("[fatal error!] fuck up!"));
}

TEST_F(Player, LongEmbeddedNamesAreCutToTheirBuffers) {
  json d = whiteSquare();
  std::string file(200, 'f'), name = "scene(" + file + "," + std::string(300, 'c') + ",1,128)";
  d["movies"] = json::array({movie(sprite(1, 20, name.c_str())), subMovie(20, 1)});
  scenesLoaded.clear();
  designt *design = prepared(d);
  ASSERT_EQ(scenesLoaded.size(), 1u);
  EXPECT_EQ(scenesLoaded[0], std::string(79, 'f'));
  scenet *scene = static_cast<scenet *>(design->shapes[0]->bitmap.get());
  EXPECT_EQ(std::string(scene->camera.get()), std::string(79, 'c'));
  EXPECT_FLOAT_EQ(scene->frameOffset, 1);
}

TEST_F(Player, TheFirstShapeWinsForAnIdentifierThatShapesAndMoviesShare) {
  json d = json::parse(R"({"bitmaps": [{"id": 1, "color": [255, 0, 0, 255], "size": [4, 4]},
                                       {"id": 2, "color": [0, 255, 0, 255], "size": [4, 4]}],
                           "shapes": [{"id": 10, "bitmap": 1, "rect": [0, 0, 100, 100]},
                                      {"id": 11, "bitmap": 2, "rect": [0, 0, 100, 100]}],
                           "movies": [{"frames": [{"place": {"depth": 1, "shape": 11}}]},
                                      {"id": 12, "frames": [{"place": {"depth": 0, "shape": 10}}]}]})");
  designt *design = load(compile(d));
  design->shapes[0]->id = 11;
  design->movies[1]->id = 11;
  interfaces.kplash->prepareDZN(design);
  placet *p = static_cast<placet *>(design->movies[0]->frames[0].commands->data.get());
  EXPECT_EQ(p->shape.get(), design->shapes[0].get());
  show(design, 0);
  EXPECT_TRUE(near(pixel(80, 80), {255, 0, 0, 0}));
}

TEST_F(Player, OnlyPlacedMoviesAndTheMainMovieGetLayers) {
  json d = whiteSquare();
  d["movies"] = json::array({movie(sprite(1, 20)), subMovie(20, 1), subMovie(21, 1)});
  designt *design = load(compile(d));
  for (int i = 0; i < 3; i++) design->movies[i]->time = 3;
  interfaces.kplash->prepareDZN(design);
  for (int i = 0; i < 2; i++) {
    moviet *m = design->movies[i];
    EXPECT_EQ(m->time, 0) << i;
    ASSERT_TRUE(m->layers) << i;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(m->layers.get());
    EXPECT_TRUE(std::all_of(bytes, bytes + dzn::MAX_LAYERS * sizeof(layert), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_FALSE(design->movies[2]->layers);
  EXPECT_EQ(design->movies[2]->time, 3);
}

TEST_F(Player, AMovieThatWouldContainItselfIsRefused) {
  json d = whiteSquare();
  d["movies"] = json::array({movie(sprite(1, 20)), movie(sprite(0, 21), 20),
                             movie(json::array({sprite(0, 22), placeShape(1, 1)}), 21), subMovie(22, 1)});
  designt *design = load(compile(d));
  static_cast<spritet *>(design->movies[2]->frames[0].commands->data.get())->id = 20;
  interfaces.kplash->prepareDZN(design);
  EXPECT_NE(frame::boxes.find("Kplash error: movie 20 would contain itself!"), std::string::npos) << frame::boxes;
  EXPECT_EQ(show(design, 0), 0);
  EXPECT_EQ(calls.quads.size(), 1u);  // the shape beside the refused sprite
}

// ---- bitmaps ----

DznPicture picture(int w, int h, uint32_t (*colour)(int x, int y)) {
  DznPicture p{w, h, {}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t c = colour(x, y);
      p.rgba.insert(p.rgba.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
    }
  return p;
}

std::vector<uint32_t> pixelsOf(const DznPicture &p) {
  std::vector<uint32_t> out(p.rgba.size() / 4);
  std::memcpy(out.data(), p.rgba.data(), p.rgba.size());
  return out;
}

json bitmapDesign(const char *encoding) {
  json d = {{"bitmaps", {{{"id", 5}, {"picture", "p"}, {"encoding", encoding}}}},
            {"shapes", {{{"id", 1}, {"bitmap", 5}, {"rect", {0, 0, 10, 10}}}}},
            {"movies", json::array({movie(placeShape(1, 1))})}};
  return d;
}

// The stream of a lossless record inflated.
std::vector<uint8_t> inflated(const imaget *b) {
  const uint8_t *rec = b->raw.get();
  size_t header = rec[0] == dzn::PIXELS_PALETTE ? 6 : 5;
  std::vector<uint8_t> out(1 << 16);
  uLongf size = uLongf(out.size());
  uncompress(out.data(), &size, rec + header, uLong(b->size - header - 4));
  out.resize(size);
  return out;
}

TEST_F(Player, LosslessBitmapsDecodeEveryPixelFormat) {
  struct Case {
    const char *encoding;
    DznPicture picture;
    uint32_t kind;
    uint8_t format;
    std::vector<uint8_t> firstStored;  // the first bytes of the inflated stream
  };
  const Case cases[] = {
      // 256 palette entries, each with its own alpha.
      {"auto", picture(16, 16, [](int x, int y) { return frame::rgba(16 * y + x, 255 - x, y * 7, 16 * y + x); }),
       dzn::BITMAP_LOSSLESS_ALPHA, dzn::PIXELS_PALETTE, {0, 0, 255, 0, 1, 1, 254, 0}},
      {"16-bit", picture(2, 2, [](int, int) { return frame::rgba(0, 0xFC, 0); }), dzn::BITMAP_LOSSLESS,
       dzn::PIXELS_16, {0x07, 0xE0}},
      {"32-bit", picture(2, 2, [](int, int) { return frame::rgba(0x10, 0x20, 0x30, 0x80); }),
       dzn::BITMAP_LOSSLESS_ALPHA, dzn::PIXELS_32, {0x80, 0x10, 0x20, 0x30}},
      // Widths that the formats pad: the padding is dropped, the picture keeps its width.
      {"palette", picture(3, 2, [](int x, int y) { return frame::rgba(80 * x, 100 * y, 7); }), dzn::BITMAP_LOSSLESS,
       dzn::PIXELS_PALETTE, {0, 0, 7}},
      {"16-bit", picture(3, 2, [](int x, int y) { return frame::rgba(8 * x, 4 * y, 248); }), dzn::BITMAP_LOSSLESS,
       dzn::PIXELS_16, {0x00, 0x1F}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    pictures["p"] = c.picture;
    calls.uploads.clear();
    designt *design = load(compile(bitmapDesign(c.encoding)));
    imaget *b = design->bitmaps[0];
    EXPECT_EQ(b->flags, c.kind);
    EXPECT_EQ(b->raw[0], c.format);
    std::vector<uint8_t> stored = inflated(b);
    ASSERT_GE(stored.size(), c.firstStored.size());
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + long(c.firstStored.size())), c.firstStored);
    if (c.format == dzn::PIXELS_PALETTE) {
      EXPECT_EQ(b->raw[5] + 1, pixelsOf(c.picture).size() == 256 ? 256 : 6);
    }
    interfaces.kplash->prepareDZN(design);
    ASSERT_EQ(calls.uploads.size(), 1u);
    EXPECT_EQ(b->width, c.picture.width);
    EXPECT_EQ(b->height, c.picture.height);
    EXPECT_EQ(calls.uploads[0], pixelsOf(c.picture));
    EXPECT_EQ(b->flags, IMAGE_LOADED);
    EXPECT_EQ(uint32_t(b->id), b->texture);
  }
}

uint32_t photo(int x, int y) { return frame::rgba(x * 15, y * 15, 128, 255 - x * y); }

TEST_F(Player, AJpegBitmapWithADamagedAlphaPlaneKeepsItsColoursOpaque) {
  pictures["p"] = picture(16, 16, photo);
  std::vector<uint8_t> good = compile(bitmapDesign("jpeg-alpha"));
  designt *design = load(good);
  imaget *b = design->bitmaps[0];
  ASSERT_EQ(b->flags, dzn::BITMAP_JPEG_ALPHA);
  uint32_t jpegLength;
  std::memcpy(&jpegLength, b->raw.get(), 4);
  size_t alphaAt = size_t(b->raw.get() - reinterpret_cast<uint8_t *>(design)) + 4 + jpegLength;
  interfaces.kplash->prepareDZN(design);
  std::vector<uint8_t> bad = good;
  for (size_t i = 0; i < 6; i++) bad[dzn::HEADER + alphaAt + i] ^= 0x5A;
  interfaces.kplash->prepareDZN(load(bad, "bad-alpha.dzn"));
  ASSERT_EQ(calls.uploads.size(), 2u);
  const std::vector<uint32_t> &withAlpha = calls.uploads[0], &without = calls.uploads[1];
  ASSERT_EQ(withAlpha.size(), 256u);
  ASSERT_EQ(without.size(), 256u);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(withAlpha[i] >> 24, photo(i % 16, i / 16) >> 24) << i;
    EXPECT_EQ(without[i] >> 24, 255u) << i;
    EXPECT_EQ(without[i] & 0xFFFFFF, withAlpha[i] & 0xFFFFFF) << i;
    // JPEG colours stay near the picture's.
    EXPECT_NEAR(int(without[i] & 0xFF), int(photo(i % 16, i / 16) & 0xFF), 24) << i;
  }
  EXPECT_TRUE(frame::boxes.empty()) << frame::boxes;
}

TEST_F(Player, SkippedAndDamagedLosslessBitmaps) {
  pictures["p"] = picture(2, 2, [](int, int) { return frame::rgba(1, 2, 3); });
  std::vector<uint8_t> good = compile(bitmapDesign("32-bit"));
  designt *design = load(good);
  size_t recordAt = size_t(design->bitmaps[0]->raw.get() - reinterpret_cast<uint8_t *>(design));
  // 640 x 480: replaced by one pixel, with the warning.
  std::vector<uint8_t> full = good;
  poke<uint16_t>(full, recordAt + 1, 640);
  poke<uint16_t>(full, recordAt + 3, 480);
  designt *skipped = load(full, "full.dzn");
  interfaces.kplash->prepareDZN(skipped);
  EXPECT_EQ(skipped->bitmaps[0]->width, 1);
  EXPECT_EQ(skipped->bitmaps[0]->height, 1);
  EXPECT_NE(logText.find("warning: skipping image!\n"), std::string::npos);
  // A stream that does not inflate: one transparent pixel, no box.
  std::vector<uint8_t> broken = good;
  for (size_t i = 5; i < 9; i++) broken[dzn::HEADER + recordAt + i] ^= 0xFF;
  calls.uploads.clear();
  designt *damaged = load(broken, "broken.dzn");
  interfaces.kplash->prepareDZN(damaged);
  ASSERT_EQ(calls.uploads.size(), 1u);
  EXPECT_EQ(calls.uploads[0], std::vector<uint32_t>{0});
  EXPECT_TRUE(frame::boxes.empty()) << frame::boxes;
}

// ---- playback ----

// A main movie of `frames` frames; frame f places shape 1 (10 x 10, white) at x = 40 f, y = 100.
designt *marching(int frames) {
  json d = whiteSquare();
  json list = json::array();
  for (int f = 0; f < frames; f++) list.push_back({{"place", {{"depth", 1}, {"shape", 1}, {"x", 40 * f}, {"y", 100}}}});
  d["movies"] = json::array({{{"frames", list}}});
  return prepared(d);
}

// The left edge in pixels of the one quad drawn.
float drawnLeft() {
  EXPECT_EQ(calls.quads.size(), 1u);
  return calls.quads.empty() ? -1 : calls.quads[0].corners[0].x;
}

TEST_F(Player, TheMainMovieEndsAfterItsLastFrame) {
  designt *d = marching(10);
  EXPECT_EQ(show(d, 0), 0);
  EXPECT_EQ(show(d, 9.5f), 0);
  EXPECT_EQ(show(d, 10.5f), 1);
  EXPECT_EQ(calls.quads.size(), 1u);  // drawn in either case
}

TEST_F(Player, AJumpAppliesTheSkippedFramesBeforeDrawing) {
  designt *d = marching(10);
  show(d, 0);
  show(d, 5.3f);
  // Frames 5 to 8 applied without drawing, then frame 9's state with factor 0.
  show(d, 8.7f);
  EXPECT_NEAR(drawnLeft(), 1.6f * 360, 0.01f);
  EXPECT_TRUE(near(pixel(580, 168), {255, 255, 255, 0}));
  // Frame 8 again, moving towards frame 9 by the fraction of the time last shown.
  show(d, 8.9f);
  EXPECT_NEAR(drawnLeft(), 1.6f * (320 + 0.7f * 40), 0.05f);
}

TEST_F(Player, PastItsEndTheMainMovieLoopsOnWithoutACatchUp) {
  designt *d = marching(10);
  for (float t : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 9.75f, 10.25f}) show(d, t);
  // Frame 0 a quarter of the way to frame 1, as from 0.25 to 0.5 in the first round.
  EXPECT_EQ(show(d, 10.5f), 1);
  EXPECT_NEAR(drawnLeft(), 1.6f * 0.25f * 40, 0.05f);
  EXPECT_EQ(show(d, 10.75f), 1);
  EXPECT_NEAR(drawnLeft(), 1.6f * 0.5f * 40, 0.05f);
  // A jump across the end applies the frames up to the end and from the start.
  show(d, 17.5f);
  show(d, 17.5f);
  EXPECT_NEAR(drawnLeft(), 1.6f * 7.5f * 40, 0.05f);
}

TEST_F(Player, ADesignTimeBeforeTheStartShowsFrameZero) {
  designt *d = marching(10);
  for (float t : {-1.0f, -0.5f, -0.25f}) {
    EXPECT_EQ(show(d, t), 0);
    EXPECT_NEAR(drawnLeft(), 0, 1e-4) << t;
  }
}

// A layer placed in frame 0 only, in the main movie and in a sprite's movie, keeps its colour
// when the design is first shown far from its frame 0, as it does when played from frame 0.
TEST_F(Player, ALayerPlacedOnceKeepsItsColourWhenTheDesignIsFirstShownLater) {
  json d = whiteSquare();
  json direct = placeShape(1, 1), inner = placeShape(0, 1);
  direct["color"] = {1, 0, 0, 1};
  direct["scale"] = 10;
  inner["color"] = {0, 0, 1, 1};
  inner["scale"] = 10;
  inner["x"] = 200;
  json s = sprite(2, 20);
  d["movies"] = json::array({movie(json::array({direct, s}), 0, 20), movie(inner, 20, 20)});
  for (float start : {0.0f, 7.5f}) {
    designt *design = prepared(d);
    for (float t : {start, start + 1, start + 2.5f, start + 4}) show(design, t);
    EXPECT_TRUE(near(pixel(80, 80), {255, 0, 0, 0})) << "first shown at " << start;
    EXPECT_TRUE(near(pixel(400, 80), {0, 0, 255, 0})) << "first shown at " << start;
  }
}

TEST_F(Player, AShapePlacedWithoutAMatrixInTheMainMovieIsCollapsed) {
  json d = whiteSquare();
  d["movies"] = json::array({movie({{"depth", 1}, {"shape", 1}, {"matrix", nullptr}})});
  designt *design = prepared(d);
  show(design, 0);
  show(design, 0.5f);
  ASSERT_EQ(calls.quads.size(), 1u);
  for (int k = 1; k < 4; k++) {
    EXPECT_EQ(calls.quads[0].corners[k].x, calls.quads[0].corners[0].x);
    EXPECT_EQ(calls.quads[0].corners[k].y, calls.quads[0].corners[0].y);
  }
  EXPECT_EQ(frame::litPixels(), 0);
}

TEST_F(Player, ColoursPassedDownReplaceTheColoursBelowThem) {
  // Sprite A (red) places sprite B (green), which places the white shape tinted blue.
  json d = whiteSquare();
  json a = sprite(1, 20), b = sprite(0, 21), s = placeShape(0, 1);
  a["color"] = {1, 0, 0, 1};
  b["color"] = {0, 1, 0, 1};
  s["color"] = {0, 0, 1, 1};
  s["scale"] = 10;
  d["movies"] = json::array({movie(a, 0, 2), movie(b, 20, 2), movie(s, 21, 2)});
  designt *design = prepared(d);
  show(design, 0);
  EXPECT_TRUE(near(pixel(80, 80), {255, 0, 0, 0}));  // the current state: A's colour
  show(design, 0.5f);
  show(design, 0.5f);
  // Halfway to the next-frame states, which have B's colour: sprite B's layer, red, goes halfway
  // to green, and passes (0.5, 0.5, 0) down to the shape, which goes halfway to green again. A
  // product of the colours would be black.
  ASSERT_EQ(calls.quads.size(), 1u);
  EXPECT_FLOAT_EQ(calls.quads[0].colour[0], 0.25f);
  EXPECT_FLOAT_EQ(calls.quads[0].colour[1], 0.75f);
  EXPECT_FLOAT_EQ(calls.quads[0].colour[2], 0.0f);
  EXPECT_FLOAT_EQ(calls.quads[0].colour[3], 1.0f);
  EXPECT_TRUE(near(pixel(80, 80), {64, 191, 0, 0}, 4));
}

TEST_F(Player, OnlyOutlinesOfFivePointsAreDrawnFromTheirFirstFour) {
  json d = whiteSquare();
  d["shapes"] = {{{"id", 1}, {"bitmap", 1}, {"points", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}}},
                 {{"id", 2}, {"bitmap", 1}, {"points", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {300, 250}}}}};
  d["movies"] = json::array({movie(json::array({placeShape(1, 1), placeShape(2, 2)}))});
  designt *design = prepared(d);
  show(design, 0);
  ASSERT_EQ(calls.quads.size(), 1u);
  EXPECT_TRUE(near(pixel(80, 80), {255, 255, 255, 0}));
  EXPECT_TRUE(near(pixel(400, 300), {0, 0, 0, 0}));
}

TEST_F(Player, TheBitmapMatrixMapsTheTextureOntoTheShape) {
  pictures["p"] = picture(8, 2, [](int x, int) { return x >= 4 ? frame::rgba(0, 255, 0) : frame::rgba(255, 0, 0); });
  json d = bitmapDesign("auto");
  d["shapes"][0]["rect"] = {0, 0, 200, 100};
  designt *design = prepared(d);
  show(design, 0);
  ASSERT_EQ(calls.quads.size(), 1u);
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(calls.quads[0].uv[k][0], uv[k][0], 1e-5) << k;
    EXPECT_NEAR(calls.quads[0].uv[k][1], uv[k][1], 1e-5) << k;
  }
  EXPECT_TRUE(near(pixel(80, 80), {255, 0, 0, 0}, 8));
  EXPECT_TRUE(near(pixel(240, 80), {0, 255, 0, 0}, 8));
  // A bitmap matrix of its own: the bitmap mirrored left to right.
  d["shapes"][0]["bitmapMatrix"] = {-200 * 32 / 8.0, 0, 0, 100 * 32 / 2.0, 200, 0};
  design = prepared(d);
  show(design, 0);
  EXPECT_TRUE(near(pixel(80, 80), {0, 255, 0, 0}, 8));
  EXPECT_TRUE(near(pixel(240, 80), {255, 0, 0, 0}, 8));
}

TEST_F(Player, SceneShapesDrawTheirSceneInTheShapesViewport) {
  json d = whiteSquare();
  d["shapes"].push_back({{"id", 2}, {"rect", {0, 0, 100, 50}}});
  json s = sprite(1, 30, "scene(viewport.k3d,Cam,0,128)");
  s["x"] = 10;
  s["y"] = 20;
  d["movies"] = json::array({movie(s), subMovie(30, 2)});
  designt *design = prepared(d);
  scenesShown.clear();
  show(design, 0);
  ASSERT_EQ(scenesShown.size(), 1u);
  EXPECT_EQ(scenesShown[0].camera, "Cam");
  ASSERT_EQ(calls.viewports.size(), 1u);
  EXPECT_EQ(calls.viewports[0], (std::array<float, 4>{16, 32, 160, 80}));
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], frame::W);  // reset after the scene
}

}  // namespace
