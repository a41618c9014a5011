// The data folder the generator writes: whole files under the names the show loads.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace output {

using Bytes = std::vector<uint8_t>;

// A failure the generator reports in one line and ends on.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Folder {
 public:
  explicit Folder(std::string path) : path(std::move(path)) {}
  void write(const std::string &name, const Bytes &bytes) const;
  const std::string &name() const { return path; }

 private:
  std::string path;
};

}  // namespace output
