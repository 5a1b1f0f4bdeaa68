// What a file holds, in 128 bits: two files with the same digest hold the same bytes, for every
// purpose a build has (XXH3-128, a fast non-cryptographic hash: a build log guards against
// mistakes, not against someone forging a picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ContentDigest {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

inline bool operator==(const ContentDigest& a, const ContentDigest& b) {
  return a.high == b.high && a.low == b.low;
}
inline bool operator!=(const ContentDigest& a, const ContentDigest& b) { return !(a == b); }

// A digest made of bytes given in pieces, in the order they stand in the file.
class DigestBuilder {
 public:
  DigestBuilder();
  ~DigestBuilder();
  DigestBuilder(const DigestBuilder&) = delete;
  DigestBuilder& operator=(const DigestBuilder&) = delete;
  void add(const void* bytes, std::size_t size);
  ContentDigest digest() const;

 private:
  void* state_;
};

ContentDigest digestOfBytes(const void* bytes, std::size_t size);

// The digest of the whole regular file at `path`, and its size. False, with errno set, when it
// cannot be opened or read.
bool digestFile(const char* path, ContentDigest& digest, std::int64_t& size);

// 32 lower-case hex digits, and back; false for anything else.
std::string digestText(const ContentDigest& digest);
bool parseDigestText(const std::string& text, ContentDigest& digest);
