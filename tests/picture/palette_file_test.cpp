#include "palette_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "picture_import.h"
#include "test_support.h"

namespace {

Bytes text(const std::string& content) { return Bytes(content.begin(), content.end()); }

const char kMark[] = "\xEF\xBB\xBF";  // UTF-8's byte order mark

// A PNG as its chunks, so that one can be changed and the file written with sound checksums.
using Chunks = std::vector<std::pair<std::string, Bytes>>;

Bytes pngFile(const Chunks& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [type, data] : chunks) putChunk(file, type.c_str(), data);
  return file;
}

// Rows of filter byte 0 and bytes 0, one byte a pixel of 8-bit indices.
Bytes zeroRows(std::uint32_t width, std::uint32_t height) {
  const Bytes rows(std::size_t{height} * (1 + width), 0);
  Bytes packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  return packed;
}

// An indexed picture of 8 bits whose palette is `plte` (red, green, blue each).
Chunks indexedPng(std::uint32_t width, std::uint32_t height, const Bytes& plte) {
  return {{"IHDR", pngHeader(width, height, 8, 3)},
          {"PLTE", plte},
          {"IDAT", zeroRows(width, height)},
          {"IEND", {}}};
}

const Bytes kThreeColours = {10, 20, 30, 40, 50, 60, 70, 80, 90};

Bytes deflate(const Bytes& raw) {
  Bytes packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  return packed;
}

// A true-colour picture (colour type 2) of 8 or 16 bits a sample: `samples` holds width x height
// x 3 values, top row first.
Bytes rgbPng(std::uint32_t width, std::uint32_t height, const std::vector<int>& samples,
             int depth = 8) {
  Bytes rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::uint32_t i = 0; i < width * 3; ++i) {
      const int sample = samples[y * width * 3 + i];
      if (depth == 16) rows.push_back(static_cast<unsigned char>(sample >> 8));
      rows.push_back(static_cast<unsigned char>(sample));
    }
  }
  return pngFile(
      {{"IHDR", pngHeader(width, height, depth, 2)}, {"IDAT", deflate(rows)}, {"IEND", {}}});
}

// Colours (0xRRGGBB) laid out as `across` x `down` blocks of `side` pixels, row by row.
std::vector<int> grid(const std::vector<std::uint32_t>& colours, int across, int side) {
  const int down = static_cast<int>(colours.size()) / across;
  std::vector<int> samples;
  for (int y = 0; y < down * side; ++y) {
    for (int x = 0; x < across * side; ++x) {
      const std::uint32_t colour = colours[static_cast<std::size_t>(y / side * across + x / side)];
      samples.insert(samples.end(),
                     {static_cast<int>(colour >> 16), static_cast<int>(colour >> 8 & 255),
                      static_cast<int>(colour & 255)});
    }
  }
  return samples;
}

// A 24-bit bitmap, bottom row first, of the samples' colours (red, green, blue each).
Bytes rgbBitmap(std::int32_t width, std::int32_t height, const std::vector<int>& samples) {
  BitmapFields fields;
  fields.width = width;
  fields.height = height;
  fields.bitCount = 24;
  fields.paletteEntries = 0;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  for (std::int32_t y = height - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
      row[3 * x] = static_cast<unsigned char>(samples[at + 2]);
      row[3 * x + 1] = static_cast<unsigned char>(samples[at + 1]);
      row[3 * x + 2] = static_cast<unsigned char>(samples[at]);
    }
    fields.pixelData.insert(fields.pixelData.end(), row.begin(), row.end());
  }
  return makeBitmap(fields);
}

// Adobe Swatch Exchange's pieces, big-endian: the header with its block count, and blocks.
void putBigEndian16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

Bytes aseHeader(std::uint32_t blocks) {
  Bytes file = text("ASEF");
  putBigEndian16(file, 1);
  putBigEndian16(file, 0);
  putBigEndian(file, blocks);
  return file;
}

void putFloat(Bytes& out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putBigEndian(out, bits);
}

