#include "palette_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bitmap_decoder.h"
#include "decoded_picture.h"
#include "file_open.h"
#include "little_endian.h"
#include "picture_import.h"
#include "png_check.h"
#include "png_decoder.h"

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kCoreHeaderSize = 12;     // the old header: 16-bit sizes, 3-byte colours
constexpr std::uint32_t kSmallestOs2Header = 16;  // OS/2 2.x: the 40-byte fields it reaches
constexpr std::size_t kColourTableSize = 768;
constexpr std::size_t kCountedColourTableSize = 772;
const unsigned char kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};  // what some editors put before text
constexpr std::size_t kJascCountLine = 3;

PaletteOutcome paletteProblem(PaletteProblem kind, long long detail = 0) { return {kind, detail}; }

void setColour(Palette& palette, int index, int red, int green, int blue) {
  palette.entries[index][0] = static_cast<unsigned char>(blue);
  palette.entries[index][1] = static_cast<unsigned char>(green);
  palette.entries[index][2] = static_cast<unsigned char>(red);
  palette.entries[index][3] = 0;
}

std::uint32_t readBigEndian32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool readAt(std::FILE* file, std::int64_t offset, void* into, std::size_t size) {
  return offset <= std::numeric_limits<long>::max() &&
         std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fread(into, 1, size, file) == size;
}

PaletteOutcome pictureRefused(PaletteProblem kind, PaletteForm form, const ImportOutcome& refusal) {
  PaletteOutcome outcome{kind, refusal.detail, form};
  outcome.pngProblem = refusal.problem;
  return outcome;
}

PaletteOutcome claimedTooLarge(PaletteForm form, std::uint32_t width, std::uint32_t height) {
  PaletteOutcome claim{PaletteProblem::kPictureTooLarge, 0, form};
  claim.width = width;
  claim.height = height;
  return claim;
}

// A bitmap of 16, 24 or 32 bits: the colours of its pixels, read as the import reads them.
// `bits`: the bit count of the header, whose high byte the import does not read: a count the
// two read differently is refused, never taken for indices the pixels are not.
PaletteOutcome bitmapColours(std::FILE* file, std::uint32_t bits, Palette& palette) {
  BitmapLayout layout;
  ImportOutcome header = readBitmapLayout(file, layout);
  if (header.ok() && bitmapIsIndexed(layout)) {
    header = {ImportProblem::kUnsupportedBitDepth, static_cast<long long>(bits)};
  }
  if (!header.ok()) {
    return pictureRefused(PaletteProblem::kPictureRefused, PaletteForm::kBitmap, header);
  }
  if (layout.pixelCount > kMostPicturePalettePixels) {
    return claimedTooLarge(PaletteForm::kBitmap, static_cast<std::uint32_t>(layout.width),
                           static_cast<std::uint32_t>(layout.height));
  }
  DecodedPicture picture;
  const ImportOutcome read = readBitmapPixels(file, layout, picture);
  if (!read.ok()) {
    return pictureRefused(PaletteProblem::kPictureRefused, PaletteForm::kBitmap, read);
  }
  PaletteOutcome outcome =
      paletteOfPixels(picture.pixels.get(), picture.width, picture.height, palette);
  outcome.form = PaletteForm::kBitmap;
  return outcome;
}

