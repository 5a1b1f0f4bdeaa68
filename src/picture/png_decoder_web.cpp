// The browser build's PNG decoder: neither libspng nor the Imaging Component is there, so the
// rows are unfiltered and converted here, to the pixels libspng gives (png_decoder.h): an indexed
// picture its indices, any other RGBA with 8 bits a channel, 16-bit samples rounded to the
// nearest 8-bit value (eightBitSample, as the other decoders round them), grey of 1, 2 or 4 bits
// scaled to 0..255, a transparent colour key alpha 0. Like libspng, it takes the chunks' checksums
// and the stream's Adler-32 on trust: the checks verified them, and the restream stands zeros in
// their place.
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>

#include "png_decoder.h"
#include "png_restream.h"
#include "png_row_walk.h"

namespace {

using ByteSource = std::function<std::size_t(unsigned char* into, std::size_t length)>;

bool readExactly(const ByteSource& source, unsigned char* into, std::size_t length) {
  return source(into, length) == length;
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

unsigned bigEndian16(const unsigned char* bytes) { return (unsigned{bytes[0]} << 8) | bytes[1]; }

// The colour key of a grey or RGB picture's transparency chunk, at the picture's own depth.
struct ColourKey {
  bool present = false;
  unsigned samples[3] = {};
};

struct Chunks {
  ColourKey key;
  bool headerSeen = false;
};

struct Pass {
  int x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

std::int64_t span(std::uint32_t size, int start, int step) {
  return size <= static_cast<std::uint32_t>(start) ? 0 : (size - start + step - 1) / step;
}

int channelsOf(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

unsigned char paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
  return static_cast<unsigned char>(pb <= pc ? b : c);
}

// Undoes one row's filter in place; previous is null for a pass's first row.
bool unfilter(int filter, unsigned char* row, const unsigned char* previous, std::size_t length,
              std::size_t step) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = step; i < length; ++i)
        row[i] = static_cast<unsigned char>(row[i] + row[i - step]);
      return true;
    case 2:
      if (previous == nullptr) return true;
      for (std::size_t i = 0; i < length; ++i)
        row[i] = static_cast<unsigned char>(row[i] + previous[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        const int left = i >= step ? row[i - step] : 0;
        const int up = previous ? previous[i] : 0;
        row[i] = static_cast<unsigned char>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        const int left = i >= step ? row[i - step] : 0;
        const int up = previous ? previous[i] : 0;
        const int corner = previous && i >= step ? previous[i - step] : 0;
        row[i] = static_cast<unsigned char>(row[i] + paeth(left, up, corner));
      }
      return true;
    default:
      return false;
  }
}

unsigned sampleAt(const unsigned char* row, std::int64_t index, int depth) {
  if (depth == 8) return row[index];
  if (depth == 16) return bigEndian16(row + 2 * index);
  const std::int64_t bit = index * depth;
  const int shift = 8 - depth - static_cast<int>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << depth) - 1);
}

unsigned char eightBits(unsigned sample, int depth) {
  switch (depth) {
    case 1:
      return static_cast<unsigned char>(sample * 255);
    case 2:
      return static_cast<unsigned char>(sample * 85);
    case 4:
      return static_cast<unsigned char>(sample * 17);
    case 16:
      return eightBitSample(sample);
    default:
      return static_cast<unsigned char>(sample);
  }
}

// One unfiltered row of a pass into the picture: an index, or four RGBA bytes, a pixel.
void placeRow(const unsigned char* row, std::int64_t width, std::int64_t y, const Pass& pass,
              const PngFacts& facts, const ColourKey& key, DecodedPicture& picture) {
  const int depth = facts.bitDepth;
  const int channels = channelsOf(facts.colourType);
  unsigned char* pixels = picture.pixels.get();
  const std::int64_t pictureWidth = picture.width;
  for (std::int64_t i = 0; i < width; ++i) {
    const std::int64_t at = y * pictureWidth + pass.x0 + i * pass.dx;
    if (picture.indexed) {
      pixels[at] = static_cast<unsigned char>(sampleAt(row, i, depth));
      continue;
    }
    unsigned samples[4] = {};
    for (int c = 0; c < channels; ++c) samples[c] = sampleAt(row, i * channels + c, depth);
    unsigned char* rgba = pixels + at * 4;
    if (channels <= 2) {
      rgba[0] = rgba[1] = rgba[2] = eightBits(samples[0], depth);
      rgba[3] = channels == 2 ? eightBits(samples[1], depth) : 255;
      if (key.present && samples[0] == key.samples[0]) rgba[3] = 0;
    } else {
      for (int c = 0; c < 3; ++c) rgba[c] = eightBits(samples[c], depth);
      rgba[3] = channels == 4 ? eightBits(samples[3], depth) : 255;
      if (key.present && samples[0] == key.samples[0] && samples[1] == key.samples[1] &&
          samples[2] == key.samples[2]) {
        rgba[3] = 0;
      }
    }
  }
}