// A swatch named "c": the model's letters and its values.
Bytes aseSwatch(const char* model, const std::vector<float>& values) {
  Bytes body;
  putBigEndian16(body, 2);  // "c" and the closing zero, in UTF-16
  putBigEndian16(body, 'c');
  putBigEndian16(body, 0);
  body.insert(body.end(), model, model + 4);
  for (float value : values) putFloat(body, value);
  putBigEndian16(body, 2);
  Bytes block;
  putBigEndian16(block, 1);
  putBigEndian(block, static_cast<std::uint32_t>(body.size()));
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

Bytes aseGroup(std::uint32_t type) {
  Bytes block;
  putBigEndian16(block, type);
  if (type == 0xC002) {
    putBigEndian(block, 0);
    return block;
  }
  putBigEndian(block, 6);  // the name "g"
  putBigEndian16(block, 2);
  putBigEndian16(block, 'g');
  putBigEndian16(block, 0);
  return block;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Colour {
  int index, red, green, blue;
};

// Each form, with the colours it must give (entries are blue, green, red, 0).
TEST(ReadPalette, EveryFormFoundFromItsContent) {
  ScratchDirectory directory;
  Bytes table(768);
  for (int i = 0; i < 768; ++i) table[i] = static_cast<unsigned char>((i * 5) % 256);
  Bytes counted = table;
  for (unsigned char byte : {0, 20, 0xFF, 0xFF}) counted.push_back(byte);
  Bytes vga(768, 0);
  vga[3] = 63;
  vga[4] = 32;
  vga[5] = 1;
  // RIFF, 4-byte size, "PAL ", then a "data" chunk: version 0x300, 2 colours of r g b flags.
  Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'P', 'A', 'L', ' ', 'd', 'a', 't', 'a',
                12,  0,   0,   0,   0, 3, 2, 0, 1,   2,   3,   0,   4,   5,   6,   0};
  riff[4] = static_cast<unsigned char>(riff.size() - 8);
  // A colour table may start with the letters of a bitmap: its first colour is 66, 77, 10.
  Bytes tableLikeABitmap = table;
  tableLikeABitmap[0] = 'B';
  tableLikeABitmap[1] = 'M';
  struct Case {
    const char* name;
    Bytes file;
    PaletteForm form;
    int count;
    Colour colour;
    bool sixBits;
  } cases[] = {
      {"jasc-crlf.pal",
       text("JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n4 5 6\r\n255 0 7\r\n"),
       PaletteForm::kJasc,
       3,
       {2, 255, 0, 7},
       false},
      {"jasc-lf.pal",
       text("JASC-PAL\n0100\n2\n1 2 3\n9 8 7\n"),
       PaletteForm::kJasc,
       2,
       {1, 9, 8, 7},
       false},
      {"gimp.gpl",
       text("GIMP Palette\nName: Ocean\nColumns: 4\n#\n# deep water\n  0\t 10  20\tDeep Blue\n"
            "\n255 255 255 White Foam\n"),
       PaletteForm::kGimp,
       2,
       {1, 255, 255, 255},
       false},
      {"table.act", table, PaletteForm::kColourTable, 256, {1, 15, 20, 25}, false},
      {"counted.act",
       counted,
       PaletteForm::kColourTable,
       20,
       {19, (57 * 5) % 256, (58 * 5) % 256, (59 * 5) % 256},
       false},
      {"vga.pal", vga, PaletteForm::kColourTable, 256, {1, 255, 130, 4}, true},
      {"riff.pal", riff, PaletteForm::kRiff, 2, {1, 4, 5, 6}, false},
      {"bm.act", tableLikeABitmap, PaletteForm::kColourTable, 256, {0, 66, 77, 10}, false},
      {"jasc-marked.pal",
       text(std::string(kMark) + "JASC-PAL\r\n0100\r\n1\r\n7 8 9\r\n"),
       PaletteForm::kJasc,
       1,
       {0, 7, 8, 9},
       false},
      {"gimp-marked-crlf.gpl",
       text(std::string(kMark) + "GIMP Palette\r\nName: x\r\n1 2 3\r\n4 5 6 Sand\r\n"),
       PaletteForm::kGimp,
       2,
       {1, 4, 5, 6},
       false},
      {"indexed.png",
       pngFile(indexedPng(3, 2, kThreeColours)),
       PaletteForm::kPng,
       3,
       {2, 70, 80, 90},
       false},
      {"site.hex",
       text("ff0000\r\n#00FF7f\r\n\r\n0a0b0c\r\n"),
       PaletteForm::kHex,
       3,
       {2, 10, 11, 12},
       false},
      {"one.hex", text("123456"), PaletteForm::kHex, 1, {0, 0x12, 0x34, 0x56}, false},
      {"paint.net.txt",
       text(";paint.net Palette File\r\n;Colors: 2\r\nFFFF0000\r\n80102030\r\n"),
       PaletteForm::kPaintNet,
       2,
       {1, 0x10, 0x20, 0x30},
       false},
      {"bare.txt", text("FF010203\n"), PaletteForm::kPaintNet, 1, {0, 1, 2, 3}, false},
      {"swatches.ase",
       joined({aseHeader(5), aseGroup(0xC001), aseSwatch("RGB ", {1.0f, 0.5f, 0.0f}),
               aseSwatch("RGB ", {0.2f, 0.4f, 1.0f / 255}), aseGroup(0xC002),
               aseSwatch("RGB ", {0, 0, 0})}),
       PaletteForm::kAse,
       3,
       {1, 51, 102, 1},
       false},
      {"strip.png",
       rgbPng(3, 1, grid({0x102030, 0x405060, 0x708090}, 3, 1)),
       PaletteForm::kPng,
       3,
       {2, 0x70, 0x80, 0x90},
       false},
      // A palette site's grid: 2 x 2 colours, each 5 x 5 pixels; one repeated beside itself.
      {"grid-5x.png",
       rgbPng(10, 10, grid({0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF}, 2, 5)),
       PaletteForm::kPng,
       4,
       {2, 0, 255, 0},
       false},
      // 16 bits a sample, rounded: 0x8080 is 128, 0x807F is 128, 0x7F80 is 127.
      {"strip-16.png",
       rgbPng(2, 1, {0x8080, 0x807F, 0x7F80, 0xFFFF, 0, 0x0080}, 16),
       PaletteForm::kPng,
       2,
       {0, 128, 128, 127},
       false},
      {"strip.bmp",
       rgbBitmap(4, 2, grid({1, 2, 3, 4, 5, 6, 7, 8}, 4, 1)),
       PaletteForm::kBitmap,
       8,
       {5, 0, 0, 6},
       false},
  };
  for (const Case& c : cases) {
    const std::string path = directory.path(c.name);
    writeFile(path, c.file);
    Palette palette{};
    const PaletteOutcome outcome = readPalette(path.c_str(), palette);
    ASSERT_TRUE(outcome.ok()) << c.name << " " << static_cast<int>(outcome.problem);
    EXPECT_EQ(outcome.form, c.form) << c.name;
    EXPECT_EQ(outcome.sixBitValues, c.sixBits) << c.name;
    EXPECT_EQ(palette.colourCount, c.count) << c.name;
    const unsigned char* entry = palette.entries[c.colour.index];
    EXPECT_EQ(entry[2], c.colour.red) << c.name;
    EXPECT_EQ(entry[1], c.colour.green) << c.name;
    EXPECT_EQ(entry[0], c.colour.blue) << c.name;
    EXPECT_EQ(palette.entries[255][3], 0) << c.name;
  }
}

TEST(ReadPalette, WhatIsNoPaletteIsRefusedAndThePaletteKept) {
  ScratchDirectory directory;
  std::string many = "GIMP Palette\n";
  for (int i = 0; i < 257; ++i) many += "1 2 3\n";
  Chunks plte5 = indexedPng(3, 2, kThreeColours);
  plte5[1].second.resize(5);
  Chunks plte0 = plte5;
  plte0[1].second.clear();
  // 17 x 17 pixels of as many colours: a picture, not a palette.
  std::vector<std::uint32_t> many289;
  for (std::uint32_t i = 0; i < 289; ++i) many289.push_back(i * 0x010203);
  std::string many257Hex;
  for (int i = 0; i < 257; ++i) many257Hex += "010203\n";
  Bytes cmyk =
      joined({aseHeader(2), aseSwatch("RGB ", {0, 0, 0}), aseSwatch("CMYK", {0, 0, 0, 1})});
  Bytes hugeBlock = aseHeader(1);
  putBigEndian16(hugeBlock, 1);
  putBigEndian(hugeBlock, 0xFFFFFFF0u);
  // A bit count of 257: the import reads its low byte (1 bit), the palette reader the whole.
  BitmapFields oneBit;
  oneBit.width = 8;
  oneBit.height = 1;
  oneBit.bitCount = 1;
  oneBit.paletteEntries = 2;
  oneBit.pixelData = {0x55, 0, 0, 0};
  Bytes bitCount257 = makeBitmap(oneBit);
  bitCount257[29] = 1;
  BitmapFields noPixels;
  noPixels.width = 4;
  noPixels.height = 4;
  noPixels.bitCount = 24;
  noPixels.paletteEntries = 0;
  // The PNG signature decides: 768 bytes after it are no colour table.
  Bytes signatureAndTable = pngFile({});
  signatureAndTable.resize(768, 0);
  struct Case {
    const char* name;
    Bytes file;
    PaletteProblem problem;
    long long detail;
    long long line = 0;
    ImportProblem png = ImportProblem::kNone;
  } cases[] = {
      {"empty.gpl", text("GIMP Palette\nName: none\n"), PaletteProblem::kBadColourCount, 0},
      {"many.gpl", text(many), PaletteProblem::kBadColourCount, 257},
      {"jasc-0.pal", text("JASC-PAL\r\n0100\r\n0\r\n"), PaletteProblem::kBadColourCount, 0, 3},
      {"jasc-9999.pal", text("JASC-PAL\r\n0100\r\n9999\r\n1 2 3\r\n"),
       PaletteProblem::kBadColourCount, 9999, 3},
      {"jasc-word.pal", text("JASC-PAL\r\n0100\r\nmany\r\n"), PaletteProblem::kBadColourCount,
       kNoColourCount, 3},
      {"jasc-no-count.pal", text("JASC-PAL\r\n0100\r\n"), PaletteProblem::kBadColourCount,
       kNoColourCount, 3},
      {"jasc-short.pal", text("JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n"), PaletteProblem::kBadEntry, 5},
      {"jasc-256.pal", text("JASC-PAL\r\n0100\r\n1\r\n1 256 3\r\n"), PaletteProblem::kBadEntry, 4},
      {"gimp-word.gpl", text("GIMP Palette\nred green blue\n"), PaletteProblem::kBadEntry, 2},
      {"counted-0.act", Bytes(772, 0), PaletteProblem::kBadColourCount, 0},
      {"767.act", Bytes(767, 1), PaletteProblem::kUnknownForm, 0},
      {"empty", Bytes(), PaletteProblem::kUnknownForm, 0},
      {"plte-5.png", pngFile(plte5), PaletteProblem::kPngRefused, 0, 0,
       ImportProblem::kPngBadStructure},
      {"plte-0.png", pngFile(plte0), PaletteProblem::kPngRefused, 0, 0,
       ImportProblem::kPngBadStructure},
      {"bad-line.hex", text("ff0000\nff00\n"), PaletteProblem::kBadEntry, 2},
      {"alpha-in.hex", text("ff0000\nffff0000\n"), PaletteProblem::kBadEntry, 2},
      {"257.hex", text(many257Hex), PaletteProblem::kBadColourCount, 257},
      {"bad-line.txt", text("; paint.net\nFFFF0000\nFF0000\n"), PaletteProblem::kBadEntry, 3},
      {"comments-only.txt", text("; paint.net\n; nothing\n"), PaletteProblem::kBadColourCount, 0},
      {"cmyk.ase", cmyk, PaletteProblem::kOtherColourModel, 2},
      {"lab.ase", joined({aseHeader(1), aseSwatch("LAB ", {50, 0, 0})}),
       PaletteProblem::kOtherColourModel, 1},
      {"gray.ase", joined({aseHeader(1), aseSwatch("Gray", {0.5f})}),
       PaletteProblem::kOtherColourModel, 1},
      {"huge-block.ase", hugeBlock, PaletteProblem::kBlockPastEnd, 1},
      // A count of four billion blocks, and one there.
      {"count-past-the-end.ase", joined({aseHeader(0xFFFFFFFFu), aseSwatch("RGB ", {0, 0, 0})}),
       PaletteProblem::kPaletteMissing, 0},
      {"no-swatches.ase", joined({aseHeader(2), aseGroup(0xC001), aseGroup(0xC002)}),
       PaletteProblem::kBadColourCount, 0},
      {"over-one.ase", joined({aseHeader(1), aseSwatch("RGB ", {0, 1.5f, 0})}),
       PaletteProblem::kBadEntry, 1},
      {"not-a-number.ase", joined({aseHeader(1), aseSwatch("RGB ", {0, NAN, 0})}),
       PaletteProblem::kBadEntry, 1},
      {"short-swatch.ase", joined({aseHeader(1), Bytes{0, 1, 0, 0, 0, 2, 0, 9}}),
       PaletteProblem::kBadEntry, 1},
      {"photo.png", rgbPng(17, 17, grid(many289, 17, 1)), PaletteProblem::kTooManyColours, 0},
      // One colour, 300 times in a row one pixel high: 300 blocks of a pixel.
      {"300-cells.png", rgbPng(300, 1, grid(std::vector<std::uint32_t>(300, 7), 300, 1)),
       PaletteProblem::kTooManyCells, 300},
      {"no-pixels.bmp", makeBitmap(noPixels), PaletteProblem::kPictureRefused, 0, 0,
       ImportProblem::kMissingPixels},
      {"bit-count-257.bmp", bitCount257, PaletteProblem::kPictureRefused, 257, 0,
       ImportProblem::kUnsupportedBitDepth},
      // Found by fuzzing: a true-colour bitmap 0 pixels wide has no colours.
      {"width-0.bmp", rgbBitmap(0, 1, {}), PaletteProblem::kBadColourCount, 0},
      {"signature.act", signatureAndTable, PaletteProblem::kPngRefused, 0, 0,
       ImportProblem::kPngBadStructure},
  };
  for (const Case& c : cases) {
    const std::string path = directory.path(c.name);
    writeFile(path, c.file);
    Palette palette{};
    palette.entries[7][1] = 77;
    const PaletteOutcome outcome = readPalette(path.c_str(), palette);
    EXPECT_EQ(outcome.problem, c.problem) << c.name;
    EXPECT_EQ(outcome.detail, c.detail) << c.name;
    EXPECT_EQ(outcome.line, c.line) << c.name;
    EXPECT_EQ(outcome.pngProblem, c.png) << c.name;
    EXPECT_EQ(palette.entries[7][1], 77) << c.name;
  }
}

// Each file is refused from its first bytes and its size alone when it is past the bound of its
// form (a sparse gigabyte costs what a small file does), and read whole when at the bound.
TEST(ReadPalette, EachFormIsReadWithinItsBound) {
  ScratchDirectory directory;
  const std::int64_t gigabyte = std::int64_t{1} << 30;
  const std::string atTheBound = "JASC-PAL\n0100\n1\n1 2 3";
  std::string comments(4094 * 2, '#');
  for (std::size_t i = 1; i < comments.size(); i += 2) comments[i] = '\n';
  struct Case {
    const char* name;
    std::string start;
    std::int64_t size;  // the file's size: past `start`, zero bytes written by growing the file
    PaletteProblem problem;
    long long detail;
    PaletteForm form;
  } cases[] = {
      {"sparse.pal", "JASC-PAL\r\n0100\r\n", gigabyte, PaletteProblem::kTooLarge, gigabyte,
       PaletteForm::kJasc},
      {"sparse.png", "\x89PNG\r\n\x1A\n", gigabyte, PaletteProblem::kTooLarge, gigabyte,
       PaletteForm::kPng},
      {"sparse.bmp", "BM", gigabyte, PaletteProblem::kTooLarge, gigabyte, PaletteForm::kBitmap},
      {"sparse.bin", "", gigabyte, PaletteProblem::kUnknownForm, 0, PaletteForm::kUnknown},
      {"sparse.hex", "ff0000\n", gigabyte, PaletteProblem::kTooLarge, gigabyte, PaletteForm::kHex},
      {"sparse.txt", ";paint.net\n", gigabyte, PaletteProblem::kTooLarge, gigabyte,
       PaletteForm::kPaintNet},
      {"sparse.ase", "ASEF", gigabyte, PaletteProblem::kTooLarge, gigabyte, PaletteForm::kAse},
      {"2-mib.gpl", std::string(kMark) + "GIMP Palette\n", 2 << 20, PaletteProblem::kTooLarge,
       2 << 20, PaletteForm::kGimp},
      {"past-1-mib.pal", std::string("RIFF\0\0\0\0PAL ", 12), (1 << 20) + 1,
       PaletteProblem::kTooLarge, (1 << 20) + 1, PaletteForm::kRiff},
      // Blanks after the one colour fill it to 1 MiB exactly.
      {"1-mib.pal", atTheBound + std::string((1 << 20) - atTheBound.size(), ' '), 1 << 20,
       PaletteProblem::kNone, 0, PaletteForm::kJasc},
      // The first line, 4094 comments and a colour: 4096 lines; a comment more is one too many.
      {"4096-lines.gpl", "GIMP Palette\n" + comments + "1 2 3\n", 0, PaletteProblem::kNone, 0,
       PaletteForm::kGimp},
      {"4097-lines.gpl", "GIMP Palette\n#\n" + comments + "1 2 3\n", 0,
       PaletteProblem::kTooManyLines, 4097, PaletteForm::kGimp},
      // Four lines, then 4093 empty ones.
      {"4097-lines.pal", "JASC-PAL\n0100\n1\n1 2 3\n" + std::string(4093, '\n'), 0,
       PaletteProblem::kTooManyLines, 4097, PaletteForm::kJasc},
  };
  for (const Case& c : cases) {
    const std::string path = directory.path(c.name);
    writeFile(path, text(c.start));
    if (c.size != 0) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
    Palette palette{};
    const auto began = std::chrono::steady_clock::now();
    const PaletteOutcome outcome = readPalette(path.c_str(), palette);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(outcome.problem, c.problem) << c.name;
    EXPECT_EQ(outcome.detail, c.detail) << c.name;
    EXPECT_EQ(outcome.form, c.form) << c.name;
    EXPECT_LT(took.count(), 1.0) << c.name;
  }
}

// A picture of the game's size serves as its palette; a header claiming more is refused before
// anything is inflated; a million empty chunks are walked once, as for a picture.
TEST(ReadPalette, PngPaletteFilesWithinThePictureBounds) {
  ScratchDirectory directory;
  Chunks crowded = indexedPng(3, 2, kThreeColours);
  crowded.insert(crowded.begin() + 2, 1000000, {"teSt", {}});
  Chunks crowdedFirst = indexedPng(3, 2, kThreeColours);
  crowdedFirst.insert(crowdedFirst.begin(), 1000000, {"teSt", {}});
  // The largest sizes a header can hold, whose product overflows a signed 64-bit count.
  Chunks claim = indexedPng(1, 1, kThreeColours);
  claim[0].second = pngHeader(0xFFFFFFFF, 0xFFFFFFFF, 8, 3);
  // A true-colour strip claiming a row more than the bound; its few bytes inflate to gigabytes.
  Chunks stripClaim = indexedPng(1, 1, kThreeColours);
  stripClaim[0].second = pngHeader(4096, 4097, 16, 2);
  stripClaim.erase(stripClaim.begin() + 1);
  struct Case {
    const char* name;
    Chunks chunks;
    PaletteProblem problem;
    ImportProblem png;
    double seconds;
    std::uint32_t width = 0;  // kPictureTooLarge: the size claimed
    std::uint32_t height = 0;
  } cases[] = {
      {"game-size.png", indexedPng(4096, 4096, kThreeColours), PaletteProblem::kNone,
       ImportProblem::kNone, 5},
      {"one-row-more.png", indexedPng(4096, 4097, kThreeColours), PaletteProblem::kPictureTooLarge,
       ImportProblem::kNone, 0.5, 4096, 4097},
      {"claim.png", claim, PaletteProblem::kPictureTooLarge, ImportProblem::kNone, 0.5, 0xFFFFFFFF,
       0xFFFFFFFF},
      {"strip-claim.png", stripClaim, PaletteProblem::kPictureTooLarge, ImportProblem::kNone, 0.5,
       4096, 4097},
      {"crowded.png", crowded, PaletteProblem::kNone, ImportProblem::kNone, 5},
      {"crowded-before-header.png", crowdedFirst, PaletteProblem::kPngRefused,
       ImportProblem::kPngBadStructure, 0.5},
  };
  for (const Case& c : cases) {
    const std::string path = directory.path(c.name);
    writeFile(path, pngFile(c.chunks));
    Palette palette{};
    const auto began = std::chrono::steady_clock::now();
    const PaletteOutcome outcome = readPalette(path.c_str(), palette);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(outcome.problem, c.problem) << c.name;
    EXPECT_EQ(outcome.pngProblem, c.png) << c.name;
    EXPECT_LT(took.count(), c.seconds) << c.name;
    EXPECT_EQ(outcome.width, c.width) << c.name;
    EXPECT_EQ(outcome.height, c.height) << c.name;
    if (outcome.ok()) {
      EXPECT_EQ(palette.colourCount, 3) << c.name;
      EXPECT_EQ(palette.entries[1][2], 40) << c.name;
    }
  }
}

// A true-colour picture at the bound, its colours alternating pixel by pixel: two colours, but
// sixteen million blocks of one, refused after one look at each pixel.
TEST(ReadPalette, AGameSizedCheckerboardIsNoStrip) {
  ScratchDirectory directory;
  constexpr std::uint32_t kSide = 4096;
  Bytes rows;
  rows.reserve(std::size_t{kSide} * (1 + 3 * kSide));
  for (std::uint32_t y = 0; y < kSide; ++y) {
    rows.push_back(0);
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const unsigned char v = (x + y) % 2 == 0 ? 0 : 255;
      rows.insert(rows.end(), {v, v, v});
    }
  }
  const std::string path = directory.path("checkerboard.png");
  writeFile(
      path,
      pngFile({{"IHDR", pngHeader(kSide, kSide, 8, 2)}, {"IDAT", deflate(rows)}, {"IEND", {}}}));
  Palette palette{};
  palette.entries[7][1] = 77;
  const auto began = std::chrono::steady_clock::now();
  const PaletteOutcome outcome = readPalette(path.c_str(), palette);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(outcome.problem, PaletteProblem::kTooManyCells);
  EXPECT_EQ(outcome.detail, std::int64_t{kSide} * kSide);
  EXPECT_EQ(outcome.blockSize, 1);
  EXPECT_EQ(palette.entries[7][1], 77);
  EXPECT_LT(took.count(), 5.0);
}

