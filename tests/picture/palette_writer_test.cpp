#include "palette_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "palette_file.h"
#include "test_support.h"

namespace {

Palette paletteOf(int count, unsigned char (*colour)(int index, int channel)) {
  Palette palette{};
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) palette.entries[i][c] = colour(i, c);
  }
  palette.colourCount = count;
  return palette;
}

// Every form written and read back: the same colours in the same order, in that form, whatever
// the palette (one colour, repeated colours, 256 dark ones all of whose values are at most 63,
// which a raw table would be taken for 6-bit VGA values by, and 256 of every value).
TEST(WritePalette, EveryFormReadsBackTheSameColours) {
  ScratchDirectory directory;
  struct Sample {
    const char* name;
    Palette palette;
  } samples[] = {
      {"one", paletteOf(1, [](int, int c) { return static_cast<unsigned char>(200 + c); })},
      {"repeated", paletteOf(5, [](int i, int) { return static_cast<unsigned char>(i / 2 * 90); })},
      {"dark",
       paletteOf(256, [](int i, int c) { return static_cast<unsigned char>((i + c) % 64); })},
      {"every value",
       paletteOf(
           256, [](int i, int c) { return static_cast<unsigned char>((i * (c + 1) * 37) % 256); })},
  };
  const struct {
    PaletteForm form;
    const char* extension;
  } forms[] = {{PaletteForm::kJasc, "pal"},        {PaletteForm::kGimp, "gpl"},
               {PaletteForm::kColourTable, "act"}, {PaletteForm::kHex, "hex"},
               {PaletteForm::kPaintNet, "txt"},    {PaletteForm::kAse, "ase"},
               {PaletteForm::kRiff, "riff"},       {PaletteForm::kPng, "png"}};
  for (const auto& form : forms) {
    ASSERT_TRUE(canWritePalette(form.form));
    for (const Sample& sample : samples) {
      const std::string label = std::string(sample.name) + "." + form.extension;
      const std::string path = directory.path(label);
      ASSERT_TRUE(writePaletteFile(path.c_str(), sample.palette, form.form, "game")) << label;
      Palette read;
      for (auto& entry : read.entries) {  // what a reader that writes nothing would leave
        for (unsigned char& byte : entry) byte = 0xA5;
      }
      const PaletteOutcome outcome = readPalette(path.c_str(), read);
      ASSERT_TRUE(outcome.ok()) << label << " " << static_cast<int>(outcome.problem);
      EXPECT_EQ(outcome.form, form.form) << label;
      EXPECT_FALSE(outcome.sixBitValues) << label;
      ASSERT_EQ(read.colourCount, sample.palette.colourCount) << label;
      for (int i = 0; i < read.colourCount; ++i) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(read.entries[i][c], sample.palette.entries[i][c])
              << label << ", colour " << i << ", channel " << c;
        }
      }
    }
  }
}

TEST(WritePalette, FormsThatAreOnlyReadAreNotWritten) {
  ScratchDirectory directory;
  const std::string path = directory.path("out.bmp");
  Palette palette{};
  palette.colourCount = 2;
  EXPECT_FALSE(canWritePalette(PaletteForm::kBitmap));
  EXPECT_FALSE(writePaletteFile(path.c_str(), palette, PaletteForm::kBitmap, "x"));
  EXPECT_TRUE(directory.entries().empty());
}

}  // namespace
