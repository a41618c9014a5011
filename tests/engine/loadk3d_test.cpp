// K3D files written by the project's writer, loaded through the engine's table: the records come
// back as they were described, relocated; damaged files end the load with the fatal box.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/engine/scenes.h"
#include "tests/media/pictures.h"

using namespace scenes;

namespace {

// Writes scenes to K3D files, loads them back through the engine's table and compares the
// resulting image with the description or with the file's bytes. The image starts 8 bytes into the
// file and opens with the scene record, so a record's address minus the scene's address, plus 8,
// is its file offset; the damage tests rely on this to find the word to change. Loads that must
// fail run in a child process, because the fatal box ends it. The set-up tests call initScene
// after loading and then read the calls the recording renderer kept in log.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    startSystem();
    useRecordingRenderer();
  }
};

uint8_t *imageOf(scenet *scene) { return reinterpret_cast<uint8_t *>(scene); }

// Everything the writer can hold.
K3dScene fullScene() {
  K3dScene s;
  s.length = 4800;
  s.speed = 0.5f;
  s.startTime = -1;
  s.frameOffset = 3;
  s.camera = "front";
  K3dMaterial plain = colour(1, 0.5f, 0.25f);
  K3dMaterial mapped = colour(0, 1, 0);
  // Two maps, one with a full path and one with a bare name, give the texture list several
  // pointers to relocate; both names must come back whole.
  mapped.maps = {{"C:\\maps\\wood.tga", 0}, {"alpha.tga", 0}};
  s.materials = {plain, mapped};
  K3dMesh a = square(1);
  a.vnormals = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  // The corners index the coordinates in a different order from the vertices, so mixing up the two
  // index arrays fails the comparison corner by corner.
  a.tfaces = {{3, 2, 1}, {3, 1, 0}};
  s.meshes.push_back(a);
  // The second mesh has neither vertex normals nor texture coordinates, which covers the optional
  // arrays: they must load as null pointers.
  K3dMesh b = square(0);
  b.tverts.clear();
  s.meshes.push_back(b);

  K3dNode group;
  group.name = "group";
  group.pivot = {1, 2, 3};
  group.position = {4, 5, 6};
  group.scale = {2, 2, 2};
  // The real part comes first, so this is a half turn about z, and the test reads the 1 back as
  // rotation.z.
  group.rotation = {0, 0, 0, 1};
  // The three tracks use three different key records, so expectTrack has to be given the matching
  // size for each.
  group.tracks[K3D_POSITION] = k3dTcbTrack({k3dPointKey(0, {0, 0, 0}), k3dPointKey(30, {1, 2, 3})});
  group.tracks[K3D_ROTATION] = k3dQuaternionTrack({k3dAxisAngleKey(0, 0, {0, 0, 1}), k3dAxisAngleKey(15, 1, {0, 1, 0})});
  group.tracks[K3D_SCALE] = k3dBezierTrack({k3dPointKey(0, {1, 1, 1}), k3dPointKey(10, {2, 2, 2})});
  int g = k3dAddNode(s, group);
  K3dNode first;
  first.name = "first";
  first.mesh = 0;
  first.parent = g;
  first.flags = NODE_ALPHA_BLEND;
  // A linear rotation track is stored in bezier-sized keys under the type TRACK_BEZIER2.
  first.tracks[K3D_ROTATION] = k3dLinearTrack({k3dQuatKey(0, {1, 0, 0, 0}), k3dQuatKey(5, {0, 1, 0, 0})});
  k3dAddNode(s, first);
  K3dNode second;
  second.name = "second";
  second.mesh = 1;
  second.active = 0;
  k3dAddNode(s, second);
  K3dNode cam;
  cam.name = "front";
  cam.camera = K3dCamera{{0, -10, 1}, {0, 0, 1}, 0.25f, 0.9f};
  // Each of the five spline parameters gets its own value, so two swapped fields cannot pass.
  K3dKey fov = k3dScalarKey(0, 0.9f);
  fov.tension = 0.5f;
  fov.continuity = -0.25f;
  fov.bias = 0.125f;
  fov.easeStart = 0.2f;
  fov.easeEnd = 0.3f;
  cam.tracks[K3D_CAMERA_FOV] = k3dTcbTrack({fov, k3dScalarKey(20, 1.2f)});
  k3dAddNode(s, cam);
  // A camera without any keys, for the case where the node's tracks pointer is null.
  K3dNode still;
  still.name = "still";
  still.camera = K3dCamera{};
  k3dAddNode(s, still);
  K3dNode lamp;
  lamp.name = "lamp";
  lamp.light = K3dLight{{3, 4, 5}};
  k3dAddNode(s, lamp);
  // Lengths of 5 and 1 byte make sure that blocks need not fill whole words.
  s.extra = {{1, 2, 3, 4, 5}, {9}};
  return s;
}

