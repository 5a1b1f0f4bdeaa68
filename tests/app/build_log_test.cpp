// The build log: written and read back as the same records, every record field part of what
// makes two records alike, logs that are not a log of this version refused whole, and a file
// that is no log (or a link) never written over.
#include "build_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "manifest.h"
#include "test_support.h"

namespace {

// Builds one record with every field set away from its default, so a field lost in a
// write-and-read round trip, or left out of the comparison, shows as a difference; the name holds
// non-ASCII bytes and one half of the file digest is the largest 64-bit value, so text escaping
// and the full unsigned range are both exercised.
EpisodeRecord sampleRecord() {
  EpisodeRecord record;
  record.output = "out/hills.z4k";
  record.line = 7;
  record.position = -3;
  record.name = "Green Hills – č";
  record.startLevel = "hills1.lev";
  record.titleSize = "320x200";
  record.exactColours = true;
  record.dither = true;
  record.transparentIndex = 0;
  record.paletteOrigin = "manifest";
  record.palette = {"../game.pal", {768, 10, {1, 2}}, 20, {3, 4}};
  const char* const pictures[3] = {"art/e.png", "art/t.png", "art/l.png"};
  for (int i = 0; i < 3; ++i) {
    // Each picture's numbers are offset by its index, so two pictures read back into each other's
    // slots would not compare equal.
    record.pictures[i] = {pictures[i], {100 + i, 30 + i, {5, 6u + i}}, 40, {7, 8u + i}};
  }
  record.file = {"out/hills.z4k", {69388, 50, {9, 10}}, 60, {0xFFFFFFFFFFFFFFFFu, 1}};
  return record;
}

TEST(BuildLog, WrittenThenReadGivesTheSameRecords) {
  BuildLog log;
  log.episodes = {sampleRecord(), sampleRecord()};
  log.episodes[1].output = "caves.z4k";
  // Clearing both the origin and the palette record gives the round trip an episode without a
  // palette next to one with a palette.
  log.episodes[1].paletteOrigin.clear();  // no palette: none is written or read
  log.episodes[1].palette = FileRecord{};
  BuildLog read;
  // It starts true, so the check below shows that the parser set it false for a log of this
  // version rather than leaving it untouched.
  bool otherVersion = true;
  ASSERT_TRUE(parseBuildLog(buildLogText(log), read, otherVersion));
  EXPECT_FALSE(otherVersion);
  // The whole vectors are compared, so record count and order matter as well as each record's
  // fields.
  EXPECT_TRUE(read.episodes == log.episodes);
}

TEST(BuildLog, EveryFieldTellsTwoRecordsApart) {
  // Each entry alters exactly one field of a fresh sample; if equality ignored that field, the
  // altered copy would still compare equal and the trace names the field at fault in the output.
  const std::vector<std::pair<const char*, std::function<void(EpisodeRecord&)>>> changes = {
      {"output", [](EpisodeRecord& r) { r.output += "x"; }},
      {"line", [](EpisodeRecord& r) { r.line += 1; }},
      {"writer", [](EpisodeRecord& r) { r.writer += 1; }},
      {"position", [](EpisodeRecord& r) { r.position += 1; }},
      {"name", [](EpisodeRecord& r) { r.name += "x"; }},
      {"start level", [](EpisodeRecord& r) { r.startLevel += "x"; }},
      {"title size", [](EpisodeRecord& r) { r.titleSize.clear(); }},
      {"exact colours", [](EpisodeRecord& r) { r.exactColours = false; }},
      {"dither", [](EpisodeRecord& r) { r.dither = false; }},
      {"transparent index", [](EpisodeRecord& r) { r.transparentIndex = 1; }},
      {"palette origin", [](EpisodeRecord& r) { r.paletteOrigin = "config file"; }},
      {"palette path", [](EpisodeRecord& r) { r.palette.path += "x"; }},
      {"palette digest", [](EpisodeRecord& r) { r.palette.digest.low += 1; }},
      {"picture status", [](EpisodeRecord& r) { r.pictures[0].status.writeTicks += 1; }},
      {"picture identity", [](EpisodeRecord& r) { r.pictures[1].status.identity.index += 1; }},
      {"picture read time", [](EpisodeRecord& r) { r.pictures[2].readTicks += 1; }},
      {"file size", [](EpisodeRecord& r) { r.file.status.size += 1; }},
      {"file digest", [](EpisodeRecord& r) { r.file.digest.high -= 1; }},
  };
  const EpisodeRecord record = sampleRecord();
  // Two separately built samples must compare equal first, or every inequality below would pass
  // for no reason.
  EXPECT_TRUE(record == sampleRecord());
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    EpisodeRecord changed = sampleRecord();
    change.second(changed);
    EXPECT_FALSE(changed == record);
  }
}