// Unfilters the inflated rows pass by pass and puts their pixels in place.
ImportOutcome placeRows(unsigned char* raw, const PngFacts& facts, const ColourKey& key,
                        DecodedPicture& picture) {
  const int bits = pngBitsPerPixel(facts);
  const std::size_t step = bits < 8 ? 1 : static_cast<std::size_t>(bits / 8);
  const int passes = facts.interlaced ? 7 : 1;
  for (int p = 0; p < passes; ++p) {
    const Pass& pass = facts.interlaced ? kAdam7[p] : kWhole;
    const std::int64_t width = span(facts.width, pass.x0, pass.dx);
    const std::int64_t height = span(facts.height, pass.y0, pass.dy);
    if (width == 0 || height == 0) continue;
    const std::size_t rowBytes = static_cast<std::size_t>((width * bits + 7) / 8);
    const unsigned char* previous = nullptr;
    for (std::int64_t r = 0; r < height; ++r) {
      unsigned char* row = raw + 1;
      if (!unfilter(raw[0], row, previous, rowBytes, step)) {
        return {ImportProblem::kPngBadFilter, raw[0]};
      }
      placeRow(row, width, pass.y0 + r * pass.dy, pass, facts, key, picture);
      previous = row;
      raw += rowBytes + 1;
    }
  }
  return {};
}

void takePaletteChunk(const unsigned char* data, std::uint32_t length, DecodedPicture& picture) {
  const std::uint32_t entries = length / 3;
  picture.paletteCount = static_cast<int>(entries);
  for (std::uint32_t i = 0; i < entries && i < 256; ++i) {
    std::memcpy(picture.palette[i], data + 3 * i, 3);
  }
}

void takeTransparency(const unsigned char* data, std::uint32_t length, const PngFacts& facts,
                      ColourKey& key, DecodedPicture& picture) {
  if (facts.colourType == 3) {
    for (std::uint32_t i = 0; i < length && i < 256; ++i) picture.palette[i][3] = data[i];
  } else if (facts.colourType == 0 && length >= 2) {
    key.present = true;
    key.samples[0] = bigEndian16(data);
  } else if (facts.colourType == 2 && length >= 6) {
    key.present = true;
    for (int c = 0; c < 3; ++c) key.samples[c] = bigEndian16(data + 2 * c);
  }
}

bool sameHeader(const unsigned char* data, std::uint32_t length, const PngFacts& facts) {
  return length == 13 && bigEndian32(data) == facts.width &&
         bigEndian32(data + 4) == facts.height && data[8] == facts.bitDepth &&
         data[9] == facts.colourType && (data[12] != 0) == facts.interlaced;
}

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// The image data inflated into one block of the rows' bytes, fed a chunk at a time: raw deflate,
// the stream's two leading bytes skipped and its Adler-32 never read.
struct ImageData {
  z_stream stream{};
  std::unique_ptr<z_stream, InflateEnd> inflater;
  Block raw;
  std::int64_t rawSize = 0;
  std::int64_t produced = 0;
  int headerBytesLeft = 2;
  bool ended = false;

  bool start(const PngFacts& facts) {
    rawSize = pngRawSize(facts);
    raw = allocateBytes(rawSize);
    if (!raw || inflateInit2(&stream, -15) != Z_OK) return false;
    inflater.reset(&stream);
    stream.next_out = raw.get();
    return true;
  }

