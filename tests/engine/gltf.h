// What a glTF 2.0 file itself says its nodes' world transforms are, read straight from its JSON
// and buffers (never through assimp), to check what the importer made of it: the scene graph's
// translation-rotation-scale products and the animation channels at any time.
#pragma once
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace gltf {

using json = nlohmann::json;

// Column-vector matrices: m[r][c].
struct Mat {
  // Starting as the identity lets trs and engineMatrix write only the cells that differ from it.
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  Mat operator*(const Mat &b) const {
    Mat r;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        // The identity's ones on the diagonal must be cleared before the products are summed into
        // the cell.
        r.m[i][j] = 0;
        for (int k = 0; k < 4; k++) r.m[i][j] += m[i][k] * b.m[k][j];
      }
    return r;
  }
};

// Builds translation x rotation x scale for column vectors, so a point is scaled first and moved
// last. The quaternion must have unit length. With q = (0, 0, 0.7071, 0.7071), r[0][1] is -1 and
// r[1][0] is 1, which turns x into y.
inline Mat trs(const double t[3], const double q[4], const double s[3]) {  // q: x, y, z, w
  double x = q[0], y = q[1], z = q[2], w = q[3];
  double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                    {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                    {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  Mat out;
  for (int i = 0; i < 3; i++) {
    // Scaling column j by s[j] is the same as multiplying by the scale matrix on the right.
    for (int j = 0; j < 3; j++) out.m[i][j] = r[i][j] * s[j];
    out.m[i][3] = t[i];
  }
  return out;
}

// Each character adds six bits, and a byte leaves from the top as soon as eight are waiting. For
// "TWFu", T and W (19 and 22) make 12 bits; the upper eight are 77, 'M', and four stay for the
// next character.
inline std::vector<uint8_t> base64(const std::string &text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    // Padding and line breaks carry no bits and are skipped; fewer than eight bits left at the end
    // are dropped.
    if (v < 0) continue;
    bits = bits << 6 | uint32_t(v);
    if ((count += 6) >= 8) out.push_back(uint8_t(bits >> (count -= 8)));
  }
  return out;
}

// One animated property of one node. sample reads values as n consecutive floats for each entry of
// times, with n = 4 for rotations and 3 otherwise.
struct Channel {
  int node;
  std::string path;
  std::string interpolation;
  std::vector<float> times, values;
};

struct File {
  json doc;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<Channel> channels;  // of the first animation
  std::vector<int> parent;

  explicit File(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<uint8_t> bin;
    // A binary container has a 12-byte header and then an 8-byte chunk header, so the JSON begins
    // at byte 20 and its length is at byte 12. Other input is parsed as plain JSON.
    if (bytes.size() >= 20 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
      uint32_t jsonLength;
      std::memcpy(&jsonLength, &bytes[12], 4);
      doc = json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
      size_t binAt = 20 + jsonLength;
      // Skips the second chunk's own 8-byte header; without such a chunk bin stays empty.
      if (binAt + 8 <= bytes.size()) bin.assign(bytes.begin() + binAt + 8, bytes.end());
    } else {
      doc = json::parse(bytes);
    }
    // For a path without a slash, rfind gives npos, which wraps to 0 when 1 is added, and the
    // folder is empty.
    std::string folder = path.substr(0, path.rfind('/') + 1);
    for (const json &b : doc.value("buffers", json::array())) {
      std::string uri = b.value("uri", "");
      // A buffer without a uri is the container's binary chunk.
      if (uri.empty()) {
        buffers.push_back(bin);
      } else if (uri.rfind("data:", 0) == 0) {
        buffers.push_back(base64(uri.substr(uri.find(',') + 1)));
      } else {
        std::ifstream in(folder + uri, std::ios::binary);
        buffers.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
    }
    // The file lists children only; this inverts the links so that world can climb, with -1
    // marking a root.
    parent.assign(doc["nodes"].size(), -1);
    for (size_t i = 0; i < doc["nodes"].size(); i++)
      for (int c : doc["nodes"][i].value("children", std::vector<int>{})) parent[size_t(c)] = int(i);
    if (doc.contains("animations") && !doc["animations"].empty()) {
      const json &a = doc["animations"][0];
      for (const json &c : a["channels"]) {
        const json &s = a["samplers"][c["sampler"].get<int>()];
        channels.push_back({c["target"]["node"], c["target"]["path"], s.value("interpolation", "LINEAR"),
                            floats(s["input"]), floats(s["output"])});
      }
    }
  }

  // A float accessor's values, components in order.
  std::vector<float> floats(int index) const {
    const json &a = doc["accessors"][size_t(index)];
    const json &v = doc["bufferViews"][a["bufferView"].get<size_t>()];
    static const std::map<std::string, int> sizes{{"SCALAR", 1}, {"VEC3", 3}, {"VEC4", 4}, {"MAT4", 16}};
    int n = sizes.at(a["type"]);
    size_t stride = v.value("byteStride", size_t(0));
    // No stride means tightly packed elements, 12 bytes apart for a VEC3.
    if (!stride) stride = size_t(n) * 4;
    const std::vector<uint8_t> &b = buffers[v["buffer"].get<size_t>()];
    // The accessor's offset counts from its view, and the view's from the buffer, so the two add
    // up.
    size_t at = v.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
    std::vector<float> out;
    for (size_t i = 0; i < a["count"].get<size_t>(); i++)
      for (int k = 0; k < n; k++) {
        float f;
        std::memcpy(&f, &b[at + i * stride + 4 * size_t(k)], 4);
        out.push_back(f);
      }
    return out;
  }

  // The value of an animated property at a time: clamped outside the keys, linear (rotations by
  // spherical interpolation) or held (STEP) between them.
  static void sample(const Channel &c, double t, int n, double *out) {
    size_t keys = c.times.size();
    // For linear keys the search stops at the segment that ends at or after t: with keys at 0, 1
    // and 2, t = 1.5 gives i = 1 and u = 0.5. Beyond the last key i ends at keys - 1.
    size_t i = 0;
    while (i + 1 < keys && t > c.times[i + 1]) i++;
    if (t <= c.times[0] || keys == 1 || c.interpolation == "STEP") {
      size_t k = t <= c.times[0] ? 0 : (t >= c.times[keys - 1] ? keys - 1 : i);
      for (int j = 0; j < n; j++) out[j] = c.values[k * size_t(n) + size_t(j)];
      return;
    }
    // Past the last key there is no next key to blend with, so the last value holds.
    if (i + 1 >= keys) {
      for (int j = 0; j < n; j++) out[j] = c.values[(keys - 1) * size_t(n) + size_t(j)];
      return;
    }
    double u = (t - c.times[i]) / (c.times[i + 1] - c.times[i]);
    const float *a = &c.values[i * size_t(n)], *b = &c.values[(i + 1) * size_t(n)];
    if (n == 4) {
      double dot = 0;
      for (int j = 0; j < 4; j++) dot += a[j] * b[j];
      // q and -q are the same rotation; flipping one when the dot product is negative takes the
      // shorter way round.
      double sign = dot < 0 ? -1 : 1;
      dot *= sign;
      double k0 = 1 - u, k1 = u;
      // For nearly equal rotations sin(theta) approaches zero, and rounding could push dot above
      // 1, where acos fails. The linear weights set above serve instead, and the division by the
      // length below restores a unit quaternion.
      if (dot < 0.9999) {
        double theta = std::acos(dot);
        k0 = std::sin((1 - u) * theta) / std::sin(theta);
        k1 = std::sin(u * theta) / std::sin(theta);
      }
      double len = 0;
      for (int j = 0; j < 4; j++) {
        out[j] = k0 * a[j] + sign * k1 * b[j];
        len += out[j] * out[j];
      }
      for (int j = 0; j < 4; j++) out[j] /= std::sqrt(len);
    } else {
      for (int j = 0; j < n; j++) out[j] = a[j] + (b[j] - a[j]) * u;
    }
  }

  Mat local(int index, double time) const {
    const json &n = doc["nodes"][size_t(index)];
    if (n.contains("matrix")) {
      Mat m;
      // The 16 numbers are stored column by column, so elements 12 to 14 become the translation in
      // column 3.
      for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) m.m[r][c] = n["matrix"][size_t(c * 4 + r)].get<double>();
      return m;
    }
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    for (int k = 0; k < 3; k++) {
      if (n.contains("translation")) t[k] = n["translation"][size_t(k)];
      if (n.contains("scale")) s[k] = n["scale"][size_t(k)];
    }
    for (int k = 0; k < 4; k++)
      if (n.contains("rotation")) q[k] = n["rotation"][size_t(k)];
    // An animated property replaces the node's static value rather than adding to it; properties
    // without a channel keep theirs.
    for (const Channel &c : channels) {
      if (c.node != index) continue;
      if (c.path == "translation") sample(c, time, 3, t);
      if (c.path == "rotation") sample(c, time, 4, q);
      if (c.path == "scale") sample(c, time, 3, s);
    }
    return trs(t, q, s);
  }

  Mat world(int index, double time) const {
    Mat m = local(index, time);
    // Each ancestor multiplies on the left, so the node's own transform acts on a point first and
    // the root's last.
    for (int p = parent[size_t(index)]; p >= 0; p = parent[size_t(p)]) m = local(p, time) * m;
    return m;
  }

  // The name assimp gives the node: its own, or "nodes[i]".
  std::string name(size_t index) const {
    const json &n = doc["nodes"][index];
    return n.contains("name") ? n["name"].get<std::string>() : "nodes[" + std::to_string(index) + "]";
  }
};

// The world matrix the engine should hold for a glTF world transform: turned from y-up to z-up
// (a quarter turn about x), as row vectors, row by row.
inline std::vector<double> engineMatrix(const Mat &world) {
  // Sends (x, y, z) to (x, -z, y): the glTF up direction (0, 1, 0) becomes (0, 0, 1).
  Mat up;
  up.m[1][1] = 0;
  up.m[1][2] = -1;
  up.m[2][1] = 1;
  up.m[2][2] = 0;
  Mat m = up * world;
  // Reading m.m[c][r] transposes the matrix, which puts the translation in elements 12 to 14.
  std::vector<double> out(16);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[size_t(4 * r + c)] = m.m[c][r];
  return out;
}

}  // namespace gltf
