// A picture as the escape sequences that draw it in true pixels, for each protocol a terminal may
// speak. Pure functions: palette indices (width x height, top row first), the palette and a
// whole scale in (each pixel drawn as scale x scale, never blurred), bytes to write out. Each
// sequence leaves the cursor on the picture's last text line (kitty's with moveCursor false, where
// it was): the caller ends the line.
//
//   sixel   ESC P 0 ; 1 q  " 1 ; 1 ; W ; H   raster attributes: square pixels, the size
//           # i ; 2 ; r ; g ; b              each colour used, in whole percent (0..100)
//           # i  sixels...  $                a colour's pixels in a band of six rows, run
//                                            lengths as ! n c; $ back to the band's start
//           -                                the next band
//           ESC \                            the end
//   kitty   ESC _ G a=T,f=24,o=z,q=2,s=W,v=H,m=1 ; base64 ESC \    RGB, zlib-compressed, then
//           ESC _ G m=1 ; base64 ESC \  ...  ESC _ G m=0 ; base64 ESC \ (the last piece)
//           at most 4096 bytes of base64 a piece; q=2: the terminal answers nothing
//   iTerm2  ESC ] 1337 ; File=inline=1;size=N;width=Wpx;height=Hpx;preserveAspectRatio=0 :
//           base64 of an indexed PNG BEL
//
// Inside tmux, kitty and iTerm2 sequences go out wrapped, each in ESC P tmux; ... ESC \ with
// every ESC in it doubled, and they cannot move tmux's own cursor: the caller moves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "palette_file.h"

// A colour value (0..255) in the whole percent a sixel colour register takes, rounded to the
// nearest; and back, as a terminal gives it (the nearest of 0..255).
int sixelPercent(unsigned char value);
unsigned char sixelValue(int percent);

std::string sixelPicture(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         const Palette& palette, int scale);

// Empty when compression fails (it cannot run out of anything but memory).
std::string kittyPicture(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         const Palette& palette, int scale, bool moveCursor = true);

// Empty when the PNG cannot be made.
std::string itermPicture(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         const Palette& palette, int scale);

// Each sequence of `sequences` (ended by ESC \ or by the end) wrapped for tmux's passthrough.
std::string tmuxPassthrough(const std::string& sequences);

// Standard base64, with padding.
std::string base64(const unsigned char* bytes, std::size_t count);

// The picture scaled up by `scale` in both directions, nearest neighbour.
std::string scaledPixels(const unsigned char* pixels, std::int32_t width, std::int32_t height,
                         int scale);

// How a picture is fitted into a room of pixels: every step-th pixel each way is kept (1: all),
// then each kept pixel is drawn `times` x `times`. One of the two is 1.
struct PictureFit {
  std::int64_t step = 1;
  std::int64_t times = 1;
};

// The largest whole scale at which a width x height picture fits roomWidth x roomHeight (a
// room of 0 is not limited that way), at least 1; else the smallest whole step that makes it
// fit. The scale is at most kMaxTimes, and what is drawn at most kMaxDrawnPixels (more than a
// screen of 8K): memory and output stay bounded whatever the room claims.
constexpr std::int64_t kMaxTimes = 64;
constexpr std::int64_t kMaxDrawnPixels = std::int64_t{4096} * 4096;
PictureFit fitPicture(std::int64_t width, std::int64_t height, std::int64_t roomWidth,
                      std::int64_t roomHeight);

// The size a picture has once kept 1 pixel in `step` (the first of each step).
std::int64_t keptLength(std::int64_t length, std::int64_t step);
