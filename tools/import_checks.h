// What kavri-import checks before it asks the plug-in, so that a mistake
// gets one line saying what is wrong and what to do, and nothing is written:
// the document (there, a file, readable, a PSD document of version 1 under a
// name the plug-in takes), the folder the images go to, and the files the
// exports go to.
#pragma once

#include <optional>
#include <string>

#include "tools/import_outcome.h"

namespace kavri_import {

// The folder the plug-in writes the images to: the folder part of the prefix
// it forms, its Save Dir (the answer given, or by default the document's
// folder) followed by the document's base name. "" is the current folder.
std::string ImageFolder(const std::string& file, const std::string* saveDir);

// Each gives the outcome the run ends with when the check fails.
std::optional<RunOutcome> CheckDocument(const std::string& file);
// saveDir: the folder as given with --save-dir, or null for the default.
std::optional<RunOutcome> CheckImageFolder(const std::string& folder, const std::string* saveDir);
// option: how the command line names the file ("--gltf").
std::optional<RunOutcome> CheckOutputFile(const std::string& option, const std::string& path,
                                          const std::string& document);

// --save-dir's folder as the plug-in's Save Dir takes it, a prefix: with a
// separator at its end. Empty with `refusal` set when it cannot be one.
std::string SaveDirPrefix(const std::string& typed, std::string& refusal);

}  // namespace kavri_import
