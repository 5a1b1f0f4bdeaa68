// The browser's way into divovod: one call that takes a request as JSON and answers in JSON, over
// files the page has put into the module's file system (in memory). Every answer is made by the
// libraries and the words the command line uses, so the page says and writes what it would.
#include <emscripten/emscripten.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "allocation.h"
#include "bitmap_writer.h"
#include "content_digest.h"
#include "episode_build.h"
#include "episode_diff.h"
#include "episode_edit.h"
#include "episode_file.h"
#include "episode_reader.h"
#include "episode_report.h"
#include "import_reasons.h"
#include "numbers.h"
#include "palette_file.h"
#include "png_writer.h"
#include "picture_import.h"
#include "title_size.h"

using Json = nlohmann::json;

namespace {

std::string text(const Json& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The i-th text of a list, or "" when there is none.
std::string listText(const Json& request, const char* key, std::size_t i) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_array() || i >= found->size()) return std::string();
  const Json& item = (*found)[i];
  return item.is_string() ? item.get<std::string>() : std::string();
}

bool flag(const Json& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->is_boolean() && found->get<bool>();
}

std::int64_t number(const Json& request, const char* key, std::int64_t otherwise) {
  const auto found = request.find(key);
  return found != request.end() && found->is_number_integer() ? found->get<std::int64_t>()
                                                              : otherwise;
}

Json failure(const std::string& line) { return {{"ok", false}, {"lines", Json::array({line})}}; }

// The colours of a palette as [r, g, b] lists, or why the file is no palette.
Json paletteAnswer(const Palette& palette) {
  Json colours = Json::array();
  for (int i = 0; i < palette.colourCount; ++i) {
    const unsigned char* entry = palette.entries[i];
    colours.push_back({entry[2], entry[1], entry[0]});
  }
  return colours;
}

Json readPaletteRequest(const Json& request) {
  const std::string path = text(request, "path");
  Palette palette;
  const PaletteOutcome outcome = readPalette(path.c_str(), palette);
  if (!outcome.ok()) {
    return failure("divovod: " +
                   messageText(text(request, "name") + ": " + paletteReason(outcome, 0)));
  }
  return {{"ok", true}, {"colours", paletteAnswer(palette)}};
}

// The mapping options of a request: its palette (a path) and what it asks of the mapping. A
// problem is said in the command line's words for the same options, and so is the note on a
// palette of 6-bit values (added to `notes`).
std::string importOptions(const Json& request, ImportOptions& options, Json& notes) {
  options = ImportOptions{};
  const std::string palettePath = text(request, "palette");
  if (palettePath.empty()) return std::string();
  const PaletteOutcome outcome = readPalette(palettePath.c_str(), options.palette);
  if (!outcome.ok()) {
    return messageText(text(request, "paletteName") + ": " + paletteReason(outcome, 0));
  }
  if (outcome.sixBitValues) {
    notes.push_back("divovod: " + messageText(text(request, "paletteName")) +
                    ": read as 6-bit VGA values (every byte is at most 63), each scaled to 0..255");
  }
  options.hasPalette = true;
  options.exactColours = flag(request, "exactColours");
  options.dither = flag(request, "dither");
  options.transparentIndex = static_cast<int>(number(request, "transparentIndex", -1));
  const std::string problem =
      transparentIndexProblem(options.transparentIndex, options.palette.colourCount);
  if (problem.empty()) return std::string();
  return "--transparent-index " + std::to_string(options.transparentIndex) + ": " + problem;
}

// Inflates an imported picture's stream into the file at `path`, for the page to draw.
bool writeIndices(const ImportedImage& image, const std::string& path) {
  const std::int64_t count = std::int64_t{image.width} * image.height;
  std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[count]);
  if (!pixels) return false;
  uLongf length = static_cast<uLongf>(count);
  if (uncompress(pixels.get(), &length, image.compressedData,
                 static_cast<uLong>(image.compressedSize)) != Z_OK ||
      length != static_cast<uLongf>(count)) {
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(pixels.get(), 1, count, file) == static_cast<std::size_t>(count);
  return std::fclose(file) == 0 && written;
}

