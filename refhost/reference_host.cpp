/*
 * Serves a plug-in's requests as its host. Service records live for the whole process, and the
 * plug-in looks them up by name through GlobalLookup. Because those functions carry no context, a
 * request is bracketed by BeginRequest and EndRequest. BeginRequest makes this host and its scene
 * the active ones and saves the previous pair, and EndRequest restores that pair. ImportFile runs
 * the loader server's activate between the two. Record slots the interface does not list are
 * filled with generated functions. In strict mode these abort; otherwise they report a problem on
 * the active scene.
 */
#include "refhost/reference_host.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "refhost/guard.h"
#include "refhost/images.h"
#include "refhost/object.h"
#include "refhost/panel.h"
#include "refhost/surfaces.h"
#include "refhost/timing.h"
#include "refhost/viewport.h"

namespace refhost {

namespace {

// GlobalLookup carries no context: the host whose request is under way answers it.
ReferenceHost* gActiveHost = nullptr;

// ---- Slots the host interface does not list ----
// Records hold other operations the plug-in has no business calling; what
// they would do is unknown, so calling one is a fault of the plug-in.

constexpr size_t kUnlistedSlots = 16;  // per record of a service the plug-in only looks up

using SlotFunc = uintptr_t (*)();

// With no active host the release falls back to 2020; it is used only to name the service in the
// message. Outside strict mode the call is reported through the active scene, if any, and yields
// 0.
uintptr_t UnlistedSlotCalled(HostService service, size_t slot) noexcept {
  const HostRelease release = gActiveHost != nullptr ? gActiveHost->settings().release : HostRelease2020;
  const char* name = HostServiceName(service, release);
  if (gActiveHost != nullptr && gActiveHost->settings().strict) {
    std::fprintf(stderr, "refhost: the plug-in called slot %zu of \"%s\", which the host interface does not list\n",
                 slot, name);
    std::abort();
  }
  return Guarded("unlisted slot", uintptr_t{0}, [&] {
    if (Scene* scene = ActiveScene())
      scene->Problem("the plug-in called slot " + std::to_string(slot) + " of \"" + name +
                     "\", which the host interface does not list");
    return uintptr_t{0};
  });
}

// Each instantiation is a distinct argument-free function that knows its service and slot from its
// template arguments, since a bare function pointer can carry no context.
template <int Service, size_t Slot>
uintptr_t UnlistedSlot() noexcept {
  return UnlistedSlotCalled(static_cast<HostService>(Service), Slot);
}

template <int Service, size_t... Slots>
std::array<void*, sizeof...(Slots)> UnlistedRecord(std::index_sequence<Slots...>) {
  // Expands slots 0 to 15, so entry i of the record calls UnlistedSlot<Service, i>. Each pointer
  // is cast through SlotFunc to fit a record of untyped pointers.
  return {reinterpret_cast<void*>(static_cast<SlotFunc>(&UnlistedSlot<Service, Slots>))...};
}

template <int Service>
std::array<void*, kUnlistedSlots> UnlistedRecord() {
  return UnlistedRecord<Service>(std::make_index_sequence<kUnlistedSlots>());
}

template <int Service, size_t Slot>
void* UnlistedSlotPointer() {
  return reinterpret_cast<void*>(static_cast<SlotFunc>(&UnlistedSlot<Service, Slot>));
}

// The service records live as long as the process, as in the application: a
// plug-in keeps the pointers it was given across requests and hosts. Their
// functions serve the active host; the scene record's data is its settings.
struct ServiceRecords {
  SurfaceService2015 surfaces2015{};
  SurfaceService2020 surfaces2020{};
  ImageListService imageList{};
  ImageUtilityService imageUtility{};
  ViewportService viewport{};
  SceneInfoService sceneInfo{};
  PanelServices panel{};
  TextureService textures{};
  // Services the loader looks up but does not use: records of unlisted slots.
  std::array<void*, kUnlistedSlots> infoMessages = UnlistedRecord<ServiceInfoMessages>();
  std::array<void*, kUnlistedSlots> cameraInfo = UnlistedRecord<ServiceCameraInfo>();
  std::array<void*, kUnlistedSlots> itemInfo = UnlistedRecord<ServiceItemInfo>();
  std::array<void*, kUnlistedSlots> interfaceInfo = UnlistedRecord<ServiceInterfaceInfo>();
  std::array<void*, kUnlistedSlots> hostDisplayInfo = UnlistedRecord<ServiceHostDisplayInfo>();

