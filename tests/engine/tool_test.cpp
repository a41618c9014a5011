// glarn-k3d run as people who make shows run it: info and sample on scenes of the writer, import
// of glTF scenes (made here, and the sample scenes Debian ships) checked against what the glTF
// files themselves say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/engine/gltf.h"
#include "tests/engine/scenes.h"

using namespace scenes;

namespace {

const std::string models = "/usr/share/assimp/models/glTF2/";

struct Result {
  int status;
  std::string out, err;
};

Result run(const std::string &arguments) {
  std::string command = std::string(GLARN_K3D_TOOL) + " " + arguments + " > tool.out 2> tool.err";
  int status = std::system(command.c_str());
  auto read = [](const char *name) {
    std::ifstream f(name);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("tool.out"), read("tool.err")};
}

struct Sample {
  double frame = 0;
  std::vector<double> camera;  // position, target, roll, fov
  std::map<std::string, std::vector<double>> nodes;
  std::map<std::string, int> count;  // of each name
};

Sample parse(const std::string &text) {
  Sample s;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    if (w[0] == "frame") s.frame = std::stod(w[1]);
    if (w[0] == "camera")
      for (size_t i : {3, 4, 5, 7, 8, 9, 11, 13}) s.camera.push_back(std::stod(w[i]));
    if (w[0] == "node" && w.size() >= 18) {
      std::string name = line.substr(5, line.size() - 5);
      std::vector<double> m;
      for (size_t i = w.size() - 16; i < w.size(); i++) m.push_back(std::stod(w[i]));
      for (int i = 0; i < 16; i++) name = name.substr(0, name.rfind(' '));
      s.nodes[name] = m;
      s.count[name]++;
    }
  }
  return s;
}

// Every node of the glTF file that the sample names once has the world matrix the file gives it
// at the sample's animation frame (the engine loops over the animation's length); returns how many
// were compared.
int expectNodesMatch(const gltf::File &file, const Sample &sample) {
  double time = sample.frame / 30;
  int compared = 0;
  for (size_t i = 0; i < file.doc["nodes"].size(); i++) {
    std::string name = file.name(i);
    auto found = sample.nodes.find(name);
    if (found == sample.nodes.end() || sample.count.at(name) != 1) continue;
    std::vector<double> expected = gltf::engineMatrix(file.world(int(i), time));
    for (int k = 0; k < 16; k++)
      // 1e-4, relative beyond 1: the engine's 32-bit floats hold a translation near 1000 to 6e-5.
      EXPECT_NEAR(found->second[size_t(k)], expected[size_t(k)], 1e-4 * std::max(1.0, std::fabs(expected[size_t(k)])))
          << name << " element " << k << " at " << time;
    compared++;
  }
  return compared;
}

TEST(GlarnK3d, UsageHelpAndFailures) {
  EXPECT_EQ(run("--help").status, 0);
  EXPECT_NE(run("--help").out.find("glarn-k3d sample FILE.k3d CAMERA TIME"), std::string::npos);
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("info").status, 2);
  EXPECT_EQ(run("sample a.k3d cam notanumber").status, 2);
  EXPECT_EQ(run("info a.k3d --bogus").status, 2);
  Result missing = run("info missing.k3d");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  EXPECT_NE(missing.err.find("loadFileToTemp"), std::string::npos);
  writeBytes("broken.k3d", {'K', '3', 'D', '!', 0xFF, 0xFF, 0, 0, 1, 2, 3, 4});
  Result broken = run("info broken.k3d");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "glarn-k3d: K3D error: broken.k3d is damaged!\n");
  Result bad = run("import missing.gltf out.k3d");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
}