// The pictures the page imported last, a few at most, so that a build takes what the slots have
// just shown instead of importing them again: the same bytes and options give the same stream.
struct KeptImport {
  std::string key;
  ImportedImage image{};
  MappingReport report;
  ~KeptImport() { releaseImportedImage(image); }
};
constexpr std::size_t kKeptImports = 3;
std::vector<std::unique_ptr<KeptImport>> keptImports;  // the most recent last

// The picture's bytes and what the mapping is asked (the palette by its bytes) as one text; ""
// when a file cannot be read.
std::string importKey(const std::string& path, const Json& request) {
  ContentDigest digest;
  std::int64_t size = 0;
  if (!digestFile(path.c_str(), digest, size)) return std::string();
  std::string key = digestText(digest);
  const std::string palette = text(request, "palette");
  if (palette.empty()) return key;
  if (!digestFile(palette.c_str(), digest, size)) return std::string();
  return key + " " + digestText(digest) + (flag(request, "exactColours") ? " exact" : "") +
         (flag(request, "dither") ? " dither" : "") + " " +
         std::to_string(number(request, "transparentIndex", -1));
}

// Keeps the picture (the record is emptied), forgetting the oldest past kKeptImports.
void keepImport(const std::string& key, ImportedImage& image, const MappingReport& report) {
  auto kept = std::unique_ptr<KeptImport>(new (std::nothrow) KeptImport);
  if (key.empty() || !kept) return releaseImportedImage(image);
  kept->key = key;
  kept->image = image;
  kept->report = report;
  image = ImportedImage{};
  if (keptImports.size() == kKeptImports) keptImports.erase(keptImports.begin());
  keptImports.push_back(std::move(kept));
}

// A copy of the kept picture of this key into `image`; false when none is kept (or no memory).
bool takeKeptImport(const std::string& key, ImportedImage& image, MappingReport& report) {
  for (const auto& kept : keptImports) {
    if (key.empty() || kept->key != key) continue;
    const ImportedImage& from = kept->image;
    void* copy = allocateBlock(static_cast<std::size_t>(from.compressedSize));
    if (copy == nullptr) return false;
    std::memcpy(copy, from.compressedData, static_cast<std::size_t>(from.compressedSize));
    image = from;
    image.compressedData = static_cast<unsigned char*>(copy);
    report = kept->report;
    return true;
  }
  return false;
}

// One picture as a slot of the page takes it: imported as the build would import it, its
// indices written to `out` and the line the build would say of it.
Json pictureRequest(const Json& request) {
  ImportOptions options;
  Json lines = Json::array();
  const std::string optionsProblem = importOptions(request, options, lines);
  if (!optionsProblem.empty()) return failure("divovod: " + optionsProblem);
  ThreadBudget none(0);
  options.threadBudget = &none;
  const std::string path = text(request, "path");
  const std::string name = text(request, "name");
  ImportedImage image{};
  MappingReport report;
  const ImportOutcome outcome = importPicture(path.c_str(), options, image, &report);
  if (!outcome.ok()) return failure("divovod: " + messageText(name + ": " + importReason(outcome)));
  const bool drawn = writeIndices(image, text(request, "out"));
  Json answer = {{"ok", drawn},
                 {"width", image.width},
                 {"height", image.height},
                 {"mapped", report.mapped},
                 {"lines", lines}};
  if (report.mapped)
    answer["lines"].push_back("divovod: " + messageText(name + ": " + mappingLine(report)));
  keepImport(importKey(path, request), image, report);
  return answer;
}

