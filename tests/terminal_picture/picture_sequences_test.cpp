/*
 * Builds deterministic palette-indexed pictures, renders them through the sixel, kitty and iTerm
 * sequence builders, and decodes each result independently to compare every pixel with its
 * expected palette colour. Sixel output goes through ImageMagick's convert and a small PPM reader.
 * Kitty output is split into pieces, Base64-decoded and inflated, and iTerm output is
 * Base64-decoded into a PNG read with libspng. testPalette, testPixels and expected define what
 * each scaled pixel must be, with sixelLevel standing for the whole-percent rounding. tmux
 * wrapping and the fitPicture scale choice are checked against fixed tables.
 */
#include "picture_sequences.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Entry i: red i, green 255 - i, blue (37 i) mod 256, so all 256 levels of each appear.
Palette testPalette() {
  Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette.entries[i][2] = static_cast<unsigned char>(i);
    palette.entries[i][1] = static_cast<unsigned char>(255 - i);
    // Slot 0 holds blue and slot 2 red, as expected reads them. Because 37 is odd, 37 i mod 256
    // visits each value once as i runs to 255; entry 7, for example, is red 7, green 248, blue 3.
    palette.entries[i][0] = static_cast<unsigned char>(37 * i % 256);
  }
  return palette;
}

// Indices that change at every pixel and cover all 256 entries.
std::vector<unsigned char> testPixels(std::int32_t width, std::int32_t height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
  // A fixed seed makes every call with the same size give the same indices on every run.
  unsigned state = 12345;
  for (auto& pixel : pixels) {
    state = state * 1103515245u + 12345u;
    // The multiply wraps modulo 2^32 in unsigned arithmetic, and bits 16 to 23 of the state become
    // the index; the lowest bits of such a power-of-two generator cycle with short periods.
    pixel = static_cast<unsigned char>(state >> 16);
  }
  return pixels;
}

struct Rgb {
  int red, green, blue;
};

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const {
    // Pixels are row-major with three bytes each: in a 26-wide picture, (2, 1) starts at byte (26
    // + 2) * 3 = 84.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// What the picture should look like at (x, y) of its scaled form, each colour value passed
// through `level`.
template <typename Level>
Rgb expected(const std::vector<unsigned char>& pixels, std::int32_t width, int scale,
             const Palette& palette, int x, int y, Level level) {
  // Integer division maps a scaled pixel back to its source: at scale 2, (5, 3) reads source pixel
  // (2, 1).
  const unsigned char index = pixels[static_cast<std::size_t>(y / scale) * width + x / scale];
  return {level(palette.entries[index][2]), level(palette.entries[index][1]),
          level(palette.entries[index][0])};
}

// A binary PPM (P6, maxval 255) as ImageMagick writes it.
Decoded readPpm(const Bytes& bytes) {
  Decoded decoded;
  std::size_t at = 0;
  // Skips whitespace, then reads decimal digits; a field without digits reads as 0.
  auto number = [&]() {
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    int value = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
    return value;
  };
  // Anything but a P6 header returns width 0 and no pixels, which the callers' size assertions
  // then reject.
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return decoded;
  at = 2;
  decoded.width = number();
  decoded.height = number();
  EXPECT_EQ(number(), 255);
  // Steps over the single whitespace byte that ends the header, so the raster starts at the next
  // byte.
  ++at;
  decoded.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return decoded;
}

// Debian's ImageMagick 6 reads a sixel picture into a colour map and indices, and only its GIF
// writer reads the indices (its PPM, PNG and text writers give every pixel entry 0): the picture
// goes through GIF, which keeps a colour map of 256 entries of 8 bits exactly.
Decoded decodeSixel(const std::string& sixel) {
  ScratchDirectory scratch;
  writeFile(scratch.path("in.six"), Bytes(sixel.begin(), sixel.end()));
  // The first convert writes GIF to standard output and the second reads that GIF and writes an
  // 8-bit PPM to out.ppm, which readPpm then parses.
  const std::string command = "convert sixel:- gif:- < '" + scratch.path("in.six") +
                              "' | convert gif:- -depth 8 ppm:- > '" + scratch.path("out.ppm") +
                              "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readPpm(readFile(scratch.path("out.ppm")));
}

std::string decodeBase64(const std::string& text) {
  std::string bytes;
  unsigned group = 0;
  int bits = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) continue;  // padding
    // Worked example: TWFu gives the values 19, 22, 5 and 46. After W, 12 bits are held and byte
    // 77 is emitted; after F comes 97 and after u comes 110, leaving no bits over.
    group = group << 6 | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(group >> bits & 0xFF);
    }
  }
  return bytes;
}