TEST(GlarnK3d, InfoAndSampleOfAWrittenScene) {
  K3dScene d;
  d.length = 4800;
  K3dMaterial m;
  m.maps = {{"C:\\maps\\wood.jpg"}};
  d.materials = {m};
  d.meshes = {square()};
  K3dNode arm;
  arm.name = "the arm";
  arm.position = {1, 2, 3};
  arm.tracks[K3D_ROTATION] = k3dQuaternionTrack({k3dAxisAngleKey(0, 0, {0, 0, 1}), k3dAxisAngleKey(30, 1.5707964f, {0, 0, 1})});
  K3dNode hand;
  hand.name = "hand";
  hand.mesh = 0;
  hand.position = {2, 0, 0};
  hand.parent = k3dAddNode(d, arm);
  k3dAddNode(d, hand);
  K3dNode cam;
  cam.name = "eye";
  cam.camera = K3dCamera{{0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  k3dAddNode(d, cam);
  k3dwriter_save(d, "written.k3d");

  Result info = run("info written.k3d");
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char *text : {"length: 4800 ticks (30 frames, 1.000 s)", "maps: C:\\maps\\wood.jpg",
                           "0: 4 vertices, 2 faces, material 0", "  the arm (dummy)", "keys: position 0, rotation 2, scale 0",
                           "    hand (mesh 0)", "cameras: 1", "eye: position 0 -10 0"})
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;

  // Options may come before the operands.
  Result sample = run("-- sample written.k3d eye 1.5");
  ASSERT_EQ(sample.status, 0) << sample.err;
  Sample s = parse(sample.out);
  EXPECT_NEAR(s.frame, 15, 1e-5);  // 45 frames looped over 30
  ASSERT_EQ(s.camera.size(), 8u);
  EXPECT_NEAR(s.camera[1], -10, 1e-6);
  EXPECT_NEAR(s.camera[7], 0.8, 1e-6);
  ASSERT_EQ(s.nodes.count("the arm"), 1u);
  ASSERT_EQ(s.nodes.count("hand"), 1u);
  // The hand: two units along the arm's x, which has turned half way to the quarter turn of the
  // last key (the engine's quaternion matrix turns x towards -y for a turn about +z).
  const std::vector<double> &handMatrix = s.nodes["hand"];
  const std::vector<double> &armMatrix = s.nodes["the arm"];
  EXPECT_NEAR(handMatrix[12], 1 + 2 * armMatrix[0], 1e-5);
  EXPECT_NEAR(handMatrix[13], 2 + 2 * armMatrix[1], 1e-5);
  EXPECT_NEAR(handMatrix[14], 3, 1e-5);
  EXPECT_NEAR(armMatrix[0], std::cos(M_PI / 4), 0.05);
  EXPECT_LT(armMatrix[1], -0.5);
  EXPECT_EQ(run("sample written.k3d nobody 0").status, 1);
}

// ---- import ----

// A glTF scene with a hierarchy (translation, rotation, non-uniform scale, a matrix), a triangle
// mesh with texture coordinates, a camera, a point light and an animation of translation,
// rotation and scale, its buffer in a .bin file beside it.
void writeScene() {
  std::vector<float> data = {
      // 0: positions of a quad (4 x 3)
      -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0,
      // 12: texture coordinates (4 x 2)
      0, 0, 1, 0, 1, 1, 0, 1,
      // 20: key times
      0, 0.5f, 1.0f,
      // 23: translations (3 x 3)
      0, 0, 0, 3, 0, 0, 3, 3, 0,
      // 32: rotations about z: 0, 90, 180 degrees (x, y, z, w)
      0, 0, 0, 1, 0, 0, 0.70710678f, 0.70710678f, 0, 0, 1, 0,
      // 44: uniform scales
      1, 1, 1, 2, 2, 2, 2, 2, 2,
      // 53: non-uniform scales
      1, 2, 3, 2, 2, 1, 3, 1, 1};
  std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  std::ofstream bin("scene.bin", std::ios::binary);
  bin.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size() * 4));
  bin.write(reinterpret_cast<const char *>(indices.data()), 12);
  bin.close();
  using gltf::json;
  auto view = [](size_t offset, size_t length) { return json{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}}; };
  auto accessor = [](int v, int count, const char *type, int component = 5126) {
    return json{{"bufferView", v}, {"componentType", component}, {"count", count}, {"type", type}};
  };
  json positions = accessor(0, 4, "VEC3");
  positions["min"] = {-1, -1, 0};
  positions["max"] = {1, 1, 0};
  json doc = {
      {"asset", {{"version", "2.0"}}},
      {"extensionsUsed", {"KHR_lights_punctual"}},
      {"extensions", {{"KHR_lights_punctual", {{"lights", {{{"type", "point"}, {"color", {1, 1, 1}}}}}}}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0, 3, 4, 5}}}}},
      {"nodes",
       {{{"name", "base"}, {"translation", {1, 2, 3}}, {"rotation", {0, 0.25881905, 0, 0.96592583}}, {"children", {1}}},
        {{"name", "stretched"},
         {"translation", {0, 1, 0}},
         {"rotation", {0.34202014, 0, 0, 0.93969262}},
         {"scale", {1, 2, 3}},
         {"mesh", 0},
         {"children", {2}}},
        {{"name", "leaf"}, {"matrix", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}}, {"mesh", 0}},
        {{"name", "eye"}, {"translation", {0, 1, 10}}, {"rotation", {0.0871557, 0, 0, 0.9961947}}, {"camera", 0}},
        {{"name", "lamp"}, {"translation", {2, 3, 4}}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}},
        {{"name", "mover"}, {"mesh", 0}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"indices", 7}}}}}}},
      {"cameras", {{{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"aspectRatio", 1.5}, {"znear", 0.1}}}}}},
      {"buffers", {{{"uri", "scene.bin"}, {"byteLength", data.size() * 4 + 12}}}},
      {"bufferViews",
       {view(0, 48), view(48, 32), view(80, 12), view(92, 36), view(128, 48), view(176, 36), view(212, 36),
        view(data.size() * 4, 12)}},
      {"accessors",
       {positions, accessor(1, 4, "VEC2"), [&] {
          json a = accessor(2, 3, "SCALAR");
          a["min"] = {0};
          a["max"] = {1};
          return a;
        }(),
        accessor(3, 3, "VEC3"), accessor(4, 3, "VEC4"), accessor(5, 3, "VEC3"), accessor(6, 3, "VEC3"),
        accessor(7, 6, "SCALAR", 5123)}},
      {"animations",
       {{{"samplers",
          {{{"input", 2}, {"output", 3}}, {{"input", 2}, {"output", 4}}, {{"input", 2}, {"output", 5}},
           {{"input", 2}, {"output", 6}}}},
         {"channels",
          {{{"sampler", 0}, {"target", {{"node", 5}, {"path", "translation"}}}},
           {{"sampler", 1}, {"target", {{"node", 5}, {"path", "rotation"}}}},
           {{"sampler", 2}, {"target", {{"node", 5}, {"path", "scale"}}}},
           {{"sampler", 3}, {"target", {{"node", 1}, {"path", "scale"}}}}}}}}}};
  std::ofstream("scene.gltf") << doc.dump(1);
}

