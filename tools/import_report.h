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

struct LayerOutcome {
  uint32_t index = 0;
  std::string name;
  std::string unicodeName;   // UTF-8; empty when the record has none or it equals name
  bool mergedImage = false;  // the document has no layer records
  bool imported = false;
  bool imageLost = false;    // imported, but its image could not be saved or loaded back
  bool missing = false;      // not imported because the host failed it or memory ran out
  bool damaged = false;      // not imported because its data in the file is damaged or cut short
  std::string detail;        // imported: what was built; skipped: why
};

struct ImportReport {
  bool documentRead = false;  // the header could be read again after the import
  std::vector<LayerOutcome> layers;
  size_t imported = 0, skipped = 0;
  size_t importedWithoutImage = 0;  // of imported: a layer whose image was lost (the import is incomplete)
  size_t missing = 0;               // of skipped: layers the host or a lack of memory kept out (incomplete too)
  size_t lostToDamage = 0;          // of skipped: layers whose data is damaged or cut short (incomplete too)
  bool hostOutOfMemory = false;     // a host call failed for memory: something may be missing (incomplete)
  int32_t subdivisionsAsked = 0;    // the panel's Subdivisions answer, when the plug-in reduced it; else 0
  size_t imagesWritten = 0, imagesFailed = 0;
  std::vector<std::string> imageFolders;  // where the written images are, in first-use order
};

// Reads fileName's layer records (silently: the reader's diagnostics were
// printed during the import) and matches them with the scene.
ImportReport BuildImportReport(const std::string& fileName, const refhost::Scene& scene);

// Whether the import lacks a layer or image the document should have given:
// kavri-import's exit code 4.
inline bool Incomplete(const ImportReport& report) {
  return report.importedWithoutImage > 0 || report.missing > 0 || report.lostToDamage > 0 || report.hostOutOfMemory;
}

// The per-layer lines and the image summary, on standard error.
void PrintImportReport(const ImportReport& report);

}  // namespace kavri_import