void expectPoint(const pointt &p, pointt q) {
  EXPECT_FLOAT_EQ(p.x, q.x);
  EXPECT_FLOAT_EQ(p.y, q.y);
  EXPECT_FLOAT_EQ(p.z, q.z);
}

// Checks one loaded track against its description. keySize is the size of the stored key record,
// which depends on the track's type and which the caller must know. Tracks must still be
// unprepared here, since loading alone does not ready the splines; the first drawing does.
void expectTrack(const trackt &t, const K3dTrack &d, size_t keySize) {
  EXPECT_EQ(t.prepared, 0u);
  if (d.keys.empty()) {
    EXPECT_EQ(t.numKeys, 0);
    return;
  }
  // These stop the check on a mismatch, because the loop below would otherwise step through the
  // keys with the wrong size or count.
  ASSERT_EQ(t.type, d.type);
  ASSERT_EQ(t.numKeys, int32_t(d.keys.size()));
  const uint8_t *keys = static_cast<const uint8_t *>(t.keys.get());
  for (size_t i = 0; i < d.keys.size(); i++) {
    const uint8_t *k = keys + i * keySize;
    // In every key record the value fills the first 16 bytes and the time the last four, so both
    // can be compared without knowing the type.
    EXPECT_EQ(std::memcmp(k, d.keys[i].value, 16), 0);
    int32_t time;
    std::memcpy(&time, k + keySize - 4, 4);
    EXPECT_EQ(time, d.keys[i].time);
    // Only this record carries the spline parameters, so they are compared for no other size.
    if (keySize == sizeof(tcbKeyt)) {
      const tcbKeyt *tk = reinterpret_cast<const tcbKeyt *>(k);
      EXPECT_EQ(tk->tension, d.keys[i].tension);
      EXPECT_EQ(tk->continuity, d.keys[i].continuity);
      EXPECT_EQ(tk->bias, d.keys[i].bias);
      EXPECT_EQ(tk->easeStart, d.keys[i].easeStart);
      EXPECT_EQ(tk->easeEnd, d.keys[i].easeEnd);
    }
  }
}