// The build of one episode from three pictures and the answers, as `divovod build` with the same
// options makes it: the same refusals in the same order, the same lines, the same file.
Json buildRequest(const Json& request) {
  EpisodeAnswers answers{};
  const std::string position = text(request, "position");
  if (!parseInt32(position, answers.listPosition)) {
    return failure("divovod: --position needs a whole number in 32 bits, not '" + position + "'");
  }
  answers.outputFileName = text(request, "output");
  std::string fields[2];
  const char* const options[2] = {"name", "start-level"};
  const char* const keys[2] = {"name", "startLevel"};
  const std::size_t longest[2] = {sizeof answers.episodeName - 1, sizeof answers.startLevel - 1};
  for (int i = 0; i < 2; ++i) {
    const std::string problem =
        fieldBytes(options[i], text(request, keys[i]), longest[i], fields[i]);
    if (!problem.empty()) return failure("divovod: " + problem);
  }
  ImportOptions importing;
  Json answer = {{"ok", false}, {"lines", Json::array()}};
  const std::string optionsProblem = importOptions(request, importing, answer["lines"]);
  if (!optionsProblem.empty()) return failure("divovod: " + optionsProblem);
  std::string paths[3];
  std::string names[3];
  for (int i = 0; i < 3; ++i) {
    paths[i] = listText(request, "pictures", i);
    names[i] = listText(request, "pictureNames", i);
  }
  ThreadBudget none(0);
  importing.threadBudget = &none;
  // As importPictures imports them with no thread to spare: one after another, each whatever
  // became of the others; the slots' pictures as they were kept.
  ImportedPictures pictures;
  PictureImport results[3];
  for (int i = 0; i < 3; ++i) {
    if (takeKeptImport(importKey(paths[i], request), pictures.images[i], results[i].report)) {
      continue;
    }
    results[i].outcome =
        importPicture(paths[i].c_str(), importing, pictures.images[i], &results[i].report);
  }
  std::ostringstream said;
  const bool imported = reportImports(names, results, said);
  std::istringstream lines(said.str());
  for (std::string line; std::getline(lines, line);) answer["lines"].push_back(line);
  if (!imported) return answer;
  fillField(answers.episodeName, sizeof answers.episodeName, fields[0]);
  fillField(answers.startLevel, sizeof answers.startLevel, fields[1]);
  const ImportedImage(&images)[3] = pictures.images;
  if (!writeEpisodeFile(answers, images[0], images[1], images[2])) {
    answer["lines"].push_back("divovod: " + messageText(answers.outputFileName) +
                              ": the episode file could not be written");
    return answer;
  }
  answer["ok"] = true;
  answer["lines"].push_back("divovod: " +
                            messageText(wroteText(text(request, "outputName"), images, "")));
  return answer;
}

// The lines said into `said`, appended to the answer's.
void appendLines(const std::string& said, Json& answer) {
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) answer["lines"].push_back(line);
}

