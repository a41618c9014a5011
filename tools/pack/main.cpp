// glarn-pack: appends a show's data archive to an executable, and reads such an executable back
// through the very container code and RAR reader that the show uses.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/rar20.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;

namespace {

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

const char USAGE[] =
    "usage:\n"
    "  glarn-pack pack [options] EXE DATA_DIR OUT\n"
    "      Packs every file under DATA_DIR (sub-folders included) into a RAR 2.x archive, each\n"
    "      named \"data\\\" followed by its path in the folder, and writes EXE followed by the\n"
    "      scrambled archive and its trailer to OUT.\n"
    "      --store        store every member uncompressed\n"
    "      --solid        make a solid archive (smaller; a request decodes the members before it)\n"
    "      --audio MODE   multimedia (audio) compression: auto (where it compresses better,\n"
    "                     the default), on (every compressed member), off\n"
    "      --chain N      hash-chain candidates per position (default 256; more is slower and\n"
    "                     a little smaller)\n"
    "  glarn-pack wrap EXE ARCHIVE.rar OUT\n"
    "      Appends an existing RAR 2.x archive, unchanged but scrambled, to EXE.\n"
    "  glarn-pack list PACKED_EXE\n"
    "      Lists the members of the archive that PACKED_EXE carries, as the show reads them.\n"
    "  glarn-pack extract PACKED_EXE MEMBER OUT_FILE\n"
    "      Extracts MEMBER (its full name as list prints it, e.g. data\\scene1.k3d) to OUT_FILE.\n"
    "  glarn-pack --help\n";

int fail(const char *format, const std::string &a = "", const std::string &b = "") {
  std::fprintf(stderr, "glarn-pack: ");
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fprintf(stderr, "\n");
  return 1;
}

int usageError(const char *what) {
  std::fprintf(stderr, "glarn-pack: %s\n\n%s", what, USAGE);
  return 2;
}

bool readFile(const std::string &path, std::vector<uint8_t> &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Writes data to a new file in path's folder and renames it over path only once it is complete,
// so that a failed write leaves whatever path held. The file gets the permissions of
// permissionsFrom when one is given (a packed executable runs like the bare one).
bool writeFile(const std::string &path, const std::vector<uint8_t> &data, const std::string &permissionsFrom = "") {
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = true;
  for (size_t done = 0; written && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  std::error_code ec;
  fs::permissions(temporary,
                  permissionsFrom.empty() ? fs::perms(0666 & ~currentUmask()) : fs::status(permissionsFrom, ec).permissions(),
                  ec);
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

std::string foldedName(std::string name) {
  for (char &c : name) c = foldName(c);
  return name;
}

// True when out names the very file of input (which writing out would destroy before it is read
// again, or which it would replace).
bool sameFile(const std::string &out, const std::string &input) {
  std::error_code ec;
  return fs::equivalent(out, input, ec);
}

uint32_t dosTime(const fs::path &path) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return 0;
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return 0;
  return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
         uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

const char *methodName(uint8_t method) {
  static const char *names[] = {"stored", "fastest", "fast", "normal", "good", "best"};
  return method >= 0x30 && method <= 0x35 ? names[method - 0x30] : "unknown";
}

int runPack(int argc, char **argv) {
  pack::PackOptions options;
  std::vector<std::string> paths;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--store") {
      options.store = true;
    } else if (a == "--solid") {
      options.solid = true;
    } else if (a == "--audio" || a == "--chain") {
      if (i + 1 >= argc) return usageError(("missing value after " + a).c_str());
      std::string v = argv[++i];
      if (a == "--chain") {
        char *end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (*end || n < 1 || n > 65536) return usageError("--chain takes a number from 1 to 65536");
        options.compress.chainDepth = int(n);
      } else if (v == "auto") {
        options.compress.audio = pack::AudioMode::Auto;
      } else if (v == "on") {
        options.compress.audio = pack::AudioMode::On;
      } else if (v == "off") {
        options.compress.audio = pack::AudioMode::Off;
      } else {
        return usageError("--audio takes auto, on or off");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(("unknown option " + a).c_str());
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 3) return usageError("pack takes EXE DATA_DIR OUT");
  const std::string &exePath = paths[0], &dataDir = paths[1], &outPath = paths[2];
  if (sameFile(outPath, exePath)) return fail("OUT %s is the executable EXE itself; name another file", outPath);
  std::vector<uint8_t> exe;
  if (!readFile(exePath, exe)) return fail("cannot read the executable %s", exePath);
  std::error_code ec;
  if (!fs::is_directory(dataDir, ec)) return fail("%s is not a folder", dataDir);

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dataDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return fail("cannot read the folder %s: %s", dataDir, ec.message());
  std::sort(files.begin(), files.end());

  std::vector<pack::Member> members;
  std::map<std::string, fs::path> folded;  // names as the reader compares them, and their files
  uint64_t total = 0;
  for (const fs::path &file : files) {
    pack::Member m;
    std::string relative = fs::relative(file, dataDir).generic_string();
    for (char &c : relative)
      if (c == '/') c = '\\';
    m.name = "data\\" + relative;
    auto [other, added] = folded.emplace(foldedName(m.name), file);
    if (!added)
      return fail("%s and %s have names that the reader takes for the same; rename one of them",
                  other->second.string(), file.string());
    if (!readFile(file.string(), m.data)) return fail("cannot read %s", file.string());
    if (m.data.size() > 0x7FFFFFFF) return fail("%s is too large for the archive", file.string());
    if (m.name.size() > rar20::MAX_NAME) return fail("the name %s is too long for the archive", m.name);
    if (relative.size() > 58)
      std::fprintf(stderr, "glarn-pack: warning: %s has a name of more than 58 characters, which the show cannot request\n",
                   m.name.c_str());
    if (m.data.size() > 16777216)
      std::fprintf(stderr, "glarn-pack: warning: %s is larger than the 16 MB temporary area\n", m.name.c_str());
    m.dosTime = dosTime(file);
    total += m.data.size();
    members.push_back(std::move(m));
  }
  if (total > 0xFFFFFFFFu - exe.size()) return fail("the data of %s is too large for one archive", dataDir);

  std::vector<pack::MemberReport> report;
  std::vector<uint8_t> archive = pack::buildArchive(members, options, &report);
  if (exe.size() + archive.size() + 8 > 0xFFFFFFFFu) return fail("the packed executable would pass 4 GB");
  if (!writeFile(outPath, pack::appendContainer(exe, std::move(archive)), exePath)) return fail("cannot write %s", outPath);

  uint64_t packedTotal = 0;
  for (const pack::MemberReport &r : report) {
    std::string mode = r.method == rar20::METHOD_STORE ? "stored"
                       : r.audioChannels ? "audio, " + std::to_string(r.audioChannels) + " channel(s)"
                                         : "LZ";
    std::printf("%10u -> %10u  %6.1f%%  %-22s %s\n", r.unpSize, r.packSize,
                r.unpSize ? 100.0 * r.packSize / r.unpSize : 100.0, mode.c_str(), r.name.c_str());
    packedTotal += r.packSize;
  }
  std::printf("%zu files, %llu bytes -> %llu bytes (%.1f%%)%s; wrote %s\n", report.size(),
              (unsigned long long)total, (unsigned long long)packedTotal, total ? 100.0 * double(packedTotal) / double(total) : 100.0,
              options.solid ? ", solid" : "", outPath.c_str());
  return 0;
}

int runWrap(int argc, char **argv) {
  if (argc != 3) return usageError("wrap takes EXE ARCHIVE.rar OUT");
  if (sameFile(argv[2], argv[0]) || sameFile(argv[2], argv[1]))
    return fail("OUT %s is one of the input files; name another file", argv[2]);
  std::vector<uint8_t> exe, archive;
  if (!readFile(argv[0], exe)) return fail("cannot read the executable %s", argv[0]);
  if (!readFile(argv[1], archive)) return fail("cannot read the archive %s", argv[1]);
  if (!pack::isRarArchive(archive)) return fail("%s is not a RAR 1.5 to 2.x archive", argv[1]);
  if (exe.size() + archive.size() + 8 > 0xFFFFFFFFu) return fail("the packed executable would pass 4 GB");
  size_t size = archive.size();
  if (!writeFile(argv[2], pack::appendContainer(exe, std::move(archive)), argv[0])) return fail("cannot write %s", argv[2]);
  std::printf("appended %zu archive bytes to %s; wrote %s\n", size, argv[0], argv[2]);
  return 0;
}

bool openPacked(const char *path) {
  if (InitURARLibFile(path)) return true;
  fail("%s carries no readable data archive (missing or damaged)", path);
  return false;
}

int runList(int argc, char **argv) {
  if (argc != 1) return usageError("list takes PACKED_EXE");
  if (!openPacked(argv[0])) return 1;
  std::printf("  unpacked     packed  method      ver  name\n");
  auto print = [](const ArchiveMember &m, void *) {
    if (m.blockType == rar20::SUB_HEAD) {
      std::printf("  (sub-block: the show reads no member after this point)\n");
    } else {
      bool dir = (m.headFlags & rar20::LHD_DIRECTORY) == rar20::LHD_DIRECTORY;
      std::printf("%10u %10u  %-6s 0x%02X  %2u  %s%s%s\n", m.unpSize, m.packSize, methodName(m.method), m.method,
                  m.unpVer, m.name, dir ? "  (folder)" : "", (m.headFlags & rar20::LHD_PASSWORD) ? "  (encrypted)" : "");
    }
    return 0;
  };
  bool complete = false;
  int32_t n = ListArchive(print, nullptr, &complete);
  std::printf("%d entries\n", n);
  if (!complete) return fail("%s: the archive ends early (a block is cut short or damaged)", argv[0]);
  return 0;
}

int runExtract(int argc, char **argv) {
  if (argc != 3) return usageError("extract takes PACKED_EXE MEMBER OUT_FILE");
  if (sameFile(argv[2], argv[0])) return fail("OUT_FILE %s is PACKED_EXE itself; name another file", argv[2]);
  if (!openPacked(argv[0])) return 1;
  struct Search {
    const char *name;
    bool found;
    uint32_t size, packSize;
    uint8_t method;
  } search{argv[1], false, 0, 0, 0};
  ListArchive(
      [](const ArchiveMember &m, void *context) {
        auto *s = static_cast<Search *>(context);
        if (m.blockType != rar20::FILE_HEAD || stricomp(s->name, m.name) != 0) return 0;
        s->found = true, s->size = m.unpSize, s->packSize = m.packSize, s->method = m.method;
        return 1;
      },
      &search);
  if (!search.found) return fail("%s holds no member %s", argv[0], argv[1]);
  // The header's size is believed only as far as the packed data can produce it.
  uint64_t most = rar20::greatestUnpacked(search.method, search.packSize);
  if (search.size > most)
    return fail(("%s claims " + std::to_string(search.size) + " bytes, more than its " +
                 std::to_string(search.packSize) + " packed bytes can give (damaged header)")
                    .c_str(),
                argv[1]);
  std::vector<uint8_t> data(std::max<uint32_t>(search.size, 1));
  int32_t size = 0;
  if (!UnpackFile(data.data(), &size, argv[1])) return fail("the reader cannot extract %s (damaged or unsupported)", argv[1]);
  data.resize(size_t(size));
  if (!writeFile(argv[2], data)) return fail("cannot write %s", argv[2]);
  std::printf("extracted %s: %d bytes to %s\n", argv[1], size, argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usageError("no command given");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", USAGE);
    return 0;
  }
  if (command == "pack") return runPack(argc - 2, argv + 2);
  if (command == "wrap") return runWrap(argc - 2, argv + 2);
  if (command == "list") return runList(argc - 2, argv + 2);
  if (command == "extract") return runExtract(argc - 2, argv + 2);
  return usageError(("unknown command " + command).c_str());
}
