/*
 * Answers a plug-in's panels from settings rather than from a shown dialog. MakePanel adds a Panel
 * to the active scene, with its index as its id. AddControl adds controls whose ControlRecord
 * carries WriteControlValue and ReadControlValue, which the plug-in uses to set and read values;
 * those values are converted between text, integer and float as each side needs. RunPanel applies
 * each answer in the scene's panel settings to the control with that label, through ParseAnswer.
 * Labels it cannot find and answers it cannot parse go into panelNotes. Each control's `shown`
 * keeps the value written before its panel first ran, and DescribeControlValue renders values for
 * reports.
 */
#include "refhost/panel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "loader/host/vocabulary.h"
#include "refhost/guard.h"

namespace refhost {

namespace {

// Popup lists longer than this are taken as a fault of the plug-in.
constexpr int32_t kMaxPopupItems = 4096;

Panel* FindPanel(Scene& scene, HostPanel panel, const char* operation) {
  size_t index;
  // The id is checked by IdIndex against the number of panels, and the panel is found by its
  // index.
  if (!IdIndex(panel, IdKind::Panel, scene.panels.size(), index)) {
    scene.Problem(std::string(operation) + ": unknown panel");
    return nullptr;
  }
  return scene.panels[index].get();
}

PanelControl* FindControl(Scene& scene, ControlRecord* record, const char* operation) {
  // Controls are found by the address of their record. Each control is held by a unique_ptr, so
  // that address stays the same as the vectors grow. The search is linear over every control of
  // every panel.
  for (const auto& panel : scene.panels) {
    for (const auto& control : panel->controls) {
      if (&control->record == record) return control.get();
    }
  }
  scene.Problem(std::string(operation) + ": unknown control");
  return nullptr;
}

bool IsTextKind(int32_t kind) { return kind == KAVRI_CONTROL_KIND_TEXT; }
bool IsFloatKind(int32_t kind) { return kind == KAVRI_CONTROL_KIND_FLOAT; }

ControlValue InitialValue(int32_t kind) {
  ControlValue value;
  // Every kind other than text and float is held as an integer: bool as 0 or 1, popups as an item
  // index.
  value.kind = IsTextKind(kind) ? ControlValue::Text : IsFloatKind(kind) ? ControlValue::Float : ControlValue::Integer;
  return value;
}

// A written value kept in the control's own kind.
ControlValue Convert(const ControlValue& given, ControlValue::Kind kind) {
  ControlValue value;
  value.kind = kind;
  switch (kind) {
    case ControlValue::Text:
      value.text = given.kind == ControlValue::Text      ? given.text
                   : given.kind == ControlValue::Integer ? std::to_string(given.integer)
                                                         : std::to_string(given.number);
      break;
    case ControlValue::Integer:
      // A float becomes an integer by clamping to the int32_t range, then truncating toward zero.
      // For example, 3.7 gives 3, -3.9 gives -3, and 1e12 gives 2147483647. A non-finite float
      // leaves the integer as ControlValue starts it.
      if (given.kind == ControlValue::Integer) value.integer = given.integer;
      else if (given.kind == ControlValue::Float && std::isfinite(given.number))
        value.integer = static_cast<int32_t>(std::clamp(given.number, -2147483648.0, 2147483647.0));
      else if (given.kind == ControlValue::Text)
        value.integer = static_cast<int32_t>(std::strtol(given.text.c_str(), nullptr, 10));
      break;
    case ControlValue::Float:
      value.number = given.kind == ControlValue::Float     ? given.number
                     : given.kind == ControlValue::Integer ? given.integer
                                                           : std::strtod(given.text.c_str(), nullptr);
      break;
    case ControlValue::None: break;
  }
  return value;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseInteger(const std::string& text, int32_t& result) {
  // The whole text must be the number: " 12" parses, since strtoll skips leading spaces, but "12 "
  // fails on the trailing space. Values beyond long long are caught by errno, and values beyond 32
  // bits by the range check.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  result = static_cast<int32_t>(value);
  return true;
}

bool ParseNumber(const std::string& text, double& result) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Trailing text and non-finite results are refused, so "1e999", which strtod turns into
  // infinity, fails.
  if (*end != '\0' || !std::isfinite(value)) return false;
  result = value;
  return true;
}

// The value an answer gives a control; false with the reason when it fits none.
bool ParseAnswer(const PanelControl& control, const std::string& answer, ControlValue& value, std::string& why) {
  value = InitialValue(control.kind);
  switch (control.kind) {
    case KAVRI_CONTROL_KIND_TEXT: value.text = answer; return true;
    case KAVRI_CONTROL_KIND_FLOAT:
      if (ParseNumber(answer, value.number)) return true;
      why = "not a number";
      return false;
    case KAVRI_CONTROL_KIND_BOOL: {
      const std::string word = Lower(answer);
      // The answer is lowered first, so words like "On" or "YES" are accepted too.
      if (word == "on" || word == "yes" || word == "true" || word == "1") value.integer = 1;
      else if (word == "off" || word == "no" || word == "false" || word == "0") value.integer = 0;
      else {
        why = "not on or off";
        return false;
      }
      return true;
    }
    case KAVRI_CONTROL_KIND_POPUP:
    case KAVRI_CONTROL_KIND_CUSTOM_POPUP: {
      // Popups match an item exactly first, then ignoring case, then by index. Example with items
      // Low, low, High: "low" matches exactly and gives 1; "HIGH" gives 2 ignoring case; "0" gives
      // 0, unless an item is named "0".
      for (size_t i = 0; i < control.items.size(); ++i)
        if (control.items[i] == answer) return value.integer = static_cast<int32_t>(i), true;
      for (size_t i = 0; i < control.items.size(); ++i)
        if (Lower(control.items[i]) == Lower(answer)) return value.integer = static_cast<int32_t>(i), true;
      int32_t index;
      if (ParseInteger(answer, index) && index >= 0 && static_cast<size_t>(index) < control.items.size()) {
        value.integer = index;
        return true;
      }
      why = "no such item (there are " + std::to_string(control.items.size()) + ")";
      return false;
    }
    default:
      // Integer controls, and any kind not named above, take a whole number in the 32-bit range.
      if (ParseInteger(answer, value.integer)) return true;
      why = "not a whole number";
      return false;
  }
}

HostPanel MakePanel(const char* title, void* reserved) {
  (void)reserved;
  return Guarded("MakePanel", HostPanel{}, [&]() -> HostPanel {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    auto panel = std::make_unique<Panel>();
    panel->title = title != nullptr ? title : "";
    scene->panels.push_back(std::move(panel));
    // The panel's id is its index in the scene's panels at the moment it was added.
    return MakeId(IdKind::Panel, scene->panels.size() - 1);
  });
}

void WriteControlValue(ControlRecord* record, int32_t attribute, ValueRecord* value);
void ReadControlValue(ControlRecord* record, int32_t attribute, ValueRecord* value);

ControlRecord* AddControl(HostPanel panelId, const char* typeName, ControlDescription* description,
                          const char* label) {
  return Guarded("AddControl", static_cast<ControlRecord*>(nullptr), [&]() -> ControlRecord* {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return nullptr;
    Panel* panel = FindPanel(*scene, panelId, "AddControl");
    if (panel == nullptr) return nullptr;
    if (description == nullptr) {
      scene->Problem("AddControl: no control description");
      return nullptr;
    }
    auto control = std::make_unique<PanelControl>();
    // FindPanel gives a pointer, so the panel's index is recovered by searching for that pointer.
    control->panel = static_cast<size_t>(
        std::find_if(scene->panels.begin(), scene->panels.end(), [&](const auto& p) { return p.get() == panel; }) -
        scene->panels.begin());
    control->typeName = typeName != nullptr ? typeName : "";
    control->label = label != nullptr ? label : "";
    control->kind = description->kind;
    const char* expectedType = ControlTypeOfKind(control->kind);
    // A type name that does not match the kind is only reported; the control is still added with
    // the kind given.
    if (expectedType == nullptr || control->typeName != expectedType)
      scene->Problem("AddControl \"" + control->label + "\": type \"" + control->typeName + "\" with kind " +
                     std::to_string(control->kind));
    switch (control->kind) {
      case KAVRI_CONTROL_KIND_TEXT: control->width = description->width; break;
      case KAVRI_CONTROL_KIND_CUSTOM_POPUP: {
        control->width = description->width;
        const PopupCountFunc count = description->at8.count;
        const PopupNameFunc name = description->at16.name;
        control->hasCountCallback = count != nullptr;
        control->hasNameCallback = name != nullptr;
        if (count == nullptr || name == nullptr) break;
        // The count and name callbacks are called once, here, with a null first argument. The list
        // is capped at kMaxPopupItems and ends at the first null name, so later runs see the items
        // as they were at creation.
        const int32_t items = std::min(count(nullptr), kMaxPopupItems);
        for (int32_t i = 0; i < items; ++i) {
          const char* item = name(nullptr, i);
          if (item == nullptr) break;
          control->items.emplace_back(item);
        }
        break;
      }
      case KAVRI_CONTROL_KIND_POPUP: {
        const char* const* items = description->at8.items;
        // The item array ends at its first null entry and is capped at kMaxPopupItems.
        for (int32_t i = 0; items != nullptr && items[i] != nullptr && i < kMaxPopupItems; ++i)
          control->items.emplace_back(items[i]);
        control->popupWidth = description->at16.popupWidth;
        break;
      }
      default: break;
    }
    // The value starts empty in the kind's own representation, and `shown` starts as a copy of it.
    control->value = InitialValue(control->kind);
    control->shown = control->value;
    control->record.WriteControlValue = WriteControlValue;
    control->record.ReadControlValue = ReadControlValue;
    // hostData points back at the control; the returned record's address is what FindControl
    // matches later.
    control->record.hostData = control.get();
    panel->controls.push_back(std::move(control));
    return &panel->controls.back()->record;
  });
}

void WriteControlValue(ControlRecord* record, int32_t attribute, ValueRecord* value) {
  GuardedVoid("WriteControlValue", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    PanelControl* control = FindControl(*scene, record, "WriteControlValue");
    if (control == nullptr || value == nullptr) return;
    if (attribute != KAVRI_CONTROL_VALUE_ATTRIBUTE) {
      scene->Problem("WriteControlValue \"" + control->label + "\": attribute " + std::to_string(attribute));
      return;
    }
    ControlValue given;
    switch (value->kind) {
      case KAVRI_CONTROL_KIND_TEXT:
        given.kind = ControlValue::Text;
        // A non-negative textLength caps the text, using strnlen: "abcdef" with textLength 3 gives
        // "abc". A negative textLength takes the whole null-terminated string.
        if (value->at8.text != nullptr)
          given.text.assign(value->at8.text,
                            value->textLength >= 0 ? strnlen(value->at8.text, static_cast<size_t>(value->textLength))
                                                   : std::strlen(value->at8.text));
        break;
      case KAVRI_CONTROL_KIND_INTEGER:
        given.kind = ControlValue::Integer;
        given.integer = value->intValue;
        break;
      case KAVRI_CONTROL_KIND_FLOAT:
        given.kind = ControlValue::Float;
        given.number = value->at8.floatValue;
        break;
      default:
        scene->Problem("WriteControlValue \"" + control->label + "\": value kind " + std::to_string(value->kind));
        return;
    }
    // The value is kept in the control's own kind. Writes made before the panel's first run also
    // set `shown`; later writes change only `value`.
    control->value = Convert(given, control->value.kind);
    if (scene->panels[control->panel]->runs == 0) control->shown = control->value;
    ++control->writes;
  });
}

void ReadControlValue(ControlRecord* record, int32_t attribute, ValueRecord* value) {
  GuardedVoid("ReadControlValue", [&] {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return;
    PanelControl* control = FindControl(*scene, record, "ReadControlValue");
    if (control == nullptr || value == nullptr) return;
    if (attribute != KAVRI_CONTROL_VALUE_ATTRIBUTE) {
      scene->Problem("ReadControlValue \"" + control->label + "\": attribute " + std::to_string(attribute));
      return;
    }
    // Reads are counted even when the request below is refused or the buffer is missing.
    ++control->reads;
    switch (value->kind) {
      case KAVRI_CONTROL_KIND_TEXT: {
        const std::string text = Convert(control->value, ControlValue::Text).text;
        if (value->at8.text == nullptr || value->textLength <= 0) return;
        // textLength counts the terminator: with textLength 5 and the text "abcdefg", 4 bytes are
        // copied, "abcd" is terminated, and the cut is reported.
        const size_t length = std::min(text.size(), static_cast<size_t>(value->textLength) - 1);
        std::memcpy(value->at8.text, text.data(), length);
        value->at8.text[length] = '\0';
        if (length < text.size())
          scene->Problem("ReadControlValue \"" + control->label + "\": text cut to " + std::to_string(length) +
                         " bytes");
        break;
      }
      case KAVRI_CONTROL_KIND_INTEGER: value->intValue = Convert(control->value, ControlValue::Integer).integer; break;
      case KAVRI_CONTROL_KIND_FLOAT: value->at8.floatValue = Convert(control->value, ControlValue::Float).number; break;
      default:
        scene->Problem("ReadControlValue \"" + control->label + "\": value kind " + std::to_string(value->kind));
        break;
    }
  });
}

int32_t RunPanel(HostPanel panelId, int32_t flags) {
  (void)flags;
  return Guarded("RunPanel", int32_t{0}, [&]() -> int32_t {
    Scene* scene = ActiveScene();
    if (scene == nullptr) return 0;
    Panel* panel = FindPanel(*scene, panelId, "RunPanel");
    if (panel == nullptr) return 0;
    // Runs are counted before answers are applied, so writes made after this point no longer
    // change `shown`.
    ++panel->runs;
    const PanelAnswers& answers = scene->settings.panel;
    for (const auto& entry : answers.values) {
      // Named references, not a structured binding: clang will not capture one in a lambda.
      const std::string& label = entry.first;
      const std::string& answer = entry.second;
      auto control = std::find_if(panel->controls.begin(), panel->controls.end(),
                                  [&](const auto& c) { return c->label == label; });
      if (control == panel->controls.end()) {
        scene->panelNotes.push_back("the panel has no control \"" + label + "\"");
        continue;
      }
      ControlValue value;
      std::string why;
      if (!ParseAnswer(**control, answer, value, why)) {
        scene->panelNotes.push_back("\"" + answer + "\" for \"" + label + "\": " + why);
        continue;
      }
      (*control)->value = value;
      (*control)->answered = true;
    }
    // The result is 0 when the settings cancel the panel, and 1 otherwise.
    panel->result = answers.cancel ? 0 : 1;
    return panel->result;
  });
}

}  // namespace