TEST(GlarnK3dImport, SceneMadeHereMatchesItsOwnTransformsAtEveryTime) {
  writeScene();
  Result imported = run("import scene.gltf scene.k3d");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  gltf::File file("scene.gltf");
  // At key times, between keys, and after the last key (looped to the start).
  for (double time : {0.0, 0.2, 0.5, 0.8, 1.0, 1.5}) {
    Result sample = run("sample scene.k3d eye " + std::to_string(time));
    ASSERT_EQ(sample.status, 0) << sample.err;
    Sample s = parse(sample.out);
    EXPECT_EQ(expectNodesMatch(file, s), 6) << sample.out;
    // The camera at the eye node's origin, looking along its -z, with the file's vertical angle.
    std::vector<double> eye = gltf::engineMatrix(file.world(3, s.frame / 30));
    ASSERT_EQ(s.camera.size(), 8u);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(s.camera[size_t(k)], eye[size_t(12 + k)], 1e-4);
      EXPECT_NEAR(s.camera[size_t(3 + k)] - s.camera[size_t(k)], -eye[size_t(8 + k)], 1e-4);
    }
    EXPECT_NEAR(s.camera[7] * 43.60936687437331 * M_PI / 180, 0.5, 1e-4);
  }
  Result info = run("info scene.k3d");
  EXPECT_NE(info.out.find("lamp: position 2 -4 3"), std::string::npos) << info.out;  // z-up
  EXPECT_NE(info.out.find("length: 4800 ticks"), std::string::npos);
  EXPECT_NE(info.out.find("0: 4 vertices, 2 faces, material 0, texture coordinates"), std::string::npos);
  EXPECT_NE(info.out.find("stretched (turn)"), std::string::npos);
}

