// What kavri-import tells the user about an import, layer record by layer
// record. The plug-in prints nothing, so the host reads the document's records
// itself and compares them with the mesh layers the plug-in built; the reasons
// for skipping come from the plug-in's own eligibility rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/scene.h"

namespace kavri_import {

enum class Outcome {
  Imported,      // its mesh and its images are there
  Skipped,       // the plug-in's rules leave it out, or it shows nothing
  Lost,          // it should be there, but damage, memory or the host kept it out
  WithoutImage,  // its mesh is there, its image was not saved or not loaded back
};

// The word a layer's line and the report JSON give the outcome.
const char* OutcomeWord(Outcome outcome);

// What kept a lost layer out.
enum class LostTo { Nothing, Damage, Memory, Host };

struct LayerOutcome {
  uint32_t index = 0;
  std::string name;          // the record's bytes
  std::string unicodeName;   // UTF-8 of the record's unicode name; empty without one
  bool mergedImage = false;  // the document has no layer records
  Outcome outcome = Outcome::Skipped;
  LostTo lostTo = LostTo::Nothing;
  std::string reason;  // a reason of the README's table; empty for a layer imported whole
  std::string error;   // for an image not saved: the system's reason
  size_t points = 0, polygons = 0;
  std::vector<std::string> files;  // the image files written for it, colour first
};

struct ImportReport {
  bool documentRead = false;  // the header could be read again after the import
  int32_t colorMode = -1, depth = 0;
  int64_t width = 0, height = 0;
  const char* documentReason = nullptr;  // why the document's pixels are not imported (static text), or null
  std::vector<LayerOutcome> layers;
  size_t imported = 0, skipped = 0;
  size_t withoutImage = 0;  // layers whose image was not saved or not loaded back
  size_t lostToDamage = 0, lostToMemory = 0, lostToHost = 0;
  bool hostOutOfMemory = false;   // a host call failed for memory: something may be missing
  int32_t subdivisionsAsked = 0;  // the panel's Subdivisions answer, when the plug-in reduced it; else 0
  size_t imagesWritten = 0, imagesFailed = 0;
  std::string imageError;        // why the first image that failed was not written
  std::string imageErrorFolder;  // and where it was to go ("" the current folder)
  std::vector<std::string> imageFolders;  // where the written images are, in first-use order
};

// Reads fileName's layer records (silently: the reader's diagnostics were
// printed during the import) and matches them with the scene.
ImportReport BuildImportReport(const std::string& fileName, const refhost::Scene& scene);

inline size_t Lost(const ImportReport& report) {
  return report.lostToDamage + report.lostToMemory + report.lostToHost;
}

// Whether the import lacks a layer or image the document should have given:
// kavri-import's exit code 4.
inline bool Incomplete(const ImportReport& report) {
  return report.withoutImage > 0 || Lost(report) > 0 || report.hostOutOfMemory;
}

// The layer's unicode name where it says more than its bytes shown as text.
bool UnicodeNameSaysMore(const LayerOutcome& layer);

// The host's problems that the report does not already tell (the saves it
// counts, and the loads of files those saves did not write).
std::vector<std::string> UntoldProblems(const refhost::Scene& scene);

// The per-layer lines and the image summary, on standard error.
void PrintImportReport(const ImportReport& report);

}  // namespace kavri_import
