/*
 * Builds the JSON account of a host's scene and writes it through a JsonWriter sink. Helpers turn
 * the panels, images, surfaces, textures and camera into small nlohmann trees, and WriteSceneJson
 * gathers them into one top-level tree with a null placeholder at "layers". It then walks that
 * tree key by key, writing each value whole, except at "layers", where WriteLayers streams the
 * mesh data straight into the writer. Entries are numbered 1-based: index i of a scene vector is
 * written as i + 1, and raw handles pass through Serial so they match those numbers. The file and
 * in-memory overloads both go through the sink overload.
 */
#include "export/scene_json.h"

#include <cmath>

#include "kavri/version.h"
#include "loader/host/vocabulary.h"
#include "refhost/host_files.h"
#include "refhost/images.h"
#include "refhost/object.h"
#include "refhost/panel.h"
#include "refhost/surfaces.h"

namespace kavri_export {

// The host's scene and its account of the session, as the export reads them.
using refhost::CameraModel;
using refhost::ControlValue;
using refhost::HostSettings;
using refhost::IdIndex;
using refhost::IdKind;
using refhost::LayerMapValues;
using refhost::ListImage;
using refhost::LookupRecord;
using refhost::MeshLayer;
using refhost::PanelControl;
using refhost::ReferenceHost;
using refhost::SavedFile;
using refhost::Scene;
using refhost::Surface;
using refhost::SurfaceChannelValue;
using refhost::SurfaceTexture;
using refhost::Texture;
using refhost::TextureLayer;
using refhost::TextureParameter;
using refhost::VertexMapInfo;
using refhost::WorkImage;

namespace {

using nlohmann::json;

// Multiplies the camera's fields of view, held in radians, to give the degrees written under the
// *Degrees keys.
constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// Ids as the scene's 1-based serials of their kind; 0 for ids the host never gave.
size_t Serial(uintptr_t id, IdKind kind, size_t count) {
  size_t index;
  // index is read only when IdIndex finds the id among count ids of that kind, so found index 0
  // becomes serial 1, and any id the host never gave becomes 0.
  return IdIndex(reinterpret_cast<void*>(id), kind, count, index) ? index + 1 : 0;
}

// Chooses the JSON type from the value's kind. An integer held by a bool control becomes true or
// false (2 gives true, 0 false), and None becomes null.
json ValueJson(const PanelControl& control, const ControlValue& value) {
  switch (value.kind) {
    case ControlValue::Text: return value.text;
    case ControlValue::Integer:
      if (control.kind == KAVRI_CONTROL_KIND_BOOL) return value.integer != 0;
      return value.integer;
    case ControlValue::Float: return value.number;
    // None, and any kind not listed, falls through to the null below.
    case ControlValue::None: break;
  }
  return nullptr;
}

// One entry per panel, its controls in panel order. Each control is written twice, as the value
// last shown and as the value set, each both as JSON and as the host's text for it.
json PanelsJson(const Scene& scene) {
  json panels = json::array();
  for (const auto& panel : scene.panels) {
    json controls = json::array();
    for (const auto& control : panel->controls) {
      // Every description has "kind"; only text, custom popup and popup controls add more. A
      // popup's "width" is taken from popupWidth, not width.
      json description = {{"kind", control->kind}};
      switch (control->kind) {
        case KAVRI_CONTROL_KIND_TEXT: description["width"] = control->width; break;
        case KAVRI_CONTROL_KIND_CUSTOM_POPUP:
          description["width"] = control->width;
          description["countCallback"] = control->hasCountCallback;
          description["nameCallback"] = control->hasNameCallback;
          description["items"] = control->items;
          break;
        case KAVRI_CONTROL_KIND_POPUP:
          description["items"] = control->items;
          description["width"] = control->popupWidth;
          break;
        default: break;
      }
      controls.push_back({{"type", control->typeName},
                          {"label", control->label},
                          {"description", description},
                          {"shown", ValueJson(*control, control->shown)},
                          {"shownText", refhost::DescribeControlValue(*control, control->shown)},
                          {"value", ValueJson(*control, control->value)},
                          {"valueText", refhost::DescribeControlValue(*control, control->value)},
                          {"answered", control->answered},
                          {"writes", control->writes},
                          {"reads", control->reads}});
    }
    panels.push_back({{"title", panel->title},
                      {"controls", controls},
                      {"runs", panel->runs},
                      {"result", panel->result}});
  }
  return panels;
}

// Three independent lists, each numbered from 1: created work images, their saves, and images
// loaded from files.
json ImagesJson(const Scene& scene) {
  json created = json::array();
  for (size_t i = 0; i < scene.images.size(); ++i) {
    const WorkImage& image = scene.images[i];
    created.push_back({{"id", i + 1},
                       {"width", image.width},
                       {"height", image.height},
                       {"type", image.type == KAVRI_IMAGE_TYPE_GREY ? "grey" : "rgba"},
                       {"freed", image.freed}});
  }
  json saves = json::array();
  for (const SavedFile& saved : scene.saves) {
    // saved.image is a 0-based index into scene.images, so image + 1 matches the "id" of the
    // created entry it saved.
    json entry = {{"image", saved.image + 1}, {"saver", saved.saver}, {"label", saved.label},
                  {"file", saved.file},       {"written", saved.written}};
    // The key is left out entirely when there is no error, rather than written empty.
    if (!saved.error.empty()) entry["error"] = saved.error;
    saves.push_back(entry);
  }
  json loaded = json::array();
  for (size_t i = 0; i < scene.listImages.size(); ++i) {
    const ListImage& image = scene.listImages[i];
    loaded.push_back({{"id", i + 1},
                      {"file", image.file},
                      {"width", image.width},
                      {"height", image.height},
                      {"channels", image.channels}});
  }
  return {{"created", created}, {"saved", saves}, {"loaded", loaded}};
}

// Channel values and texture attachments are each written twice: as lists in the order they
// happened, and as objects keyed by channel. A channel set twice keeps both entries in the list
// but only the later one in the object, because assigning to an object key overwrites it.
json SurfacesJson(const Scene& scene) {
  json surfaces = json::array();
  for (size_t i = 0; i < scene.surfaces.size(); ++i) {
    const Surface& surface = scene.surfaces[i];
    json channelSets = json::array(), channels = json::object(), attachments = json::array(), textures = json::object();
    for (const SurfaceChannelValue& set : surface.channelSets) {
      channelSets.push_back({{"channel", set.channel}, {"values", set.values}});
      channels[set.channel] = set.values;
    }
    for (const SurfaceTexture& attached : surface.attachments) {
      // attached.texture + 1 matches the "id" that TexturesJson gives the texture.
      attachments.push_back({{"channel", attached.channel}, {"texture", attached.texture + 1}});
      textures[attached.channel] = attached.texture + 1;
    }
    surfaces.push_back({{"id", i + 1},
                        {"object", surface.object},
                        {"name", surface.name},
                        {"kind", surface.kind.empty() ? json(nullptr) : json(surface.kind)},
                        {"channels", channels},
                        {"channelSets", channelSets},
                        {"textures", textures},
                        {"attachments", attachments}});
  }
  return surfaces;
}

// A texture lists indexes into scene.textureLayers. Each layer's id is therefore its index in that
// shared vector plus one, not its position within the texture.
json TexturesJson(const Scene& scene) {
  json textures = json::array();
  for (size_t i = 0; i < scene.textures.size(); ++i) {
    const Texture& texture = scene.textures[i];
    json layers = json::array();
    for (size_t layerIndex : texture.layers) {
      const TextureLayer& layer = scene.textureLayers[layerIndex];
      json parameters = json::array();
      for (const TextureParameter& parameter : layer.parameters) {
        const char* name = refhost::TextureParameterName(parameter.tag);
        // The name is null for a tag TextureParameterName does not know; the raw tag is always
        // written beside it.
        json entry = {{"tag", parameter.tag}, {"name", name != nullptr ? json(name) : json(nullptr)}};
        switch (parameter.kind) {
          case TextureParameter::Doubles: entry["value"] = parameter.numbers; break;
          case TextureParameter::Integer: entry["value"] = parameter.integer; break;
          case TextureParameter::Handle:
            // An image tag's handle is numbered among the list images, matching the "loaded" ids
            // in ImagesJson; any other handle is numbered among the vertex maps, matching their
            // "handle". An unknown handle gives 0.
            entry["value"] = parameter.tag == KAVRI_TEXTURE_TAG_IMAGE
                                 ? Serial(parameter.handle, IdKind::ListImage, scene.listImages.size())
                                 : Serial(parameter.handle, IdKind::VertexMap, scene.vertexMaps.size());
            break;
          case TextureParameter::Unknown: entry["value"] = nullptr; break;
        }
        parameters.push_back(entry);
      }
      layers.push_back({{"id", layerIndex + 1}, {"type", layer.type}, {"parameters", parameters}});
    }
    textures.push_back({{"id", i + 1}, {"type", texture.type}, {"name", texture.name}, {"layers", layers}});
  }
  return textures;
}

// The layers, the bulk of a large scene, written as they are read: a
// document of a million points would take gigabytes as a tree. Keys in the
// order a tree keeps them (sorted).
void WriteLayers(const Scene& scene, JsonWriter& out) {
  // JsonWriter does not sort, so each object's keys are written here in sorted order by hand (for
  // polygons: flags, points, tags, type). A new key must go in its sorted place to keep the output
  // identical to a dumped tree.
  out.BeginArray();
  for (const MeshLayer& layer : scene.layers) {
    out.BeginObject();
    out.Key("index");
    out.Unsigned(layer.index);
    out.Key("name");
    out.String(layer.name);
    out.Key("pivot");
    out.BeginArray();
    for (const float c : layer.pivot) out.Number(c);
    out.EndArray();
    out.Key("points");
    out.BeginArray();
    for (const auto& point : layer.points) {
      out.BeginArray();
      for (const float c : point) out.Number(c);
      out.EndArray();
    }
    out.EndArray();
    out.Key("polygons");
    out.BeginArray();
    for (size_t polygon = 0; polygon < layer.polygons.size(); ++polygon) {
      out.BeginObject();
      out.Key("flags");
      out.Integer(layer.polygons[polygon].flags);
      out.Key("points");
      out.BeginArray();
      // The corner indexes are read through a pointer, with CornerCount giving how many there are
      // for this polygon.
      const uint32_t* corners = layer.Corners(polygon);
      for (size_t c = 0; c < layer.CornerCount(polygon); ++c) out.Unsigned(corners[c]);
      out.EndArray();
      out.Key("tags");
      out.BeginArray();
      // Each tag is a pair of its type code and a pointer to its text, written as an object with
      // "text" before "type".
      for (const auto& [type, text] : layer.Tags(polygon)) {
        out.BeginObject();
        out.Key("text");
        out.String(*text);
        out.Key("type");
        out.String(refhost::FourCcText(type));
        out.EndObject();
      }
      out.EndArray();
      out.Key("type");
      out.String(refhost::FourCcText(layer.polygons[polygon].type));
      out.EndObject();
    }
    out.EndArray();
    out.Key("vertexMaps");
    out.BeginArray();
    for (const LayerMapValues& values : layer.mapValues) {
      // values.map indexes scene.vertexMaps, so map + 1 equals the "handle" of that map in the
      // top-level vertexMaps list.
      const VertexMapInfo& info = scene.vertexMaps[values.map];
      out.BeginObject();
      out.Key("dimension");
      out.Integer(info.dimension);
      out.Key("handle");
      out.Unsigned(values.map + 1);
      out.Key("name");
      out.String(info.name);
      out.Key("type");
      out.String(refhost::FourCcText(info.type));
      out.Key("values");
      out.BeginArray();
      for (size_t point = 0; point < values.set.size(); ++point) {
        const float* value = values.At(point);
        // Points the map gives no value are skipped, so "point" carries the 0-based point index
        // and the list may be shorter than the layer's points.
        if (value == nullptr) continue;
        out.BeginObject();
        out.Key("point");
        out.Unsigned(point);
        out.Key("value");
        out.BeginArray();
        // The component count comes from values.dimension, not from the map's info.dimension
        // written above.
        for (size_t c = 0; c < values.dimension; ++c) out.Number(value[c]);
        out.EndArray();
        out.EndObject();
      }
      out.EndArray();
      out.EndObject();
    }
    out.EndArray();
    out.EndObject();
  }
  out.EndArray();
}

// The keys' order here does not matter, because an nlohmann object keeps its keys sorted. The
// "projection" string tells a reader how to use the other fields to map a world point to viewport
// pixels.
json CameraJson(const Scene& scene) {
  const CameraModel& camera = scene.camera;
  const HostSettings& settings = scene.settings;
  return {
      {"viewportKind", settings.viewport.kind},
      {"viewport",
       {{"x", settings.viewport.x}, {"y", settings.viewport.y}, {"width", settings.viewport.width},
        {"height", settings.viewport.height}}},
      {"frame",
       {{"width", settings.frame.width}, {"height", settings.frame.height}, {"pixelAspect", settings.frame.pixelAspect}}},
      {"framePlacement",
       {{"x", camera.frame.x}, {"y", camera.frame.y}, {"width", camera.frame.width}, {"height", camera.frame.height}}},
      {"eye", camera.eye},
      {"right", camera.right},
      {"up", camera.up},
      {"forward", camera.forward},
      {"rotationDegrees", settings.camera.rotation},
      {"horizontalFovDegrees", camera.horizontalFov * kDegrees},
      {"verticalFovDegrees", camera.verticalFov * kDegrees},
      {"aspect", camera.aspect},
      {"focalLengthPixels", {{"x", camera.focalX}, {"y", camera.focalY}}},
      {"frameCentre", {{"x", camera.centreX}, {"y", camera.centreY}}},
      {"projection",
       "v = p - eye; depth = v.forward; x = frameCentre.x + focalLengthPixels.x * (v.right) / depth; "
       "y = frameCentre.y - focalLengthPixels.y * (v.up) / depth; screen x right, y down, in viewport pixels "
       "with pixel (i, j) covering [i, i+1) x [j, j+1); world axes left-handed, +X right, +Y up, +Z ahead of an "
       "unrotated camera"},
  };
}

}  // namespace

bool WriteSceneJson(const ReferenceHost& host, const JsonWriter::Sink& sink) {
  const Scene& scene = host.scene();
  json lookups = json::array();
  // Each name the plug-in looked up, and whether the host answered it.
  for (const LookupRecord& lookup : scene.lookups) lookups.push_back({{"name", lookup.name}, {"answered", lookup.answered}});
  json savers = json::array();
  // The host's saver labels, in index order from 0 to SaverCountOfHost() - 1.
  for (int32_t i = 0; i < refhost::SaverCountOfHost(); ++i) savers.push_back(refhost::SaverLabelOfHost(i));
  json maps = json::array();
  for (size_t i = 0; i < scene.vertexMaps.size(); ++i)
    maps.push_back({{"handle", i + 1},
                    {"type", refhost::FourCcText(scene.vertexMaps[i].type)},
                    {"dimension", scene.vertexMaps[i].dimension},
                    {"name", scene.vertexMaps[i].name}});
  // Everything but the layers as one small tree, which keeps its keys sorted;
  // the layers are written in their place.
  const json top = {
      {"version", KAVRI_VERSION},
      {"fileName", scene.fileName},
      {"result", scene.result},
      {"resultText", refhost::DescribeResult(scene.result)},
      {"finished", scene.finished},
      {"release", HostReleaseLabel(scene.settings.release)},
      {"systemId", scene.settings.systemId},
      {"lookups", lookups},
      {"lookupSlotFilled", host.lookupSlotFilled()},
      {"savers", savers},
      {"panels", PanelsJson(scene)},
      {"panelNotes", scene.panelNotes},
      {"images", ImagesJson(scene)},
      {"surfaces", SurfacesJson(scene)},
      {"textures", TexturesJson(scene)},
      {"vertexMaps", maps},
      {"layers", nullptr},
      {"camera", CameraJson(scene)},
      {"problems", scene.problems},
      {"problemsNotKept", scene.problemsNotKept},
  };
  // Iterating the object gives its keys in sorted order. The null at "layers" puts that key in its
  // sorted place, and the loop replaces the null with the streamed layers.
  JsonWriter out(sink);
  out.BeginObject();
  for (auto item = top.begin(); item != top.end(); ++item) {
    out.Key(item.key());
    // Any key other than "layers" is handed to the writer whole.
    if (item.key() == "layers")
      WriteLayers(scene, out);
    else
      out.Value(item.value());
  }
  out.EndObject();
  // EndLine adds the final newline; Finish passes on whatever is still buffered and reports
  // whether the sink took every piece.
  out.EndLine();
  return out.Finish();
}

bool WriteSceneJson(const ReferenceHost& host, const std::string& path, std::string& error) {
  refhost::HostFileOutput output;
  output.name = path;
  bool written = false;
  try {
    // The sink returns false once the host file has failed, which stops the writer from producing
    // more.
    written = WriteSceneJson(host, [&output](const char* data, size_t size) {
      refhost::AppendToHostFile(output, data, size);
      return !output.failed;
    });
  } catch (const std::exception& failure) {
    error = failure.what();
    refhost::CloseHostFile(output);
    return false;
  }
  // The file is closed even when writing failed. A failure to close or a refused write both fail,
  // using the file's own message when it has one.
  if (!refhost::CloseHostFile(output) || !written) {
    error = output.error.empty() ? "cannot write the file" : output.error;
    return false;
  }
  return true;
}

std::string SceneJsonText(const ReferenceHost& host) {
  std::string text;
  // The sink always accepts, so the result is not checked; an exception thrown while writing is
  // not caught here.
  WriteSceneJson(host, [&text](const char* data, size_t size) {
    text.append(data, size);
    return true;
  });
  return text;
}

}  // namespace kavri_export
