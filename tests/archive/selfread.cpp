// Run from a packed copy of itself: opens its own container the way the show does and requests
// every member listed in a file, in several orders, each one twice (into a buffer of its own and
// into the temporary area), comparing the bytes with the original files on disk.
//   archive_selfread CORPUS_DIR LIST_FILE
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/file.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: archive_selfread CORPUS_DIR LIST_FILE\n");
    return 2;
  }
  interfaces.log = log_getInterface();
  interfaces.mem = mem_getInterface();
  interfaces.mem->init(1 << 20);
  interfaces.file = file_getInterface();
  interfaces.file->initSystem(nullptr);

  std::vector<std::string> names;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) names.push_back(line);
  std::vector<std::string> order = names;
  order.insert(order.end(), names.rbegin(), names.rend());
  std::vector<std::string> shuffled = names;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
  order.insert(order.end(), shuffled.begin(), shuffled.end());

  int failures = 0, requests = 0;
  for (size_t i = 0; i < order.size(); i++) {
    const std::string &name = order[i];
    std::ifstream f(std::string(argv[1]) + "/" + name, std::ios::binary);
    std::vector<uint8_t> expected{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // Every other pass asks in capitals: names are found regardless of letter case.
    std::string request = name;
    if (i % 2) std::transform(request.begin(), request.end(), request.begin(), [](unsigned char c) { return std::toupper(c); });
    std::vector<uint8_t> buffer(expected.size() + 1);
    int32_t a = interfaces.file->loadFile(request.c_str(), buffer.data());
    int32_t b = interfaces.file->loadFileToTemp(request.c_str());
    requests += 2;
    bool ok = size_t(a) == expected.size() && size_t(b) == expected.size() &&
              std::memcmp(buffer.data(), expected.data(), expected.size()) == 0 &&
              std::memcmp(interfaces.mem->temparea, expected.data(), expected.size()) == 0;
    if (!ok) {
      std::printf("MISMATCH %s: sizes %d and %d, expected %zu\n", request.c_str(), a, b, expected.size());
      failures++;
    }
  }
  std::printf("%d requests, %d mismatches\n", requests, failures);
  return failures ? 1 : 0;
}