struct Shape {
  std::int32_t width, height;
};
// Odd sizes: one pixel, a row, a column, heights that do not fill a band of six (at scale 2 too).
const Shape kShapes[] = {{1, 1}, {7, 1}, {1, 5}, {13, 7}, {9, 11}, {31, 17}};

int sameLevel(unsigned char value) { return value; }
// The value a colour has after sixelPercent rounds it to a whole percent and sixelValue scales it
// back, which is what the decoded sixel is compared against.
int sixelLevel(unsigned char value) { return sixelValue(sixelPercent(value)); }

TEST(SixelPicture, ImageMagickDecodesEveryPixelAsThePaletteColourInWholePercent) {
  const Palette palette = testPalette();
  for (const Shape& shape : kShapes) {
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " at " +
                   std::to_string(scale));
      const std::vector<unsigned char> pixels = testPixels(shape.width, shape.height);
      const Decoded decoded =
          decodeSixel(sixelPicture(pixels.data(), shape.width, shape.height, palette, scale));
      // For 13 x 7 at scale 2 the decode must be 26 x 14, with 26 * 14 * 3 = 1092 RGB bytes.
      ASSERT_EQ(decoded.width, shape.width * scale);
      ASSERT_EQ(decoded.height, shape.height * scale);
      ASSERT_EQ(decoded.rgb.size(), static_cast<std::size_t>(decoded.width) * decoded.height * 3);
      for (int y = 0; y < decoded.height; ++y) {
        for (int x = 0; x < decoded.width; ++x) {
          const Rgb want = expected(pixels, shape.width, scale, palette, x, y, sixelLevel);
          const Rgb got = decoded.at(x, y);
          ASSERT_EQ(got.red, want.red) << x << "," << y;
          ASSERT_EQ(got.green, want.green) << x << "," << y;
          ASSERT_EQ(got.blue, want.blue) << x << "," << y;
        }
      }
    }
  }
}

TEST(SixelPicture, WholePercentMovesAColourValueByOneAtMost) {
  int moved = 0;
  for (int value = 0; value < 256; ++value) {
    const int back = sixelValue(sixelPercent(static_cast<unsigned char>(value)));
    EXPECT_LE(std::abs(back - value), 1) << value;
    moved += back != value;
  }
  EXPECT_EQ(moved, 155);  // the count the user guide gives
  // Both ends of the byte range must land on the ends of the percent scale.
  EXPECT_EQ(sixelPercent(0), 0);
  EXPECT_EQ(sixelPercent(255), 100);
}

// The kitty sequence's pieces: their keys and payloads.
struct KittyPiece {
  std::string keys;
  std::string payload;
};

std::vector<KittyPiece> kittyPieces(const std::string& text) {
  std::vector<KittyPiece> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    // Each piece must start with ESC _ G. Its keys run to the first semicolon and its payload to
    // the two-byte ESC backslash terminator, after which the next piece begins; a missing
    // terminator, or a semicolon only after it, fails and stops the split.
    EXPECT_EQ(text.compare(at, 3, "\x1b_G"), 0) << "a piece starts at " << at;
    const std::size_t end = text.find("\x1b\\", at);
    const std::size_t semicolon = text.find(';', at);
    if (end == std::string::npos || semicolon > end) {
      ADD_FAILURE() << "a piece without its end";
      break;
    }
    pieces.push_back(
        {text.substr(at + 3, semicolon - at - 3), text.substr(semicolon + 1, end - semicolon - 1)});
    at = end + 2;
  }
  return pieces;
}

