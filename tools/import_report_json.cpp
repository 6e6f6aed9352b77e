/*
 * Writes one run as a single JSON object, streamed chunk by chunk into a host file output. Body
 * emits a fixed sequence: schema and release version, the document, the options (host settings
 * plus the last panel's answers), the layers, the image counts, the exports, the host problems and
 * the outcome. A null scene or report becomes null, an empty array or a zero count rather than
 * being read. WriteReportJson owns the output and turns a writer that did not finish into a
 * failure with a reason.
 */
#include "tools/import_report_json.h"

#include <algorithm>

#include "kavri/version.h"
#include "loader/host/vocabulary.h"
#include "loader/import_settings.h"
#include "refhost/host_files.h"
#include "refhost/images.h"
#include "export/json_writer.h"
#include "tools/text.h"

namespace kavri_import {

namespace {

// Names travel as their bytes, as the scene JSON keeps them: UTF-8 where they
// are, each other byte as the escape \udcXX (what Python's surrogateescape
// reads back as that byte); "…Text" fields carry the same name readable.
void Name(kavri_export::JsonWriter& json, const char* key, const std::string& bytes) {
  json.Key(key);
  json.String(bytes);
}

// An empty string is written as null, never as "", so a reader cannot tell an absent value from an
// empty one.
void TextOrNull(kavri_export::JsonWriter& json, const char* key, const std::string& text) {
  json.Key(key);
  if (text.empty())
    json.Null();
  else
    json.String(text);
}

// Exact label match; the first matching control wins, and null means the panel has no such label.
const refhost::PanelControl* Control(const refhost::Panel& panel, const char* label) {
  for (const auto& control : panel.controls)
    if (control->label == label) return control.get();
  return nullptr;
}

// The options the plug-in's panel ended with, as the plug-in took them.
void PanelOptions(kavri_export::JsonWriter& json, const refhost::Scene& scene) {
  json.Key("panel");
  if (scene.panels.empty()) {
    json.Null();
    return;
  }
  // Only the last panel in the scene is read; any earlier panels are ignored.
  const refhost::Panel& panel = *scene.panels.back();
  // The fallback is returned both when the label is missing and when its value is not
  // Integer-kind.
  auto integer = [&panel](const char* label, int32_t fallback) {
    const refhost::PanelControl* control = Control(panel, label);
    return control != nullptr && control->value.kind == refhost::ControlValue::Integer ? control->value.integer
                                                                                        : fallback;
  };
  // The round trip through float shows the value the plug-in actually used: a 0.1 answer is
  // written as 0.10000000149011612. A missing or non-float control gives 0.0.
  auto number = [&panel](const char* label) {
    const refhost::PanelControl* control = Control(panel, label);
    // Narrowed to the plug-in's float.
    return control != nullptr && control->value.kind == refhost::ControlValue::Float
               ? static_cast<double>(static_cast<float>(control->value.number))
               : 0.0;
  };
  // A missing control asks for index -1. Any index without a label is written as null.
  auto saver = [&](const char* key, const char* label) {
    json.Key(key);
    const char* name = refhost::SaverLabelOfHost(integer(label, -1));
    if (name != nullptr)
      json.String(name);
    else
      json.Null();
  };
  static const char* const kTypes[] = {"Sphere", "Flat", "DenseMesh"};
  const int32_t type = integer(KAVRI_PANEL_LABEL_IMPORT_TYPE, 0);
  json.BeginObject();
  json.Key("confirmed");
  json.Boolean(panel.result != 0);
  json.Key("importType");
  // Type 0 gives Sphere and 2 gives DenseMesh. Any other value, such as 1, 7 or -1, gives Flat,
  // and the guard also keeps the index inside the array's three entries.
  json.String(type == 0 || type == 2 ? kTypes[type] : kTypes[1]);  // the plug-in builds Flat for any other
  json.Key("subdivisions");
  // A missing or zero answer becomes 1, and a larger one becomes kMaxSubdivisions. std::clamp
  // requires kMaxSubdivisions to be at least 1.
  json.Integer(std::clamp(integer(KAVRI_PANEL_LABEL_SUBDIVISIONS, 1), 1, kavri::kMaxSubdivisions));
  json.Key("minimumDistance");
  json.Number(number(KAVRI_PANEL_LABEL_MINIMUM_DISTANCE));
  json.Key("maximumDistance");
  json.Number(number(KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE));
  const refhost::PanelControl* saveDir = Control(panel, KAVRI_PANEL_LABEL_SAVE_DIR);
  // Without a save-dir control an empty name is written.
  Name(json, "saveDir", saveDir != nullptr ? saveDir->value.text : std::string());
  saver("colorFormat", KAVRI_PANEL_LABEL_COLOR_FORMAT);
  saver("alphaFormat", KAVRI_PANEL_LABEL_ALPHA_FORMAT);
  json.Key("premultiplyAlpha");
  // Only exactly 1 counts as true; a value of 2 is written as false.
  json.Boolean(integer(KAVRI_PANEL_LABEL_PREMULTIPLY, 0) == 1);
  json.EndObject();
}

void Options(kavri_export::JsonWriter& json, const RunRecord& run) {
  json.Key("options");
  json.BeginObject();
  // run.settings is read without a check, so every RunRecord must point it at live settings.
  const refhost::HostSettings& settings = *run.settings;
  json.Key("release");
  json.String(HostReleaseLabel(settings.release));
  json.Key("strict");
  json.Boolean(settings.strict);
  Name(json, "module", run.module);
  json.Key("viewport");
  json.Value({{"kind", settings.viewport.kind}, {"width", settings.viewport.width}, {"height", settings.viewport.height}});
  json.Key("frame");
  json.Value({{"width", settings.frame.width}, {"height", settings.frame.height}, {"pixelAspect", settings.frame.pixelAspect}});
  // A run whose plug-in was never asked still gets a "panel" key, set to null.
  if (run.scene != nullptr) {
    PanelOptions(json, *run.scene);
  } else {
    json.Key("panel");
    json.Null();
  }
  json.EndObject();
}

// Nothing, and any value outside the enum, yields a null pointer, which Layer writes as JSON null.
const char* LostToWord(LostTo cause) {
  switch (cause) {
    case LostTo::Damage: return "damage";
    case LostTo::Memory: return "memory";
    case LostTo::Host: return "host";
    case LostTo::Nothing: break;
  }
  return nullptr;
}

void Layer(kavri_export::JsonWriter& json, const LayerOutcome& layer) {
  json.BeginObject();
  json.Key("index");
  json.Unsigned(layer.index);
  Name(json, "name", layer.name);
  json.Key("nameText");
  // The readable form goes beside the raw bytes, so a consumer does not have to decode escapes.
  json.String(kavri_tools::NameText(layer.name.data(), layer.name.size()));
  TextOrNull(json, "unicodeName", layer.unicodeName);
  json.Key("mergedImage");
  json.Boolean(layer.mergedImage);
  json.Key("outcome");
  json.String(OutcomeWord(layer.outcome));
  TextOrNull(json, "reason", layer.reason);
  TextOrNull(json, "error", layer.error);
  json.Key("lostTo");
  if (const char* cause = LostToWord(layer.lostTo))
    json.String(cause);
  else
    json.Null();
  json.Key("files");
  json.BeginArray();
  for (const std::string& file : layer.files) json.String(file);
  json.EndArray();
  json.Key("points");
  json.Unsigned(layer.points);
  json.Key("polygons");
  json.Unsigned(layer.polygons);
  json.EndObject();
}

void Document(kavri_export::JsonWriter& json, const RunRecord& run) {
  json.Key("document");
  json.BeginObject();
  Name(json, "file", run.file);
  const ImportReport* report = run.report;
  json.Key("read");
  json.Boolean(report != nullptr && report->documentRead);
  // When read is false, the size keys are left out entirely, not written as null, so readers must
  // test "read" first.
  if (report != nullptr && report->documentRead) {
    json.Key("width");
    json.Integer(report->width);
    json.Key("height");
    json.Integer(report->height);
    json.Key("depth");
    json.Integer(report->depth);
    json.Key("colorMode");
    json.Integer(report->colorMode);
  }
  json.EndObject();
}

void Body(kavri_export::JsonWriter& json, const RunRecord& run) {
  json.BeginObject();
  json.Key("schemaVersion");
  json.Integer(kReportSchemaVersion);
  json.Key("version");
  json.String(KAVRI_VERSION);
  Document(json, run);
  Options(json, run);
  json.Key("layers");
  json.BeginArray();
  if (run.report != nullptr)
    for (const LayerOutcome& layer : run.report->layers) Layer(json, layer);
  json.EndArray();
  json.Key("images");
  json.BeginObject();
  json.Key("written");
  json.Unsigned(run.report != nullptr ? run.report->imagesWritten : 0);
  json.Key("failed");
  json.Unsigned(run.report != nullptr ? run.report->imagesFailed : 0);
  // With no report or no failed image, the error is null.
  TextOrNull(json, "error", run.report != nullptr ? run.report->imageError : std::string());
  json.EndObject();
  json.Key("exports");
  json.BeginArray();
  for (const ExportResult& result : run.exports) {
    json.BeginObject();
    json.Key("kind");
    json.String(result.kind);
    Name(json, "file", result.path);
    json.Key("written");
    json.Boolean(result.written);
    TextOrNull(json, "error", result.error);
    json.EndObject();
  }
  json.EndArray();
  json.Key("problems");
  json.BeginArray();
  if (run.scene != nullptr)
    for (const std::string& problem : run.scene->problems) json.String(problem);
  json.EndArray();
  json.Key("problemsNotKept");
  json.Unsigned(run.scene != nullptr ? run.scene->problemsNotKept : 0);
  json.Key("outcome");
  // The keyword, the code and the last line all derive from the same outcome. Conclude writes this
  // JSON before it prints LastLine, so the two lines match whenever the file gets written.
  json.String(OutcomeKeyword(run.outcome.exitCode));
  json.Key("exitCode");
  json.Integer(run.outcome.exitCode);
  json.Key("lastLine");
  json.String(LastLine(run.file, run.outcome));
  json.EndObject();
  json.EndLine();
}

}  // namespace

bool WriteReportJson(const std::string& path, const RunRecord& run, std::string& error) {
  refhost::HostFileOutput output;
  output.name = path;
  // The sink reports success only while the host file has not failed.
  kavri_export::JsonWriter json([&output](const char* data, size_t size) {
    refhost::AppendToHostFile(output, data, size);
    return !output.failed;
  });
  Body(json, run);
  const bool finished = json.Finish();
  // The writer gave up although the file saw no error; the output is marked failed with its own
  // reason, so the caller's error is never left empty.
  if (!finished && !output.failed) {
    output.failed = true;
    output.error = "cannot write the file";
  }
  const bool written = refhost::CloseHostFile(output);
  // error is assigned only on failure and is left untouched on success.
  if (!written) error = output.error;
  return written;
}

}  // namespace kavri_import
