// How a kavri-import run ends: one exit code from one table, and a last line
// that states the same outcome.
#pragma once

#include <string>
#include <vector>

#include "tools/import_report.h"

namespace kavri_import {

enum ExitCode : int {
  kExitWhole = 0,
  kExitDeclined = 1,
  kExitNotStarted = 2,  // usage errors and failures to start
  kExitCancelled = 3,
  kExitIncomplete = 4,
};

struct ExitCodeMeaning {
  int code;
  const char* meaning;
};

// The table --help, the README and the man page carry, in code order.
extern const std::vector<ExitCodeMeaning> kExitCodeTable;

// A word for the outcome, for scripts: "whole", "declined", "not started",
// "cancelled", "incomplete".
const char* OutcomeKeyword(int exitCode);

struct RunOutcome {
  int exitCode = kExitWhole;
  std::string text;  // what happened and, where something can be done, what to do
};

// "kavri-import: FILE: TEXT (exit N)"; without a file "kavri-import: TEXT (exit N)".
std::string LastLine(const std::string& file, const RunOutcome& outcome);

// Whether the plug-in loaded the document and imported nothing of it, since
// it imports no pixels of its colour mode or depth: the run is declined.
bool DocumentDeclined(const ImportReport& report);

// The outcome of an import the plug-in loaded, by its report and the exports
// that were asked for and not written (named as their lines name them).
RunOutcome LoadedOutcome(const ImportReport& report, const std::vector<std::string>& exportsNotWritten);

}  // namespace kavri_import