// Fields read: 10 pixel offset, 14 information header size; with the 40-byte header and larger,
// 28 bit count and 46 colours used (0: all); with the 12-byte one, 24 bit count.
PaletteOutcome bitmapPalette(std::FILE* file, Palette& palette) {
  unsigned char header[kFileHeaderSize + kInfoHeaderSize] = {};
  std::rewind(file);
  std::size_t got = std::fread(header, 1, sizeof header, file);
  if (got < kFileHeaderSize + kCoreHeaderSize) return paletteProblem(PaletteProblem::kBitmapCut);
  const std::uint32_t infoSize = readLittleEndian(header + 14, 4);
  const bool core = infoSize == kCoreHeaderSize;
  if (!core && infoSize < kSmallestOs2Header) {
    return paletteProblem(PaletteProblem::kUnsupportedHeader, infoSize);
  }
  // An OS/2 2.x header stops part way through the 40-byte one: the fields it lacks count as 0.
  const std::size_t headerEnd = kFileHeaderSize + std::min<std::size_t>(infoSize, kInfoHeaderSize);
  if (!core && got < headerEnd) return paletteProblem(PaletteProblem::kBitmapCut);
  if (!core) std::fill(header + headerEnd, header + sizeof header, 0);
  const std::uint32_t bits = readLittleEndian(header + (core ? 24 : 28), 2);
  if (bits != 1 && bits != 4 && bits != 8) return bitmapColours(file, bits, palette);
  const std::uint32_t most = 1u << bits;
  std::uint32_t colours = core ? most : readLittleEndian(header + 46, 4);
  if (colours == 0 || colours > most) colours = most;
  const std::size_t entrySize = core ? 3 : 4;
  // As the import reads it: the palette ends where the pixels begin, whatever the count says.
  // A file with no pixel offset past the palette's start (a palette alone) gives all it counts.
  const std::int64_t paletteAt = std::int64_t{kFileHeaderSize} + infoSize;
  const std::int64_t pixelsAt = readLittleEndian(header + 10, 4);
  if (pixelsAt > paletteAt) {
    const std::int64_t room = (pixelsAt - paletteAt) / static_cast<std::int64_t>(entrySize);
    if (room < colours) colours = static_cast<std::uint32_t>(room);
    if (colours == 0) return paletteProblem(PaletteProblem::kPaletteMissing);
  }

  unsigned char listed[256 * 4];
  const std::size_t wanted = colours * entrySize;
  if (!readAt(file, paletteAt, listed, wanted)) {
    return paletteProblem(PaletteProblem::kPaletteMissing);
  }
  palette = Palette{};
  for (std::uint32_t i = 0; i < colours; ++i) {
    std::memcpy(palette.entries[i], listed + i * entrySize, 3);
  }
  palette.colourCount = static_cast<int>(colours);
  return {PaletteProblem::kNone, 0, PaletteForm::kBitmap};
}

// Only the first bytes of a PNG's header, before the checks: its claimed size. A PNG of a few
// megabytes can claim gigabytes of pixels, which the checks would inflate and the decoder fill
// before the palette is taken; a palette file is refused for that at once. Whatever else is
// wrong with the header is the checks' to say.
PaletteOutcome pngPictureSize(std::FILE* file) {
  unsigned char start[24];
  if (!readAt(file, 0, start, sizeof start) || std::memcmp(start + 8, "\0\0\0\x0DIHDR", 8) != 0) {
    return {};
  }
  const std::uint32_t width = readBigEndian32(start + 16);
  const std::uint32_t height = readBigEndian32(start + 20);
  // Two 32-bit sizes multiply within 64 bits unsigned, not signed.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels <= static_cast<std::uint64_t>(kMostPicturePalettePixels)) return {};
  return claimedTooLarge(PaletteForm::kPng, width, height);
}

PaletteOutcome pngRefused(const ImportOutcome& refusal) {
  return pictureRefused(PaletteProblem::kPngRefused, PaletteForm::kPng, refusal);
}

// A PNG palette file passes the checks every PNG picture passes, and its palette is the one the
// decoder gives: whatever a picture would be refused for, the palette file is refused for too.
PaletteOutcome pngPalette(std::FILE* file, Palette& palette) {
  const PaletteOutcome claim = pngPictureSize(file);
  if (!claim.ok()) return claim;
  PngFacts facts;
  const ImportOutcome checked = checkPng(file, facts);
  if (!checked.ok()) return pngRefused(checked);
  DecodedPicture picture;
  const ImportOutcome decoded = decodePng(file, facts, picture);
  if (!decoded.ok()) {
    // As for a picture (png_check.h): the checks' inflater may have passed image data that
    // zlib refuses, and then that fault is the reason on every platform.
    const ImportOutcome stream = confirmPngStream(file);
    return pngRefused(stream.ok() ? decoded : stream);
  }
  if (!picture.indexed) {
    PaletteOutcome outcome =
        paletteOfPixels(picture.pixels.get(), picture.width, picture.height, palette);
    outcome.form = PaletteForm::kPng;
    return outcome;
  }
  palette = Palette{};
  for (int i = 0; i < picture.paletteCount; ++i) {
    const unsigned char* rgba = picture.palette[i];
    setColour(palette, i, rgba[0], rgba[1], rgba[2]);
  }
  palette.colourCount = picture.paletteCount;
  return {PaletteProblem::kNone, 0, PaletteForm::kPng};
}