// The picture checks' verdict on a PNG is the palette reader's: a few hundred changes to a
// sound indexed PNG (each chunk's bytes, type letters, order, cut at every length), each read
// as a picture and as a palette file.
std::vector<Bytes> changedPngs() {
  const Bytes rows = {0, 1, 2, 0, 2, 1, 0, 0, 1, 0, 1, 2};  // 3 x 3 at 8 bits, filter 0
  Bytes packed(64);
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  const Chunks sound = {{"IHDR", pngHeader(3, 3, 8, 3)},
                        {"PLTE", kThreeColours},
                        {"tRNS", {0}},
                        {"tEXt", text("Title\0x")},
                        {"IDAT", Bytes(packed.begin(), packed.begin() + 5)},
                        {"IDAT", Bytes(packed.begin() + 5, packed.end())},
                        {"IEND", {}}};
  std::vector<Bytes> files = {pngFile(sound)};
  for (std::size_t c = 0; c < sound.size(); ++c) {
    for (std::size_t i = 0; i < sound[c].second.size(); ++i) {
      Chunks changed = sound;
      changed[c].second[i] ^= 0x55;
      files.push_back(pngFile(changed));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      Chunks changed = sound;
      changed[c].first[i] ^= 0x20;  // a letter's case: critical or not, and unknown types
      files.push_back(pngFile(changed));
    }
    Chunks dropped = sound;
    dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(c));
    files.push_back(pngFile(dropped));
    Chunks doubled = sound;
    doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(c), sound[c]);
    files.push_back(pngFile(doubled));
    if (c + 1 < sound.size()) {
      Chunks swapped = sound;
      std::swap(swapped[c], swapped[c + 1]);
      files.push_back(pngFile(swapped));
    }
  }
  const Bytes whole = pngFile(sound);
  for (std::size_t length = 8; length < whole.size(); ++length) {
    files.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    Bytes flipped = whole;
    flipped[length] ^= 0x01;  // every byte once, checksums left as they were
    files.push_back(flipped);
  }
  return files;
}

