// kavri-import's command line: the options, each value checked where the
// user typed it with a message in the user's words, and --help with the
// exit codes (the man page is made from it).
#pragma once

#include <optional>
#include <string>

#include "refhost/settings.h"

namespace kavri_import {

struct ImportRequest {
  std::string file;
  std::string releaseLabel = "2020";
  std::string modulePath;
  std::string gltfPath, sceneJsonPath, reportJsonPath;
  std::optional<std::string> saveDir;  // the Save Dir answer, a folder with its separator
  bool listSavers = false;
  bool quiet = false;
  refhost::HostSettings settings;  // the panel's answers among them
};

enum class CommandLine {
  Run,      // the request is complete
  Done,     // help or the version was printed: exit 0
  Refused,  // a usage error: exit 2 with the refusal as the last line
};

CommandLine ParseCommandLine(int argc, char** argv, ImportRequest& request, std::string& refusal);

}  // namespace kavri_import
