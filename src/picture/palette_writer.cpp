#include "palette_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "png_writer.h"
#include "safe_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Rgb {
  int red, green, blue;
};

// A palette's entries stand as a bitmap's: blue, green, red.
Rgb colourOf(const Palette& palette, int index) {
  const unsigned char* entry = palette.entries[index];
  return {entry[2], entry[1], entry[0]};
}

void append(Bytes& bytes, const char* text) {
  bytes.insert(bytes.end(), text, text + std::strlen(text));
}

void appendBigEndian(Bytes& bytes, std::uint32_t value, int size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

void appendLittleEndian(Bytes& bytes, std::uint32_t value, int size) {
  for (int shift = 0; shift < 8 * size; shift += 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// Paint Shop Pro's own layout: CR LF lines, the version 0100, the count, "R G B" lines.
Bytes jascBytes(const Palette& palette) {
  Bytes bytes;
  char line[32];
  std::snprintf(line, sizeof line, "JASC-PAL\r\n0100\r\n%d\r\n", palette.colourCount);
  append(bytes, line);
  for (int i = 0; i < palette.colourCount; ++i) {
    const Rgb c = colourOf(palette, i);
    std::snprintf(line, sizeof line, "%d %d %d\r\n", c.red, c.green, c.blue);
    append(bytes, line);
  }
  return bytes;
}

// As GIMP saves one: its header, the name, 16 columns, "#", then "%3d %3d %3d\tname" lines.
Bytes gimpBytes(const Palette& palette, const std::string& name) {
  Bytes bytes;
  append(bytes, "GIMP Palette\nName: ");
  append(bytes, name.c_str());
  append(bytes, "\nColumns: 16\n#\n");
  char line[48];
  for (int i = 0; i < palette.colourCount; ++i) {
    const Rgb c = colourOf(palette, i);
    std::snprintf(line, sizeof line, "%3d %3d %3d\t#%02x%02x%02x\n", c.red, c.green, c.blue, c.red,
                  c.green, c.blue);
    append(bytes, line);
  }
  return bytes;
}

// 256 RGB triples (black past the count), then the count and "no transparent index" (0xFFFF).
Bytes colourTableBytes(const Palette& palette) {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) {
    const Rgb c = i < palette.colourCount ? colourOf(palette, i) : Rgb{0, 0, 0};
    bytes.insert(bytes.end(),
                 {static_cast<unsigned char>(c.red), static_cast<unsigned char>(c.green),
                  static_cast<unsigned char>(c.blue)});
  }
  appendBigEndian(bytes, static_cast<std::uint32_t>(palette.colourCount), 2);
  appendBigEndian(bytes, 0xFFFF, 2);
  return bytes;
}

// rrggbb lines, as palette sites give them; paint.net's: a comment, then FFRRGGBB lines.
Bytes hexBytes(const Palette& palette, bool paintNet) {
  Bytes bytes;
  if (paintNet) append(bytes, "; paint.net Palette File\r\n");
  char line[16];
  for (int i = 0; i < palette.colourCount; ++i) {
    const Rgb c = colourOf(palette, i);
    if (paintNet) {
      std::snprintf(line, sizeof line, "FF%02X%02X%02X\r\n", c.red, c.green, c.blue);
    } else {
      std::snprintf(line, sizeof line, "%02x%02x%02x\n", c.red, c.green, c.blue);
    }
    append(bytes, line);
  }
  return bytes;
}

void appendFloat(Bytes& bytes, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  appendBigEndian(bytes, bits, 4);
}

// Version 1.0 and one swatch block per colour: its name (the colour as #rrggbb, in UTF-16 with
// its closing zero), "RGB ", each value / 255 as a float (which rounds back to it), kind 2
// (a plain colour).
Bytes aseBytes(const Palette& palette) {
  Bytes bytes;
  append(bytes, "ASEF");
  appendBigEndian(bytes, 1, 2);
  appendBigEndian(bytes, 0, 2);
  appendBigEndian(bytes, static_cast<std::uint32_t>(palette.colourCount), 4);
  for (int i = 0; i < palette.colourCount; ++i) {
    const Rgb c = colourOf(palette, i);
    char name[8];
    std::snprintf(name, sizeof name, "#%02x%02x%02x", c.red, c.green, c.blue);
    const std::uint32_t units = 8;  // seven characters and the zero
    appendBigEndian(bytes, 1, 2);
    appendBigEndian(bytes, 2 + 2 * units + 4 + 12 + 2, 4);
    appendBigEndian(bytes, units, 2);
    for (std::uint32_t u = 0; u < units; ++u) appendBigEndian(bytes, u < 7 ? name[u] : 0, 2);
    append(bytes, "RGB ");
    for (int value : {c.red, c.green, c.blue})
      appendFloat(bytes, static_cast<float>(value) / 255.0f);
    appendBigEndian(bytes, 2, 2);
  }
  return bytes;
}

// RIFF "PAL ": a "data" chunk of version 0x0300, the count, and red, green, blue, 0 a colour.
Bytes riffBytes(const Palette& palette) {
  const std::uint32_t data = 4 + 4 * static_cast<std::uint32_t>(palette.colourCount);
  Bytes bytes;
  append(bytes, "RIFF");
  appendLittleEndian(bytes, 4 + 8 + data, 4);
  append(bytes, "PAL data");
  appendLittleEndian(bytes, data, 4);
  appendLittleEndian(bytes, 0x0300, 2);
  appendLittleEndian(bytes, static_cast<std::uint32_t>(palette.colourCount), 2);
  for (int i = 0; i < palette.colourCount; ++i) {
    const Rgb c = colourOf(palette, i);
    bytes.insert(bytes.end(),
                 {static_cast<unsigned char>(c.red), static_cast<unsigned char>(c.green),
                  static_cast<unsigned char>(c.blue), 0});
  }
  return bytes;
}

}  // namespace

bool canWritePalette(PaletteForm form) {
  switch (form) {
    case PaletteForm::kJasc:
    case PaletteForm::kGimp:
    case PaletteForm::kColourTable:
    case PaletteForm::kHex:
    case PaletteForm::kPaintNet:
    case PaletteForm::kAse:
    case PaletteForm::kRiff:
    case PaletteForm::kPng:
      return true;
    default:
      return false;
  }
}

std::vector<unsigned char> paletteFileBytes(const Palette& palette, PaletteForm form,
                                            const std::string& name) {
  switch (form) {
    case PaletteForm::kJasc:
      return jascBytes(palette);
    case PaletteForm::kGimp:
      return gimpBytes(palette, name);
    case PaletteForm::kColourTable:
      return colourTableBytes(palette);
    case PaletteForm::kHex:
      return hexBytes(palette, false);
    case PaletteForm::kPaintNet:
      return hexBytes(palette, true);
    case PaletteForm::kAse:
      return aseBytes(palette);
    case PaletteForm::kRiff:
      return riffBytes(palette);
    default:
      return {};
  }
}

bool writePaletteFile(const char* path, const Palette& palette, PaletteForm form,
                      const std::string& name, const FileIdentities& untouchable) {
  if (!canWritePalette(form) || palette.colourCount < 1 || palette.colourCount > 256) return false;
  if (form == PaletteForm::kPng) return writePaletteStrip(path, palette, untouchable);
  const Bytes bytes = paletteFileBytes(palette, form, name);
  PendingFile file;
  if (!beginReplace(file, path, untouchable)) return false;
  appendBytes(file, bytes.data(), bytes.size());
  return commitReplace(file);
}
