// kavri-import --report-json: what a run did, as JSON a pipeline reads. The
// schema (its field names are stable; schemaVersion rises when one changes
// meaning or goes) is documented in the README's "Using it".
#pragma once

#include <string>
#include <vector>

#include "refhost/scene.h"
#include "refhost/settings.h"
#include "tools/import_exports.h"
#include "tools/import_outcome.h"
#include "tools/import_report.h"

namespace kavri_import {

constexpr int kReportSchemaVersion = 1;

struct RunRecord {
  std::string file;
  std::string module;                       // the module loaded; empty when none was
  const refhost::HostSettings* settings = nullptr;
  const refhost::Scene* scene = nullptr;    // null when the plug-in was not asked
  const ImportReport* report = nullptr;     // null when the plug-in did not load the document
  std::vector<ExportResult> exports;        // the glTF and the scene JSON, as asked
  RunOutcome outcome;
};

// Writes the report to path; error says why it could not.
bool WriteReportJson(const std::string& path, const RunRecord& run, std::string& error);

}  // namespace kavri_import
