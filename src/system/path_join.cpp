/*
 * Joins a folder and a name with one separator between them, taking a trailing '/' or the system's
 * own as already there, and turns every '/' in a path into the system's separator.
 */
#include "path_join.h"

#include <filesystem>

char pathSeparator() { return static_cast<char>(std::filesystem::path::preferred_separator); }

std::string joinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == pathSeparator()) return folder + name;
  return folder + pathSeparator() + name;
}

std::string withSystemSeparators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = pathSeparator();
  }
  return path;
}