TEST_F(Loader, WhatTheWriterWritesLoadsBackUnchanged) {
  K3dScene d = fullScene();
  scenet *s = load(d, "full.k3d");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length, 4800);
  EXPECT_EQ(s->speed, 0.5f);
  EXPECT_EQ(s->startTime, -1.0f);
  EXPECT_EQ(s->frameOffset, 3.0f);
  EXPECT_STREQ(s->camera, "front");

  // Hierarchy: the root holds "group" and the nodes without a parent; "first" is under "group".
  nodet *root = s->root;
  // Six nodes were added and "first" has a parent, which leaves five directly under the root.
  ASSERT_EQ(root->numChildren, 5);
  nodet *group = root->children[0];
  EXPECT_STREQ(group->name, "group");
  EXPECT_EQ(group->type, NODE_DUMMY);
  EXPECT_EQ(group->active, 1u);
  expectPoint(group->pivot, {1, 2, 3});
  expectPoint(group->position, {4, 5, 6});
  expectPoint(group->scale, {2, 2, 2});
  EXPECT_EQ(group->rotation.z, 1.0f);
  // Slots 0, 1 and 2 are position, rotation and scale.
  expectTrack(group->tracks[0], d.nodes[0].tracks[0], sizeof(tcbKeyt));
  expectTrack(group->tracks[1], d.nodes[0].tracks[1], sizeof(quatKeyt));
  expectTrack(group->tracks[2], d.nodes[0].tracks[2], sizeof(bezierKeyt));
  EXPECT_EQ(group->tracks[2].type, TRACK_BEZIER);
  ASSERT_EQ(group->numChildren, 1);
  nodet *first = group->children[0];
  EXPECT_STREQ(first->name, "first");
  EXPECT_EQ(first->type, NODE_MESH);
  EXPECT_EQ(first->flags, NODE_ALPHA_BLEND);
  // "first" was given no position keys, so this takes the empty branch of expectTrack.
  expectTrack(first->tracks[0], d.nodes[1].tracks[0], sizeof(tcbKeyt));
  expectTrack(first->tracks[1], d.nodes[1].tracks[1], sizeof(bezierKeyt));
  EXPECT_EQ(first->tracks[1].type, TRACK_BEZIER2);
  nodet *second = root->children[1];
  EXPECT_STREQ(second->name, "second");
  EXPECT_EQ(second->active, 0u);
  EXPECT_EQ(second->numChildren, 0);

  // Meshes: the objects list in mesh order, the mesh nodes pointing at them.
  sceneListst *l = lists(s);
  ASSERT_EQ(l->numObjects, 2);
  objectt *a = l->objects[0], *b = l->objects[1];
  // The addresses must be equal, not just the contents: node and list share one mesh record.
  EXPECT_EQ(first->object.get(), a);
  EXPECT_EQ(second->object.get(), b);
  ASSERT_EQ(a->numVerts, 4);
  ASSERT_EQ(a->numFaces, 2);
  EXPECT_EQ(a->material, 1);
  for (int v = 0; v < 4; v++) {
    expectPoint(a->verts[v], d.meshes[0].verts[v]);
    expectPoint(a->vnormals[v], d.meshes[0].vnormals[v]);
    EXPECT_EQ(a->tverts[v][0], d.meshes[0].tverts[v][0]);
    EXPECT_EQ(a->tverts[v][1], d.meshes[0].tverts[v][1]);
  }
  for (int f = 0; f < 2; f++)
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(a->faces[f][k], d.meshes[0].faces[f][k]);
      EXPECT_EQ(a->tfaces[f][k], d.meshes[0].tfaces[f][k]);
    }
  // Face normals computed by the writer: the square faces +z.
  expectPoint(a->fnormals[0], {0, 0, 1});
  expectPoint(a->fnormals[1], {0, 0, 1});
  EXPECT_FALSE(b->vnormals);
  EXPECT_FALSE(b->tverts);
  EXPECT_FALSE(b->tfaces);

  // Materials and their maps.
  ASSERT_EQ(s->numMaterials, 2);
  materialt *plain = s->materials[0], *mapped = s->materials[1];
  EXPECT_EQ(plain->diffuse[1], 0.5f);
  EXPECT_EQ(plain->numTextures, 0);
  EXPECT_FALSE(plain->textures);
  ASSERT_EQ(mapped->numTextures, 2);
  EXPECT_STREQ(mapped->textures[0]->fileName, "C:\\maps\\wood.tga");
  EXPECT_STREQ(mapped->textures[1]->fileName, "alpha.tga");
  EXPECT_EQ(mapped->textures[0]->flags, 0u);

  // Cameras and lights, in node order, with their records and tracks.
  ASSERT_EQ(l->numCameras, 2);
  nodet *front = l->cameras[0];
  EXPECT_STREQ(front->name, "front");
  EXPECT_EQ(front->type, K3D_NODE_CAMERA);
  camerat *cam = static_cast<camerat *>(front->object.get());
  expectPoint(cam->position, {0, -10, 1});
  expectPoint(cam->target, {0, 0, 1});
  EXPECT_EQ(cam->roll, 0.25f);
  EXPECT_EQ(cam->fov, 0.9f);
  ASSERT_TRUE(front->tracks);
  // "front" was the fourth node added, hence index 3. Only its field of view has keys; the other
  // tracks must load as empty.
  for (int i = 0; i < 4; i++) expectTrack(front->tracks[i], d.nodes[3].tracks[i], sizeof(tcbKeyt));
  EXPECT_FALSE(l->cameras[1]->tracks);  // a camera without keys stores no tracks
  ASSERT_EQ(l->numLights, 1);
  EXPECT_EQ(l->lights[0]->type, K3D_NODE_LIGHT);
  expectPoint(static_cast<lightt *>(l->lights[0]->object.get())->position, {3, 4, 5});

  // The extra list, relocated, its blocks intact.
  ASSERT_EQ(l->numExtra, 2);
  EXPECT_EQ(std::memcmp(l->extra[0].get(), d.extra[0].data(), 5), 0);
  EXPECT_EQ(*static_cast<uint8_t *>(l->extra[1].get()), 9);
}

