// The design compiler: a readable design description (parsed JSON, the format is documented in
// the README and in tools/dzn/design.schema.json) and its pictures become the bytes of a DZN file
// that the movie player loads as it is.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A picture: width x height pixels of R, G, B, A bytes, top row first.
struct DznPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Supplies the picture a bitmap names ("picture": NAME); false with a one-line reason when it
// cannot.
using DznPictureSource = std::function<bool(const std::string &name, DznPicture &picture, std::string &reason)>;

struct DznCompileResult {
  std::vector<uint8_t> bytes;  // the DZN file; empty on failure
  std::string error;           // "JSON.path: what is wrong", empty on success
  bool ok() const { return error.empty(); }
};

// Compiles a description. JPEG encodings run the system's JPEG library, whose memory back end is
// the system's malloc emulation: when interfaces.malloc is not set up yet, the compiler starts it.
DznCompileResult dzn_compile(const nlohmann::json &description, const DznPictureSource &pictures);

// How a bitmap was encoded, for listings: "jpeg", "jpeg-alpha", "palette", "16-bit", "32-bit";
// kind is the bitmap kind and data the encoded bytes (nullptr when not known).
std::string dzn_encodingName(uint32_t kind, const uint8_t *data, int32_t size);
