/*
 * Turns kavri-import's arguments into an ImportRequest with CLI11. Each panel option stores its
 * value, as typed, in settings.panel.values under the plug-in's panel label; the other options set
 * host settings or request fields directly. Each option's check returns a message in the user's
 * words, or "" to accept, and the option's function then parses the accepted text again into its
 * target. A parser error becomes a single refusal line through Refusal. After a successful parse,
 * the minimum and maximum distances are compared as the plug-in would take them, and the release
 * label is matched to a HostRelease.
 */
#include "tools/import_command_line.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "kavri/version.h"
#include "loader/host/vocabulary.h"
#include "loader/import_settings.h"
#include "refhost/images.h"
#include "tools/import_checks.h"
#include "tools/import_outcome.h"
#include "tools/text.h"

namespace kavri_import {

namespace {

// std::getline drops an empty last part, so one is added back when the text ends in the separator.
// Without it "1,2,3," would split into three parts and pass ParseTriple; with it, it makes four
// and is refused. An empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// strtoll also takes leading spaces and a sign, so " +12" reads as 12. Trailing characters,
// overflow and values outside int32 are refused, and value is written only on success.
bool ParseInt(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // errno is cleared so that ERANGE below comes from this call alone.
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

// strtod also reads "inf", "nan" and hexadecimal forms, so callers test isfinite or isnan
// themselves. value is written even when the text is refused.
bool ParseDouble(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Width and height must both be above 0: "0x600" splits into "0" and "600" and is refused for its
// width.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
  const std::vector<std::string> parts = Split(text, 'x');
  return parts.size() == 2 && ParseInt(parts[0], width) && ParseInt(parts[1], height) && width > 0 && height > 0;
}

// Each of exactly three parts must be a finite number. values may be partly written when a later
// part fails, which is why the checks parse into an array of their own.
bool ParseTriple(const std::string& text, std::array<double, 3>& values) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if (!ParseDouble(parts[i], values[i]) || !std::isfinite(values[i])) return false;
  return true;
}

// Folds case through std::tolower, so each byte is classified by the current C locale.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + kavri_tools::Printable(text) + "\""; }

// CLI11 takes an empty string from a validator as acceptance and any other string as the error
// message. description names the value in the help text.
CLI::Validator Check(const char* description, std::function<std::string(const std::string&)> check) {
  return CLI::Validator([check](std::string& value) { return check(value); }, description);
}

// One of a few words, in any case.
CLI::Validator OneOf(const char* description, std::vector<std::string> words, const char* what) {
  // Compares both sides in lower case but lists the words as written: {"on", "off"} gives "use on
  // or off", and the releases give "2015, 2020 or 11.6".
  return Check(description, [words, what](const std::string& value) {
    for (const std::string& word : words)
      if (Lower(word) == Lower(value)) return std::string();
    std::string list;
    for (size_t i = 0; i < words.size(); ++i)
      list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return Quoted(value) + " is not " + what + "; use " + list;
  });
}

// A saver named by its label (any case) or its index.
std::string CheckSaver(const std::string& answer) {
  int32_t index;
  // Accepts an index from 0 to one below the host's saver count first; otherwise the answer must
  // equal one of the host's saver labels, in any case.
  if (ParseInt(answer, index) && index >= 0 && index < refhost::SaverCountOfHost()) return "";
  for (int32_t i = 0; i < refhost::SaverCountOfHost(); ++i)
    if (Lower(refhost::SaverLabelOfHost(i)) == Lower(answer)) return "";
  return "no saver " + Quoted(answer) + "; kavri-import --list-savers lists them";
}

std::string CheckSubdivisions(const std::string& value) {
  int32_t count;
  double number;
  // Any int32 of 1 or more passes at once; the steps after that only choose the message. "0" gets
  // the below-1 message, "2.5" the not-whole one, "1e3" the ask for digits (it is whole and within
  // int32), and "3000000000" or "inf" the one beyond the panel's range.
  if (ParseInt(value, count) ? count >= 1 : false) return "";
  if (!ParseDouble(value, number) || std::isnan(number))
    return Quoted(value) + " is not a number; give a whole number, 1 or more";
  if (number < 1) return Quoted(value) + " is below 1; a Sphere needs at least 1 subdivision";
  if (number != std::floor(number))
    return Quoted(value) + " is not a whole number; give the Sphere's subdivisions as one, 1 or more";
  if (number <= INT32_MAX) return Quoted(value) + " is not written as a whole number; write it in digits, such as 12";
  return Quoted(value) + " is more than the panel holds; the plug-in makes at most " +
         std::to_string(kavri::kMaxSubdivisions);
}

// How far from the eye a layer lies: a number above 0 that the plug-in's
// float holds.
std::string CheckDistance(const std::string& value) {
  double distance;
  if (!ParseDouble(value, distance) || std::isnan(distance))
    return Quoted(value) + " is not a number; give the distance from the eye as one, above 0";
  // Written as !(distance > 0) so that 0, -0 and -inf fail alike; NaN is already refused above.
  if (!(distance > 0.0))
    return Quoted(value) + " is not above 0; a distance is how far from the eye a layer lies, so give one above 0";
  // Refuses values beyond float's range, including inf, and values so small that the float rounds
  // them to 0, such as 1e-50.
  if (distance > std::numeric_limits<float>::max() || static_cast<float>(distance) <= 0.0f)
    return Quoted(value) + " is out of the range the plug-in takes; give a distance such as 10";
  return "";
}

std::string CheckWholeNumber(const std::string& value) {
  int32_t number;
  return ParseInt(value, number) ? std::string() : Quoted(value) + " is not a whole number";
}

// Requires a finite number above 0; NaN fails the comparison.
std::string CheckPositive(const std::string& value) {
  double number;
  return ParseDouble(value, number) && number > 0.0 && std::isfinite(number)
             ? std::string()
             : Quoted(value) + " is not a number above 0";
}

std::string ExitCodeFooter() {
  std::string footer = "Exit status:\n";
  // Writes one line per row of kExitCodeTable, code then meaning, so the help lists the same codes
  // the table holds.
  for (const ExitCodeMeaning& row : kExitCodeTable)
    footer += "  " + std::to_string(row.code) + "  " + row.meaning + "\n";
  return footer +
         "\nThe last line on standard error states the outcome and the exit code. The PSD reader's diagnostics go "
         "to standard output.";
}

// The distances as the plug-in will take them: the answers, else its defaults.
std::string CheckDistanceOrder(const std::map<std::string, std::string>& answers) {
  // The validators have already accepted every given value, so strtod is called without an end
  // check. The result is narrowed to float as the plug-in's field holds it, and an absent answer
  // takes the plug-in's default and records that it was not given.
  auto distance = [&answers](const char* label, float fallback, bool& given) {
    const auto found = answers.find(label);
    given = found != answers.end();
    return given ? static_cast<float>(std::strtod(found->second.c_str(), nullptr)) : fallback;
  };
  bool minimumGiven, maximumGiven;
  const float minimum = distance(KAVRI_PANEL_LABEL_MINIMUM_DISTANCE, kavri::kDefaultMinimumDistance, minimumGiven);
  const float maximum = distance(KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE, kavri::kDefaultMaximumDistance, maximumGiven);
  // The comparison is between floats: a minimum of 10.00000001 and a maximum of 10 both round to
  // 10.0f and are accepted.
  if (minimum <= maximum) return "";
  auto shown = [](float value, bool given) {
    std::ostringstream text;
    // A default that causes the refusal is labelled as such, so the user sees which option to add.
    text << value << (given ? "" : " (the default)");
    return text.str();
  };
  return "--min-distance " + shown(minimum, minimumGiven) + " is above --max-distance " +
         shown(maximum, maximumGiven) +
         ": the first layer (the bottom of the document) would lie in front of the last and hide it; give a "
         "minimum no larger than the maximum";
}

// A parser error in the user's words.
std::string Refusal(const CLI::ParseError& error, const CLI::App& app) {
  const std::string message = error.what();
  // Leftover arguments are sorted by a leading '-'. Unknown options take precedence in the
  // message; otherwise the extras are further files, so "kavri-import a.psd b.psd" is refused
  // naming b.psd.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::string unknown, extra;
    for (const std::string& argument : app.remaining()) {
      std::string& list = !argument.empty() && argument[0] == '-' ? unknown : extra;
      list += (list.empty() ? "" : " ") + kavri_tools::Printable(argument);
    }
    if (!unknown.empty())
      return std::string(unknown.find(' ') == std::string::npos ? "unknown option " : "unknown options ") + unknown +
             "; kavri-import --help lists the options";
    return "one PSD file at a time: " + kavri_tools::Printable(extra) + " is one too many";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // Keeps what comes before the first colon of the parser's message, or all of it when there is
    // no colon, and adds that a value is needed.
    const size_t colon = message.find(':');
    return (colon != std::string::npos ? message.substr(0, colon) : message) + " needs a value";
  }
  // Validators' messages are ours already, after the option's name.
  return kavri_tools::Printable(message);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, ImportRequest& request, std::string& refusal) {
  CLI::App app{"Imports a layered PSD file through the reference host and the kavri psd import plug-in.",
               "kavri-import"};
  // Paths may begin with '/', also under Wine.
  app.allow_windows_style_options(false);
  // CLI11 reports this flag through CallForVersion, which the catch below prints.
  app.set_version_flag("--version", "kavri-import (kavri psd import) " KAVRI_VERSION);
  app.footer(ExitCodeFooter());
  refhost::HostSettings& settings = request.settings;
  std::map<std::string, std::string>& answers = settings.panel.values;
  // answer(label) makes a function that stores the value, as typed, under that panel label. OneOf
  // only compares and does not rewrite, so a value such as "sphere" keeps its case.
  auto answer = [&answers](const char* label) {
    return [&answers, label](const std::string& value) { answers[label] = value; };
  };

  app.add_option("file", request.file, "The PSD file to import");
  app.add_option("--release", request.releaseLabel, "Host SDK release to serve: 2015, 2020 or 11.6 (default 2020)")
      ->check(OneOf("2015|2020|11.6", {"2015", "2020", "11.6"}, "a release the host serves"));
  app.add_option("--module", request.modulePath,
                 "Plug-in module to load (default: the release's module beside this program, else in "
                 "../lib/kavri-psd-import/)");

  app.add_option_function<std::string>("--type", answer(KAVRI_PANEL_LABEL_IMPORT_TYPE),
                                       "Panel answer: import type Sphere, Flat or DenseMesh")
      ->check(OneOf("Sphere|Flat|DenseMesh", {"Sphere", "Flat", "DenseMesh"}, "an import type"));
  app.add_option_function<std::string>("--subdivisions", answer(KAVRI_PANEL_LABEL_SUBDIVISIONS),
                                       "Panel answer: Sphere subdivisions N, a whole number of 1 or more (the "
                                       "plug-in makes at most 1000)")
      ->check(Check("N", CheckSubdivisions));
  app.add_option_function<std::string>("--min-distance", answer(KAVRI_PANEL_LABEL_MINIMUM_DISTANCE),
                                       "Panel answer: distance D of the last layer from the eye, above 0 (default 4)")
      ->check(Check("D", CheckDistance));
  app.add_option_function<std::string>("--max-distance", answer(KAVRI_PANEL_LABEL_MAXIMUM_DISTANCE),
                                       "Panel answer: distance D of the first layer from the eye, not below the "
                                       "minimum (default 10)")
      ->check(Check("D", CheckDistance));
  app.add_option_function<std::string>(
         "--save-dir",
         [&](const std::string& folder) {
           std::string why;
           // The check has already refused whatever SaveDirPrefix refuses, so why stays empty. The
           // prefix, with its separator, becomes both the request's saveDir and the panel's Save
           // Dir answer.
           request.saveDir = SaveDirPrefix(folder, why);
           answers[KAVRI_PANEL_LABEL_SAVE_DIR] = *request.saveDir;
         },
         "Panel answer: the folder DIR the images are written to, which must exist (default: the document's folder)")
      ->check(Check("DIR", [](const std::string& folder) {
        // The check keeps only the refusal; the function above makes the prefix again.
        std::string why;
        SaveDirPrefix(folder, why);
        return why;
      }));
  app.add_option_function<std::string>("--color-format", answer(KAVRI_PANEL_LABEL_COLOR_FORMAT),
                                       "Panel answer: saver for colour images, by LABEL or INDEX")
      ->check(Check("LABEL|INDEX", CheckSaver));
  app.add_option_function<std::string>("--alpha-format", answer(KAVRI_PANEL_LABEL_ALPHA_FORMAT),
                                       "Panel answer: saver for alpha images, by LABEL or INDEX")
      ->check(Check("LABEL|INDEX", CheckSaver));
  app.add_option_function<std::string>("--premultiply", answer(KAVRI_PANEL_LABEL_PREMULTIPLY),
                                       "Panel answer: premultiply colours by alpha, on or off")
      ->check(OneOf("on|off", {"on", "off"}, "on or off"));
  app.add_flag("--cancel", settings.panel.cancel, "Panel answer: close the panel with Cancel");

  // The size and triple functions write straight into settings fields captured by reference. They
  // drop the parse result, since their checks have already confirmed it.
  auto size = [](int32_t& width, int32_t& height) {
    return [&width, &height](const std::string& v) { ParseSize(v, width, height); };
  };
  // example only fills the message, so each size option suggests its own.
  auto sizeCheck = [](const char* example) {
    return Check("WxH", [example](const std::string& v) {
      int32_t w, h;
      return ParseSize(v, w, h) ? std::string()
                                : Quoted(v) + " is not a size; give WxH in whole pixels above 0, such as " + example;
    });
  };
  app.add_option_function<std::string>("--viewport", size(settings.viewport.width, settings.viewport.height),
                                       "Viewport 0 size in pixels, WxH (default 800x600)")
      ->check(sizeCheck("800x600"));
  // Any int32 is taken as the kind; its check only confirms that the value is whole.
  app.add_option_function<std::string>(
         "--viewport-kind", [&](const std::string& v) { ParseInt(v, settings.viewport.kind); },
         "Viewport 0 kind K: 9 camera view (default), other kinds span the viewport")
      ->check(Check("K", CheckWholeNumber));
  app.add_option_function<std::string>("--frame", size(settings.frame.width, settings.frame.height),
                                       "Render frame size in pixels, WxH (default 640x480)")
      ->check(sizeCheck("1920x1080"));
  app.add_option_function<std::string>(
         "--pixel-aspect", [&](const std::string& v) { ParseDouble(v, settings.frame.pixelAspect); },
         "Pixel aspect ratio A of the render frame (default 1)")
      ->check(Check("A", CheckPositive));
  auto triple = [](std::array<double, 3>& target) {
    return [&target](const std::string& v) { ParseTriple(v, target); };
  };
  auto tripleCheck = [](const char* name) {
    return Check(name, [](const std::string& v) {
      std::array<double, 3> values;
      return ParseTriple(v, values) ? std::string() : Quoted(v) + " is not three numbers separated by commas";
    });
  };
  app.add_option_function<std::string>("--camera-position", triple(settings.camera.position),
                                       "Camera position X,Y,Z (default 0,0,0)")
      ->check(tripleCheck("X,Y,Z"));
  app.add_option_function<std::string>("--camera-rotation", triple(settings.camera.rotation),
                                       "Camera heading, pitch, bank in degrees H,P,B (default 0,0,0: looking along +Z)")
      ->check(tripleCheck("H,P,B"));
  app.add_option_function<std::string>(
         "--camera-fov", [&](const std::string& v) { ParseDouble(v, settings.camera.horizontalFov); },
         "Camera's horizontal field of view across the frame, in DEGREES (default 60)")
      ->check(Check("DEGREES", [](const std::string& v) {
        // Requires degrees strictly between 0 and 180; NaN and inf fail the comparisons.
        double degrees;
        return ParseDouble(v, degrees) && degrees > 0.0 && degrees < 180.0
                   ? std::string()
                   : Quoted(v) + " is not an angle above 0 and below 180 degrees";
      }));
  app.add_option("--gltf", request.gltfPath, "Write the imported scene as a glTF 2.0 binary OUT.glb");
  app.add_option("--scene-json", request.sceneJsonPath,
                 "Write everything the host kept, with the camera model, as OUT.json");
  app.add_option("--report-json", request.reportJsonPath,
                 "Write what the run did (the document, the options, every layer's outcome, the files and exports "
                 "written, the exit code) as JSON to FILE");
  app.add_flag("--strict", settings.strict,
               "Behave as the least forgiving host: cache loaded images by file name, fold case in file names, "
               "refuse file-name components over 255 bytes, fill new images with noise, stop on a call through an "
               "unlisted service slot");
  app.add_flag("--quiet", request.quiet, "Show no progress while the import runs (the report at the end remains)");
  app.add_flag("--list-savers", request.listSavers, "List the host's image savers with their indices and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // --help and --version print their text to standard output and end with Done rather than a
    // refusal; any other parser error becomes the refusal line.
    std::printf("%s", app.help().c_str());
    return CommandLine::Done;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return CommandLine::Done;
  } catch (const CLI::ParseError& error) {
    refusal = Refusal(error, app);
    return CommandLine::Refused;
  }
  // With --list-savers the result is Run at once, before the two steps below.
  if (request.listSavers) return CommandLine::Run;
  // CheckDistanceOrder returns "" when the order holds, which also leaves refusal empty for the
  // caller.
  refusal = CheckDistanceOrder(answers);
  if (!refusal.empty()) return CommandLine::Refused;
  // Matches the label exactly against each release's label; a label that matches none leaves
  // settings.release as it was.
  for (size_t release = 0; release < HostReleaseCount; ++release)
    if (request.releaseLabel == HostReleaseLabel(static_cast<HostRelease>(release)))
      settings.release = static_cast<HostRelease>(release);
  return CommandLine::Run;
}

}  // namespace kavri_import
