// kavri-import: a whole PSD import through the reference host, as the
// application would run it, from the command line. What a script relies on:
// the exit code (tools/import_outcome.h), the last line on standard error,
// which states the same outcome, and files that are whole or not there.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "export/gltf_export.h"
#include "export/scene_json.h"
#include "refhost/host_files.h"
#include "refhost/images.h"
#include "refhost/plugin_module.h"
#include "refhost/reference_host.h"
#include "tools/import_checks.h"
#include "tools/import_command_line.h"
#include "tools/import_exports.h"
#include "tools/import_outcome.h"
#include "tools/import_progress.h"
#include "tools/import_report.h"
#include "tools/import_report_json.h"
#include "tools/text.h"

namespace {

using kavri_import::RunOutcome;

constexpr size_t kProblemsShown = 10;

// An interrupted run leaves no temporary file behind; the files it would have
// replaced stay as they were.
extern "C" void RemovePendingFilesAndStop(int signal) {
  refhost::RemovePendingHostFiles();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void RemovePendingFilesOnInterrupt() {
  for (int signal : {SIGINT, SIGTERM}) std::signal(signal, RemovePendingFilesAndStop);
#if defined(SIGHUP)
  std::signal(SIGHUP, RemovePendingFilesAndStop);
#endif
}

// Ends the run: the report JSON where one was asked for (its folder checked
// by then; empty: none), then the last line. Returns the exit code.
int Conclude(kavri_import::RunRecord& run, const std::string& reportPath) {
  if (!reportPath.empty()) {
    const kavri_import::ExportResult report =
        kavri_import::WriteWhole("report JSON", reportPath, [&run](const std::string& temporary, std::string& error) {
          try {
            return kavri_import::WriteReportJson(temporary, run, error);
          } catch (const std::bad_alloc&) {
            error = "not enough memory";
            return false;
          }
        });
    if (!report.written) {
      kavri_import::PrintExportLine(report);
      if (run.outcome.exitCode == kavri_import::kExitWhole) {
        run.outcome = {kavri_import::kExitIncomplete, "incomplete: the report JSON not written"};
      } else if (run.outcome.exitCode == kavri_import::kExitIncomplete) {
        run.outcome.text += ", the report JSON not written";
      }
    }
  }
  std::fprintf(stderr, "%s\n", kavri_import::LastLine(run.file, run.outcome).c_str());
  return run.outcome.exitCode;
}

// The exports asked for that a run which made nothing does not write, for
// the report JSON.
void ExportsNotAttempted(const kavri_import::ImportRequest& request, const char* why,
                         std::vector<kavri_import::ExportResult>& exports) {
  if (!request.gltfPath.empty()) exports.push_back(kavri_import::NotWritten("glTF", request.gltfPath, why));
  if (!request.sceneJsonPath.empty())
    exports.push_back(kavri_import::NotWritten("scene JSON", request.sceneJsonPath, why));
}

// What the host says beside the report: panel answers it could not apply,
// calls it could not carry out, images never freed.
void PrintHostLines(const refhost::Scene& scene) {
  if (!scene.settings.panel.values.empty() && scene.panels.empty())
    std::fprintf(stderr, "kavri-import: the plug-in showed no panel; the panel answers were not used\n");
  for (const std::string& note : scene.panelNotes)
    std::fprintf(stderr, "kavri-import: panel: %s\n", kavri_tools::Printable(note).c_str());
  const std::vector<std::string> problems = kavri_import::UntoldProblems(scene);
  for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
    std::fprintf(stderr, "kavri-import: host: %s\n", kavri_tools::Printable(problems[i]).c_str());
  const size_t count = problems.size() + scene.problemsNotKept;
  if (count > kProblemsShown)
    std::fprintf(stderr, "kavri-import: host: %zu more calls the host could not carry out\n", count - kProblemsShown);
  size_t unfreed = 0;
  for (const refhost::WorkImage& image : scene.images) unfreed += image.freed ? 0 : 1;
  if (unfreed > 0) std::fprintf(stderr, "kavri-import: host: the plug-in never freed %zu images\n", unfreed);
}

// The exports of a loaded import; the names of those not written, for the last line.
std::vector<std::string> WriteExports(const kavri_import::ImportRequest& request, const refhost::ReferenceHost& host,
                                      const kavri_import::ImportReport& report,
                                      std::vector<kavri_import::ExportResult>& exports) {
  const refhost::Scene& scene = host.scene();
  if (!request.gltfPath.empty()) {
    if (report.withoutImage > 0) {
      // Its textures would lack those images (or show what an earlier file held).
      exports.push_back(kavri_import::NotWritten(
          "glTF", request.gltfPath,
          "the images of " + std::to_string(report.withoutImage) +
              (report.withoutImage == 1 ? " layer were" : " layers were") + " not saved, and its textures need them"));
    } else {
      // The host knows the names the plug-in passed; the glTF shows the
      // document's unicode ones where those are not UTF-8.
      kavri_export::GltfOptions options;
      for (const kavri_import::LayerOutcome& layer : report.layers)
        if (!layer.mergedImage && !layer.unicodeName.empty()) options.unicodeNames[layer.index] = layer.unicodeName;
      exports.push_back(kavri_import::WriteWhole("glTF", request.gltfPath,
                                                 [&](const std::string& temporary, std::string& error) {
                                                   return kavri_export::WriteGltf(scene, temporary, error, options);
                                                 }));
    }
  }
  if (!request.sceneJsonPath.empty())
    exports.push_back(kavri_import::WriteWhole("scene JSON", request.sceneJsonPath,
                                               [&host](const std::string& temporary, std::string& error) {
                                                 return kavri_export::WriteSceneJson(host, temporary, error);
                                               }));
  std::vector<std::string> notWritten;
  for (const kavri_import::ExportResult& result : exports) {
    kavri_import::PrintExportLine(result);
    if (!result.written) notWritten.push_back("the " + result.what);
  }
  return notWritten;
}

// The import through a loaded module, its report and its exports; ends the
// run while the host, which the report JSON reads, still lives.
int ImportAndConclude(kavri_import::ImportRequest& request, const refhost::PluginModule& module,
                      kavri_import::RunRecord& run) {
  kavri_import::ImportProgress progress = kavri_import::StartImportProgress();
  if (!request.quiet)
    request.settings.layerBegun = [&progress](const refhost::Scene& scene) {
      kavri_import::ShowLayerBegun(progress, scene);
    };
  refhost::ReferenceHost host(request.settings);
  kavri_import::ImportReport report;
  // Memory may run out in the host, the report or the exporters: the user is
  // told, and an import that may lack something never counts as whole.
  try {
    std::fflush(stdout);
    const int32_t result = host.ImportFile(module, request.file);
    if (!request.quiet) kavri_import::EndImportProgress(progress);
    std::fflush(stdout);
    // The reader's diagnostics end without a newline; start ours on a fresh line.
    std::fprintf(stderr, "\n");
    const refhost::Scene& scene = host.scene();
    run.scene = &scene;
    PrintHostLines(scene);
    if (result == ResultLoaded) {
      report = kavri_import::BuildImportReport(request.file, scene);
      run.report = &report;
      kavri_import::PrintImportReport(report);
      // A declined document exports nothing.
      std::vector<std::string> notWritten;
      if (!kavri_import::DocumentDeclined(report)) notWritten = WriteExports(request, host, report, run.exports);
      run.outcome = kavri_import::LoadedOutcome(report, notWritten);
    } else if (result == ResultCancelled) {
      run.outcome = {kavri_import::kExitCancelled, "cancelled in the options panel"};
    } else if (result == ResultDeclined) {
      // The checks passed the document, and this host offers every service,
      // a viewport with area and savers: memory ran out (or the plug-in
      // failed, as its lines on standard output tell).
      run.outcome = {kavri_import::kExitIncomplete,
                     "incomplete: the plug-in made nothing (memory ran out, or it failed: its lines on standard output "
                     "say which)"};
    } else {
      run.outcome = {kavri_import::kExitIncomplete,
                     "incomplete: the plug-in left the request unfinished (result " + std::to_string(result) + ")"};
    }
    if (run.outcome.exitCode != kavri_import::kExitWhole && run.outcome.exitCode != kavri_import::kExitIncomplete)
      ExportsNotAttempted(request, "nothing was imported", run.exports);
  } catch (const std::bad_alloc&) {
    run.outcome = {kavri_import::kExitIncomplete,
                   "incomplete: memory ran out before the import and its report were finished"};
  }
  const int code = Conclude(run, request.reportJsonPath);
  run.scene = nullptr;
  run.report = nullptr;
  return code;
}

// The checks made before the plug-in is asked, in the order a user would
// mend them; the first that fails ends the run.
std::optional<RunOutcome> CheckBeforeImport(const kavri_import::ImportRequest& request) {
  if (auto refused = kavri_import::CheckDocument(request.file)) return refused;
  const std::string* saveDir = request.saveDir ? &*request.saveDir : nullptr;
  if (auto refused = kavri_import::CheckImageFolder(kavri_import::ImageFolder(request.file, saveDir), saveDir))
    return refused;
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--gltf", &request.gltfPath}, {"--scene-json", &request.sceneJsonPath}, {"--report-json", &request.reportJsonPath}};
  for (const auto& [option, path] : outputs) {
    if (path->empty()) continue;
    for (const auto& [other, otherPath] : outputs)
      if (other != option && *otherPath == *path)
        return RunOutcome{kavri_import::kExitNotStarted,
                          std::string(option) + " and " + other + " name the same file; name two files"};
    if (path != &request.reportJsonPath)
      if (auto refused = kavri_import::CheckOutputFile(option, *path, request.file)) return refused;
  }
  return std::nullopt;
}

int Run(int argc, char** argv) {
  kavri_import::ImportRequest request;
  kavri_import::RunRecord run;
  run.settings = &request.settings;
  std::string refusal;
  switch (kavri_import::ParseCommandLine(argc, argv, request, refusal)) {
    case kavri_import::CommandLine::Done: return kavri_import::kExitWhole;
    case kavri_import::CommandLine::Refused:
      run.outcome = {kavri_import::kExitNotStarted, refusal};
      return Conclude(run, "");
    case kavri_import::CommandLine::Run: break;
  }
  if (request.listSavers) {
    for (int32_t i = 0; i < refhost::SaverCountOfHost(); ++i)
      std::printf("%d: %s\n", i, refhost::SaverLabelOfHost(i));
    return kavri_import::kExitWhole;
  }
  if (request.file.empty()) {
    run.outcome = {kavri_import::kExitNotStarted,
                   "no PSD file named; run kavri-import FILE.psd [OPTIONS] (--help lists them)"};
    return Conclude(run, "");
  }
  run.file = request.file;
  const std::string viewError = refhost::CheckViewSettings(request.settings);
  if (!viewError.empty()) {
    run.outcome = {kavri_import::kExitNotStarted, viewError};
    return Conclude(run, "");
  }
  // The report's own folder first: every later outcome is told in it.
  if (!request.reportJsonPath.empty()) {
    if (auto refused = kavri_import::CheckOutputFile("--report-json", request.reportJsonPath, request.file)) {
      run.outcome = *refused;
      return Conclude(run, "");
    }
  }
  auto notStarted = [&](RunOutcome outcome) {
    run.outcome = std::move(outcome);
    ExportsNotAttempted(request, "the import did not start", run.exports);
    return Conclude(run, request.reportJsonPath);
  };
  if (auto refused = CheckBeforeImport(request)) return notStarted(*refused);
  refhost::PluginModule module;
  std::string error;
  std::string modulePath = request.modulePath;
  if (modulePath.empty()) modulePath = refhost::FindReleaseModule(request.releaseLabel, error);
  if (modulePath.empty() || !refhost::LoadPluginModule(modulePath, module, error))
    return notStarted({kavri_import::kExitNotStarted, kavri_tools::Printable(error)});
  run.module = modulePath;
  const int code = ImportAndConclude(request, module, run);
  refhost::UnloadPluginModule(module);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // The loader converts file names in the current locale, as in the application.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C.UTF-8");
  RemovePendingFilesOnInterrupt();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    refhost::RemovePendingHostFiles();
    std::fprintf(stderr, "kavri-import: not enough memory to start the import (exit 2)\n");
    return kavri_import::kExitNotStarted;
  }
}