TEST(ReadPalette, APngRefusedAsAPictureIsRefusedAsAPaletteFileForTheSameFault) {
  ScratchDirectory directory;
  const std::string path = directory.path("changed.png");
  std::set<ImportProblem> faults;
  int accepted = 0;
  for (const Bytes& file : changedPngs()) {
    writeFile(path, file);
    ImportedImage image{};
    const ImportOutcome picture = importPicture(path.c_str(), ImportOptions{}, image);
    releaseImportedImage(image);
    Palette palette{};
    const PaletteOutcome read = readPalette(path.c_str(), palette);
    if (picture.ok()) {
      ++accepted;
      EXPECT_TRUE(read.ok()) << static_cast<int>(read.problem);
      EXPECT_EQ(read.form, PaletteForm::kPng);
      continue;
    }
    faults.insert(picture.problem);
    if (picture.problem == ImportProblem::kNeedsPalette) {
      // Not indexed: its pixels are read as colours, or the decoder refuses them.
      EXPECT_TRUE(read.fromPixels || read.problem == PaletteProblem::kPngRefused)
          << static_cast<int>(read.problem);
      continue;
    }
    ASSERT_FALSE(read.ok()) << "a picture refused for " << static_cast<int>(picture.problem);
    if (read.problem != PaletteProblem::kPictureTooLarge) {
      EXPECT_EQ(read.problem, PaletteProblem::kPngRefused);
      EXPECT_EQ(read.pngProblem, picture.problem);
      EXPECT_EQ(read.detail, picture.detail);
    }
  }
  // The changes reach far into the checks: sound files, and refusals of many kinds.
  EXPECT_GT(accepted, 0);
  EXPECT_GE(faults.size(), 7u);
}

}  // namespace

