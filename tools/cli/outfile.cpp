/*
 * Replaces a regular file through a temporary one: the constructor creates it, write() fills it,
 * and commit() flushes, closes and renames it. While temporary is not empty, a new file exists
 * that still has to be removed, by the destructor or by the exit handler that walks the pending
 * set. Other existing names are opened directly and leave temporary empty.
 */
#include "tools/cli/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace cli {
namespace {

// The new files not yet renamed, removed when the program ends before they are (never destroyed,
// so that the handler at exit still finds them).
std::set<std::string> &pending() {
  static auto *files = new std::set<std::string>;
  return *files;
}

void removePending() {
  for (const std::string &file : pending()) ::unlink(file.c_str());
}

void track(const std::string &file) {
  static bool registered = false;
  if (!registered) registered = std::atexit(removePending) == 0;
  pending().insert(file);
}

mode_t newFileMode() {
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutFile::OutFile(const std::string &name, const std::string &permissionsFrom) : path(name) {
  struct stat existing;
  bool exists = ::stat(name.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    failed = fd < 0;
    return;
  }
  char resolved[PATH_MAX];
  // Resolving links first makes the rename replace the linked file, not the link. The temporary
  // then lies in that file's directory, since rename cannot cross file systems.
  if (exists && ::realpath(name.c_str(), resolved)) path = resolved;
  temporary = path + ".XXXXXX";
  fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    failed = true;
    temporary.clear();
    return;
  }
  track(temporary);
  struct stat from;
  mode_t mode = !permissionsFrom.empty() && ::stat(permissionsFrom.c_str(), &from) == 0 ? from.st_mode
                : exists                                                                 ? existing.st_mode
                                                                                         : newFileMode();
  ::fchmod(fd, mode & 07777);
}

OutFile::~OutFile() {
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) {
    ::unlink(temporary.c_str());
    pending().erase(temporary);
  }
}

bool OutFile::write(const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  for (size_t done = 0; !failed && done < size;) {
    // A write may take only part of the bytes, so the loop goes on from done; a result of 0 counts
    // as failure and cannot loop forever.
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    failed = n <= 0;
    if (!failed) done += size_t(n);
  }
  return !failed;
}

bool OutFile::commit() {
  if (fd < 0) return false;
  // A device or a pipe has nothing to flush to a disk.
  if (!temporary.empty() && ::fsync(fd) != 0) failed = true;
  if (::close(fd) != 0) failed = true;
  // Cleared even when close() fails, so that the destructor does not close the descriptor again.
  fd = -1;
  if (failed || temporary.empty()) return !failed;
  // On failure temporary keeps its name, which leaves the removal to the destructor.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return false;
  pending().erase(temporary);
  temporary.clear();
  return true;
}

bool writeWholeFile(const std::string &path, const void *data, size_t size, const std::string &permissionsFrom) {
  OutFile out(path, permissionsFrom);
  return out.write(data, size) && out.commit();
}

}  // namespace cli