// Photoshop's colour table: 256 RGB triples, then (772 bytes) the count of colours used and the
// transparent index, both big-endian. A raw table whose every byte is at most 63 holds 6-bit VGA
// values, each scaled to 0..255 rounded to nearest.
PaletteOutcome colourTable(const std::vector<unsigned char>& bytes, Palette& palette) {
  int colours = 256;
  if (bytes.size() == kCountedColourTableSize) {
    colours = bytes[768] << 8 | bytes[769];
    if (colours < 1 || colours > 256) {
      return paletteProblem(PaletteProblem::kBadColourCount, colours);
    }
  }
  const bool sixBits =
      bytes.size() == kColourTableSize &&
      std::all_of(bytes.begin(), bytes.end(), [](unsigned char v) { return v <= 63; });
  Palette read{};
  for (int i = 0; i < colours; ++i) {
    int rgb[3];
    for (int c = 0; c < 3; ++c) {
      const int value = bytes[3 * i + c];
      rgb[c] = sixBits ? (value * 255 + 31) / 63 : value;
    }
    setColour(read, i, rgb[0], rgb[1], rgb[2]);
  }
  read.colourCount = colours;
  palette = read;
  PaletteOutcome outcome{PaletteProblem::kNone, 0, PaletteForm::kColourTable};
  outcome.sixBitValues = sixBits;
  return outcome;
}

// RIFF "PAL ": a "data" chunk holding a version, a count and red, green, blue, flags per colour.
PaletteOutcome riffPalette(const std::vector<unsigned char>& bytes, Palette& palette) {
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = readLittleEndian(bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) != 0) {
      at += 8 + std::size_t{size} + size % 2;
      continue;
    }
    const std::size_t body = at + 8;
    if (body + 4 > bytes.size()) break;
    const int colours = static_cast<int>(readLittleEndian(bytes.data() + body + 2, 2));
    if (colours < 1 || colours > 256) {
      return paletteProblem(PaletteProblem::kBadColourCount, colours);
    }
    if (body + 4 + std::size_t(colours) * 4 > bytes.size()) break;
    Palette read{};
    for (int i = 0; i < colours; ++i) {
      const unsigned char* entry = bytes.data() + body + 4 + 4 * i;
      setColour(read, i, entry[0], entry[1], entry[2]);
    }
    read.colourCount = colours;
    palette = read;
    return {PaletteProblem::kNone, 0, PaletteForm::kRiff};
  }
  return paletteProblem(PaletteProblem::kPaletteMissing);
}

// The lines of a text palette, CR LF or LF, a UTF-8 byte order mark before the first left out.
std::vector<std::string> linesOf(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> lines(1);
  const bool marked = bytes.size() >= 3 && std::memcmp(bytes.data(), kUtf8Mark, 3) == 0;
  for (std::size_t i = marked ? 3 : 0; i < bytes.size(); ++i) {
    const unsigned char byte = bytes[i];
    if (byte == '\n') {
      lines.emplace_back();
    } else if (byte != '\r') {
      lines.back() += static_cast<char>(byte);
    }
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // the last line's own end
  return lines;
}

PaletteOutcome tooManyLines(const std::vector<std::string>& lines, PaletteForm form) {
  return {PaletteProblem::kTooManyLines, static_cast<long long>(lines.size()), form};
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Reads a whole number of 0..255 and the blanks after it; false when there is none.
bool readComponent(const std::string& line, std::size_t& at, int& value) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t digits = 0;
  value = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 4) {
    value = value * 10 + (line[at] - '0');
    ++at;
    ++digits;
  }
  return digits > 0 && value <= 255 && (at == line.size() || line[at] == ' ' || line[at] == '\t');
}

