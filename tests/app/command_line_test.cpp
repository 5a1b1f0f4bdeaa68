/*
 * Checks the command-line front end and the message builders behind it, down to the exact words a
 * user reads. The reason builders (importReason, paletteReason, writeReason) are called directly
 * with hand-made outcomes and errno values. Whole commands go through runCommandLine via run,
 * which captures the exit status and both output streams. The BuildOutput fixture writes three 6 x
 * 3 bitmaps into a fresh temporary folder and removes it afterwards; DiffOfTitles builds on it,
 * rewriting the title picture between two builds to get episode files that differ at chosen
 * pixels. foreignFileKind and the nearest-word helpers are tested on their own.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "bitmap_writer.h"
#include "import_reasons.h"
#include "nearest_word.h"
#include "output_guard.h"
#include "write_reasons.h"

namespace {

// Only the reader's own refusal of a pipe or device is worded as one; the system's errors keep
// their own text (Windows gives EINVAL for a name with "?" or "|" in it).
TEST(ImportReason, APipeOrDeviceIsNamedOnlyForTheReadersOwnCode) {
  // The same outcome is worded three ways, depending only on the errno passed in, so the wording
  // follows the code and not the problem kind.
  const ImportOutcome cannotOpen{ImportProblem::kCannotOpen, 0};
  EXPECT_EQ(importReason(cannotOpen, ENXIO),
            "cannot be opened: not a regular file (a pipe or a device)");
  EXPECT_EQ(importReason(cannotOpen, EINVAL),
            std::string("cannot be opened (") + std::strerror(EINVAL) + ")");
  EXPECT_EQ(importReason(cannotOpen, ENOENT),
            std::string("cannot be opened (") + std::strerror(ENOENT) + ")");
}

TEST(ImportReason, EachProblemHasItsOwnWordsAndNewOnesAGeneralText) {
  std::set<std::string> seen;
  // Casts every integer from kCannotOpen through kPngUndecodable to a problem kind; each must give
  // a text not seen before, so two kinds that share their words fail the test.
  for (int kind = static_cast<int>(ImportProblem::kCannotOpen);
       kind <= static_cast<int>(ImportProblem::kPngUndecodable); ++kind) {
    const std::string reason = importReason({static_cast<ImportProblem>(kind), 3});
    EXPECT_TRUE(seen.insert(reason).second) << "said twice: " << reason;
  }
  EXPECT_EQ(importReason({ImportProblem::kUnsupportedBitDepth, 2}),
            "2 bits per pixel is no bitmap depth (1, 4, 8, 16, 24 or 32 are)");
  EXPECT_EQ(importReason({ImportProblem::kNeedsPalette, 24}),
            "a true-colour picture (24 bits per pixel) has no palette indices: give the game's "
            "palette with --palette FILE to map its colours");
  // For a colour missing from the palette the detail is unused, and the place and colour come from
  // x, y and colour; 0x0A0B0C is printed as #0A0B0C, six upper-case hex digits.
  ImportOutcome drifted{ImportProblem::kColourNotInPalette, 0};
  drifted.x = 12;
  drifted.y = 3;
  drifted.colour = 0x0A0B0C;
  EXPECT_EQ(importReason(drifted),
            "the pixel at x 12, y 3 has colour #0A0B0C, which is not in the palette "
            "(--exact-colours refuses any such colour)");
  // Here the detail is the index, 15, and colour holds the size of the picture's palette, 4, not a
  // colour.
  ImportOutcome pastPalette{ImportProblem::kIndexPastPalette, 15};
  pastPalette.x = 7;
  pastPalette.y = 2;
  pastPalette.colour = 4;
  EXPECT_EQ(importReason(pastPalette),
            "the pixel at 7, 2 has index 15, past the picture's 4-colour palette");
  EXPECT_EQ(importReason({ImportProblem::kUnsupportedHeader, 13}),
            "an information header of 13 bytes is of no bitmap kind (12 bytes, OS/2's first, or 16 "
            "and more)");
  EXPECT_EQ(importReason({ImportProblem::kCannotOpen, 0}, ENOENT),
            "cannot be opened (No such file or directory)");
  // A value outside the enum still gets a general text containing "cannot be used" rather than an
  // empty one.
  const std::string unknown = importReason({static_cast<ImportProblem>(99), 5});
  EXPECT_NE(unknown.find("cannot be used"), std::string::npos) << unknown;
}

// line is set after construction and defaults to 0 for problems that are not tied to a line.
PaletteOutcome paletteOutcome(PaletteProblem problem, long long detail, PaletteForm form,
                              long long line = 0) {
  PaletteOutcome outcome{problem, detail, form};
  outcome.line = line;
  return outcome;
}

// The palette reasons that carry figures, each in the words the user reads; sizes are MiB
// rounded up to a tenth: 1 MiB and a byte is 1.1 MiB, never the bound itself.
TEST(PaletteReason, FiguresAreSaidInWordsThatFitThem) {
  // crc and structure share the problem, detail and form and differ only in pngProblem; for the
  // CRC case, detail 33 is the byte offset of the chunk that fails.
  PaletteOutcome crc = paletteOutcome(PaletteProblem::kPngRefused, 33, PaletteForm::kPng);
  crc.pngProblem = ImportProblem::kPngBadCrc;
  PaletteOutcome structure = crc;
  structure.pngProblem = ImportProblem::kPngBadStructure;
  // 8192 x 4096 is 33554432 pixels, past the 16777216 (4096 x 4096) allowed for a PNG read as a
  // palette.
  PaletteOutcome huge = paletteOutcome(PaletteProblem::kPictureTooLarge, 0, PaletteForm::kPng);
  huge.width = 8192;
  huge.height = 4096;
  // 160 x 160 pixels in 8 x 8 blocks make 20 x 20 = 400 cells, the detail given; photo copies grid
  // and changes only the problem and the size.
  PaletteOutcome grid = paletteOutcome(PaletteProblem::kTooManyCells, 400, PaletteForm::kPng);
  grid.width = 160;
  grid.height = 160;
  grid.blockSize = 8;
  PaletteOutcome photo = grid;
  photo.problem = PaletteProblem::kTooManyColours;
  photo.width = 640;
  photo.height = 480;
  PaletteOutcome oddModel = paletteOutcome(PaletteProblem::kOtherColourModel, 7, PaletteForm::kAse);
  // The colour model is four raw bytes; the unprintable fourth byte comes out escaped as \x01 in
  // the message.
  std::memcpy(oddModel.colourModel, "LAB\x01", 4);
  PaletteOutcome bitmap = paletteOutcome(PaletteProblem::kPictureRefused, 0, PaletteForm::kBitmap);
  bitmap.pngProblem = ImportProblem::kMissingPixels;
  // Sizes round up to a tenth of a MiB: (1 << 20) + 1 bytes is just over 1 MiB and shows as 1.1, 3
  // << 19 is exactly 1.5, and 2 << 20 is exactly 2; kNoColourCount as the detail means the line
  // held no count at all.
  const struct {
    PaletteOutcome outcome;
    std::string words;
  } cases[] = {
      {grid,
       "the palette file is a picture of 160 x 160 pixels that lays out 400 colours (one a block "
       "of 8 x 8); a palette has at most 256"},
      {photo,
       "the palette file is a picture of 640 x 480 pixels with more than 256 colours; a picture "
       "read as a palette holds at most 256, one a pixel or one a square block of pixels, as a "
       "strip or grid"},
      {oddModel,
       "swatch 7 is a LAB\\x01 colour; only RGB swatches are read (save the swatches as RGB)"},
      {paletteOutcome(PaletteProblem::kBadEntry, 4, PaletteForm::kHex),
       "line 4 is not a colour RRGGBB (six hex digits)"},
      {paletteOutcome(PaletteProblem::kBadEntry, 2, PaletteForm::kAse),
       "swatch 2 is damaged: no RGB colour of three values from 0 to 1 fits in its block"},
      {paletteOutcome(PaletteProblem::kTooLarge, 2 << 20, PaletteForm::kAse),
       "the palette file is 2 MiB; an Adobe Swatch Exchange file is at most 1 MiB"},
      {bitmap, "the palette file cannot be read as a picture: " +
                   importReason({ImportProblem::kMissingPixels, 0})},
      {paletteOutcome(PaletteProblem::kTooLarge, (1 << 20) + 1, PaletteForm::kJasc),
       "the palette file is 1.1 MiB; a JASC-PAL palette is at most 1 MiB"},
      {paletteOutcome(PaletteProblem::kTooLarge, 3 << 19, PaletteForm::kGimp),
       "the palette file is 1.5 MiB; a GIMP palette is at most 1 MiB"},
      {paletteOutcome(PaletteProblem::kTooLarge, std::int64_t{1} << 30, PaletteForm::kPng),
       "the palette file is 1024 MiB; a PNG read for its palette is at most 32 MiB"},
      {paletteOutcome(PaletteProblem::kTooManyLines, 5000, PaletteForm::kGimp),
       "the palette file has 5000 lines; a GIMP palette has at most 4096"},
      {paletteOutcome(PaletteProblem::kBadColourCount, 9999, PaletteForm::kUnknown, 3),
       "line 3: the colour count 9999 is not 1 to 256"},
      {paletteOutcome(PaletteProblem::kBadColourCount, kNoColourCount, PaletteForm::kUnknown, 3),
       "line 3 holds no colour count (a whole number from 1 to 256)"},
      {paletteOutcome(PaletteProblem::kBadColourCount, 1, PaletteForm::kUnknown),
       "a palette of 1 colour (1 to 256 can be used)"},
      {paletteOutcome(PaletteProblem::kBadColourCount, 257, PaletteForm::kUnknown),
       "a palette of 257 colours (1 to 256 can be used)"},
      {crc, "the palette file is a damaged PNG: the chunk at byte 33 fails its checksum (CRC)"},
      {structure,
       "the palette file is a damaged PNG, with a bad PNG structure: chunks out of order, of a "
       "wrong size, or unknown critical ones"},
      {huge,
       "the palette file is a picture of 8192 x 4096 pixels; a PNG read for its palette has at "
       "most 16777216 (4096 x 4096)"},
  };
  // Each expected text is the whole message, so any extra or missing word fails the case.
  for (const auto& c : cases) EXPECT_EQ(paletteReason(c.outcome), c.words);
}

// The exit status and the two captured streams of one run.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// runCommandLine writes to the streams it is given instead of the process's, so a test reads
// exactly what a user would see.
Outcome run(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  int status = runCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, DoubleDashLetsAFileNameStartWithADash) {
  // After "--" the dashed word is taken as a file name and fails to open; without it the same word
  // is an unknown option and gets the usage status and text; rfind with position 0 tests for a
  // prefix.
  Outcome dashed = run({"show", "--", "-odd name.z4k"});
  EXPECT_EQ(dashed.status, kExitFailed);
  EXPECT_EQ(dashed.err.rfind("divovod: -odd name.z4k: cannot be opened", 0), 0u) << dashed.err;
  Outcome option = run({"show", "-odd name.z4k"});
  EXPECT_EQ(option.status, kExitUsage);
  EXPECT_EQ(option.err.rfind("divovod: unknown option -odd name.z4k\nusage:", 0), 0u) << option.err;
}

TEST(CommandLine, PositionTakesANegativeNumberAsItsValue) {
  // "-2147483648", the lowest 32-bit value, is taken as the value of -p rather than as an option,
  // and "-name-" likewise as the name; only the three missing pictures are reported, one line
  // each.
  Outcome result = run({"build", "-e", "none-e.bmp", "-t", "none-t.bmp", "-l", "none-l.bmp", "-p",
                        "-2147483648", "-n", "-name-", "-s", "s", "-o", "out.z4k"});
  EXPECT_EQ(result.status, kExitFailed) << result.err;  // the pictures are missing, nothing else
  EXPECT_EQ(result.err,
            "divovod: none-e.bmp: cannot be opened (No such file or directory)\n"
            "divovod: none-t.bmp: cannot be opened (No such file or directory)\n"
            "divovod: none-l.bmp: cannot be opened (No such file or directory)\n");
  EXPECT_EQ(result.out, "");
}

// Three small pictures in a folder of their own, written by the program's own bitmap writer.
class BuildOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so pattern then holds the real folder name; the ASSERT
    // stops the test before any file is written if it fails.
    char pattern[] = "/tmp/divovod-build-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    const unsigned char pixels[6 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // All three pictures hold the same pixels with the grey-ramp palette; titleBytes keeps the
    // title's bytes so that tests can show it never changed.
    for (const char* name : {"episode.bmp", "title.bmp", "lowtitle.bmp"}) {
      ASSERT_TRUE(writeBitmapFile(path(name).c_str(), 6, 3, pixels, greyRamp()));
    }
    titleBytes = contents(path("title.bmp"));
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Only the output path varies between builds; position, name and start level are fixed.
  Outcome build(const std::string& output) const {
    return run({"build", "-e", path("episode.bmp"), "-t", path("title.bmp"), "-l",
                path("lowtitle.bmp"), "-p", "1", "-n", "N", "-s", "s", "-o", output});
  }

  std::string folder;
  std::string titleBytes;
};

// Whatever path names it (the same name, another spelling, a symbolic or a hard link), a picture
// the episode is made from is never replaced by it.
TEST_F(BuildOutput, NeverWritesOverOneOfItsPictures) {
  // The title can be reached by five names: its own, two spellings through "." and "sub/..", a
  // symbolic link and a hard link; the hard link's path shares no text with the title's, so the
  // check cannot rest on comparing paths.
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_symlink(path("title.bmp"), path("link.bmp"));
  std::filesystem::create_hard_link(path("title.bmp"), path("hard.bmp"));
  for (const std::string& output : {path("title.bmp"), folder + "/./title.bmp",
                                    path("sub/../title.bmp"), path("link.bmp"), path("hard.bmp")}) {
    SCOPED_TRACE(output);
    const Outcome result = build(output);
    EXPECT_EQ(result.status, kExitFailed);
    EXPECT_EQ(result.out, "");
    // The message names the path as given and the picture's own path together with its role.
    EXPECT_EQ(result.err, "divovod: " + output + ": is one of the pictures (the title image " +
                              path("title.bmp") + "); it is never written over\n");
    EXPECT_EQ(contents(path("title.bmp")), titleBytes);
  }
  // Listing the folder afterwards shows that the refused builds left no temporary file behind.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"episode.bmp", "title.bmp", "lowtitle.bmp", "sub",
                                         "link.bmp", "hard.bmp"}))
      << "no temporary file left";
  // Giving the episode picture as the output names that picture's role instead.
  EXPECT_NE(build(path("episode.bmp")).err.find("(the episode image "), std::string::npos);
}

// A file that is not an episode file is known by its leading bytes, wherever they stand (a RIFF
// palette says so at its eighth byte), so the refusal says what would have been lost.
TEST_F(BuildOutput, AFileOfAnotherKindIsNamedByWhatItHolds) {
  const struct {
    const char* name;
    std::string bytes;
    std::string kind;
  } cases[] = {
      {"a.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "a PNG picture"},
      {"a.bmp", "BM\x10\x00", "a BMP picture"},
      {"a.pal", "JASC-PAL\r\n0100\r\n", "a JASC palette"},
      {"g.gpl", "GIMP Palette\nName: x\n", "a GIMP palette"},
      {"r.pal", std::string("RIFF\x10\0\0\0PAL data", 16), "a RIFF palette"},
      {"p.jpg", "\xFF\xD8\xFF\xE0", "a JPEG picture"},
      {"p.gif", "GIF89a", "a GIF picture"},
      {"m.zip", std::string("PK\x03\x04\0", 5), "a zip archive"},
      {"m.toml", "[[episode]]\nposition = 1\n", "a TOML file"},
      {"notes", "caves, then hills\n", "a text file"},
      {"blob", std::string("\x01\x02\x03", 3), "a file of 3 bytes that is not an episode file"},
      {"damaged.z4k", std::string("\xCC\0\0\0\x01", 5), ""},
      {"empty", "", ""},
  };
  // An empty kind means the file is not taken for another kind: so it goes for the file named
  // damaged.z4k, the empty file, and a path that does not exist.
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the bytes are on disk before foreignFileKind reads them.
    std::ofstream(path(one.name), std::ios::binary) << one.bytes;
    EXPECT_EQ(foreignFileKind(path(one.name)), one.kind);
  }
  EXPECT_EQ(foreignFileKind(path("missing")), "");
}

TEST_F(BuildOutput, AFailedWriteSaysWhatStandsInTheWay) {
  std::filesystem::create_directory(path("folder.z4k"));
  // The build must refuse the pipe before opening it; a pipe opened for writing with no reader
  // would block the test.
  ASSERT_EQ(mkfifo(path("pipe.z4k").c_str(), 0600), 0);
  const struct {
    std::string output;
    std::string reason;
  } cases[] = {
      {path("folder.z4k"), "is a folder; give the name of a file to write"},
      {path("folder.z4k") + "/", "is a folder; give the name of a file to write"},
      {path("pipe.z4k"),
       "is not a regular file (a device, a pipe or a socket); only a file is replaced"},
      {path("missing/out.z4k"), "the folder " + path("missing") + " does not exist"},
      {path("title.bmp/out.z4k"), path("title.bmp") + " is not a folder"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.output);
    const Outcome result = build(row.output);
    EXPECT_EQ(result.status, kExitFailed);
    EXPECT_EQ(result.out, "");
    // Each row fails with its exact reason after the path and prints nothing to standard output.
    EXPECT_EQ(result.err, "divovod: " + row.output + ": " + row.reason + "\n");
  }
  // Nothing was written into the folder, and the title still holds its original bytes.
  EXPECT_TRUE(std::filesystem::is_empty(path("folder.z4k")));
  EXPECT_EQ(contents(path("title.bmp")), titleBytes);
}

// The system's error decides once the path itself looks writable (root, who runs this suite in
// CI, is never refused for permission, so the errors are given here as the writer would see them).
TEST_F(BuildOutput, TheSystemsErrorNamesTheRest) {
  // writeReason takes the errno directly: EACCES for a new file names the folder that holds it,
  // ENOSPC keeps strerror's text, and 0 gives a bare "cannot be written".
  EXPECT_EQ(writeReason(path("new.z4k"), EACCES),
            "permission denied: no new file can be made in the folder " + folder);
  EXPECT_EQ(writeReason(path("new.z4k"), ENOSPC),
            std::string("cannot be written (") + std::strerror(ENOSPC) + ")");
  EXPECT_EQ(writeReason(path("new.z4k"), 0), "cannot be written");
  // With the title made owner-read-only, writeReason reports read-only from the file itself even
  // though the errno is 0.
  std::filesystem::permissions(path("title.bmp"), std::filesystem::perms::owner_read);
  EXPECT_EQ(writeReason(path("title.bmp"), 0), "is read-only");
}

// Two episode files of the fixture's pictures whose 8 x 6 titles differ at the given places.
class DiffOfTitles : public BuildOutput {
 protected:
  // A pixel of the 8 x 6 title, with x across and y down.
  struct Place {
    int x, y;
  };

  void writeTitles(const std::vector<Place>& changed) {
    // before holds 0 to 47 in row order, so every pixel has its own value.
    unsigned char before[8 * 6];
    for (int i = 0; i < 8 * 6; ++i) before[i] = static_cast<unsigned char>(i);
    unsigned char after[8 * 6];
    std::memcpy(after, before, sizeof after);
    // Flipping the top bit changes exactly the listed pixels; the index is y * 8 + x, so (5, 4) is
    // byte 37.
    for (const Place& place : changed) after[place.y * 8 + place.x] ^= 0x80;
    ASSERT_TRUE(writeBitmapFile(path("title.bmp").c_str(), 8, 6, before, greyRamp()));
    ASSERT_EQ(build(path("a.z4k")).status, kExitDone);
    ASSERT_TRUE(writeBitmapFile(path("title.bmp").c_str(), 8, 6, after, greyRamp()));
    ASSERT_EQ(build(path("b.z4k")).status, kExitDone);
  }

  // Compares a.z4k with b.z4k, reading the title at the given size.
  Outcome diff(const std::string& titleSize) const {
    return run({"diff", "--title-size", titleSize, path("a.z4k"), path("b.z4k")});
  }
};

// The box holds every changed pixel, whichever row holds the leftmost or rightmost one: a box
// taken from the first and last changed pixels, or from one row, is wrong for all but the last.
TEST_F(DiffOfTitles, TheBoxOfChangedPixelsHoldsThemAll) {
  const struct {
    const char* name;
    std::vector<Place> changed;
    std::string box;
  } cases[] = {
      {"an L whose foot points left",
       {{5, 1}, {5, 2}, {5, 3}, {2, 4}, {3, 4}, {4, 4}, {5, 4}},
       "7 of 48 pixels differ, within x 2..5, y 1..4"},
      {"the leftmost in a middle row",
       {{4, 1}, {1, 3}, {6, 5}},
       "3 of 48 pixels differ, within x 1..6, y 1..5"},
      {"the corners", {{0, 0}, {7, 5}}, "2 of 48 pixels differ, within x 0..7, y 0..5"},
      {"one pixel", {{7, 2}}, "1 of 48 pixels differ, within x 7..7, y 2..2"},
  };
  // Where the leftmost pixel is in a middle row, the x range 1..6 comes from rows 3 and 5 and the
  // y range 1..5 from rows 1 and 5, so no single row or end pair gives it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeTitles(c.changed);
    const Outcome result = diff("8x6");
    // diff exits with kExitFailed when the files differ, and prints the count and the box on
    // standard output.
    EXPECT_EQ(result.status, kExitFailed) << result.err;
    EXPECT_EQ(result.out, "title image: " + c.box + "\n");
  }
}

// A --title-size whose pixel count is not the title's is refused, as show and extract refuse it;
// the stored size of the same count is the guess without one.
TEST_F(DiffOfTitles, ATitleSizeOfTheWrongCountIsRefused) {
  // The single change at (1, 1) is byte 9 of the title.
  writeTitles({{1, 1}});
  // 7 x 7 is 49 pixels against the title's 48, so the size is refused with the usage status before
  // any comparison.
  const Outcome wrong = diff("7x7");
  EXPECT_EQ(wrong.status, kExitUsage);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "divovod: " + path("a.z4k") +
                           ": --title-size 7x7 is 49 pixels, but the title picture holds 48\n");
  // Read as 6 x 8, byte 9 falls at x 9 % 6 = 3, y 9 / 6 = 1.
  EXPECT_EQ(diff("6x8").out, "title image: 1 of 48 pixels differ, within x 3..3, y 1..1\n")
      << "a size of the right count is the one the box is taken by";
}

// The word a slip meant: single-letter edits counted from either end, the nearest of several
// taken, and nothing suggested past two edits.
TEST(NearestWord, CountsEditsAndSuggestsOnlyNearWords) {
  const struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } pairs[] = {{"build", "build", 0}, {"buidl", "build", 2},    {"x", "", 1},
               {"", "abc", 3},        {"kitten", "sitting", 3}, {"extarct", "extract", 2}};
  // Each pair is checked in both orders, so the distance must be symmetric; a swap such as "buidl"
  // to "build" costs 2 edits, not 1.
  for (const auto& pair : pairs) {
    EXPECT_EQ(editDistance(pair.a, pair.b), pair.distance) << pair.a << " " << pair.b;
    EXPECT_EQ(editDistance(pair.b, pair.a), pair.distance) << pair.b << " " << pair.a;
  }
  const std::vector<std::string> commands = {"build", "show", "extract", "edit", "diff"};
  // "buidl" and "shwo" are 2 edits away and "edt" is 1, so all are suggested; "compile" and a run
  // of 100 b's are more than two edits from every command, so nothing is suggested.
  EXPECT_EQ(nearestWord("buidl", commands), "build");
  EXPECT_EQ(nearestWord("edt", commands), "edit");
  EXPECT_EQ(nearestWord("shwo", commands), "show");
  EXPECT_EQ(nearestWord("compile", commands), "");
  EXPECT_EQ(nearestWord(std::string(100, 'b'), commands), "");
}

}  // namespace