// An episode file written again with some of its fields or pictures changed, as `divovod edit
// FILE -o OUT` with the same options writes it: the same refusals, the same lines, the same file.
// A field left out of the request is kept; a picture's path "" keeps its stream.
Json editRequest(const Json& request) {
  EpisodeEdit edit;
  if (request.contains("position")) {
    edit.newPosition = true;
    const std::string position = text(request, "position");
    if (!parseInt32(position, edit.position)) {
      return failure("divovod: --position needs a whole number in 32 bits, not '" + position + "'");
    }
  }
  const char* const options[2] = {"name", "start-level"};
  const char* const keys[2] = {"episodeName", "startLevel"};
  bool* const given[2] = {&edit.newName, &edit.newStartLevel};
  std::string* const fields[2] = {&edit.name, &edit.startLevel};
  const std::size_t longest[2] = {sizeof EpisodeHeader{}.episodeName - 1,
                                  sizeof EpisodeHeader{}.startLevel - 1};
  for (int i = 0; i < 2; ++i) {
    if (!request.contains(keys[i])) continue;
    *given[i] = true;
    const std::string problem =
        fieldBytes(options[i], text(request, keys[i]), longest[i], *fields[i]);
    if (!problem.empty()) return failure("divovod: " + problem);
  }
  std::string paths[3];
  std::string names[3];
  bool anyPicture = false;
  for (int i = 0; i < 3; ++i) {
    paths[i] = listText(request, "pictures", i);
    if (paths[i].empty()) continue;
    names[i] = listText(request, "pictureNames", i);
    edit.newPicture[i] = anyPicture = true;
  }
  if (!edit.newPosition && !edit.newName && !edit.newStartLevel && !anyPicture) {
    return failure(
        "divovod: edit needs something to change: --position, --name, --start-level, "
        "--episode-image, --title-image or --lowtitle-image");
  }
  Json answer = {{"ok", false}, {"lines", Json::array()}};
  ImportOptions importing;
  if (anyPicture) {
    const std::string optionsProblem = importOptions(request, importing, answer["lines"]);
    if (!optionsProblem.empty()) return failure("divovod: " + optionsProblem);
  }
  const std::string fileName = text(request, "name");
  std::FILE* file = std::fopen(text(request, "path").c_str(), "rb");
  if (file == nullptr) return failure("divovod: " + fileName + ": cannot be read");
  const EpisodeContents contents = readEpisode(file);
  std::ostringstream said;
  std::vector<unsigned char> kept[3];
  ImportedImage copies[3] = {};
  const bool readable =
      (episodeIntact(contents) || editRepairable(fileName, edit, contents, said)) &&
      keptStreams(file, fileName, edit, contents, kept, copies, said);
  std::fclose(file);
  if (!readable) {
    appendLines(said.str(), answer);
    return answer;
  }
  ThreadBudget none(0);
  importing.threadBudget = &none;
  ImportedPictures imported;
  PictureImport results[3];
  for (int i = 0; i < 3; ++i) {
    if (paths[i].empty() ||
        takeKeptImport(importKey(paths[i], request), imported.images[i], results[i].report)) {
      continue;
    }
    results[i].outcome =
        importPicture(paths[i].c_str(), importing, imported.images[i], &results[i].report);
  }
  const bool importedAll = reportImports(names, results, said);
  appendLines(said.str(), answer);
  if (!importedAll) return answer;
  const ImportedImage* pictures[3];
  for (int i = 0; i < 3; ++i) pictures[i] = paths[i].empty() ? &copies[i] : &imported.images[i];
  const EpisodeHeader header = editedHeader(contents.header, edit, pictures);
  const std::string output = text(request, "output");
  if (!writeEpisodeWithHeader(output.c_str(), header, pictures)) {
    answer["lines"].push_back("divovod: " + messageText(text(request, "outputName")) +
                              ": the episode file could not be written");
    return answer;
  }
  answer["ok"] = true;
  answer["lines"].push_back("divovod: " + messageText(editedText(text(request, "outputName"), edit,
                                                                 contents, pictures, "")));
  return answer;
}

Json headerAnswer(const EpisodeContents& contents) {
  const EpisodeHeader& header = contents.header;
  return {{"position", header.listPosition},
          {"name", fieldText(header.episodeName, sizeof header.episodeName)},
          {"startLevel", fieldText(header.startLevel, sizeof header.startLevel)},
          {"episode", {header.episodeImageWidth, header.episodeImageHeight}},
          {"lowtitle", {header.lowtitleImageWidth, header.lowtitleImageHeight}}};
}

// An episode file as `show` tells it, and for an intact one each picture's indices written
// beside it (out + 0, 1, 2) with the size its rows are read by; the title's size is guessed as
// `extract` guesses it, from the size given or a stored one of its pixel count.
Json showRequest(const Json& request) {
  const std::string path = text(request, "path");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return failure("divovod: " + text(request, "name") + ": cannot be read");
  const EpisodeContents contents = readEpisode(file);
  Json answer = {{"ok", true},
                 {"text", showAsText(text(request, "name"), contents)},
                 {"intact", episodeIntact(contents)},
                 {"problems", episodeProblems(contents)}};
  if (contents.headerRead) answer["header"] = headerAnswer(contents);
  answer["titlePixels"] = contents.pictures[1].pixelCount;
  Json pictures = Json::array();
  Palette bitmapPalette = greyRamp();
  const std::string palettePath = text(request, "palette");
  if (!palettePath.empty() && !readPalette(palettePath.c_str(), bitmapPalette).ok()) {
    bitmapPalette = greyRamp();
  }
  if (episodeIntact(contents)) {
    const TitleSize title =
        guessTitleSize(contents, static_cast<std::int32_t>(number(request, "titleWidth", -1)),
                       static_cast<std::int32_t>(number(request, "titleHeight", -1)));
    const std::int32_t sizes[3][2] = {
        {contents.header.episodeImageWidth, contents.header.episodeImageHeight},
        {title.width, title.height},
        {contents.header.lowtitleImageWidth, contents.header.lowtitleImageHeight}};
    for (int i = 0; i < 3; ++i) {
      const bool known = i != 1 || titleSizeKnown(title);
      Json picture = {{"width", sizes[i][0]}, {"height", sizes[i][1]}, {"known", known}};
      PixelBlock pixels = inflatePicture(file, contents.pictures[i]);
      const std::string out = text(request, "out") + std::to_string(i);
      std::FILE* into = pixels ? std::fopen(out.c_str(), "wb") : nullptr;
      if (into != nullptr) {
        const auto count = static_cast<std::size_t>(contents.pictures[i].pixelCount);
        const bool written = std::fwrite(pixels.get(), 1, count, into) == count;
        picture["written"] = std::fclose(into) == 0 && written;
      }
      // As `extract --format bmp` and `--format png` write it: in the palette given, else in a
      // grey ramp.
      if (pixels && known && flag(request, "bitmaps")) {
        const std::string bitmap = out + ".bmp";
        picture["bitmap"] =
            writeBitmapFile(bitmap.c_str(), sizes[i][0], sizes[i][1], pixels.get(), bitmapPalette);
        const std::string png = out + ".png";
        picture["png"] =
            writePngFile(png.c_str(), sizes[i][0], sizes[i][1], pixels.get(), bitmapPalette);
      }
      pictures.push_back(picture);
    }
  }
  std::fclose(file);
  answer["pictures"] = pictures;
  return answer;
}