  bool complete() const { return produced == rawSize; }

  ImportOutcome feed(const unsigned char* bytes, std::uint32_t length) {
    while (headerBytesLeft > 0 && length > 0) --headerBytesLeft, ++bytes, --length;
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = length;
    while (stream.avail_in > 0 && !ended && !complete()) {
      const std::int64_t room = rawSize - produced;
      stream.avail_out = static_cast<uInt>(room > (1 << 30) ? (1 << 30) : room);
      const uInt before = stream.avail_out;
      const uInt given = stream.avail_in;
      const int status = inflate(&stream, Z_NO_FLUSH);
      produced += before - stream.avail_out;
      if (status == Z_STREAM_END) {
        ended = true;
      } else if ((status != Z_OK && status != Z_BUF_ERROR) ||
                 (before == stream.avail_out && given == stream.avail_in)) {
        return {ImportProblem::kPngBadImageData, 0};
      }
    }
    if (ended && !complete()) return {ImportProblem::kPngShortImageData, 0};
    return {};
  }
};

// Walks the chunks up to the end of the image data: the header, palette and transparency kept,
// the image data inflated; then the rows unfiltered into the picture.
ImportOutcome decodeFrom(const ByteSource& source, const PngFacts& facts, DecodedPicture& picture) {
  unsigned char signature[8];
  if (!readExactly(source, signature, 8) || !hasPngSignature(signature, 8)) {
    return {ImportProblem::kPngUndecodable, 67};
  }
  ImageData imageData;
  picture.pixels = allocateBytes(pixelCountOf(picture) * (picture.indexed ? 1 : 4));
  if (!picture.pixels || !imageData.start(facts)) return {ImportProblem::kOutOfMemory, 0};
  Chunks chunks;
  std::unique_ptr<unsigned char[]> data;
  std::uint32_t dataRoom = 0;
  while (!imageData.complete()) {
    unsigned char head[8];
    if (!readExactly(source, head, 8)) return {ImportProblem::kPngShortImageData, 0};
    const std::uint32_t length = bigEndian32(head);
    if (length > 0x7fffffffu) return {ImportProblem::kPngUndecodable, 16};
    if (length > dataRoom) {
      data.reset(new (std::nothrow) unsigned char[length]);
      if (!data) return {ImportProblem::kOutOfMemory, 0};
      dataRoom = length;
    }
    unsigned char crc[4];
    if (!readExactly(source, data.get(), length) || !readExactly(source, crc, 4)) {
      return {ImportProblem::kPngShortImageData, 0};
    }
    const unsigned char* type = head + 4;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      // The file is read again: a picture changed since the checks must not reach the blocks
      // sized from what they saw.
      if (!sameHeader(data.get(), length, facts)) return {ImportProblem::kPngUndecodable, 4};
      chunks.headerSeen = true;
    } else if (!chunks.headerSeen) {
      return {ImportProblem::kPngUndecodable, 16};
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      takePaletteChunk(data.get(), length, picture);
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      takeTransparency(data.get(), length, facts, chunks.key, picture);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      const ImportOutcome fed = imageData.feed(data.get(), length);
      if (!fed.ok()) return fed;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      return {ImportProblem::kPngShortImageData, 0};
    }
  }
  return placeRows(imageData.raw.get(), facts, chunks.key, picture);
}

}  // namespace

ImportOutcome decodePng(std::FILE* file, const PngFacts& facts, DecodedPicture& picture) {
  describePicture(facts, picture);
  std::rewind(file);
  const ByteSource source = [file](unsigned char* into, std::size_t length) {
    return std::fread(into, 1, length, file);
  };
  return decodeFrom(source, facts, picture);
}

bool decodeRestreamed(std::FILE* file, const PngFacts& facts, DecodedPicture& picture) {
  std::unique_ptr<PngRestream, PngRestreamClose> restream(openPngRestream(file, facts));
  if (!restream) return false;
  describePicture(facts, picture);
  PngRestream& stream = *restream;
  const ByteSource source = [&stream](unsigned char* into, std::size_t length) {
    return readPngRestream(stream, into, length);
  };
  return decodeFrom(source, facts, picture).ok() && pngRestreamSound(stream);
}