// "R G B" and, in a GIMP palette, a colour name after them.
bool readColourLine(const std::string& line, bool nameAllowed, int (&rgb)[3]) {
  std::size_t at = 0;
  for (int& component : rgb) {
    if (!readComponent(line, at, component)) return false;
  }
  return nameAllowed || trimmed(line.substr(at)).empty();
}

// The JASC-PAL count line: a whole number, or kNoColourCount. Nine digits are more than any
// count and still fit, so a wrong count is said as it was written.
long long jascCount(const std::vector<std::string>& lines) {
  if (lines.size() < kJascCountLine) return kNoColourCount;
  const std::string text = trimmed(lines[kJascCountLine - 1]);
  if (text.empty() || text.size() > 9) return kNoColourCount;
  long long count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kNoColourCount;
    count = count * 10 + (c - '0');
  }
  return count;
}

PaletteOutcome jascPalette(const std::vector<unsigned char>& bytes, Palette& palette) {
  const std::vector<std::string> lines = linesOf(bytes);
  if (lines.size() > kMostTextPaletteLines) return tooManyLines(lines, PaletteForm::kJasc);
  const long long count = jascCount(lines);
  if (count < 1 || count > 256) {
    PaletteOutcome outcome = paletteProblem(PaletteProblem::kBadColourCount, count);
    outcome.line = kJascCountLine;
    return outcome;
  }
  const int colours = static_cast<int>(count);
  Palette read{};
  for (int i = 0; i < colours; ++i) {
    const std::size_t line = kJascCountLine + static_cast<std::size_t>(i);
    int rgb[3];
    if (line >= lines.size() || !readColourLine(lines[line], false, rgb)) {
      return paletteProblem(PaletteProblem::kBadEntry, static_cast<long long>(line) + 1);
    }
    setColour(read, i, rgb[0], rgb[1], rgb[2]);
  }
  read.colourCount = colours;
  palette = read;
  return {PaletteProblem::kNone, 0, PaletteForm::kJasc};
}

bool gimpHeaderLine(const std::string& line) {
  return line.empty() || line[0] == '#' || line.compare(0, 5, "Name:") == 0 ||
         line.compare(0, 8, "Columns:") == 0;
}

PaletteOutcome gimpPalette(const std::vector<unsigned char>& bytes, Palette& palette) {
  const std::vector<std::string> lines = linesOf(bytes);
  if (lines.size() > kMostTextPaletteLines) return tooManyLines(lines, PaletteForm::kGimp);
  Palette read{};
  int colours = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    if (gimpHeaderLine(line)) continue;
    int rgb[3];
    if (!readColourLine(line, true, rgb)) {
      return paletteProblem(PaletteProblem::kBadEntry, static_cast<long long>(i) + 1);
    }
    if (colours == 256) return paletteProblem(PaletteProblem::kBadColourCount, 257);
    setColour(read, colours++, rgb[0], rgb[1], rgb[2]);
  }
  if (colours == 0) return paletteProblem(PaletteProblem::kBadColourCount, 0);
  read.colourCount = colours;
  palette = read;
  return {PaletteProblem::kNone, 0, PaletteForm::kGimp};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` hex digits and nothing else; false otherwise.
bool readHexNumber(const std::string& text, std::size_t digits, std::uint32_t& number) {
  if (text.size() != digits) return false;
  number = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) return false;
    number = number << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// Hex text (RRGGBB a line, a `#` before it allowed) and paint.net's (AARRGGBB a line, the alpha
// set aside, `;` before a comment). Blank lines are passed over.
PaletteOutcome hexPalette(const std::vector<unsigned char>& bytes, PaletteForm form,
                          Palette& palette) {
  const std::vector<std::string> lines = linesOf(bytes);
  if (lines.size() > kMostTextPaletteLines) return tooManyLines(lines, form);
  const bool paintNet = form == PaletteForm::kPaintNet;
  Palette read{};
  int colours = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = trimmed(lines[i]);
    if (line.empty() || (paintNet && line[0] == ';')) continue;
    if (!paintNet && line[0] == '#') line.erase(0, 1);
    std::uint32_t colour = 0;
    if (!readHexNumber(line, paintNet ? 8 : 6, colour)) {
      return {PaletteProblem::kBadEntry, static_cast<long long>(i) + 1, form};
    }
    if (colours < 256) {
      setColour(read, colours, colour >> 16 & 255, colour >> 8 & 255, colour & 255);
    }
    ++colours;
  }
  if (colours < 1 || colours > 256) return {PaletteProblem::kBadColourCount, colours, form};
  read.colourCount = colours;
  palette = read;
  return {PaletteProblem::kNone, 0, form};
}

