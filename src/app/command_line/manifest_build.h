// divovod build MANIFEST... [--] [EPISODE...]: the episodes of the manifests that are not up to
// date, built side by side; one round of it, which --watch runs again at every change.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "command_options.h"

// How a build runs, from its options.
struct ManifestBuildManners {
  int jobs = 1;
  bool always = false;   // every episode, up to date or not
  bool force = false;    // an existing file that is not an episode file may be replaced
  bool dryRun = false;   // say what would be built, and why; write nothing
  bool explain = false;  // say why each episode is built
  bool quiet = false;    // failures alone
  bool verbose = false;  // the mapping report of every picture too
  bool upToDateSaid = true;  // false: an episode left as it was is not said (a watch's rebuilds)
};

// The files a round read, for a watch: the manifests, every picture and palette they name, and
// the config file in force.
struct RoundInputs {
  std::vector<std::string> files;
  bool manifestsRead = false;  // false: a manifest could not be read; files hold the manifests
};

// One build of the manifests `names` (every episode, or those of `targets` alone). A name that
// cannot be read as a manifest but is an output of the others (by any path to it) is taken as a
// target too, so that `build mod/episodes.toml mod/out/caves.z4k` builds that one episode. The exit status:
// kExitDone, kExitFailed when an episode failed, kExitUsage when a manifest or the command line
// is wrong (nothing built then).
int buildManifestsOnce(const ParsedOptions& parsed, const ManifestBuildManners& manners,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& targets, std::ostream& out,
                       std::ostream& err, RoundInputs* inputs);

// build --watch: a build, then another each time a manifest, a picture or a palette changes,
// until the user stops it (Ctrl-C: exit status 0).
int watchManifests(const ParsedOptions& parsed, const ManifestBuildManners& manners,
                   const std::vector<std::string>& names, const std::vector<std::string>& targets,
                   std::ostream& out, std::ostream& err);
