/*
 * Maps a run's result to one exit code and a last line that matches it. LoadedOutcome reads the
 * import report. A document declined for its colour mode or depth gives exit 1. Lost or imageless
 * layers, a host memory shortage or an unwritten export give exit 4, each listed. Anything else
 * gives exit 0. OutcomeKeyword and LastLine word any code the same way, and the table explains
 * each one.
 */
#include "tools/import_outcome.h"

#include "tools/text.h"

namespace kavri_import {

// Kept in ascending code order, 0 through 4.
const std::vector<ExitCodeMeaning> kExitCodeTable = {
    {kExitWhole,
     "imported whole: every eligible layer imported with its images, every asked-for export written completely"},
    {kExitDeclined,
     "declined: the file is not one the plug-in imports (empty, not a PSD document, a large-document (version 2) "
     "file, a name not ending in lower-case \".psd\", a colour mode or depth it does not import, or the host offers "
     "no viewport area or no image saver), with the reason on the last line"},
    {kExitNotStarted,
     "usage errors and failures to start: an unknown option, a bad value (every option and value error, whatever "
     "the parser's own code), no file given, a file that does not exist or is a folder or cannot be read, a save "
     "folder or export folder that does not exist or cannot be written, a module that does not load"},
    {kExitCancelled, "cancelled in the options panel"},
    {kExitIncomplete,
     "incomplete: a layer lost to damage (a channel that could not be decoded), memory or the host; an image not "
     "saved or not loaded back; an export not written (disk full, say)"},
};

// Any code outside the enumeration, not just kExitIncomplete, reads "incomplete".
const char* OutcomeKeyword(int exitCode) {
  switch (exitCode) {
    case kExitWhole: return "whole";
    case kExitDeclined: return "declined";
    case kExitNotStarted: return "not started";
    case kExitCancelled: return "cancelled";
    default: return "incomplete";
  }
}

std::string LastLine(const std::string& file, const RunOutcome& outcome) {
  std::string line = "kavri-import: ";
  if (!file.empty()) line += kavri_tools::Printable(file) + ": ";
  return line + outcome.text + " (exit " + std::to_string(outcome.exitCode) + ")";
}

namespace {

// Only exactly 1 takes the singular: 0 gives "0 layers", 1 gives "1 layer".
std::string Count(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Codes with no case here, 5 and 6 among them, return null, so the message names no mode.
const char* ColorModeName(int32_t mode) {
  switch (mode) {
    case 0: return "bitmap";
    case 1: return "grey";
    case 2: return "indexed";
    case 3: return "RGB";
    case 4: return "CMYK";
    case 7: return "multichannel";
    case 8: return "duotone";
    case 9: return "Lab";
    default: return nullptr;
  }
}

// A document whose pixels the plug-in does not import: why, and what to do.
std::string DeclinedDocument(const ImportReport& report) {
  // Only called once DocumentDeclined has seen a non-null reason, so this conversion has text to
  // copy.
  const std::string reason = report.documentReason;
  if (reason.rfind("colour mode", 0) == 0) {
    const char* mode = ColorModeName(report.colorMode);
    // Mode 2 gives "declined: its colour mode, indexed, is not imported ..."; an unnamed mode
    // drops the commas and the name.
    return std::string("declined: its colour mode") + (mode != nullptr ? std::string(", ") + mode + "," : "") +
           " is not imported (only RGB, grey and CMYK are); convert the document to RGB in the editor";
  }
  // Any reason not starting with "colour mode" is taken to be the depth.
  return "declined: its depth of " + std::to_string(report.depth) +
         " bits per channel is not imported (8, 16 and 32 are); convert the document to 8 bits per channel";
}

}  // namespace

bool DocumentDeclined(const ImportReport& report) {
  // A document reason with nothing imported declines the run only when Incomplete finds nothing
  // wrong; otherwise LoadedOutcome reports the run as incomplete.
  return report.documentReason != nullptr && report.imported == 0 && !Incomplete(report);
}

RunOutcome LoadedOutcome(const ImportReport& report, const std::vector<std::string>& exportsNotWritten) {
  if (DocumentDeclined(report)) return {kExitDeclined, DeclinedDocument(report)};
  std::vector<std::string> missing;
  if (report.lostToDamage > 0)
    missing.push_back(Count(report.lostToDamage, "layer", "layers") + " lost to damage (the file is damaged or cut "
                      "short: save it again; psdinfo --verify names what is damaged)");
  if (report.lostToMemory > 0)
    missing.push_back(Count(report.lostToMemory, "layer", "layers") + " lost for want of memory");
  if (report.lostToHost > 0)
    missing.push_back(Count(report.lostToHost, "layer", "layers") + " whose image the host could not make");
  if (report.withoutImage > 0)
    missing.push_back(Count(report.withoutImage, "layer", "layers") + " without " +
                      (report.withoutImage == 1 ? "its image" : "their images"));
  // The host's memory shortage is named only when no layer count already explains the gap, so the
  // line does not say it twice.
  if (report.hostOutOfMemory && missing.empty()) missing.push_back("the host ran out of memory");
  for (const std::string& what : exportsNotWritten) missing.push_back(what + " not written");
  if (missing.empty()) return {kExitWhole, "imported whole"};
  std::string text = "incomplete: ";
  // With 2 layers lost to damage and exportsNotWritten {"glTF"} this gives "incomplete: 2 layers
  // lost to damage (...), glTF not written", exit 4.
  for (size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : ", ") + missing[i];
  return {kExitIncomplete, text};
}

}  // namespace kavri_import