// ---- the relocation table and the lists ----

std::vector<uint8_t> fileOf(const K3dScene &s) { return k3dwriter_write(s); }
// Copying the bytes avoids reading through a pointer that may not be aligned for a word.
uint32_t wordAt(const std::vector<uint8_t> &f, size_t at) {
  uint32_t v;
  std::memcpy(&v, &f[at], 4);
  return v;
}
void setWord(std::vector<uint8_t> &f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); }

// The pointer field at file offset `at` made null, and taken out of the relocation table.
void clearPointer(std::vector<uint8_t> &f, size_t at) {
  // The word at byte 4 is the table's offset in the image. Word 0 of the table is N, and words 2
  // to N are the image offsets of the pointer fields, which is why the file offset loses 8 before
  // the comparison.
  size_t table = 8 + wordAt(f, 4);
  uint32_t n = wordAt(f, table);
  for (uint32_t k = 2; k <= n; k++)
    if (wordAt(f, table + 4 * k) == at - 8) setWord(f, table + 4 * k, wordAt(f, table + 4 * n));
  // The last entry has taken the removed one's place, so the table can shrink by one. With N = 5
  // and the field at word 3, word 5 is copied to word 3 and N becomes 4. Merely nulling the field
  // would not do, as a listed null pointer is itself treated as damage.
  setWord(f, table, n - 1);
  setWord(f, at, 0);
}

TEST_F(Loader, RelocationTableEntriesFromWordTwoToN) {
  // An empty scene has two pointer fields, the root and the lists: N = 3.
  std::vector<uint8_t> f = fileOf(K3dScene{});
  size_t table = 8 + wordAt(f, 4);
  // N is the index of the last entry rather than the number of entries: two fields occupy words 2
  // and 3.
  ASSERT_EQ(wordAt(f, table), 3u);
  setWord(f, table + 4, 0xDEADBEEF);  // word 1 is not read
  // Makes room for word 4, the first word after the table.
  f.resize(f.size() + 4);
  setWord(f, table + 16, 0xFFFFFFF0);  // a word past entry N is not read either
  writeBytes("reloc3.k3d", f);
  scenet *s = interfaces.engine->loadK3d("reloc3.k3d");
  uint8_t *image = imageOf(s);
  // The root is the scene record's first field and the lists pointer lies 16 bytes in. Each stored
  // offset must equal the distance from the start of the image to the relocated address.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(s->root.get()) - image, ptrdiff_t(wordAt(f, 8)));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(s->lists.get()) - image, ptrdiff_t(wordAt(f, 8 + 16)));
}

TEST_F(Loader, ListElementsBecomeAddressesInTheImage) {
  K3dScene d = fullScene();
  // These bytes and the file that load writes come from the same description, so offsets read here
  // apply to the loaded image.
  std::vector<uint8_t> f = fileOf(d);
  scenet *s = load(d, "lists.k3d");
  uint8_t *image = imageOf(s);
  sceneListst *l = lists(s);
  // The stored elements are image offsets; each now points that many bytes past the image start.
  size_t listsAt = 8 + (reinterpret_cast<uint8_t *>(l) - image);
  // Takes two steps: the field holds the image offset of an array, and the array holds the offsets
  // of its elements. If the field holds 256, element 1 is read at file offset 8 + 256 + 4 = 268.
  auto stored = [&](size_t field, int i) {
    uint32_t array = wordAt(f, listsAt + field);
    return wordAt(f, 8 + array + 4 * i);
  };
  // The fields at 0, 4, 8 and 12 of the lists record are the objects, extra, cameras and lights
  // arrays.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(l->objects[1].get()) - image, ptrdiff_t(stored(0, 1)));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(l->extra[0].get()) - image, ptrdiff_t(stored(4, 0)));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(l->cameras[1].get()) - image, ptrdiff_t(stored(8, 1)));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(l->lights[0].get()) - image, ptrdiff_t(stored(12, 0)));
}

