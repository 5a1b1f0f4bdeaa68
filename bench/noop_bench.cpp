// A manifest build with nothing to do, measured in one run, each figure a ratio against its bound
// (exit status 1 when one is missed):
//   1. 2,000 small episodes (two manifests of 1,000, over 6,000 distinct pictures) against 500
//      (one manifest, 1,500 pictures): a no-op costs in proportion to the episodes (at most 4.4,
//      where four times the episodes is 4);
//   2. the 2,000-episode no-op against its floor, measured in the same run: parsing the same
//      manifests with toml11 and asking the system for the status of every file they name,
//      nothing else (at most 2).
// Processor time of this process (its threads included), the best of a few rounds, every no-op
// after one that settles the logs (a file written just before a build's reading of it is read
// again once; see the build log).
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <toml.hpp>
#include <vector>

#include "command_line.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr double kLinearBound = 4.4;
constexpr double kFloorBound = 2.0;

double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void putLe(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A 4 x 2 bitmap of 8 bits, its pixels set by `seed` so that no two pictures are alike.
std::string smallBitmap(std::uint32_t seed) {
  const std::uint32_t offset = 14 + 40 + 1024;
  std::string bytes(offset + 8, '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  putLe(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
  putLe(bytes, 10, offset, 4);
  putLe(bytes, 14, 40, 4);
  putLe(bytes, 18, 4, 4);
  putLe(bytes, 22, 2, 4);
  putLe(bytes, 26, 1, 2);
  putLe(bytes, 28, 8, 2);
  putLe(bytes, 46, 256, 4);
  for (std::uint32_t i = 0; i < 256; ++i) putLe(bytes, 54 + 4 * i, i * 0x010101u, 4);
  for (std::uint32_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<char>((seed >> i) + i);
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A manifest of `count` episodes numbered from `first`, each with three pictures of its own.
std::string makeManifest(const fs::path& folder, const std::string& name, int first, int count) {
  fs::create_directories(folder / "art");
  std::string text = "palette = \"\"\nstart_level = \"l.lev\"\n";
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    const char* const kinds[3] = {"e", "t", "l"};
    for (int k = 0; k < 3; ++k) {
      writeFile(folder / "art" / (kinds[k] + n + ".bmp"),
                smallBitmap(static_cast<std::uint32_t>(3 * i + k)));
    }
    text += "[[episode]]\noutput = \"out/" + n + ".z4k\"\nposition = " + n + "\nname = \"E" + n +
            "\"\nepisode_image = \"art/e" + n + ".bmp\"\ntitle_image = \"art/t" + n +
            ".bmp\"\nlowtitle_image = \"art/l" + n + ".bmp\"\n";
  }
  const fs::path manifest = folder / name;
  writeFile(manifest, text);
  return manifest.string();
}

// Every file under `folder` dated an hour back, as a project's files are between two builds.
void ageFiles(const fs::path& folder) {
  const timeval past[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) utimes(entry.path().c_str(), past);
  }
}

bool build(const std::vector<std::string>& manifests) {
  std::vector<std::string> arguments = {"build", "-q"};
  arguments.insert(arguments.end(), manifests.begin(), manifests.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCommandLine(arguments, out, err);
  if (status != 0) std::printf("the build failed: %s\n", err.str().c_str());
  return status == 0;
}

// The floor: each manifest parsed with toml11, and the status of every file it names asked.
void floorOf(const std::vector<std::string>& manifests) {
  for (const std::string& manifest : manifests) {
    const fs::path folder = fs::path(manifest).parent_path();
    const toml::value document = toml::parse(manifest);
    struct stat status {};
    for (const toml::value& episode : toml::find(document, "episode").as_array()) {
      for (const char* key : {"output", "episode_image", "title_image", "lowtitle_image"}) {
        stat((folder / toml::find<std::string>(episode, key)).c_str(), &status);
      }
    }
  }
}

template <typename Work>
double best(Work work) {
  double fastest = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double start = processorSeconds();
    work();
    fastest = std::min(fastest, processorSeconds() - start);
  }
  return fastest;
}

// A built project, its logs settled: what a no-op of it costs.
double noOp(const std::vector<std::string>& manifests, const fs::path& folder, bool& ok) {
  ageFiles(folder);
  ok = build(manifests);
  ageFiles(folder);
  ok = ok && build(manifests);  // reads the outputs once more, as they were just written
  return best([&] { ok = build(manifests) && ok; });
}

bool report(const char* what, double ratio, double bound) {
  const bool met = ratio <= bound;
  std::printf("%-58s %6.2f (at most %.1f) %s\n", what, ratio, bound, met ? "ok" : "MISSED");
  return met;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/divovod-noop-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::printf("no scratch folder\n");
    return 1;
  }
  const fs::path scratch = pattern;
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  unsetenv("DIVOVOD_PALETTE");
  const std::vector<std::string> small = {makeManifest(scratch / "small", "m.toml", 0, 500)};
  const std::vector<std::string> large = {makeManifest(scratch / "large", "a.toml", 0, 1000),
                                          makeManifest(scratch / "large", "b.toml", 1000, 1000)};
  bool ok = true;
  bool built = true;
  const double smallCost = noOp(small, scratch / "small", built);
  ok = ok && built;
  const double largeCost = noOp(large, scratch / "large", built);
  ok = ok && built;
  const double floor = best([&] { floorOf(large); });
  std::printf("no-op builds: 500 episodes %.3f s, 2000 episodes %.3f s; floor %.3f s\n", smallCost,
              largeCost, floor);
  ok = report("2000-episode no-op / 500-episode no-op", largeCost / smallCost, kLinearBound) && ok;
  ok = report("2000-episode no-op / its floor (toml11 parse + stat)", largeCost / floor,
              kFloorBound) &&
       ok;
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}