bool isBlank(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// What a hex or paint.net file starts with: its first line that is not blank is RRGGBB (a `#`
// before it allowed) or AARRGGBB, or paint.net's `;` comment. kUnknown otherwise.
PaletteForm hexFormOf(const unsigned char* start, std::size_t got, bool whole) {
  std::size_t at = got >= 3 && std::memcmp(start, kUtf8Mark, 3) == 0 ? 3 : 0;
  while (at < got && isBlank(start[at])) ++at;
  if (at < got && start[at] == ';') return PaletteForm::kPaintNet;
  const bool hash = at < got && start[at] == '#';
  if (hash) ++at;
  std::size_t digits = 0;
  while (at + digits < got && hexDigit(static_cast<char>(start[at + digits])) >= 0) ++digits;
  const std::size_t end = at + digits;
  const bool lineEnds = end < got ? isBlank(start[end]) : whole;
  if (!lineEnds) return PaletteForm::kUnknown;
  if (digits == 6) return PaletteForm::kHex;
  if (digits == 8 && !hash) return PaletteForm::kPaintNet;
  return PaletteForm::kUnknown;
}

// Adobe Swatch Exchange, big-endian: "ASEF", a version (two 16-bit numbers) and a count of
// blocks; each block a 16-bit type, a 32-bit length and that many bytes. A swatch (type 1) is a
// name (a 16-bit count of UTF-16 units, the closing zero among them), a colour model of four
// letters, its values as 32-bit floats from 0 to 1, and a 16-bit kind. Groups (0xC001, 0xC002)
// and other blocks are passed over.
constexpr std::size_t kAseHeader = 12;
constexpr std::size_t kAseBlockHeader = 6;

std::uint32_t readBigEndian16(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 8 | bytes[1];
}

// A float of 0 to 1 as a byte, rounded to nearest; false for anything else (NaN included).
bool aseComponent(const unsigned char* bytes, int& value) {
  const std::uint32_t bits = readBigEndian32(bytes);
  float number;
  std::memcpy(&number, &bits, sizeof number);
  if (!(number >= 0.0f && number <= 1.0f)) return false;
  value = static_cast<int>(std::lround(number * 255.0));
  return true;
}

// One swatch block's content; kNone with the colour in rgb, or why not.
PaletteOutcome aseSwatch(const unsigned char* block, std::size_t length, long long swatch,
                         int (&rgb)[3]) {
  const PaletteOutcome damaged{PaletteProblem::kBadEntry, swatch, PaletteForm::kAse};
  if (length < 2) return damaged;
  const std::size_t model = 2 + 2 * std::size_t{readBigEndian16(block)};
  if (model + 4 > length) return damaged;
  const unsigned char* letters = block + model;
  if (std::memcmp(letters, "RGB ", 4) != 0) {
    PaletteOutcome other{PaletteProblem::kOtherColourModel, swatch, PaletteForm::kAse};
    std::memcpy(other.colourModel, letters, 4);
    return other;
  }
  if (model + 4 + 12 > length) return damaged;
  for (int c = 0; c < 3; ++c) {
    if (!aseComponent(letters + 4 + 4 * c, rgb[c])) return damaged;
  }
  return {};
}

PaletteOutcome asePalette(const std::vector<unsigned char>& bytes, Palette& palette) {
  if (bytes.size() < kAseHeader) return paletteProblem(PaletteProblem::kPaletteMissing);
  const std::uint32_t blocks = readBigEndian32(bytes.data() + 8);
  Palette read{};
  long long colours = 0;
  std::size_t at = kAseHeader;
  // Each block takes at least its own header, so a count past the file stops at its end.
  for (std::uint64_t block = 1; block <= blocks; ++block) {
    if (bytes.size() - at < kAseBlockHeader) {
      return {PaletteProblem::kPaletteMissing, 0, PaletteForm::kAse};
    }
    const std::uint32_t type = readBigEndian16(bytes.data() + at);
    const std::uint32_t length = readBigEndian32(bytes.data() + at + 2);
    at += kAseBlockHeader;
    if (length > bytes.size() - at) {
      return {PaletteProblem::kBlockPastEnd, static_cast<long long>(block), PaletteForm::kAse};
    }
    if (type == 1) {
      int rgb[3];
      const PaletteOutcome swatch = aseSwatch(bytes.data() + at, length, colours + 1, rgb);
      if (!swatch.ok()) return swatch;
      if (colours < 256) setColour(read, static_cast<int>(colours), rgb[0], rgb[1], rgb[2]);
      ++colours;
    }
    at += length;
  }
  if (colours < 1 || colours > 256) {
    return {PaletteProblem::kBadColourCount, colours, PaletteForm::kAse};
  }
  read.colourCount = static_cast<int>(colours);
  palette = read;
  return {PaletteProblem::kNone, 0, PaletteForm::kAse};
}

bool startsWith(const unsigned char* bytes, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  return size >= length && std::memcmp(bytes, text, length) == 0;
}

bool isColourTableSize(std::int64_t size) {
  return size == static_cast<std::int64_t>(kColourTableSize) ||
         size == static_cast<std::int64_t>(kCountedColourTableSize);
}

// The form the file's first bytes (and, for a colour table, which is bytes alone, its size)
// tell; read as that form or not at all.
PaletteForm formOf(const unsigned char* start, std::size_t got, std::int64_t size) {
  if (startsWith(start, got, "BM")) return PaletteForm::kBitmap;
  if (hasPngSignature(start, got)) return PaletteForm::kPng;
  if (startsWith(start, got, "RIFF") && got >= 12 && std::memcmp(start + 8, "PAL ", 4) == 0) {
    return PaletteForm::kRiff;
  }
  const std::size_t mark = got >= 3 && std::memcmp(start, kUtf8Mark, 3) == 0 ? 3 : 0;
  if (startsWith(start + mark, got - mark, "JASC-PAL")) return PaletteForm::kJasc;
  if (startsWith(start + mark, got - mark, "GIMP Palette")) return PaletteForm::kGimp;
  if (startsWith(start, got, "ASEF")) return PaletteForm::kAse;
  const PaletteForm hex = hexFormOf(start, got, static_cast<std::int64_t>(got) == size);
  if (hex != PaletteForm::kUnknown) return hex;
  if (isColourTableSize(size)) return PaletteForm::kColourTable;
  return PaletteForm::kUnknown;
}

std::int64_t largestFileOf(PaletteForm form) {
  switch (form) {
    case PaletteForm::kBitmap:
    case PaletteForm::kPng:
      return kLargestPicturePalette;
    default:
      return kLargestTextPalette;
  }
}

// The forms read whole into memory: text, RIFF and colour tables, all within kLargestTextPalette.
PaletteOutcome wholeFilePalette(std::FILE* file, std::int64_t size, PaletteForm form,
                                Palette& palette) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (!readAt(file, 0, bytes.data(), bytes.size())) {
    return paletteProblem(PaletteProblem::kCannotOpen);
  }
  PaletteOutcome outcome = paletteProblem(PaletteProblem::kUnknownForm);
  if (form == PaletteForm::kRiff) outcome = riffPalette(bytes, palette);
  if (form == PaletteForm::kJasc) outcome = jascPalette(bytes, palette);
  if (form == PaletteForm::kGimp) outcome = gimpPalette(bytes, palette);
  if (form == PaletteForm::kHex || form == PaletteForm::kPaintNet) {
    outcome = hexPalette(bytes, form, palette);
  }
  if (form == PaletteForm::kAse) outcome = asePalette(bytes, palette);
  // A colour table is bytes alone, so it is taken only when the form the file starts with fails.
  if (!outcome.ok() && isColourTableSize(size)) return colourTable(bytes, palette);
  return outcome;
}

}  // namespace