TEST(GlarnK3dImport, GenuineSampleScenes) {
  struct Case {
    std::string path;
    std::vector<double> times;
    int minimumNodes;
    std::string warning;  // part of the one warning line, or empty for none
  } cases[] = {
      {models + "2CylinderEngine-glTF-Binary/2CylinderEngine.glb", {0}, 50, ""},
      {models + "cameras/Cameras.gltf", {0}, 3, "orthographic cameras (1)"},
      {models + "simple_skin/simple_skin.gltf", {0, 0.6, 1.2, 2.5, 6}, 3, "skins of meshes (1)"},
      {models + "glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf", {0, 1}, 1, "morph targets"},
      {models + "BoxTextured-glTF-Binary/BoxTextured.glb", {0}, 2, "maps the show cannot load"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Result imported = run("import '" + c.path + "' genuine.k3d");
    ASSERT_EQ(imported.status, 0) << imported.err;
    if (c.warning.empty()) {
      EXPECT_EQ(imported.err, "");
    } else {
      EXPECT_EQ(std::count(imported.err.begin(), imported.err.end(), '\n'), 1) << imported.err;
      EXPECT_NE(imported.err.find("glarn-k3d: warning: left out: "), std::string::npos);
      EXPECT_NE(imported.err.find(c.warning), std::string::npos) << imported.err;
    }
    gltf::File file(c.path);
    for (double time : c.times) {
      Result sample = run("sample genuine.k3d - " + std::to_string(time));
      ASSERT_EQ(sample.status, 0) << sample.err;
      EXPECT_GE(expectNodesMatch(file, parse(sample.out)), c.minimumNodes) << time;
    }
  }
  // The embedded picture of the binary file is written beside the scene.
  std::ifstream picture("genuine-0.png", std::ios::binary);
  char magic[4] = {};
  picture.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// A chain of n nodes, each the child of the one before.
void writeChain(const std::string &path, int n) {
  gltf::json nodes = gltf::json::array();
  for (int i = 0; i < n; i++) {
    nodes.push_back({{"name", "link " + std::to_string(i)}, {"translation", {1, 0, 0}}});
    if (i + 1 < n) nodes.back()["children"] = {i + 1};
  }
  std::ofstream(path) << gltf::json{{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", {0}}}}},
                                    {"nodes", nodes}};
}

// A node moved from the origin over `seconds`, with a camera below it when asked for; the keys'
// buffer in a data URI.
void writeLongAnimation(const std::string &path, float seconds, bool camera) {
  float data[8] = {0, seconds, 0, 0, 0, 1, 0, 0};
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
  std::string uri = "data:application/octet-stream;base64,";
  for (size_t i = 0; i < sizeof data; i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(i + 1 < sizeof data ? bytes[i + 1] : 0) << 8 |
                 (i + 2 < sizeof data ? bytes[i + 2] : 0);
    for (int k = 0; k < 4; k++) uri += i * 4 / 3 + size_t(k) <= sizeof data * 4 / 3 ? digits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  gltf::json doc = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"name", "mover"}}}},
      {"buffers", {{{"uri", uri}, {"byteLength", sizeof data}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteLength", 8}}, {{"buffer", 0}, {"byteOffset", 8}, {"byteLength", 24}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 2}, {"type", "SCALAR"}, {"min", {0}}, {"max", {seconds}}},
        {{"bufferView", 1}, {"componentType", 5126}, {"count", 2}, {"type", "VEC3"}}}},
      {"animations",
       {{{"samplers", {{{"input", 0}, {"output", 1}}}},
         {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}}}}}};
  if (camera) {
    doc["nodes"][0]["children"] = {1};
    doc["nodes"].push_back({{"name", "eye"}, {"camera", 0}});
    doc["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}}};
  }
  std::ofstream(path) << doc;
}

