// glarn-pack: appends a show's data archive to an executable, and reads such an executable back
// through the very container code and RAR reader that the show uses.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/rar20.h"
#include "tools/cli/cli.h"
#include "tools/cli/outfile.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;

namespace {

// The figures quoted here are plain text: the default of 256 for --chain repeats
// CompressOptions::chainDepth, and the operand lists match the size checks at the top of each run
// function, so they have to change together.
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

// readFile holds EXE to this limit first, which is why the later subtractions MAX_PACKED -
// exe.size() cannot wrap below zero.
constexpr uint64_t MAX_PACKED = 0xFFFFFFFFu;  // the container's offsets are 32-bit
// The greatest int32_t value, the type in which UnpackFile hands back a member's size.
constexpr uint64_t MAX_MEMBER = 0x7FFFFFFF;

// Reads a regular file whole, when it holds at most `most` bytes (known before anything is read);
// otherwise says why not, for a line "cannot read PATH: WHY".
std::string readFile(const std::string &path, uint64_t most, std::vector<uint8_t> &out) {
  // An empty string returned means success; any other text is the reason for failure. An empty
  // file succeeds with an empty out. After a failure out may hold a partly filled buffer, so
  // callers look at the result first.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  std::string why;
  if (::fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = "it is a folder";
  else if (!S_ISREG(st.st_mode))
    why = "it is not a regular file";
  else if (uint64_t(st.st_size) > most)
    why = "its " + std::to_string(st.st_size) + " bytes are more than the " + std::to_string(most) + " that fit";
  if (why.empty()) {
    // The size from fstat fixes how much is read. Bytes appended to the file afterwards are left
    // out, so the result cannot outgrow the limit checked above.
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      // A read broken off by a signal has moved nothing and is simply repeated. A short read is no
      // error either: done advances and the loop asks for the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = std::strerror(errno);
      if (n <= 0) break;
      done += size_t(n);
    }
    // Reached with done short of the size only when read returned 0, the end of the file, before
    // the promised bytes came.
    if (why.empty() && done < out.size()) why = "it became shorter while it was read";
  }
  ::close(fd);
  return why;
}

// Folds each character with foldName, so that names the reader holds equal become identical
// strings and can serve as map keys.
std::string foldedName(std::string name) {
  for (char &c : name) c = foldName(c);
  return name;
}

// True when out names the very file of input (which writing out would destroy before it is read
// again, or which it would replace).
bool sameFile(const std::string &out, const std::string &input) {
  // When out does not exist yet, equivalent sets ec and returns false, so a new output name
  // passes. Comparing the files rather than the strings also catches links and different spellings
  // of one path.
  std::error_code ec;
  return fs::equivalent(out, input, ec);
}

// Gives the local modification time in DOS form, or 0 when the time cannot be read or lies before
// 1980, where DOS years begin.
uint32_t dosTime(const fs::path &path) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return 0;
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return 0;
  // From the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minute, 5 of
  // seconds halved. For 2000-01-02 03:04:06 the fields are 20, 1, 2, 3, 4 and 3, giving
  // 0x28221883. Odd seconds are rounded down.
  return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
         uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

const char *methodName(uint8_t method) {
  static const char *names[] = {"stored", "fastest", "fast", "normal", "good", "best"};
  // The range test guards the table index: 0x30 gives entry 0, "stored", 0x33 gives "normal", and
  // 0x36 falls through to "unknown".
  return method >= 0x30 && method <= 0x35 ? names[method - 0x30] : "unknown";
}

using Operands = std::vector<std::string>;

int runPack(const cli::CommandLine &line) {
  pack::PackOptions options;
  options.store = line.has("--store");
  options.solid = line.has("--solid");
  if (const std::string *chain = line.value("--chain")) {
    char *end = nullptr;
    long n = std::strtol(chain->c_str(), &end, 10);
    // *end rejects trailing text such as "12x". An empty value parses as 0 and a number too big
    // for long is clamped to its limit, so the range test refuses both.
    if (*end || n < 1 || n > 65536) return cli::usage("--chain takes a number from 1 to 65536");
    options.compress.chainDepth = int(n);
  }
  if (const std::string *audio = line.value("--audio")) {
    if (*audio == "auto")
      options.compress.audio = pack::AudioMode::Auto;
    else if (*audio == "on")
      options.compress.audio = pack::AudioMode::On;
    else if (*audio == "off")
      options.compress.audio = pack::AudioMode::Off;
    else
      return cli::usage("--audio takes auto, on or off");
  }
  // operands[0] is the command itself, so three arguments make four operands; the other commands
  // count the same way.
  if (line.operands.size() != 4) return cli::usage("pack takes EXE DATA_DIR OUT");
  const std::string &exePath = line.operands[1], &dataDir = line.operands[2], &outPath = line.operands[3];
  if (sameFile(outPath, exePath))
    return cli::failure("OUT " + outPath + " is the executable EXE itself; name another file");
  std::vector<uint8_t> exe;
  std::string why = readFile(exePath, MAX_PACKED, exe);
  if (!why.empty()) return cli::failure("cannot read the executable " + exePath + ": " + why);
  std::error_code ec;
  if (!fs::is_directory(dataDir, ec)) return cli::failure(dataDir + " is not a folder");

  // The files and their sizes, all known before any is read.
  std::vector<std::pair<fs::path, uint64_t>> files;
  uint64_t sizes = 0;
  // An error ends the loop through !ec and is reported after it, so a folder read only in part
  // never passes as complete. Links to folders are not followed, which is the iterator's default.
  for (auto it = fs::recursive_directory_iterator(dataDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    bool regular = it->is_regular_file(ec);
    if (ec) return cli::failure("cannot read " + it->path().string() + ": " + ec.message());
    if (!regular) continue;
    uint64_t size = it->file_size(ec);
    if (ec) return cli::failure("cannot read " + it->path().string() + ": " + ec.message());
    if (size > MAX_MEMBER) return cli::failure(it->path().string() + " is too large for the archive");
    files.push_back({it->path(), size});
    sizes += size;
  }
  if (ec) return cli::failure("cannot read the folder " + dataDir + ": " + ec.message());
  if (sizes > MAX_PACKED - exe.size()) return cli::failure("the data of " + dataDir + " is too large for one archive");
  // The order in which a folder is listed is not defined; sorting by path makes the member order
  // repeatable. In a solid archive that order also decides which data each member can build on.
  std::sort(files.begin(), files.end());

  std::vector<pack::Member> members;
  std::map<std::string, fs::path> folded;  // names as the reader compares them, and their files
  uint64_t total = 0;
  for (const auto &[file, size] : files) {
    pack::Member m;
    std::string relative = fs::relative(file, dataDir, ec).generic_string();
    // Member names use backslashes: scenes/a.k3d under DATA_DIR becomes data\scenes\a.k3d.
    for (char &c : relative)
      if (c == '/') c = '\\';
    m.name = "data\\" + relative;
    // emplace leaves an existing entry alone, so on a clash other still points to the earlier file
    // and the message can name both.
    auto [other, added] = folded.emplace(foldedName(m.name), file);
    if (!added)
      return cli::failure(other->second.string() + " and " + file.string() +
                          " have names that the reader takes for the same; rename one of them");
    why = readFile(file.string(), MAX_MEMBER, m.data);
    if (!why.empty()) return cli::failure("cannot read " + file.string() + ": " + why);
    if (m.name.size() > rar20::MAX_NAME) return cli::failure("the name " + m.name + " is too long for the archive");
    // The length is taken without the five characters of "data\". This and the next check only
    // warn; the member is packed all the same.
    if (relative.size() > 58)
      cli::warn(m.name + " has a name of more than 58 characters, which the show cannot request");
    if (m.data.size() > 16777216) cli::warn(m.name + " is larger than the 16 MB temporary area");
    m.dosTime = dosTime(file);
    total += m.data.size();
    members.push_back(std::move(m));
  }
  // Checked again with the bytes really read, since files may have grown after their sizes were
  // added up.
  if (total > MAX_PACKED - exe.size()) return cli::failure("the data of " + dataDir + " is too large for one archive");

  std::vector<pack::MemberReport> report;
  std::vector<uint8_t> archive = pack::buildArchive(members, options, &report);
  // The checks before counted file data alone. The finished archive also holds its headers, so the
  // final size is tested once more, with 8 bytes on top for what appendContainer adds.
  if (exe.size() + archive.size() + 8 > MAX_PACKED) return cli::failure("the packed executable would pass 4 GB");
  if (!cli::writeWholeFile(outPath, pack::appendContainer(exe, std::move(archive)), exePath))
    return cli::failure("cannot write " + outPath);

  uint64_t packedTotal = 0;
  for (const pack::MemberReport &r : report) {
    std::string mode = r.method == rar20::METHOD_STORE ? "stored"
                       : r.audioChannels ? "audio, " + std::to_string(r.audioChannels) + " channel(s)"
                                         : "LZ";
    // The percentage is packed over unpacked size: 1000 bytes packed to 250 show 25.0%. An empty
    // member shows 100.0 instead of dividing by zero.
    std::printf("%10u -> %10u  %6.1f%%  %-22s %s\n", r.unpSize, r.packSize,
                r.unpSize ? 100.0 * r.packSize / r.unpSize : 100.0, mode.c_str(), r.name.c_str());
    packedTotal += r.packSize;
  }
  std::printf("%zu files, %llu bytes -> %llu bytes (%.1f%%)%s; wrote %s\n", report.size(),
              (unsigned long long)total, (unsigned long long)packedTotal, total ? 100.0 * double(packedTotal) / double(total) : 100.0,
              options.solid ? ", solid" : "", outPath.c_str());
  return 0;
}

int runWrap(const Operands &operands) {
  if (operands.size() != 4) return cli::usage("wrap takes EXE ARCHIVE.rar OUT");
  const std::string &exePath = operands[1], &archivePath = operands[2], &outPath = operands[3];
  if (sameFile(outPath, exePath) || sameFile(outPath, archivePath))
    return cli::failure("OUT " + outPath + " is one of the input files; name another file");
  std::vector<uint8_t> exe, archive;
  std::string why = readFile(exePath, MAX_PACKED, exe);
  if (!why.empty()) return cli::failure("cannot read the executable " + exePath + ": " + why);
  // The archive may only fill what EXE leaves of the 32-bit range, so an oversized one is refused
  // before it is loaded.
  why = readFile(archivePath, MAX_PACKED - exe.size(), archive);
  if (!why.empty()) return cli::failure("cannot read the archive " + archivePath + ": " + why);
  if (!pack::isRarArchive(archive)) return cli::failure(archivePath + " is not a RAR 1.5 to 2.x archive");
  if (exe.size() + archive.size() + 8 > MAX_PACKED) return cli::failure("the packed executable would pass 4 GB");
  // Taken now because the archive is moved away in the next call, and the closing message still
  // needs its size.
  size_t size = archive.size();
  if (!cli::writeWholeFile(outPath, pack::appendContainer(exe, std::move(archive)), exePath))
    return cli::failure("cannot write " + outPath);
  std::printf("appended %zu archive bytes to %s; wrote %s\n", size, exePath.c_str(), outPath.c_str());
  return 0;
}

// Has to succeed before ListArchive or UnpackFile is called: neither takes a path, so both work on
// the archive opened here. The message is printed here, and callers only return 1.
bool openPacked(const std::string &path) {
  if (InitURARLibFile(path.c_str())) return true;
  cli::failure(path + " carries no readable data archive (missing or damaged)");
  return false;
}

int runList(const Operands &operands) {
  if (operands.size() != 2) return cli::usage("list takes PACKED_EXE");
  if (!openPacked(operands[1])) return 1;
  std::printf("  unpacked     packed  method      ver  name\n");
  auto print = [](const ArchiveMember &m, void *) {
    if (m.blockType == rar20::SUB_HEAD) {
      std::printf("  (sub-block: the show reads no member after this point)\n");
    } else {
      // All bits of LHD_DIRECTORY have to be set. In RAR 2.x file headers the same bits otherwise
      // give the dictionary size, so a plain nonzero test would show ordinary files as folders.
      bool dir = (m.headFlags & rar20::LHD_DIRECTORY) == rar20::LHD_DIRECTORY;
      std::printf("%10u %10u  %-6s 0x%02X  %2u  %s%s%s\n", m.unpSize, m.packSize, methodName(m.method), m.method,
                  m.unpVer, m.name, dir ? "  (folder)" : "", (m.headFlags & rar20::LHD_PASSWORD) ? "  (encrypted)" : "");
    }
    return 0;
  };
  bool complete = false;
  int32_t n = ListArchive(print, nullptr, &complete);
  std::printf("%d entries\n", n);
  // The entries found before the damage are already printed; the failure status tells scripts that
  // the list is not whole.
  if (!complete) return cli::failure(operands[1] + ": the archive ends early (a block is cut short or damaged)");
  return 0;
}

int runExtract(const Operands &operands) {
  if (operands.size() != 4) return cli::usage("extract takes PACKED_EXE MEMBER OUT_FILE");
  const std::string &packed = operands[1], &member = operands[2], &outPath = operands[3];
  if (sameFile(outPath, packed))
    return cli::failure("OUT_FILE " + outPath + " is PACKED_EXE itself; name another file");
  if (!openPacked(packed)) return 1;
  // Carries the header fields out of the callback, which captures nothing and reaches this object
  // through its context pointer.
  struct Search {
    const char *name;
    bool found;
    uint32_t size, packSize;
    uint8_t method;
  } search{member.c_str(), false, 0, 0, 0};
  ListArchive(
      [](const ArchiveMember &m, void *context) {
        auto *s = static_cast<Search *>(context);
        // Other block types are passed over, and names are compared with stricomp, not byte by
        // byte, so MEMBER need not be spelled exactly as stored.
        if (m.blockType != rar20::FILE_HEAD || stricomp(s->name, m.name) != 0) return 0;
        s->found = true, s->size = m.unpSize, s->packSize = m.packSize, s->method = m.method;
        return 1;
      },
      &search);
  if (!search.found) return cli::failure(packed + " holds no member " + member);
  // The header's size is believed only as far as the packed data can produce it.
  uint64_t most = rar20::greatestUnpacked(search.method, search.packSize);
  if (search.size > most)
    return cli::failure(member + " claims " + std::to_string(search.size) + " bytes, more than its " +
                        std::to_string(search.packSize) + " packed bytes can give (damaged header)");
  // At least one byte, so that data() is a real pointer even for an empty member.
  std::vector<uint8_t> data(std::max<uint32_t>(search.size, 1));
  int32_t size = 0;
  if (!UnpackFile(data.data(), &size, member.c_str()))
    return cli::failure("the reader cannot extract " + member + " (damaged or unsupported)");
  // The file gets the size that UnpackFile reported, which also drops the spare byte of an empty
  // member.
  data.resize(size_t(size));
  if (!cli::writeWholeFile(outPath, data)) return cli::failure("cannot write " + outPath);
  std::printf("extracted %s: %d bytes to %s\n", member.c_str(), size, outPath.c_str());
  return 0;
}

}  // namespace

// Defined with its qualified name, so it has to stand outside the unnamed namespace above.
const cli::Tool cli::tool{"glarn-pack", USAGE};

int main(int argc, char **argv) {
  // The first list holds switches that stand alone, the second the options that runPack reads with
  // a value.
  cli::CommandLine line = cli::read(argc, argv, {"--store", "--solid"}, {"--audio", "--chain"});
  if (line.operands.empty()) return cli::usage("no command given");
  const std::string &command = line.operands[0];
  if (command == "help") return cli::help();
  if (command == "pack") return runPack(line);
  // Unknown commands are refused before the options are looked at, so a mistyped command is
  // reported as such even when pack options come with it.
  if (command != "wrap" && command != "list" && command != "extract") return cli::usage("unknown command " + command);
  // Only runPack receives the whole command line; the others get just the operands, so an option
  // given to them would be silently ignored without this check.
  if (!line.options.empty()) return cli::usage("--store, --solid, --audio and --chain belong to pack");
  if (command == "wrap") return runWrap(line.operands);
  if (command == "list") return runList(line.operands);
  return runExtract(line.operands);
}