PaletteOutcome readOpenedPalette(std::FILE* file, Palette& palette) {
  const std::int64_t size = fileSize(file);
  if (size < 0) return paletteProblem(PaletteProblem::kCannotOpen);
  unsigned char start[64] = {};
  const std::size_t got = static_cast<std::size_t>(std::min<std::int64_t>(size, sizeof start));
  if (!readAt(file, 0, start, got)) return paletteProblem(PaletteProblem::kCannotOpen);
  const PaletteForm form = formOf(start, got, size);
  if (form == PaletteForm::kUnknown) return paletteProblem(PaletteProblem::kUnknownForm);
  if (size > largestFileOf(form)) return {PaletteProblem::kTooLarge, size, form};
  if (form == PaletteForm::kPng) return pngPalette(file, palette);
  if (form != PaletteForm::kBitmap) return wholeFilePalette(file, size, form, palette);
  const PaletteOutcome outcome = bitmapPalette(file, palette);
  // A colour table may start with the letters B M: its first red and green.
  if (!outcome.ok() && isColourTableSize(size)) {
    return wholeFilePalette(file, size, PaletteForm::kColourTable, palette);
  }
  return outcome;
}

PaletteOutcome readPalette(const char* path, Palette& palette) {
  FileHandle file(openForReading(path));
  if (!file) return paletteProblem(PaletteProblem::kCannotOpen);
  return readOpenedPalette(file.get(), palette);
}

