/*
 * Turns palette-indexed pixels into the bytes that draw them in sixel, kitty or iTerm2 form,
 * scaled up by whole factors. Sixel output is built band by band, six rows at a time, in a
 * SixelBand that holds one bit row per colour and is reused and cleared between bands. Kitty
 * output expands the pixels to RGB, deflates them with zlib and splits the base64 into pieces.
 * iTerm2 output scales the indices and hands them to encodePng. tmuxPassthrough wraps finished
 * sequences, and fitPicture picks the scale or step the caller passes in.
 */
#include "picture_sequences.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "png_writer.h"

namespace {

// Palette entries stand as blue, green, red.
unsigned char red(const Palette& palette, unsigned char index) { return palette.entries[index][2]; }
unsigned char green(const Palette& palette, unsigned char index) {
  return palette.entries[index][1];
}
unsigned char blue(const Palette& palette, unsigned char index) {
  return palette.entries[index][0];
}

// Both sides are widened to size_t before the multiply, so two int32 sizes cannot overflow an int
// product.
std::size_t area(std::int64_t width, std::int64_t height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// One row of the scaled picture: each source pixel `scale` times.
void scaleRow(const unsigned char* source, std::int32_t width, int scale, unsigned char* row) {
  for (std::int32_t x = 0; x < width; ++x) {
    std::fill_n(row + static_cast<std::size_t>(x) * scale, scale, source[x]);
  }
}

// --- sixel ---

void appendRun(std::string& out, char sixel, std::int64_t count) {
  // From 4 on, "!n c" is shorter than repeating the character: "!4~" is 3 bytes against 4. At 3,
  // both forms take 3 bytes.
  if (count >= 4) {
    out += '!';
    out += std::to_string(count);
    out += sixel;
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

// One colour's sixels of a band, from column 0 to its last, as runs.
void appendColourRow(std::string& out, const unsigned char* bits, std::int64_t last) {
  std::int64_t x = 0;
  while (x <= last) {
    std::int64_t end = x + 1;
    while (end <= last && bits[end] == bits[x]) ++end;
    // A sixel character is 63 plus its six-bit mask, in which bit r is row r of the band. For
    // example, rows 0 and 2 give 5, so 'D'. Columns past `last` are left out, since '$' returns to
    // the band's start anyway.
    appendRun(out, static_cast<char>(63 + bits[x]), end - x);
    x = end;
  }
}

// Between bands every bit is 0, every `last` is -1 and `used` is empty. appendBand restores this
// for each colour it wrote, so nothing is reallocated per band.
struct SixelBand {
  std::vector<unsigned char> bits;  // 256 rows of the band's width: each colour's sixels
  std::vector<std::int64_t> last;   // each colour's last column in the band
  std::vector<int> used;            // the colours met in the band, in the order met
  std::vector<unsigned char> row;
};

void appendBand(std::string& out, SixelBand& band, const unsigned char* pixels, std::int32_t width,
                std::int64_t firstRow, std::int64_t rows, int scale, const int* registers) {
  const std::int64_t scaledWidth = std::int64_t{width} * scale;
  // The last band may have fewer than 6 rows. Each scaled row maps back to source row (firstRow +
  // r) / scale: at scale 3, rows 6..11 come from source rows 2, 2, 2, 3, 3, 3.
  for (std::int64_t r = 0; r < 6 && firstRow + r < rows; ++r) {
    const std::int64_t sourceRow = (firstRow + r) / scale;
    scaleRow(pixels + area(sourceRow, width), width, scale, band.row.data());
    for (std::int64_t x = 0; x < scaledWidth; ++x) {
      const unsigned char colour = band.row[static_cast<std::size_t>(x)];
      if (band.last[colour] < 0) band.used.push_back(colour);
      band.last[colour] = std::max(band.last[colour], x);  // rows go left to right again
      band.bits[area(colour, scaledWidth) + static_cast<std::size_t>(x)] |=
          static_cast<unsigned char>(1u << r);
    }
  }
  // Colours after the first are preceded by '$', so each one overlays the same six rows from
  // column 0.
  bool first = true;
  for (const int colour : band.used) {
    if (!first) out += '$';
    first = false;
    out += '#';
    out += std::to_string(registers[colour]);
    unsigned char* bits = band.bits.data() + area(colour, scaledWidth);
    appendColourRow(out, bits, band.last[colour]);
    // Only columns up to `last` can hold bits, so clearing stops there. This keeps the cleanup per
    // band in proportion to what was drawn, rather than 256 times the width.
    std::fill_n(bits, band.last[colour] + 1, 0);
    band.last[colour] = -1;
  }
  band.used.clear();
}

// --- kitty ---

// Deflates the scaled picture as RGB rows, one source row at a time.
bool deflateRgb(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                const Palette& palette, int scale, std::string& compressed) {
  // The zero-initialised stream leaves the allocator fields null, so zlib uses its default
  // allocation. 6 is the compression level.
  z_stream stream{};
  if (deflateInit(&stream, 6) != Z_OK) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * scale * 3;
  std::vector<unsigned char> row(rowBytes);
  std::vector<unsigned char> out(64 * 1024);
  bool ok = true;
  for (std::int32_t y = 0; y < height && ok; ++y) {
    unsigned char* at = row.data();
    for (std::int32_t x = 0; x < width; ++x) {
      const unsigned char index = pixels[area(y, width) + static_cast<std::size_t>(x)];
      for (int copy = 0; copy < scale; ++copy) {
        *at++ = red(palette, index);
        *at++ = green(palette, index);
        *at++ = blue(palette, index);
      }
    }
    // Each source row is expanded to RGB once, then fed `scale` times. Z_FINISH is passed only
    // with the last copy of the last row.
    for (int copy = 0; copy < scale && ok; ++copy) {
      const bool last = y + 1 == height && copy + 1 == scale;
      stream.next_in = row.data();
      stream.avail_in = static_cast<uInt>(rowBytes);
      int status = Z_OK;
      // Deflate runs again while input remains, while it filled the whole output buffer (more may
      // be pending), or while finishing has not yet reached Z_STREAM_END. Only Z_STREAM_ERROR ends
      // it early.
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) ok = false;
        compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
      } while (ok &&
               (stream.avail_in > 0 || stream.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
  }
  // deflateEnd runs on both success and failure, freeing zlib's state.
  deflateEnd(&stream);
  return ok;
}

constexpr std::size_t kKittyPiece = 4096;

}  // namespace

// Example: 128 gives (12800 + 127) / 255 = 50, and sixelValue(50) gives (12750 + 50) / 100 = 128,
// so that value round-trips.
int sixelPercent(unsigned char value) { return (value * 100 + 127) / 255; }

unsigned char sixelValue(int percent) {
  return static_cast<unsigned char>((percent * 255 + 50) / 100);
}

std::string sixelPicture(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         const Palette& palette, int scale) {
  // A non-positive size or a scale below 1 gives an empty string.
  if (width <= 0 || height <= 0 || scale < 1) return std::string();
  const std::int64_t scaledWidth = std::int64_t{width} * scale;
  const std::int64_t scaledHeight = std::int64_t{height} * scale;
  // Registers numbered from 0 in the order of the palette, for the colours used alone: a
  // terminal with few registers still draws a picture of few colours.
  bool used[256] = {};
  // Example: if only indices 3 and 200 occur, they get registers 0 and 1, and only those two
  // colours are defined.
  for (std::size_t i = 0; i < area(width, height); ++i) used[pixels[i]] = true;
  int registers[256] = {};
  std::string out =
      "\x1bP0;1q\"1;1;" + std::to_string(scaledWidth) + ";" + std::to_string(scaledHeight);
  int count = 0;
  for (int index = 0; index < 256; ++index) {
    if (!used[index]) continue;
    registers[index] = count;
    const unsigned char colour = static_cast<unsigned char>(index);
    out += "#" + std::to_string(count++) + ";2;" +
           std::to_string(sixelPercent(red(palette, colour))) + ";" +
           std::to_string(sixelPercent(green(palette, colour))) + ";" +
           std::to_string(sixelPercent(blue(palette, colour)));
  }
  SixelBand band;
  // One byte row per possible index, each the full scaled width, allocated once for the whole
  // picture.
  band.bits.assign(area(256, scaledWidth), 0);
  band.last.assign(256, -1);
  band.row.resize(static_cast<std::size_t>(scaledWidth));
  for (std::int64_t first = 0; first < scaledHeight; first += 6) {
    // '-' goes between bands only, so no empty band comes before the first.
    if (first > 0) out += '-';
    appendBand(out, band, pixels, width, first, scaledHeight, scale, registers);
  }
  out += "\x1b\\";
  return out;
}

std::string kittyPicture(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         const Palette& palette, int scale, bool moveCursor) {
  if (width <= 0 || height <= 0 || scale < 1) return std::string();
  std::string compressed;
  if (!deflateRgb(pixels, width, height, palette, scale, compressed)) return std::string();
  const std::string encoded =
      base64(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size());
  std::string out;
  // The `at == 0` test makes at least one piece go out even when `encoded` is empty. Example:
  // 10000 bytes give pieces at 0, 4096 and 8192, and only the last (8192 + 4096 >= 10000) carries
  // m=0.
  for (std::size_t at = 0; at < encoded.size() || at == 0; at += kKittyPiece) {
    const bool last = at + kKittyPiece >= encoded.size();
    out += "\x1b_G";
    // The control keys go on the first piece only. The later pieces carry just m.
    if (at == 0) {
      out += "a=T,f=24,o=z,q=2,s=" + std::to_string(std::int64_t{width} * scale) +
             ",v=" + std::to_string(std::int64_t{height} * scale) + (moveCursor ? "" : ",C=1") +
             ",";
    }
    out += last ? "m=0;" : "m=1;";
    // append clamps the count to what remains, so the last piece may be short.
    out.append(encoded, at, kKittyPiece);
    out += "\x1b\\";
  }
  return out;
}

std::string itermPicture(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         const Palette& palette, int scale) {
  if (width <= 0 || height <= 0 || scale < 1) return std::string();
  const std::string scaled = scaledPixels(pixels, width, height, scale);
  const std::int64_t scaledWidth = std::int64_t{width} * scale;
  const std::int64_t scaledHeight = std::int64_t{height} * scale;
  std::string png;
  // The scaled size is checked against INT32_MAX before it is narrowed for encodePng.
  if (scaledWidth > INT32_MAX || scaledHeight > INT32_MAX ||
      !encodePng(static_cast<std::int32_t>(scaledWidth), static_cast<std::int32_t>(scaledHeight),
                 reinterpret_cast<const unsigned char*>(scaled.data()), palette, png)) {
    return std::string();
  }
  // size= gives the PNG's own byte count, not the length of its base64.
  return "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
         ";width=" + std::to_string(scaledWidth) + "px;height=" + std::to_string(scaledHeight) +
         "px;preserveAspectRatio=0:" +
         base64(reinterpret_cast<const unsigned char*>(png.data()), png.size()) + "\a";
}

std::string tmuxPassthrough(const std::string& sequences) {
  std::string out;
  std::size_t start = 0;
  while (start < sequences.size()) {
    std::size_t end = sequences.find("\x1b\\", start);
    end = end == std::string::npos ? sequences.size() : end + 2;
    out += "\x1bPtmux;";
    for (std::size_t i = start; i < end; ++i) {
      if (sequences[i] == '\x1b') out += '\x1b';
      out += sequences[i];
    }
    out += "\x1b\\";
    start = end;
  }
  return out;
}

std::string base64(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  // Each 3 bytes form a 24-bit group written as four 6-bit digits.
  for (; i + 3 <= count; i += 3) {
    const unsigned group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kDigits[group >> 18];
    out += kDigits[group >> 12 & 63];
    out += kDigits[group >> 6 & 63];
    out += kDigits[group & 63];
  }
  // One byte left gives two digits and "==", and two bytes give three digits and "=". So 4 bytes
  // give 8 characters, which matches the reserve of (4 + 2) / 3 * 4.
  if (i < count) {
    const unsigned group = bytes[i] << 16 | (i + 1 < count ? bytes[i + 1] << 8 : 0);
    out += kDigits[group >> 18];
    out += kDigits[group >> 12 & 63];
    out += i + 1 < count ? kDigits[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string scaledPixels(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         int scale) {
  const std::size_t scaledWidth = static_cast<std::size_t>(width) * scale;
  std::string scaled(scaledWidth * static_cast<std::size_t>(height) * scale, '\0');
  unsigned char* at = reinterpret_cast<unsigned char*>(&scaled[0]);
  // Each scaled row is built once, then copied below itself scale - 1 times. Example: {3, 5} at
  // scale 2 gives 3 3 5 5 / 3 3 5 5.
  for (std::int32_t y = 0; y < height; ++y) {
    scaleRow(pixels + area(y, width), width, scale, at);
    for (int copy = 1; copy < scale; ++copy) std::copy_n(at, scaledWidth, at + copy * scaledWidth);
    at += scaledWidth * scale;
  }
  return scaled;
}

PictureFit fitPicture(std::int64_t width, std::int64_t height, std::int64_t roomWidth,
                      std::int64_t roomHeight) {
  PictureFit fit;
  if (width <= 0 || height <= 0) return fit;
  auto drawnArea = [&](std::int64_t step, std::int64_t times) {
    return keptLength(width, step) * times * keptLength(height, step) * times;
  };
  // A room of 0 places no limit on that side. A picture wider or taller than its room gives 0
  // here, which sends it to the step search. Example: 100 x 50 in 800 x 600 gives min(8, 12) = 8,
  // so 800 x 400 is drawn.
  const std::int64_t across = roomWidth > 0 ? roomWidth / width : kMaxTimes;
  const std::int64_t down = roomHeight > 0 ? roomHeight / height : kMaxTimes;
  fit.times = std::min({across, down, kMaxTimes});
  while (fit.times > 1 && drawnArea(1, fit.times) > kMaxDrawnPixels) --fit.times;
  // Reached with times still 0, or with times at 1 and the picture still too big: both cases fall
  // through to stepping.
  if (fit.times >= 1 && drawnArea(1, fit.times) <= kMaxDrawnPixels) return fit;
  fit.times = 1;
  auto stepFor = [](std::int64_t length, std::int64_t room) {
    return room > 0 ? (length + room - 1) / room : 1;
  };
  // Example: 1000 x 500 in 400 x 300 gives steps 3 and 2, so 3, and 334 x 167 is kept. With no
  // room, a 5000 x 5000 picture steps from 1 to 2, drawing 2500 x 2500.
  fit.step = std::max(stepFor(width, roomWidth), stepFor(height, roomHeight));
  while (drawnArea(fit.step, 1) > kMaxDrawnPixels) ++fit.step;
  return fit;
}

std::int64_t keptLength(std::int64_t length, std::int64_t step) {
  // This is the rounded-up length / step, so a partial last step still keeps its first pixel: 1000
  // with step 3 gives 334. A step of 0 or less keeps the whole length.
  return step > 0 ? (length + step - 1) / step : length;
}
