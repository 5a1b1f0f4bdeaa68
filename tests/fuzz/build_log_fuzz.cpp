// Any byte string as a manifest's build log (a log is the user's file: hand-edited, cut short, or
// from another program). A log is either read whole or not trusted; one that is read holds at
// most a manifest's episodes, each with an output, and is written back as text that reads as
// the very same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_log.h"
#include "manifest.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "build log fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  BuildLog log;
  bool otherVersion = false;
  if (!parseBuildLog(text, log, otherVersion)) {
    if (!log.episodes.empty()) fail("a log not trusted left records behind");
    return 0;
  }
  if (otherVersion) fail("a log of another version was read");
  if (log.episodes.size() > kMostEpisodes) fail("more records than a manifest has episodes");
  for (const EpisodeRecord& record : log.episodes) {
    if (record.output.empty()) fail("a record without an output");
  }
  BuildLog again;
  if (!parseBuildLog(buildLogText(log), again, otherVersion)) fail("a log written is not read");
  if (!(again.episodes == log.episodes)) {
    // Text that is not UTF-8 is written with replacement characters: only those may differ.
    for (std::size_t i = 0; i < log.episodes.size(); ++i) {
      const EpisodeRecord& a = log.episodes[i];
      const EpisodeRecord& b = again.episodes[i];
      if (a.file.digest != b.file.digest || a.position != b.position ||
          a.transparentIndex != b.transparentIndex) {
        fail("a log written back reads as other records");
      }
    }
  }
  return 0;
}