// Two episode files compared as `divovod diff A B` compares them: `text` what it prints, `lines`
// why it could not compare them, `same` its verdict.
Json diffRequest(const Json& request) {
  DiffSide sides[2];
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> files[2] = {{nullptr, std::fclose},
                                                              {nullptr, std::fclose}};
  Json answer = {{"ok", false}, {"same", false}, {"text", ""}, {"lines", Json::array()}};
  std::ostringstream said;
  for (int i = 0; i < 2; ++i) {
    sides[i].name = listText(request, "names", i);
    files[i].reset(std::fopen(listText(request, "paths", i).c_str(), "rb"));
    if (!files[i]) {
      answer["lines"].push_back("divovod: " + sides[i].name + ": cannot be read");
      return answer;
    }
    sides[i].file = files[i].get();
    sides[i].contents = readEpisode(sides[i].file);
    if (episodeIntact(sides[i].contents)) continue;
    for (const std::string& problem : episodeProblems(sides[i].contents)) {
      said << "divovod: " << messageText(sides[i].name + ": " + problem) << "\n";
    }
    appendLines(said.str(), answer);
    return answer;
  }
  const auto givenWidth = static_cast<std::int32_t>(number(request, "titleWidth", -1));
  const auto givenHeight = static_cast<std::int32_t>(number(request, "titleHeight", -1));
  const std::string mismatch = titleSizeMismatch(sides, givenWidth, givenHeight);
  if (!mismatch.empty()) {
    answer["lines"].push_back("divovod: " + messageText(mismatch));
    return answer;
  }
  EpisodeDiff diff;
  if (!diffEpisodes(sides, givenWidth, givenHeight, diff, said)) {
    appendLines(said.str(), answer);
    return answer;
  }
  std::ostringstream text;
  writeDiffText(diff, flag(request, "verbose"), text);
  answer["ok"] = true;
  answer["same"] = diff.same;
  answer["text"] = text.str();
  return answer;
}

Json answerTo(const Json& request) {
  const std::string what = text(request, "do");
  if (what == "palette") return readPaletteRequest(request);
  if (what == "picture") return pictureRequest(request);
  if (what == "build") return buildRequest(request);
  if (what == "show") return showRequest(request);
  if (what == "edit") return editRequest(request);
  if (what == "diff") return diffRequest(request);
  return failure("unknown request '" + what + "'");
}

}  // namespace

extern "C" {

// The answer stays until the next call.
EMSCRIPTEN_KEEPALIVE const char* divovod_request(const char* requestText) {
  static std::string answer;
  const Json request = Json::parse(requestText, nullptr, false);
  answer = request.is_object()
               ? answerTo(request).dump(-1, ' ', false, Json::error_handler_t::replace)
               : failure("the request is not JSON").dump();
  return answer.c_str();
}
}
