// Output files written whole or not at all. The bytes go to a new file beside the output, which
// takes the output's name only once everything is written: a failed write (a full disk, a
// failure of the tool half-way) leaves what the name held, and no new file behind, even when
// the program ends through exit() before it is done. A name that exists and is not a regular
// file (a device such as /dev/null, a pipe) is written as it is; a symbolic link is followed,
// so that the file it names is the one replaced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class OutFile {
 public:
  // permissionsFrom: a file whose permissions the output takes; by default those of the file
  // the output replaces, or for a new file 0666 less the umask.
  explicit OutFile(const std::string &path, const std::string &permissionsFrom = "");
  ~OutFile();  // without commit(): the new file is removed
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;

  bool write(const void *data, size_t size);  // false once any write has failed
  // Flushes the bytes to the disk and gives the output its name; false when anything failed.
  bool commit();

 private:
  std::string path, temporary;
  int fd = -1;
  bool failed = false;
};

// The bytes as one whole file.
bool writeWholeFile(const std::string &path, const void *data, size_t size, const std::string &permissionsFrom = "");
inline bool writeWholeFile(const std::string &path, const std::vector<uint8_t> &bytes,
                           const std::string &permissionsFrom = "") {
  return writeWholeFile(path, bytes.data(), bytes.size(), permissionsFrom);
}

}  // namespace cli