// ---- files that are not K3D files, and damaged ones ----

// The load of these bytes, in a child process, ends with this fatal box.
void expectFatal(const std::vector<uint8_t> &bytes, const std::string &name, const std::string &text) {
  writeBytes(name, bytes);
  // The child must exit with status 255 and its error output must match the text, which is taken
  // as a regular expression.
  EXPECT_EXIT(interfaces.engine->loadK3d(name.c_str()), testing::ExitedWithCode(255),
              "fatal error!: " + text);
}

TEST_F(Loader, MagicIsChecked) {
  std::vector<uint8_t> f = fileOf(fullScene());
  f[3] = '?';
  expectFatal(f, "notk3d.k3d", "K3D error: notk3d.k3d not a K3D file!");
  // Two bytes are fewer than the magic itself, and the answer must be the same as for a wrong
  // magic.
  expectFatal({'K', '3'}, "short.k3d", "K3D error: short.k3d not a K3D file!");
  // A missing file ends the load earlier, with a message quoting the failed call. The parentheses
  // are escaped for the regular expression, and the line number is matched as any digits so that
  // edits to the loader do not break the test.
  EXPECT_EXIT(interfaces.engine->loadK3d("missing.k3d"), testing::ExitedWithCode(255),
              "size = interfaces.file->loadFileToTemp\\(k3dfile\\) \\(file loadk3d\\([0-9]+\\)\\) returned 0x0");
}