  // The numbers given to the reserved fields are the slot positions the problem message reports
  // for each of them.
  ServiceRecords() {
    InstallSurfaceServices(surfaces2015, surfaces2020, textures);
    // The surface records' operations other than the listed ones.
    surfaces2015.reserved0 = UnlistedSlotPointer<ServiceSurfaceFunctions, 1>();
    surfaces2015.reserved1 = UnlistedSlotPointer<ServiceSurfaceFunctions, 3>();
    surfaces2020.reserved0 = UnlistedSlotPointer<ServiceSurfaceFunctions, 0>();
    surfaces2020.reserved1 = UnlistedSlotPointer<ServiceSurfaceFunctions, 3>();
    surfaces2020.reserved2 = UnlistedSlotPointer<ServiceSurfaceFunctions, 4>();
    InstallImageServices(imageUtility, imageList);
    InstallViewportService(viewport);
    InstallPanelServices(panel);
  }
};

ServiceRecords& Records() {
  // A function-local static is built on first use and lasts until exit, so pointers handed to a
  // plug-in stay valid across requests and hosts.
  static ServiceRecords records;
  return records;
}

// The same services, wrapped to measure where an import's time goes.
ServiceRecords& TimedRecords() {
  // A separate copy is built and then wrapped, so hosts without timing keep the unwrapped
  // functions. The two sets never share a record.
  static ServiceRecords records = [] {
    ServiceRecords timed;
    WrapTimedImageServices(timed.imageUtility, timed.imageList);
    WrapTimedViewportService(timed.viewport);
    WrapTimedPanelServices(timed.panel);
    WrapTimedSurfaceServices(timed.surfaces2015, timed.surfaces2020, timed.textures);
    return timed;
  }();
  return records;
}

ServiceRecords& RecordsFor(const HostSettings& settings) {
  return settings.timePhases ? TimedRecords() : Records();
}

}  // namespace

// The camera is derived from the settings after they are moved into the scene, because the
// parameter is empty once moved from.
ReferenceHost::ReferenceHost(HostSettings settings) {
  scene_.settings = std::move(settings);
  scene_.camera = CameraModel::FromSettings(scene_.settings);
}

ReferenceHost::~ReferenceHost() {
  // Ending an open request restores the previously active host and scene. The global is cleared
  // afterwards only if it still names this host.
  if (active_) EndRequest();
  if (gActiveHost == this) gActiveHost = nullptr;
}

void* ReferenceHost::Lookup(const char* name) {
  void* answer = nullptr;
  const HostSettings& settings = scene_.settings;
  // Withheld names and a null name get no answer. Each service's name is compared as the current
  // release spells it, and the first match decides.
  if (name != nullptr && settings.withheldServices.count(name) == 0) {
    for (int service = 0; service < HostServiceCount; ++service) {
      const char* served = HostServiceName(static_cast<HostService>(service), settings.release);
      if (std::strcmp(served, name) != 0) continue;
      ServiceRecords& records = RecordsFor(settings);
      switch (static_cast<HostService>(service)) {
        case ServiceSurfaceFunctions:
          answer = settings.release == HostRelease2020 ? static_cast<void*>(&records.surfaces2020)
                                                       : static_cast<void*>(&records.surfaces2015);
          break;
        case ServiceImageList: answer = &records.imageList; break;
        case ServiceImageUtility: answer = &records.imageUtility; break;
        case ServiceViewportInfo: answer = &records.viewport; break;
        case ServiceSceneInfo: answer = &records.sceneInfo; break;
        case ServicePanelServices: answer = &records.panel; break;
        case ServiceTextureFunctions: answer = &records.textures; break;
        // The system id is answered as the value itself, cast to a pointer, not as an address.
        case ServiceSystemId: answer = reinterpret_cast<void*>(static_cast<uintptr_t>(settings.systemId)); break;
        case ServiceInfoMessages: answer = records.infoMessages.data(); break;
        case ServiceCameraInfo: answer = records.cameraInfo.data(); break;
        case ServiceItemInfo: answer = records.itemInfo.data(); break;
        case ServiceInterfaceInfo: answer = records.interfaceInfo.data(); break;
        case ServiceHostDisplayInfo: answer = records.hostDisplayInfo.data(); break;
        case HostServiceCount: break;
      }
      break;
    }
  }
  // Every lookup is logged with whether it was answered. A null name is logged as an empty string.
  scene_.lookups.push_back({name != nullptr ? name : "", answer != nullptr});
  return answer;
}

void* ReferenceHost::GlobalLookup(const char* name, int mode) {
  (void)mode;
  // mode is ignored. With no request under way there is no host to ask, so the answer is null.
  return gActiveHost != nullptr ? gActiveHost->Lookup(name) : nullptr;
}

ObjectImportRecord* ReferenceHost::BeginRequest(const std::string& fileName) {
  // A host runs one request at a time: an open one is ended before the next begins.
  if (active_) EndRequest();
  scene_.fileName = fileName;
  scene_.finished = false;
  record_ = ObjectImportRecord{};
  // The result starts as declined, so a loader that returns without setting it counts as having
  // declined.
  record_.result = ResultDeclined;
  // The record points into scene_.fileName, which stays unchanged until the next BeginRequest.
  record_.fileName = scene_.fileName.c_str();
  record_.hostData = &scene_;
  InstallObjectCallbacks(record_);
  if (scene_.settings.timePhases) WrapTimedObjectCallbacks(record_);
  ServiceRecords& records = RecordsFor(scene_.settings);
  const FrameSettings& frame = scene_.settings.frame;
  // The records are shared by every host, so the frame size is rewritten from this host's settings
  // at each request.
  records.sceneInfo = {frame.width, frame.height, frame.pixelAspect};
  // The slot is cleared so that EndRequest can tell whether the plug-in filled it during this
  // request.
  records.panel.globalLookup = nullptr;
  lookupSlotFilled_ = false;
  previousActive_ = ActiveScene();
  previousHost_ = gActiveHost;
  SetActiveScene(&scene_);
  gActiveHost = this;
  active_ = true;
  // The clock starts last, so the host's own setup is not counted as import time.
  if (scene_.settings.timePhases) StartPhaseClock(&scene_.timing);
  return &record_;
}

void ReferenceHost::EndRequest() {
  if (!active_) return;
  if (scene_.settings.timePhases) StopPhaseClock();
  scene_.result = record_.result;
  // The slot is checked against this host's GlobalLookup after the request, before the previous
  // host is restored.
  lookupSlotFilled_ = RecordsFor(scene_.settings).panel.globalLookup == &ReferenceHost::GlobalLookup;
  SetActiveScene(previousActive_);
  gActiveHost = previousHost_;
  active_ = false;
}

// The module must be loaded, since objectLoader is called without a check. The result is what
// EndRequest copied from the record.
int32_t ReferenceHost::ImportFile(const PluginModule& module, const std::string& fileName) {
  ObjectImportRecord* record = BeginRequest(fileName);
  module.objectLoader->activate(0, &ReferenceHost::GlobalLookup, record, nullptr);
  EndRequest();
  return scene_.result;
}

const char* DescribeResult(int32_t result) {
  switch (result) {
    case ResultLoaded: return "loaded";
    case ResultDeclined: return "declined (not a PSD file this loader can read)";
    case ResultCancelled: return "cancelled in the options panel";
    case ResultUnderWay: return "left under way (the loader did not finish the request)";
    default: return "unknown result";
  }
}

}  // namespace refhost
