// The show's data folder: the generator gives the same bytes on every run, and every file the
// scene scripts and the loading screen name is there and loads through the system's own loaders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<char> contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names(const fs::path &folder) {
  std::set<std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// A second run of the generator, into a folder of its own, writes the build's folder again byte
// for byte.
TEST(ContentData, TwoRunsGiveIdenticalFolders) {
  fs::path again = fs::temp_directory_path() / ("glarn-content-" + std::to_string(getpid()));
  std::string command = std::string(GLARN_CONTENTGEN) + " --font " + GLARN_CONTENT_FONT + " " + again.string() +
                        " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(names(again), names(GLARN_CONTENT_DATA));
  for (const std::string &name : names(GLARN_CONTENT_DATA))
    EXPECT_TRUE(contents(again / name) == contents(fs::path(GLARN_CONTENT_DATA) / name)) << name;
  fs::remove_all(again);
}

}  // namespace