TEST(BuildLog, AnythingButAWholeLogOfThisVersionIsNotTrusted) {
  BuildLog one;
  one.episodes = {sampleRecord()};
  const std::string good = buildLogText(one);
  // Returns a copy of the good text with the first occurrence of `from` replaced; `from` must
  // occur, since replace throws std::out_of_range when find returns npos.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string tooMany = "{\"divovod build log\": 1, \"episodes\": [";
  // The substring runs from the first record's opening brace to the brace just before the closing
  // "\n]", the +1 keeping that brace.
  const std::string record =
      good.substr(good.find("{\"output\""), good.rfind("}\n]") - good.find("{\"output\"") + 1);
  // The loop runs from 0 through kMostEpisodes inclusive, so the log holds kMostEpisodes + 1
  // copies, joined by commas only between copies: one record past the bound.
  for (std::size_t i = 0; i <= kMostEpisodes; ++i)
    tooMany += std::string(i == 0 ? "" : ",") + record;
  tooMany += "]}";
  const struct {
    const char* what;
    std::string text;
    bool otherVersion;
  } cases[] = {
      {"another version", replaced("log\": 1", "log\": 2"), true},
      {"cut short", good.substr(0, good.size() - 10), false},
      {"not JSON", "{\"divovod build log\": 1, episodes}", false},
      {"no log's opening", " " + good, false},
      {"a digest that is no digest", replaced("\"digest\":\"", "\"digest\":\"z"), false},
      {"a line past 32 bits", replaced("\"line\":7", "\"line\":4294967296"), false},
      {"a size that is text", replaced("\"size\":69388", "\"size\":\"69388\""), false},
      {"a record without its file", replaced(",\"file\":", ",\"other\":"), false},
      {"an empty output", replaced("\"output\":\"out/hills.z4k\"", "\"output\":\"\""), false},
      {"nesting past a record's", "{\"divovod build log\": 1, \"episodes\": [[[[[[]]]]]]}", false},
      {"more records than a manifest has episodes", tooMany, false},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    BuildLog log;
    log.episodes = {sampleRecord()};
    // The flag starts at the opposite of the expected value, so each case shows that the parser
    // wrote it; only the changed version number expects true.
    bool otherVersion = !refused.otherVersion;
    EXPECT_FALSE(parseBuildLog(refused.text, log, otherVersion));
    EXPECT_EQ(otherVersion, refused.otherVersion);
    // The log came in holding one record, so emptying it on refusal shows that a refused log
    // leaves no stale or partial records behind.
    EXPECT_TRUE(log.episodes.empty());
  }
}

TEST(BuildLog, OnlyALogIsReplacedAndALinkIsNeverFollowed) {
  ScratchDirectory scratch;
  ASSERT_EQ(mkdir(scratch.path("mod").c_str(), 0755), 0);
  const std::string log = scratch.path("mod/.divovod/episodes.toml.log");
  // The log lives in a hidden folder beside the manifest and is named after the manifest file with
  // ".log" added.
  EXPECT_EQ(buildLogPath(scratch.path("mod/episodes.toml")), log);
  BuildLog records;
  records.episodes = {sampleRecord()};
  ASSERT_EQ(writeBuildLog(log, records), LogWrite::kWritten);  // its folder made as well
  BuildLog read;
  EXPECT_EQ(readBuildLog(log, read).state, LogState::kRead);
  EXPECT_TRUE(read.episodes == records.episodes);
  EXPECT_EQ(writeBuildLog(log, records), LogWrite::kWritten);  // a log of ours: replaced

  // A file at the log's path that is not a log must survive: writing is refused, its bytes stay
  // unchanged, and reading calls it damaged.
  const Bytes notes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
  writeFile(log, notes);
  EXPECT_EQ(writeBuildLog(log, records), LogWrite::kNotALog);
  EXPECT_EQ(readFile(log), notes);
  EXPECT_EQ(readBuildLog(log, read).state, LogState::kDamaged);

  const std::string outside = scratch.path("outside.txt");
  writeFile(outside, notes);
  // The log's path becomes a symbolic link to a file outside the folder; reading reports no file
  // and writing is refused, so the link's target is neither read nor overwritten.
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0);
  EXPECT_EQ(readBuildLog(log, read).state, LogState::kNotAFile);
  EXPECT_EQ(writeBuildLog(log, records), LogWrite::kNotALog);
  EXPECT_EQ(readFile(outside), notes);
}

}  // namespace