TEST(GlarnK3dImport, ScenesTheEngineCannotLoadAreRefusedBeforeTheyAreSampled) {
  struct Case {
    const char *what;
    std::function<void()> write;
    std::string message;
  } refused[] = {
      {"10,000 nodes in a chain", [] { writeChain("refused.gltf", 10000); },
       "the hierarchy would be 10001 nodes deep, more than the 1000 the engine loads"},
      {"one level past the engine's", [] { writeChain("refused.gltf", 1000); },
       "the hierarchy would be 1001 nodes deep"},
      {"ten million seconds", [] { writeLongAnimation("refused.gltf", 1e7f, false); },
       "the animation has keys past 447392 s, the longest a scene of the engine runs"},
      {"a camera over a million seconds", [] { writeLongAnimation("refused.gltf", 1e6f, true); },
       "the animation has keys past 447392 s"},
      {"a camera over 100,000 seconds", [] { writeLongAnimation("refused.gltf", 1e5f, true); },
       "keys of 44 bytes, more than the 16777216 bytes of a scene the engine loads"},
      {"20,000 seconds", [] { writeLongAnimation("refused.gltf", 2e4f, false); },
       "the animation would take 600003 keys of 44 bytes"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    c.write();
    std::remove("refused.k3d");
    Result r = run("import refused.gltf refused.k3d");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("glarn-k3d: refused.gltf: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream("refused.k3d"));
  }
  // At the engine's limits: the deepest hierarchy it loads, and an animation of 10,000 s.
  writeChain("deepest.gltf", 999);
  ASSERT_EQ(run("import deepest.gltf deepest.k3d").status, 0);
  Result deepest = run("info deepest.k3d");
  EXPECT_EQ(deepest.status, 0) << deepest.err;
  EXPECT_NE(deepest.out.find("link 998 (dummy)"), std::string::npos);
  writeLongAnimation("long.gltf", 1e4f, false);
  ASSERT_EQ(run("import long.gltf long.k3d").status, 0);
  Result sampled = run("sample long.k3d - 9999.5");
  EXPECT_EQ(sampled.status, 0) << sampled.err;
  EXPECT_NEAR(parse(sampled.out).nodes["mover"][12], 0.99995, 1e-4) << sampled.out;
}

TEST(GlarnK3dImport, StripsAndFansBecomeTriangles) {
  // A strip and a fan of four corners.
  for (const char *name : {"Mesh_PrimitiveMode_04.gltf", "Mesh_PrimitiveMode_05.gltf"}) {
    Result imported = run("import '" + models + "glTF-Asset-Generator/Mesh_PrimitiveMode/" + name + "' modes.k3d");
    ASSERT_EQ(imported.status, 0) << imported.err;
    Result info = run("info modes.k3d");
    EXPECT_NE(info.out.find("4 vertices, 2 faces"), std::string::npos) << name << "\n" << info.out;
  }
}

}  // namespace