namespace {

// Each layout's pixels (0xRRGGBB, alpha 255) and the colours it must give, in order.
TEST(PaletteOfPixels, StripsAndGridsAreTakenRowByRow) {
  const std::uint32_t a = 0x112233, b = 0x445566, c = 0x778899, d = 0xAABBCC;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> cells;
    int across;
    int side;
    std::vector<std::uint32_t> colours;
    std::int64_t blockSize;
  } cases[] = {
      {"a strip keeps neighbours of one colour apart", {a, a, b, b}, 4, 1, {a, a, b, b}, 1},
      {"the same strip scaled 8 times", {a, a, b, b}, 4, 8, {a, a, b, b}, 8},
      {"a 3 x 2 grid of 4-pixel blocks", {a, b, c, d, c, b}, 3, 4, {a, b, c, d, c, b}, 4},
      {"a grid of one colour is one block", {a, a, a, a}, 2, 3, {a}, 6},
      {"a 2 x 2 grid whose rows repeat", {a, b, a, b}, 2, 5, {a, b, a, b}, 5},
  };
  for (const Case& t : cases) {
    const int down = static_cast<int>(t.cells.size()) / t.across;
    const int width = t.across * t.side;
    const int height = down * t.side;
    std::vector<unsigned char> rgba;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t colour =
            t.cells[static_cast<std::size_t>(y / t.side * t.across + x / t.side)];
        // The alpha is set aside: it differs from pixel to pixel here.
        rgba.insert(
            rgba.end(),
            {static_cast<unsigned char>(colour >> 16), static_cast<unsigned char>(colour >> 8),
             static_cast<unsigned char>(colour), static_cast<unsigned char>(x * 7 + y)});
      }
    }
    Palette palette{};
    const PaletteOutcome outcome = paletteOfPixels(rgba.data(), width, height, palette);
    ASSERT_TRUE(outcome.ok()) << t.name;
    EXPECT_EQ(outcome.blockSize, t.blockSize) << t.name;
    ASSERT_EQ(palette.colourCount, static_cast<int>(t.colours.size())) << t.name;
    for (std::size_t i = 0; i < t.colours.size(); ++i) {
      const unsigned char* entry = palette.entries[i];
      EXPECT_EQ(std::uint32_t{entry[2]} << 16 | std::uint32_t{entry[1]} << 8 | entry[0],
                t.colours[i])
          << t.name << ", colour " << i;
    }
  }
}

}  // namespace
