// The game's palette, read from any of the files palettes come in. The form is found from the
// content, never from the name: JASC-PAL text, GIMP palette text, paint.net palette text
// (AARRGGBB lines), hex text (RRGGBB lines), Adobe Swatch Exchange (its RGB colours), Photoshop
// colour tables (768 bytes, or 772 with a colour count), RIFF palettes, raw 768 bytes of 6-bit
// VGA values, the palette of an indexed bitmap or PNG, and the colours of a true-colour bitmap
// or PNG laid out as a strip or grid (one colour a pixel, or a square block of pixels).
#pragma once

#include <cstdint>
#include <cstdio>

enum class ImportProblem;  // picture_import.h: why the PNG checks refuse a picture

// Every palette file is read within a bound that depends on its form, found from its first bytes
// and checked against the file's size before anything else is read. A text palette of 256
// colours with a name and comments on every line stays far below these.
constexpr std::int64_t kLargestTextPalette = 1 << 20;  // text, swatch and RIFF palettes
constexpr int kMostTextPaletteLines = 4096;
// A picture the game shows (4096 x 4096 at 8 bits is 16 MiB of pixels) must still serve as its
// palette: the file bound leaves room for that and its other chunks; the pixel bound holds what
// the PNG decoder is asked to fill, since a small PNG can claim a huge picture.
constexpr std::int64_t kLargestPicturePalette = 32 << 20;  // a bitmap or PNG
constexpr std::int64_t kMostPicturePalettePixels = 4096 * 4096;
// A true-colour picture read for its colours holds at most this many: one a pixel, or one a
// square block of k x k pixels (the largest k that every block is of one colour in), row by row.
constexpr int kMostPictureColours = 256;

// 256 entries of blue, green, red and a zero byte, as they stand in a bitmap file. Entries past
// colourCount are black and are never chosen for a colour.
struct Palette {
  unsigned char entries[256][4];
  int colourCount = 256;
};

// kBitmap and kPng: an indexed picture's palette, or a true-colour one's pixels (fromPixels).
enum class PaletteForm {
  kUnknown,
  kBitmap,
  kPng,
  kJasc,
  kGimp,
  kColourTable,
  kRiff,
  kHex,       // RRGGBB a line
  kPaintNet,  // AARRGGBB a line, `;` comments
  kAse,       // Adobe Swatch Exchange
};

enum class PaletteProblem {
  kNone,
  kCannotOpen,
  kBitmapCut,          // starts with B M, and the file ends inside its headers
  kUnsupportedHeader,  // detail: the information header's size
  kPaletteMissing,     // the file ends inside its palette
  kUnknownForm,        // none of the palette forms
  kBadColourCount,     // detail: the count given or found (1 to 256 are palettes), or
                       // kNoColourCount; line: where a text palette gives it, or 0
  kBadEntry,           // detail: the line of a text palette that is no colour of its
                       // form, or (kAse) the swatch whose values are not 0 to 1
  kPngRefused,         // the PNG checks or the decoder refuse it as they would a picture:
                       // pngProblem and detail say why, as an ImportOutcome would
  kPictureRefused,     // a true-colour bitmap the import would refuse: pngProblem and
                       // detail say why, as an ImportOutcome would
  kTooLarge,           // detail: the file's size in bytes, past the bound of its form
  kTooManyLines,       // detail: the lines of a text palette, past kMostTextPaletteLines
  kPictureTooLarge,    // a PNG or bitmap whose header claims more than
                       // kMostPicturePalettePixels; width and height say what it claims
  kTooManyColours,     // a true-colour picture of more than kMostPictureColours colours;
                       // width and height its size
  kTooManyCells,       // one of few colours, but more than kMostPictureColours blocks of
                       // one: detail the blocks, blockSize their side, width and height
  kOtherColourModel,   // a swatch that is not RGB: detail the swatch (from 1),
                       // colourModel its model's four letters
  kBlockPastEnd,       // a swatch file's block runs past the file's end; detail: the block
                       // (from 1)
};

constexpr long long kNoColourCount = -1;  // the count's line holds no whole number

struct PaletteOutcome {
  PaletteProblem problem = PaletteProblem::kNone;
  long long detail = 0;
  PaletteForm form = PaletteForm::kUnknown;
  bool sixBitValues = false;   // raw 6-bit VGA values, scaled to 0..255
  long long line = 0;          // kBadColourCount in a text palette: the count's line
  ImportProblem pngProblem{};  // kPngRefused: what the checks or the decoder said
  std::uint32_t width = 0;     // kPictureTooLarge: the size the PNG's header claims; the
  std::uint32_t height = 0;    // picture's size for kTooManyColours and kTooManyCells
  bool fromPixels = false;     // the colours of a true-colour picture's pixels
  std::int64_t blockSize = 0;  // fromPixels, kTooManyCells: the side of a block of one colour
  char colourModel[5] = {};    // kOtherColourModel: "CMYK", "LAB ", "Gray" or what the file has
  bool ok() const { return problem == PaletteProblem::kNone; }
};

// The form is known before the whole file is read, so a refusal past its bound names it (a file
// of no form is refused from its first bytes). On failure `palette` is left as it was.
PaletteOutcome readPalette(const char* path, Palette& palette);

// The same for a file already open for binary reading (the caller closes it).
PaletteOutcome readOpenedPalette(std::FILE* file, Palette& palette);

// The colours of a true-colour picture (width x height pixels of red, green, blue and alpha, top
// row first; the alpha set aside) laid out as a strip or grid: one colour a pixel, or one a
// square block, taken row by row. kTooManyColours or kTooManyCells when it is no such layout of
// at most kMostPictureColours; the palette is left as it was then.
PaletteOutcome paletteOfPixels(const unsigned char* rgba, std::int32_t width, std::int32_t height,
                               Palette& palette);
