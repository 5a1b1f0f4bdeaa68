/*
 * Wraps XXH3-128 hashing. DigestBuilder keeps an opaque streaming state for bytes fed in pieces,
 * digestOfBytes hashes one buffer at once, and digestFile streams a file through a builder in 64
 * KiB reads. The hash's two 64-bit halves become ContentDigest's high and low. digestText and
 * parseDigestText turn a digest into 32 lower-case hex digits and back, high half first.
 */
#include "content_digest.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "file_open.h"

// The cross-compiled build has xxHash's header alone, which then carries the whole library.
#ifdef DIVOVOD_XXHASH_INLINE
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace {

XXH3_state_t* stateOf(void* state) { return static_cast<XXH3_state_t*>(state); }

ContentDigest fromHash(const XXH128_hash_t& hash) { return {hash.high64, hash.low64}; }

}  // namespace

DigestBuilder::DigestBuilder() : state_(XXH3_createState()) {
  // Running out of memory throws, so every builder that exists has a live state. The reset starts
  // it as an unseeded 128-bit hash.
  if (state_ == nullptr) throw std::bad_alloc();
  XXH3_128bits_reset(stateOf(state_));
}

DigestBuilder::~DigestBuilder() { XXH3_freeState(stateOf(state_)); }

void DigestBuilder::add(const void* bytes, std::size_t size) {
  // Zero-length pieces are skipped, so they never reach xxHash.
  if (size > 0) XXH3_128bits_update(stateOf(state_), bytes, size);
}

ContentDigest DigestBuilder::digest() const {
  return fromHash(XXH3_128bits_digest(stateOf(state_)));
}

ContentDigest digestOfBytes(const void* bytes, std::size_t size) {
  return fromHash(XXH3_128bits(bytes, size));
}

bool digestFile(const char* path, ContentDigest& digest, std::int64_t& size) {
  FileHandle file(openForReading(path));
  if (!file) return false;
  DigestBuilder builder;
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  std::int64_t total = 0;
  for (;;) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
    builder.add(buffer.data(), read);
    total += static_cast<std::int64_t>(read);
    // A short read means end of file or an error; ferror below tells which.
    if (read < buffer.size()) break;
  }
  if (std::ferror(file.get())) {
    // fread need not set errno, so EIO makes sure a failure still reports one.
    if (errno == 0) errno = EIO;
    return false;
  }
  digest = builder.digest();
  size = total;
  return true;
}

std::string digestText(const ContentDigest& digest) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(digest.high),
                static_cast<unsigned long long>(digest.low));
  return text;
}

bool parseDigestText(const std::string& text, ContentDigest& digest) {
  if (text.size() != 32) return false;
  std::uint64_t halves[2] = {0, 0};
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    int value = 0;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      return false;
    }
    // Digits 0 to 15 fill the high half and 16 to 31 the low, each digit shifting in four bits.
    // For example, "1f" as the last two digits ends the low half in 0x1f.
    halves[i / 16] = (halves[i / 16] << 4) | static_cast<std::uint64_t>(value);
  }
  digest = {halves[0], halves[1]};
  return true;
}