const char* ControlTypeOfKind(int32_t kind) {
  // Gives the type name AddControl expects for each kind, and null for an unknown kind, which
  // AddControl reports.
  switch (kind) {
    case KAVRI_CONTROL_KIND_TEXT: return KAVRI_CONTROL_TYPE_DIR;
    case KAVRI_CONTROL_KIND_INTEGER: return KAVRI_CONTROL_TYPE_NUMBER;
    case KAVRI_CONTROL_KIND_FLOAT: return KAVRI_CONTROL_TYPE_FLOAT;
    case KAVRI_CONTROL_KIND_BOOL: return KAVRI_CONTROL_TYPE_BOOL_BUTTON;
    case KAVRI_CONTROL_KIND_POPUP: return KAVRI_CONTROL_TYPE_POPUP;
    case KAVRI_CONTROL_KIND_CUSTOM_POPUP: return KAVRI_CONTROL_TYPE_CUSTOM_POPUP;
    default: return nullptr;
  }
}

std::string DescribeControlValue(const PanelControl& control, const ControlValue& value) {
  switch (value.kind) {
    case ControlValue::Text: return "\"" + value.text + "\"";
    case ControlValue::Float: return std::to_string(value.number);
    case ControlValue::Integer:
      // Bools show as on or off. A popup index within range shows with its item, as "2 (High)"; an
      // index out of range shows as a bare number.
      if (control.kind == KAVRI_CONTROL_KIND_BOOL) return value.integer != 0 ? "on" : "off";
      if ((control.kind == KAVRI_CONTROL_KIND_POPUP || control.kind == KAVRI_CONTROL_KIND_CUSTOM_POPUP) &&
          value.integer >= 0 && static_cast<size_t>(value.integer) < control.items.size())
        return std::to_string(value.integer) + " (" + control.items[static_cast<size_t>(value.integer)] + ")";
      return std::to_string(value.integer);
    case ControlValue::None: break;
  }
  return "";
}

void InstallPanelServices(PanelServices& panel) {
  // The whole struct is assigned in member order, with its first member left null.
  panel = {nullptr, MakePanel, AddControl, RunPanel};
}

}  // namespace refhost
