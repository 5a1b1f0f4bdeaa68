// What a build may write over. An output is never a file the same run reads (a picture, a
// palette, a manifest, the config file), by any path, symbolic link or hard link, and no two
// outputs are one file; both are settled for the whole run before anything is written. And an
// existing file that is not an episode file is replaced only when the user says so (--force).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_identity.h"

// A file the run reads, and what it is to the run ("the manifest mod/episodes.toml").
struct RunInput {
  std::string path;
  std::string role;
};

// A file the run writes, and who writes it ("the episode at mod/episodes.toml:7:1").
struct RunOutput {
  std::string path;
  std::string writer;
};

struct OutputClash {
  std::size_t output = 0;  // the output refused
  std::string problem;     // "is the title image of ...", "is also the output of ..."
};

// What a file is known by: the same text for every name, link or hard link of one file, and for
// a file still to be made, the same for every spelling of its path.
std::string fileKey(const std::string& path);
// The key of an existing file whose identity the caller already has: fileKey's own.
std::string identityKey(const FileIdentity& identity);

// The first output that is an input or another output, in the order given; false when none.
// Each path is looked at once: the cost grows with the number of paths, not their pairs.
// keyOf: fileKey, or one that gives the same keys from what the caller already knows.
using FileKeyOf = std::function<std::string(const std::string&)>;
bool findOutputClash(const std::vector<RunInput>& inputs, const std::vector<RunOutput>& outputs,
                     OutputClash& clash, const FileKeyOf& keyOf);

// What the existing file at `path` looks like when it is not an episode file ("a PNG picture",
// "a TOML file", "a file of 12 bytes that is not an episode file"); empty when it is one, is
// empty, or is not there to be replaced (missing, a folder or a device, which the writer
// refuses in its own words).
std::string foreignFileKind(const std::string& path);

// The same for a PNG picture to be written: what the existing file at `path` is when it is not
// a PNG picture ("an episode file", "a BMP picture", ...); empty when it is one, is empty, or is
// not there to be replaced.
std::string nonPngFileKind(const std::string& path);

// Why such a file is not replaced, after its name: "is a PNG picture, not an episode file ...".
std::string foreignFileReason(const std::string& kind);

// The config file, when there is one, as an input of the run.
void addConfigFile(std::vector<RunInput>& inputs);

// Why the one output of `build -o` or `edit -o` may not be written, before anything is read:
// it is one of `pictures` (empty names left out), the palette file ("" for none) or the config
// file; or, without `force`, an existing file that is not an episode file. "" when it may.
std::string singleOutputProblem(const std::string& output, const std::string (&pictures)[3],
                                const std::string& paletteFile, bool force);
