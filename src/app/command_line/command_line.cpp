/*
 * Turns the argument list into one run and an exit status: the top-level help and version flags
 * are answered at once, `help COMMAND` becomes `COMMAND --help`, and each command name goes to its
 * runner after useCommand records it, so that a usage error prints that command's usage. The other
 * two functions serve the interactive program: one checks the first argument for a mapping option,
 * the other parses those options and loads the palette.
 */
#include "command_line.h"

#include "command_options.h"
#include "nearest_word.h"
#include "version_info.h"

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  // Clears the command left by an earlier call, including the outer call before the recursion
  // below, so errors found before a command is known print the whole usage.
  useCommand(std::string());
  if (arguments.empty()) return usageError(err, "no command given");
  const std::string& command = arguments[0];
  if (command == "--help" || command == "-h") {
    out << helpText();
    return kExitDone;
  }
  if (command == "help") {
    // `divovod help COMMAND` is `divovod COMMAND --help`; plain `divovod help` the whole help.
    if (arguments.size() == 1) {
      out << helpText();
      return kExitDone;
    }
    // Set before the count check, so that error prints only the usage of `help`.
    useCommand("help");
    if (arguments.size() > 2) return usageError(err, "help takes one command name");
    const std::string& topic = arguments[1];
    if (topic == "help") {
      out << "usage: divovod help [COMMAND]\n\n"
             "Describes one command (build, show, extract, edit, diff, config, palette) as\n"
             "`divovod COMMAND --help` does; alone, the whole program.\n";
      return kExitDone;
    }
    if (topic != "build" && topic != "show" && topic != "extract" && topic != "edit" &&
        topic != "diff" && topic != "config" && topic != "palette") {
      return usageError(err, "no help on " + topic +
                                 "; the commands are build, show, extract, edit, diff, config and "
                                 "palette");
    }
    // The recursive call clears the command again and then records the topic, so the topic's own
    // parser answers --help.
    return runCommandLine({topic, "--help"}, out, err);
  }
  if (command == "--version" || command == "-V") {
    out << programVersion() << "\n";
    return kExitDone;
  }
  useCommand(command);
  if (command == "build") return runBuild(arguments, out, err);
  if (command == "show") return runShow(arguments, out, err);
  if (command == "extract") return runExtract(arguments, out, err);
  if (command == "edit") return runEdit(arguments, out, err);
  if (command == "diff") return runDiff(arguments, out, err);
  if (command == "config") return runConfig(arguments, out, err);
  if (command == "palette") return runPalette(arguments, out, err);
  // Anything starting with '-' (a lone "-" too) is reported as an option, with no suggestion
  // offered.
  if (!command.empty() && command[0] == '-') return usageError(err, "unknown option " + command);
  const std::string meant = nearestWord(
      command, {"build", "show", "extract", "edit", "diff", "config", "palette", "help"});
  if (!meant.empty()) {
    return usageError(err, "unknown command " + command + "; did you mean " + meant + "?");
  }
  return usageError(err, "unknown command " + command);
}

bool startsInteractiveProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  for (const OptionRule& rule : mappingRules()) {
    const std::string option = std::string("--") + rule.longName;
    // A prefix test: "--palette" and "--palette=FILE" both match, and only the first argument is
    // looked at.
    if (arguments[0].compare(0, option.size(), option) == 0) return true;
  }
  return false;
}

bool interactiveOptions(const std::vector<std::string>& arguments, ImportOptions& options,
                        std::string& paletteFile, std::ostream& err, int& status) {
  ParsedOptions parsed;
  // Parsing starts at 0 because there is no command word, and only the mapping rules apply.
  const UsageError error = parseOptions(arguments, 0, mappingRules(), parsed);
  if (!error.message.empty()) {
    status = usageError(err, error.message);
    return false;
  }
  if (!parsed.positional.empty()) {
    status =
        usageError(err, "the interactive program takes no file names: " + parsed.positional[0]);
    return false;
  }
  PaletteChoice choice;
  status = choosePalette(parsed, nullptr, choice, err);
  if (status != kGoOn) return false;
  // Any option but --no-palette counts as asking for mapping; no options, or --no-palette alone,
  // start the program without a palette.
  const bool mappingAsked = !parsed.values.empty() && !has(parsed, "no-palette");
  if (mappingAsked && choice.origin == PaletteOrigin::kNone) {
    status = usageError(err, "the interactive program's options need --palette FILE");
    return false;
  }
  status = loadImportOptions(parsed, choice, options, err);
  // Set even when loading failed.
  paletteFile = choice.path;
  return status == kGoOn;
}