namespace {

// The colours met so far, up to one more than a palette holds: a small open-addressed table,
// so that a photo is refused after a few hundred new colours rather than a sort of millions.
struct ColourSet {
  static constexpr std::size_t kSlots = 1024;  // a power of two, four times the most kept
  std::uint32_t slots[kSlots] = {};            // colour + 1; 0 is an empty slot
  int count = 0;
  void add(std::uint32_t colour) {
    std::size_t at = (colour * 2654435761u) & (kSlots - 1);
    while (slots[at] != 0) {
      if (slots[at] == colour + 1) return;
      at = (at + 1) & (kSlots - 1);
    }
    slots[at] = colour + 1;
    ++count;
  }
};

std::uint32_t rgbAt(const unsigned char* rgba, std::size_t pixel) {
  const unsigned char* p = rgba + 4 * pixel;
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

std::int64_t greatestCommonDivisor(std::int64_t a, std::int64_t b) {
  while (b != 0) {
    const std::int64_t rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

}  // namespace

PaletteOutcome paletteOfPixels(const unsigned char* rgba, std::int32_t width, std::int32_t height,
                               Palette& palette) {
  PaletteOutcome outcome;
  outcome.fromPixels = true;
  outcome.width = static_cast<std::uint32_t>(width);
  outcome.height = static_cast<std::uint32_t>(height);
  if (width <= 0 || height <= 0) {  // a bitmap may say so: no pixels, no colours
    outcome.problem = PaletteProblem::kBadColourCount;
    return outcome;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  // Every place where a colour changes, across or down, lies on a block's edge: the block's side
  // is the largest that divides the picture's size and all of those places.
  std::int64_t side = greatestCommonDivisor(width, height);
  ColourSet seen;
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t colour = rgbAt(rgba, row + x);
      if (x == 0 || colour != rgbAt(rgba, row + x - 1)) {
        if (x > 0) side = greatestCommonDivisor(side, static_cast<std::int64_t>(x));
        seen.add(colour);
        if (seen.count > kMostPictureColours) {
          outcome.problem = PaletteProblem::kTooManyColours;
          return outcome;
        }
      }
      if (y > 0 && colour != rgbAt(rgba, row - w + x)) {
        side = greatestCommonDivisor(side, static_cast<std::int64_t>(y));
      }
    }
  }
  outcome.blockSize = side;
  const std::int64_t across = width / side;
  const std::int64_t cells = across * (height / side);
  if (cells > kMostPictureColours) {
    outcome.problem = PaletteProblem::kTooManyCells;
    outcome.detail = cells;
    return outcome;
  }
  palette = Palette{};
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::size_t x = static_cast<std::size_t>(i % across * side);
    const std::size_t y = static_cast<std::size_t>(i / across * side);
    const unsigned char* p = rgba + 4 * (y * w + x);
    setColour(palette, static_cast<int>(i), p[0], p[1], p[2]);
  }
  palette.colourCount = static_cast<int>(cells);
  return outcome;
}