TEST_F(Loader, DamagedFilesEndTheLoadNamingTheFile) {
  K3dScene d = fullScene();
  const std::vector<uint8_t> good = fileOf(d);
  // This undamaged load supplies the addresses from which the cases below work out what to
  // overwrite.
  scenet *s = load(d, "good.k3d");
  uint8_t *image = imageOf(s);
  // File offset of a record of the loaded scene.
  auto at = [&](const void *record) { return size_t(static_cast<const uint8_t *>(record) - image) + 8; };
  objectt *mesh = lists(s)->objects[0];
  materialt *mapped = s->materials[1];
  nodet *group = s->root->children[0];
  const size_t table = 8 + wordAt(good, 4);
  // Offsets in the file count from byte 8, so this is the first offset beyond its end, with the
  // relocation table counted in.
  const uint32_t imageSize = uint32_t(good.size() - 8);

  // Each case spoils one thing in a valid file. Index cases use the first value out of range where
  // they can: the mesh has four vertices, so a face index of 4 fails, and there are two materials,
  // so a material index of 2 fails.
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
  } cases[] = {
      {"file shorter than the scene record", [](auto &f) { f.resize(20); }},
      {"relocation table past the end", [&](auto &f) { setWord(f, 4, imageSize); }},
      {"relocation count past the end", [&](auto &f) { setWord(f, table, 1u << 30); }},
      {"nothing relocated", [&](auto &f) { setWord(f, table, 1); }},
      {"relocated field past the end", [&](auto &f) { setWord(f, table + 8, imageSize - 2); }},
      {"pointer past the end", [&](auto &f) { setWord(f, at(&mesh->verts), imageSize + 64); }},
      {"pointer listed twice", [&](auto &f) { setWord(f, table + 12, wordAt(f, table + 8)); }},
      {"list element past the end",
       [&](auto &f) { setWord(f, 8 + (reinterpret_cast<uint8_t *>(lists(s)->objects.get()) - image), imageSize); }},
      {"list count past the end", [&](auto &f) { setWord(f, at(lists(s)) + 16, 1u << 28); }},
      {"face index outside the vertices", [&](auto &f) { setWord(f, at(&mesh->faces[1][2]), 4); }},
      {"negative face index", [&](auto &f) { setWord(f, at(&mesh->faces[0][0]), uint32_t(-1)); }},
      {"texture face index outside the coordinates", [&](auto &f) { setWord(f, at(&mesh->tfaces[0][0]), 1000000); }},
      {"texture coordinates overlapping the vertices",
       [&](auto &f) { setWord(f, at(&mesh->tverts), uint32_t(at(&mesh->verts[1]) - 8)); }},
      {"vertex count past the end", [&](auto &f) { setWord(f, at(&mesh->numVerts), 1u << 24); }},
      {"material index outside the list", [&](auto &f) { setWord(f, at(&mesh->material), 2); }},
      {"material count with no list", [&](auto &f) { setWord(f, 8 + 12, 1000); }},
      {"texture count past the list", [&](auto &f) { setWord(f, at(&mapped->numTextures), 1u << 20); }},
      {"null texture entry", [&](auto &f) { clearPointer(f, at(&mapped->textures[1])); }},
      {"null pointer listed", [&](auto &f) { setWord(f, at(&mapped->textures[1]), 0); }},
      {"child count past the list", [&](auto &f) { setWord(f, at(&group->numChildren), 7); }},
      {"node that is its own child", [&](auto &f) { setWord(f, at(&group->children[0]), uint32_t(at(group) - 8)); }},
      {"mesh node without tracks", [&](auto &f) { clearPointer(f, at(&group->children[0]->tracks)); }},
      {"mesh node without a mesh", [&](auto &f) { clearPointer(f, at(&group->children[0]->object)); }},
      {"light node without a light", [&](auto &f) { clearPointer(f, at(&lists(s)->lights[0]->object)); }},
      {"key count past the end", [&](auto &f) { setWord(f, at(&group->tracks[0].numKeys), 1u << 20); }},
      {"name without its terminator",
       [&](auto &f) {
         // The name now starts exactly where the old file ended, and the four letters appended
         // next put it inside the file but leave no zero byte before the end.
         setWord(f, at(&group->name), imageSize);
         f.insert(f.end(), {'x', 'x', 'x', 'x'});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one case's damage from causing the next one's failure.
    std::vector<uint8_t> f = good;
    c.damage(f);
    expectFatal(f, "damaged.k3d", "K3D error: damaged.k3d is damaged!");
  }
}

// ---- scene set-up ----

TEST_F(Loader, TexturePathsChoosePictureOrClip) {
  // Only this picture is written by the test; no clip is, so the clip paths show what happens when
  // the media is not found.
  pictures::writeFile("wood.jpg", pictures::encodeJPEG(pictures::pattern(30, 20, 3)));
  K3dScene d;
  // The same clip name in lower and upper case shows that the extension is compared with case.
  for (const char *path : {"C:\\maps\\wood.jpg", "C:\\maps\\clip.avi", "C:\\maps\\clip.AVI"}) {
    K3dMaterial m;
    m.maps = {{path, 0}};
    d.materials.push_back(m);
  }
  scenet *s = load(d, "paths.k3d");
  interfaces.engine->initScene(s);
  // The picture is loaded by its name, mipmapped, and its texture is the entry's.
  texturet *wood = s->materials[0]->textures[0];
  ASSERT_TRUE(wood->image);
  EXPECT_EQ(wood->image->width, 30);
  EXPECT_EQ(wood->image->height, 20);
  EXPECT_EQ(wood->handle, wood->image->texture);
  EXPECT_EQ(wood->flags & TEXTURE_VIDEO, 0u);
  // The video map opens clip.dv; the name was rewritten in place.
  ASSERT_EQ(log.clips.size(), 1u);
  EXPECT_EQ(log.clips[0], "clip.dv");
  EXPECT_STREQ(s->materials[1]->textures[0]->fileName, "C:\\maps\\clip.dv");
  // A clip the library does not find leaves the entry untextured, not a video map.
  EXPECT_EQ(s->materials[1]->textures[0]->flags & TEXTURE_VIDEO, 0u);
  // An upper-case AVI is a picture.
  EXPECT_TRUE(s->materials[2]->textures[0]->image);
  // The two uploads come from wood.jpg and clip.AVI; the clip that was not found makes none.
  ASSERT_EQ(log.textures.size(), 2u);
  EXPECT_EQ(log.textures[0], wood->image.get());
  EXPECT_EQ(log.mipmaps, (std::vector<int>{1, 1}));
}

TEST_F(Loader, TwoPictureMapsAreCombinedOnceAtLoad) {
  K3dScene d;
  K3dMaterial m;
  m.maps = {{"colour.tga", 0}, {"mask.tga", 0}};
  d.materials = {m};
  scenet *s = load(d, "two maps.k3d");
  interfaces.engine->initScene(s);
  texturet *e0 = s->materials[0]->textures[0];
  // Two uploads of the maps, then the combined picture again; the entry draws the last.
  ASSERT_EQ(log.textures.size(), 3u);
  EXPECT_EQ(log.textures[2], e0->image.get());
  // The combined picture sits in the first entry's image, and the handle must be the one from the
  // third upload, not from that map's own first upload.
  EXPECT_EQ(e0->handle, 3u);
}

TEST_F(Loader, VertexNormalsAverageTheFaceNormals) {
  K3dScene d;
  d.materials = {K3dMaterial{}};
  K3dMesh bent;
  // Vertices 0 and 2 belong to both faces, 1 and 3 to one face each, and 4 to none, so each kind
  // of average is covered.
  bent.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}};
  bent.faces = {{0, 1, 2}, {0, 2, 3}};
  bent.fnormals = {{0, 0, 1}, {1, 0, 0}};
  K3dMesh given = square();
  given.vnormals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  d.meshes = {bent, given};
  scenet *s = load(d, "normals.k3d");
  objectt *b = lists(s)->objects[0], *g = lists(s)->objects[1];
  // Kept to show that set-up leaves normals supplied by the file in place: both the address and
  // the values must stay the same.
  pointt *before = g->vnormals;
  interfaces.engine->initScene(s);
  ASSERT_TRUE(b->vnormals);
  // (0, 0, 1) and (1, 0, 0) add up to (1, 0, 1), and half of that is (0.5, 0, 0.5). The average is
  // not scaled back to unit length.
  expectPoint(b->vnormals[0], {0.5f, 0, 0.5f});
  expectPoint(b->vnormals[2], {0.5f, 0, 0.5f});
  expectPoint(b->vnormals[1], {0, 0, 1});
  expectPoint(b->vnormals[3], {1, 0, 0});
  expectPoint(b->vnormals[4], {0, 0, 0});  // no face uses it
  EXPECT_EQ(g->vnormals.get(), before);
  expectPoint(g->vnormals[0], {0, 1, 0});
}