TEST(KittyPicture, PiecesOfAtMost4096Base64BytesInflateToThePaletteColours) {
  const Palette palette = testPalette();
  for (const Shape& shape : {Shape{13, 7}, Shape{97, 61}}) {
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(std::to_string(shape.width) + " at " + std::to_string(scale));
      const std::vector<unsigned char> pixels = testPixels(shape.width, shape.height);
      const std::vector<KittyPiece> pieces =
          kittyPieces(kittyPicture(pixels.data(), shape.width, shape.height, palette, scale));
      ASSERT_FALSE(pieces.empty());
      // Only the first piece carries the transmission keys, with the scaled size in s and v. m is
      // 1 while more pieces follow and 0 on the last, and later pieces carry m alone.
      const std::string first = "a=T,f=24,o=z,q=2,s=" + std::to_string(shape.width * scale) +
                                ",v=" + std::to_string(shape.height * scale) + ",m=";
      EXPECT_EQ(pieces[0].keys, first + (pieces.size() > 1 ? "1" : "0"));
      std::string encoded;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].payload.size(), 4096u);
        if (i > 0) {
          EXPECT_EQ(pieces[i].keys, i + 1 < pieces.size() ? "m=1" : "m=0");
        }
        encoded += pieces[i].payload;
      }
      if (shape.width == 97) {
        EXPECT_GT(pieces.size(), 2u) << "a picture this size takes pieces";
      }
      // Because decodeBase64 skips padding, the joined payloads decode correctly only if the
      // pieces are cuts of one Base64 text with padding at most at its end.
      const std::string compressed = decodeBase64(encoded);
      const Bytes rgb = inflateStream(reinterpret_cast<const unsigned char*>(compressed.data()),
                                      compressed.size());
      const int width = shape.width * scale;
      const int height = shape.height * scale;
      // Inflation must give exactly three bytes per scaled pixel, in red, green, blue order.
      ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const Rgb want = expected(pixels, shape.width, scale, palette, x, y, sameLevel);
          const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
          ASSERT_EQ(rgb[i], want.red) << x << "," << y;
          ASSERT_EQ(rgb[i + 1], want.green) << x << "," << y;
          ASSERT_EQ(rgb[i + 2], want.blue) << x << "," << y;
        }
      }
    }
  }
}

// Deleter for unique_ptr, so the libspng context is freed even when an ASSERT returns early.
struct SpngFreer {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

TEST(ItermPicture, ThePayloadIsAPngOfThePaletteColoursAtTheScale) {
  const Palette palette = testPalette();
  for (const Shape& shape : {Shape{1, 1}, Shape{13, 7}, Shape{9, 11}}) {
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(std::to_string(shape.width) + " at " + std::to_string(scale));
      const std::vector<unsigned char> pixels = testPixels(shape.width, shape.height);
      const std::string text =
          itermPicture(pixels.data(), shape.width, shape.height, palette, scale);
      const int width = shape.width * scale;
      const int height = shape.height * scale;
      const std::size_t colon = text.find(':');
      ASSERT_NE(colon, std::string::npos);
      ASSERT_EQ(text.back(), '\a');
      // The payload runs from after the colon to just before the final BEL, hence the length size
      // - colon - 2.
      const std::string png = decodeBase64(text.substr(colon + 1, text.size() - colon - 2));
      // The size key must count the decoded PNG bytes, and width and height the scaled pixels.
      EXPECT_EQ(text.substr(0, colon),
                "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
                    ";width=" + std::to_string(width) + "px;height=" + std::to_string(height) +
                    "px;preserveAspectRatio=0");
      std::unique_ptr<spng_ctx, SpngFreer> context(spng_ctx_new(0));
      ASSERT_EQ(spng_set_png_buffer(context.get(), png.data(), png.size()), 0);
      spng_ihdr header{};
      ASSERT_EQ(spng_get_ihdr(context.get(), &header), 0);
      // The PNG must stay palette-indexed; libspng expands it to RGB8 only for the comparison.
      EXPECT_EQ(header.color_type, SPNG_COLOR_TYPE_INDEXED);
      ASSERT_EQ(header.width, static_cast<std::uint32_t>(width));
      ASSERT_EQ(header.height, static_cast<std::uint32_t>(height));
      std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
      ASSERT_EQ(spng_decode_image(context.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), 0);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const Rgb want = expected(pixels, shape.width, scale, palette, x, y, sameLevel);
          const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
          ASSERT_EQ(rgb[i], want.red) << x << "," << y;
          ASSERT_EQ(rgb[i + 1], want.green) << x << "," << y;
          ASSERT_EQ(rgb[i + 2], want.blue) << x << "," << y;
        }
      }
    }
  }
}

