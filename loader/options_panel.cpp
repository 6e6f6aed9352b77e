/*
 * Builds and runs the modal import options panel, and moves ImportSettings into it and back out
 * again. PrepareDefaultSettings fills every setting before the panel is shown. ShowImportPanel
 * makes the panel, adds one control per setting, writes the current settings into the controls and
 * runs the panel. When the user confirms, it reads the settings back, holding subdivisions to
 * their limits and keeping a distance when the value read is no finite float. The controls and
 * value records are module-wide state shared by every call. Both saver popups list their items
 * through SaverCountCallback and SaverNameCallback, which ask the image utility service each time.
 */
#include "loader/options_panel.h"

#include <algorithm>
#include <cstring>

#include "loader/activation.h"
#include "loader/finite_values.h"
#include "loader/host/vocabulary.h"
#include "loader/output_names.h"
#include "loader/service_cache.h"
#include "psd/diagnostics.h"

namespace kavri {

namespace {

// The items of the import-type popup, whose selected index is written and read as
// settings.importType; the null entry ends the list.
const char* const kImportTypeItems[] = {"Sphere", "Flat", "DenseMesh", nullptr};

// Indices into gControls; ControlCount is their number and sizes the array.
enum Control { SaveDir, ColorFormat, AlphaFormat, MinimumDistance, MaximumDistance, ImportTypeControl, Subdivisions,
               PremultiplyAlpha, ControlCount };

// Module-wide, replaced at every run.
HostPanel gPanel = nullptr;
// Filled by ShowImportPanel; a slot stays null when the host did not create that control.
ControlRecord* gControls[ControlCount] = {};

// One record per value kind, reused for every read and write.
ValueRecord gTextValue = {KAVRI_CONTROL_KIND_TEXT, 0, {nullptr}, 0, 0, {0, 0}};
ValueRecord gIntegerValue = {KAVRI_CONTROL_KIND_INTEGER, 0, {nullptr}, 0, 0, {0, 0}};
ValueRecord gFloatValue = {KAVRI_CONTROL_KIND_FLOAT, 0, {nullptr}, 0, 0, {0, 0}};

// A control the host did not create is left alone rather than called through.
void Write(Control control, ValueRecord& value) {
  if (gControls[control] != nullptr && gControls[control]->WriteControlValue != nullptr)
    gControls[control]->WriteControlValue(gControls[control], KAVRI_CONTROL_VALUE_ATTRIBUTE, &value);
}

// When the control or its read function is missing, value keeps what the caller put in it;
// ReadInteger and ReadFloat fall back to the current setting this way.
void Read(Control control, ValueRecord& value) {
  if (gControls[control] != nullptr && gControls[control]->ReadControlValue != nullptr)
    gControls[control]->ReadControlValue(gControls[control], KAVRI_CONTROL_VALUE_ATTRIBUTE, &value);
}

void WriteInteger(Control control, int32_t value) {
  gIntegerValue.intValue = value;
  Write(control, gIntegerValue);
}

void WriteFloat(Control control, double value) {
  gFloatValue.at8.floatValue = value;
  Write(control, gFloatValue);
}

// The current value is stored first, so a control that cannot be read returns it unchanged.
int32_t ReadInteger(Control control, int32_t current) {
  gIntegerValue.intValue = current;
  Read(control, gIntegerValue);
  return gIntegerValue.intValue;
}

// A value that is no finite float (NaN, an infinity, or beyond float's range,
// where narrowing is undefined) keeps the value shown.
float ReadFloat(Control control, const char* label, float current) {
  gFloatValue.at8.floatValue = current;
  Read(control, gFloatValue);
  const double value = gFloatValue.at8.floatValue;
  // For example, 1e39 is beyond float's range, so the error is reported and current is returned.
  if (FitsFloat(value)) return static_cast<float>(value);
  psd::ReportError("[PSD]", "%s %g is not a usable distance; %g is kept.", label, value, static_cast<double>(current));
  return current;
}

}  // namespace

// Sets every setting; when no saver carries kDefaultSaverLabel, SaverIndexByLabel gives -1 and
// both formats fall back to index 0.
void PrepareDefaultSettings(const char* fileName, ImportSettings& settings) {
  settings.importType = ImportSphere;
  settings.subdivisions = 12;
  settings.maximumDistance = kDefaultMaximumDistance;
  settings.minimumDistance = kDefaultMinimumDistance;
  settings.premultiplyAlpha = 1;
  // Without the default saver, the first saver the host offers.
  const int32_t saver = std::max(0, SaverIndexByLabel(kDefaultSaverLabel));
  settings.colorFormat = saver;
  settings.alphaFormat = saver;
  DefaultSaveDir(fileName, settings.saveDir, sizeof settings.saveDir);
}

// Called by the host whenever a saver popup needs its item count; userData is not used.
int32_t SaverCountCallback(void* userData) noexcept {
  (void)userData;
  return gServices.imageUtility->SaverCount();
}

const char* SaverNameCallback(void* userData, int32_t index) noexcept {
  (void)userData;
  // An index outside the host's saver list gives null, and no label is asked for.
  if (index < 0 || index >= gServices.imageUtility->SaverCount()) return nullptr;
  return gServices.imageUtility->SaverLabel(index);
}

int32_t ShowImportPanel(const psd::DocumentInfo* document, ObjectImportRecord* record, ImportSettings& settings) {
  (void)document;
  (void)record;
  PanelServices* panel = gServices.panelServices;
  // Held in gPanel until the next call replaces it.
  gPanel = panel->MakePanel(KAVRI_PANEL_TITLE, nullptr);

  // One description reused for every control: only the current kind's fields are set.
  static ControlDescription description;
  description.kind = KAVRI_CONTROL_KIND_TEXT;
  description.width = 40;
  gControls[SaveDir] = panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_DIR, &description, KAVRI_PANEL_LABEL_SAVE_DIR);
  description.kind = KAVRI_CONTROL_KIND_CUSTOM_POPUP;
  description.width = 250;
  // Both saver popups take these callbacks, so they list the same savers.
  description.at8.count = SaverCountCallback;
  description.at16.name = SaverNameCallback;
  gControls[ColorFormat] =
      panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_CUSTOM_POPUP, &description, KAVRI_PANEL_LABEL_COLOR_FORMAT);
  gControls[AlphaFormat] =
      panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_CUSTOM_POPUP, &description, KAVRI_PANEL_LABEL_ALPHA_FORMAT);
  // The float controls keep the width of 250 set for the popups, since only the kind changes.
  description.kind = KAVRI_CONTROL_KIND_FLOAT;
  gControls[MinimumDistance] =
      panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_FLOAT, &description, KAVRI_PANEL_LABEL_MINIMUM_DISTANCE);
  gControls[MaximumDistance] =
      panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_FLOAT, &description, KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE);
  // The integer and bool controls added after this keep the item list and popup width set here,
  // because nothing resets them.
  description.kind = KAVRI_CONTROL_KIND_POPUP;
  description.at8.items = kImportTypeItems;
  description.at16.popupWidth = 100;
  gControls[ImportTypeControl] = panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_POPUP, &description, KAVRI_PANEL_LABEL_IMPORT_TYPE);
  description.kind = KAVRI_CONTROL_KIND_INTEGER;
  gControls[Subdivisions] = panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_NUMBER, &description, KAVRI_PANEL_LABEL_SUBDIVISIONS);
  description.kind = KAVRI_CONTROL_KIND_BOOL;
  gControls[PremultiplyAlpha] =
      panel->AddControl(gPanel, KAVRI_CONTROL_TYPE_BOOL_BUTTON, &description, KAVRI_PANEL_LABEL_PREMULTIPLY);

  // The text record points straight at settings.saveDir, with the length of the text it holds now.
  gTextValue.at8.text = settings.saveDir;
  gTextValue.textLength = static_cast<int32_t>(std::strlen(settings.saveDir));
  Write(SaveDir, gTextValue);
  WriteInteger(ColorFormat, settings.colorFormat);
  WriteInteger(AlphaFormat, settings.alphaFormat);
  WriteFloat(MinimumDistance, settings.minimumDistance);
  WriteFloat(MaximumDistance, settings.maximumDistance);
  WriteInteger(ImportTypeControl, settings.importType);
  WriteInteger(Subdivisions, settings.subdivisions);
  WriteInteger(PremultiplyAlpha, settings.premultiplyAlpha);

  // Nonzero means the user confirmed; on zero no setting is touched.
  const int32_t confirmed = panel->RunPanel(gPanel, KAVRI_PANEL_RUN_FLAGS);
  if (confirmed != 0) {
    gTextValue.at8.text = settings.saveDir;
    // For the read, the length is the whole buffer, so the host may write up to kSaveDirCapacity
    // bytes into saveDir in place.
    gTextValue.textLength = kSaveDirCapacity;
    Read(SaveDir, gTextValue);
    settings.saveDir[kSaveDirCapacity - 1] = '\0';  // whatever the host wrote, the text ends in the buffer
    settings.importType = ReadInteger(ImportTypeControl, settings.importType);
    settings.subdivisions = ReadInteger(Subdivisions, settings.subdivisions);
    settings.premultiplyAlpha = ReadInteger(PremultiplyAlpha, settings.premultiplyAlpha);
    // Subdivisions are held to the range from 1 to kMaxSubdivisions: 0 becomes 1 without a report,
    // while a value above the limit is reported and then lowered.
    if (settings.subdivisions < 1) settings.subdivisions = 1;
    if (settings.subdivisions > kMaxSubdivisions) {
      psd::ReportError("[PSD]", "Subdivisions %d reduced to %d, the most an import makes.",
                       static_cast<int>(settings.subdivisions), static_cast<int>(kMaxSubdivisions));
      settings.subdivisions = kMaxSubdivisions;
    }
    settings.colorFormat = ReadInteger(ColorFormat, settings.colorFormat);
    settings.alphaFormat = ReadInteger(AlphaFormat, settings.alphaFormat);
    // Each distance keeps its current value when the value read back is no finite float.
    settings.minimumDistance = ReadFloat(MinimumDistance, KAVRI_PANEL_LABEL_MINIMUM_DISTANCE, settings.minimumDistance);
    settings.maximumDistance = ReadFloat(MaximumDistance, KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE, settings.maximumDistance);
  }
  // The panel is left to the host: its services offer no way to release it.
  return confirmed != 0 ? 1 : 0;
}

}  // namespace kavri