TEST_F(Loader, EveryMeshNodeIsAnnouncedOnce) {
  K3dScene d;
  d.materials = {K3dMaterial{}};
  d.meshes = {square()};
  K3dNode dummy;
  int top = k3dAddNode(d, dummy);
  K3dNode mesh;
  mesh.mesh = 0;
  mesh.parent = top;
  int inner = k3dAddNode(d, mesh);
  // The same description is added three times with different parents: under a dummy, under another
  // mesh and at the top level.
  mesh.parent = inner;
  k3dAddNode(d, mesh);
  mesh.parent = -1;
  k3dAddNode(d, mesh);
  K3dNode cam;
  cam.camera = K3dCamera{};
  k3dAddNode(d, cam);
  K3dNode lamp;
  lamp.light = K3dLight{};
  k3dAddNode(d, lamp);
  scenet *s = load(d, "objects.k3d");
  interfaces.engine->initScene(s);
  nodet *dummyNode = s->root->children[0];
  // The order is depth first, a parent before its children. The dummy, the camera and the light
  // must not appear, and the top-level mesh is the root's second child because it was added before
  // the camera and the light.
  std::vector<nodet *> expected{dummyNode->children[0], dummyNode->children[0]->children[0], s->root->children[1]};
  EXPECT_EQ(log.added, expected);
}

}  // namespace