TEST(TmuxPassthrough, EachSequenceIsWrappedWithItsEscapesDoubled) {
  // Two kitty pieces are wrapped separately, and every ESC inside them, terminators included, is
  // doubled; a BEL-ended sequence gets the same wrapping.
  const std::string two = "\x1b_Ga=T;AB\x1b\\\x1b_Gm=0;CD\x1b\\";
  EXPECT_EQ(tmuxPassthrough(two),
            "\x1bPtmux;\x1b\x1b_Ga=T;AB\x1b\x1b\\\x1b\\\x1bPtmux;\x1b\x1b_Gm=0;CD\x1b\x1b\\\x1b\\");
  EXPECT_EQ(tmuxPassthrough("\x1b]1337;File=:QQ==\a"),
            "\x1bPtmux;\x1b\x1b]1337;File=:QQ==\a\x1b\\");
}

TEST(FitPicture, TheLargestWholeScaleThatFitsElseTheSmallestWholeStep) {
  struct Case {
    // step keeps every step-th source pixel and times enlarges by a whole factor; a roomHeight of
    // 0 leaves the height unlimited.
    std::int64_t width, height, roomWidth, roomHeight, step, times;
  };
  // Too-large pictures take the smallest whole step that fits, so 640 / 200 = 3.2 rounds up to 4.
  // The large cases fit a cap of 4096 x 4096 = 16,777,216 pixels: 5120 x 3200 is 16,384,000, and
  // 5000 x 5000 needs step 2 (6,250,000). For the 2,000,000,000-row column, step 119 would keep
  // 16,806,723 rows, while 120 keeps 16,666,667.
  const Case cases[] = {
      {320, 200, 1600, 1000, 1, 5},  // exactly five times, both ways
      {320, 200, 1599, 1000, 1, 4},  // a pixel short of five across
      {320, 200, 1600, 999, 1, 4},   // a pixel short of five down
      {320, 200, 320, 200, 1, 1},    // exactly its size
      {320, 200, 319, 0, 2, 1},      // one pixel too wide: every second pixel
      {640, 480, 200, 0, 4, 1},      // 640 / 200: 4 (160 wide)
      {64, 4096, 800, 600, 7, 1},    // tall: the height decides (4096 / 7 = 586)
      {320, 200, 2000, 0, 1, 6},     // the height not limited
      {2, 2, 100000, 100000, 1, kMaxTimes},
      // At most 4096 x 4096 pixels drawn, however large the room: 5120 x 3200 at 16.
      {320, 200, 1000000, 0, 1, 16},
      {5000, 5000, 100000, 100000, 2, 1},
      {1, 2000000000, 800, 0, 120, 1},  // 16,666,667 rows kept; 1 in 119 would keep more
  };
  for (const Case& c : cases) {
    const PictureFit fit = fitPicture(c.width, c.height, c.roomWidth, c.roomHeight);
    EXPECT_EQ(fit.step, c.step) << c.width << "x" << c.height << " in " << c.roomWidth;
    EXPECT_EQ(fit.times, c.times) << c.width << "x" << c.height << " in " << c.roomWidth;
  }
}

}  // namespace
