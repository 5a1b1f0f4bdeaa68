/*
 * Encodes indexed PNGs with libspng, either into the safe-replace temporary file or into a string.
 * Both public functions reject empty sizes, make an encoder context that ContextFreer frees on
 * every return, and run the shared encode step. The two paths differ only in the write callback
 * and the user pointer handed to it. For files, a failed encode marks the pending file failed
 * before commitReplace runs.
 */
#include <spng.h>

#include <memory>

#include "png_writer.h"
#include "safe_file.h"

namespace {

struct ContextFreer {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// libspng hands over the encoded bytes as it makes them; they go straight to the temporary file.
int appendEncoded(spng_ctx*, void* user, void* bytes, std::size_t length) {
  PendingFile& file = *static_cast<PendingFile*>(user);
  appendBytes(file, bytes, length);
  // A nonzero return makes libspng stop encoding, so a write error on the temporary file ends the
  // encode early.
  return file.failed ? SPNG_IO_ERROR : 0;
}

int appendToText(spng_ctx*, void* user, void* bytes, std::size_t length) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), length);
  return 0;
}

bool encode(spng_ctx* context, spng_rw_fn* write, void* user, std::int32_t width,
            std::int32_t height, const unsigned char* pixels, const Palette& palette,
            int entries) {
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte colours{};
  colours.n_entries = static_cast<std::uint32_t>(entries);
  for (int i = 0; i < entries; ++i) {  // a bitmap's entries stand as blue, green, red
    colours.entries[i].red = palette.entries[i][2];
    colours.entries[i].green = palette.entries[i][1];
    colours.entries[i].blue = palette.entries[i][0];
  }
  // Each pixel is one byte at 8-bit indexed depth, so the buffer is width times height bytes. The
  // product is taken in size_t so that, for example, 70000 x 70000 (4.9 billion) does not overflow
  // int32.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The steps run in order and stop at the first nonzero result. SPNG_ENCODE_FINALIZE writes the
  // closing chunk, so a success leaves a complete file in the stream.
  return spng_set_png_stream(context, write, user) == 0 && spng_set_ihdr(context, &header) == 0 &&
         spng_set_plte(context, &colours) == 0 &&
         spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, 9) == 0 &&
         spng_encode_image(context, pixels, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
}

}  // namespace

bool writeIndexedPng(const char* path, std::int32_t width, std::int32_t height,
                     const unsigned char* pixels, const Palette& palette, int entries,
                     const FileIdentities& untouchable) {
  // This is checked before anything is opened, so an empty picture never touches the destination.
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<spng_ctx, ContextFreer> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return false;
  PendingFile file;
  if (!beginReplace(file, path, untouchable)) return false;
  if (!encode(context.get(), appendEncoded, &file, width, height, pixels, palette, entries)) {
    // The function does not return at once: commitReplace still runs with the failed mark set, so
    // the pending replace is always closed out.
    file.failed = true;
  }
  return commitReplace(file);
}

bool encodePng(std::int32_t width, std::int32_t height, const unsigned char* pixels,
               const Palette& palette, std::string& bytes) {
  // The string is cleared first so the result holds only this encode's bytes.
  bytes.clear();
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<spng_ctx, ContextFreer> context(spng_ctx_new(SPNG_CTX_ENCODER));
  // Like writePngFile, this always writes the full 256-entry palette.
  return context &&
         encode(context.get(), appendToText, &bytes, width, height, pixels, palette, 256);
}
