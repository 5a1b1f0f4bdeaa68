/*
 * Turns the typed answers and three imported pictures into the episode file's bytes, then either
 * writes them through a replace-on-commit file or only digests them. makeEpisodeHeader fills the
 * header struct, and serializeEpisodeHeader lays it out byte by byte. Each picture follows the
 * header as a size and its stream. writeEpisodeFile and digestEpisodeFile take the same path, one
 * into a PendingFile and one into a DigestBuilder, so both must produce identical bytes in the
 * same order.
 */
#include "episode_file.h"

#include <cstring>

#include "little_endian.h"
#include "safe_file.h"

namespace {

// The size goes first even when it is zero, so a picture with no stream still takes four bytes and
// the next block starts where it is expected.
void appendPicture(PendingFile& file, const ImportedImage& image) {
  unsigned char size[4];
  writeLittleEndian(size, static_cast<std::uint32_t>(image.compressedSize), 4);
  appendBytes(file, size, sizeof size);
  if (image.compressedSize > 0) {
    appendBytes(file, image.compressedData, static_cast<std::size_t>(image.compressedSize));
  }
}

}  // namespace

EpisodeHeader makeEpisodeHeader(const EpisodeAnswers& answers, const ImportedImage& episodeImage,
                                const ImportedImage& lowtitleImage) {
  EpisodeHeader header{};
  // 208 - 4 = 204: the size counts only the bytes after this field.
  header.headerSize = kEpisodeHeaderBytes - 4;
  header.listPosition = answers.listPosition;
  header.one = 1;
  header.zero = 0;
  // Copied at full width, so the zeros after the typed text come along too.
  std::memcpy(header.episodeName, answers.episodeName, sizeof header.episodeName);
  std::memcpy(header.startLevel, answers.startLevel, sizeof header.startLevel);
  // Only the episode and lowtitle pictures' sizes enter the header; the title picture's size is
  // not stored in it.
  header.episodeImageWidth = episodeImage.width;
  header.episodeImageHeight = episodeImage.height;
  header.fixed184 = 0x00670098;
  header.fixed188 = 0x00770860;
  header.lowtitleImageWidth = lowtitleImage.width;
  header.lowtitleImageHeight = lowtitleImage.height;
  header.fixed200 = 0x006BB0CC;
  header.fixed204 = 0x00706100;
  return header;
}

void serializeEpisodeHeader(const EpisodeHeader& header,
                            unsigned char (&bytes)[kEpisodeHeaderBytes]) {
  // 4 leading fields (16 bytes), then 128 + 32 text bytes, then 8 trailing fields (32 bytes) add
  // up to exactly 208, so `at` ends at the array's end. A new field needs that total kept in step.
  const std::int32_t leading[] = {header.headerSize, header.listPosition, header.one, header.zero};
  const std::int32_t trailing[] = {
      header.episodeImageWidth,  header.episodeImageHeight,  header.fixed184, header.fixed188,
      header.lowtitleImageWidth, header.lowtitleImageHeight, header.fixed200, header.fixed204};
  unsigned char* at = bytes;
  for (std::int32_t value : leading) {
    writeLittleEndian(at, static_cast<std::uint32_t>(value), 4);
    at += 4;
  }
  std::memcpy(at, header.episodeName, sizeof header.episodeName);
  at += sizeof header.episodeName;
  std::memcpy(at, header.startLevel, sizeof header.startLevel);
  at += sizeof header.startLevel;
  for (std::int32_t value : trailing) {
    writeLittleEndian(at, static_cast<std::uint32_t>(value), 4);
    at += 4;
  }
}

bool writeEpisodeFile(const EpisodeAnswers& answers, const ImportedImage& episodeImage,
                      const ImportedImage& titleImage, const ImportedImage& lowtitleImage,
                      const FileIdentities& untouchable) {
  // File order: episode, then title, then lowtitle.
  const ImportedImage* pictures[3] = {&episodeImage, &titleImage, &lowtitleImage};
  return writeEpisodeWithHeader(answers.outputFileName.c_str(),
                                makeEpisodeHeader(answers, episodeImage, lowtitleImage), pictures,
                                untouchable);
}

void digestEpisodeFile(const EpisodeAnswers& answers, const ImportedImage& episodeImage,
                       const ImportedImage& titleImage, const ImportedImage& lowtitleImage,
                       ContentDigest& digest, std::int64_t& size) {
  unsigned char header[kEpisodeHeaderBytes];
  serializeEpisodeHeader(makeEpisodeHeader(answers, episodeImage, lowtitleImage), header);
  DigestBuilder builder;
  builder.add(header, sizeof header);
  size = kEpisodeHeaderBytes;
  // Repeats appendPicture's bytes in the same order. Any change to how a picture is written must
  // be made here too, or a file on disk no longer matches its digest.
  for (const ImportedImage* picture : {&episodeImage, &titleImage, &lowtitleImage}) {
    unsigned char pictureSize[4];
    writeLittleEndian(pictureSize, static_cast<std::uint32_t>(picture->compressedSize), 4);
    builder.add(pictureSize, sizeof pictureSize);
    if (picture->compressedSize > 0) {
      builder.add(picture->compressedData, static_cast<std::size_t>(picture->compressedSize));
    }
    // For streams of 1000, 0 and 500 bytes, the size is 208 + 1004 + 4 + 504 = 1720.
    size += 4 + picture->compressedSize;
  }
  digest = builder.digest();
}

bool writeEpisodeWithHeader(const char* path, const EpisodeHeader& episodeHeader,
                            const ImportedImage* const (&pictures)[3],
                            const FileIdentities& untouchable) {
  unsigned char header[kEpisodeHeaderBytes];
  serializeEpisodeHeader(episodeHeader, header);
  PendingFile file;
  // Appending starts only after beginReplace accepts the path; when it refuses, false is returned
  // with nothing appended.
  if (!beginReplace(file, path, untouchable)) return false;
  appendBytes(file, header, sizeof header);
  for (const ImportedImage* picture : pictures) appendPicture(file, *picture);
  return commitReplace(file);
}
