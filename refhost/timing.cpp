#include "refhost/timing.h"

#include <chrono>
#include <type_traits>

namespace refhost {

namespace {

using Clock = std::chrono::steady_clock;

struct PhaseClock {
  ImportTiming* timing = nullptr;
  ImportPhase current = ImportPhase::Other;
  Clock::time_point start, mark, lastExit;
};
PhaseClock gClock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void Add(ImportPhase phase, double seconds) { gClock.timing->seconds[static_cast<size_t>(phase)] += seconds; }

// A call of phase `phase` begins. The phase under way keeps the time up to the
// end of its last call; the plug-in's own time since then counts to `gap`:
// its work leading to this call.
inline void Enter(ImportPhase phase, ImportPhase gap) {
  if (gClock.timing == nullptr || phase == gClock.current) return;
  const Clock::time_point now = Clock::now();
  Add(gClock.current, Seconds(gClock.mark, gClock.lastExit));
  Add(gap, Seconds(gClock.lastExit, now));
  gClock.mark = now;
  gClock.current = phase;
}

inline void Exit() {
  if (gClock.timing != nullptr) gClock.lastExit = Clock::now();
}

// One wrapper per wrapped field (Id tells them apart), forwarding to the
// original.
template <int Id, typename F>
struct Timed;
template <int Id, typename R, typename... A>
struct Timed<Id, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  static inline ImportPhase phase = ImportPhase::Other, gap = ImportPhase::Other;
  static R Call(A... arguments) {
    Enter(phase, gap);
    if constexpr (std::is_void_v<R>) {
      original(arguments...);
      Exit();
    } else {
      R result = original(arguments...);
      Exit();
      return result;
    }
  }
};

template <int Id, typename R, typename... A>
void Wrap(R (*&field)(A...), ImportPhase phase, ImportPhase gap) {
  if (field == nullptr) return;
  using T = Timed<Id, R (*)(A...)>;
  T::original = field;
  T::phase = phase;
  T::gap = gap;
  field = &T::Call;
}

// __COUNTER__ gives every wrapped field a wrapper of its own.
#define KAVRI_TIMED(field, phase, gap) Wrap<__COUNTER__>(field, phase, gap)
#define KAVRI_TIMED_IN(field, phase) KAVRI_TIMED(field, phase, phase)

}  // namespace

const char* ImportPhaseName(ImportPhase phase) {
  switch (phase) {
    case ImportPhase::Decode: return "decode";
    case ImportPhase::Composition: return "composition";
    case ImportPhase::Saving: return "saving";
    case ImportPhase::LoadingBack: return "loading back";
    case ImportPhase::Geometry: return "geometry";
    case ImportPhase::Other: return "other";
    default: return "?";
  }
}

void StartPhaseClock(ImportTiming* timing) {
  gClock = PhaseClock{};
  if (timing == nullptr) return;
  *timing = ImportTiming{};
  timing->measured = true;
  gClock.timing = timing;
  gClock.start = gClock.mark = gClock.lastExit = Clock::now();
}

void StopPhaseClock() {
  if (gClock.timing == nullptr) return;
  const Clock::time_point now = Clock::now();
  Add(gClock.current, Seconds(gClock.mark, gClock.lastExit));
  Add(ImportPhase::Other, Seconds(gClock.lastExit, now));
  gClock.timing->total = Seconds(gClock.start, now);
  gClock = PhaseClock{};
}

// Only calls that come a few times a layer are wrapped: they alone mark where
// the phases change, so the calls made for every pixel and point cost what
// they cost without the clock.
void WrapTimedImageServices(ImageUtilityService& utility, ImageListService& list) {
  using P = ImportPhase;
  // The first image of a layer follows the plug-in's reading of its planes;
  // its pixels are put before the first image is saved.
  KAVRI_TIMED(utility.NewImage, P::Composition, P::Decode);
  KAVRI_TIMED_IN(utility.ImageGeometry, P::Composition);
  KAVRI_TIMED(utility.SaveImageAs, P::Saving, P::Composition);
  KAVRI_TIMED_IN(utility.FreeImage, P::Saving);
  // SaverCount and SaverLabel serve the panel and the file names alike: unwrapped.
  KAVRI_TIMED_IN(list.LoadImageFile, P::LoadingBack);
}

void WrapTimedViewportService(ViewportService& viewport) {
  // ViewportKind and ViewportRectangle frame the document once: unwrapped.
  // Every builder asks for the eye first.
  KAVRI_TIMED_IN(viewport.ViewportEyePosition, ImportPhase::Geometry);
}

void WrapTimedPanelServices(PanelServices& panel) {
  using P = ImportPhase;
  KAVRI_TIMED_IN(panel.MakePanel, P::Other);
  KAVRI_TIMED_IN(panel.AddControl, P::Other);
  KAVRI_TIMED_IN(panel.RunPanel, P::Other);
}

void WrapTimedSurfaceServices(SurfaceService2015& surfaces2015, SurfaceService2020& surfaces2020,
                              TextureService& textures) {
  using P = ImportPhase;
  KAVRI_TIMED_IN(surfaces2015.CreateSurface, P::Geometry);
  KAVRI_TIMED_IN(surfaces2015.SetSurfaceChannel, P::Geometry);
  KAVRI_TIMED_IN(surfaces2015.AttachChannelTexture, P::Geometry);
  KAVRI_TIMED_IN(surfaces2020.CreateSurface, P::Geometry);
  KAVRI_TIMED_IN(surfaces2020.SetSurfaceKind, P::Geometry);
  KAVRI_TIMED_IN(surfaces2020.AttachChannelTexture, P::Geometry);
  KAVRI_TIMED_IN(surfaces2020.SetSurfaceChannel, P::Geometry);
  KAVRI_TIMED_IN(textures.CreateTexture, P::Geometry);
  KAVRI_TIMED_IN(textures.AddTextureLayer, P::Geometry);
  KAVRI_TIMED_IN(textures.SetTextureLayerParameter, P::Geometry);
}

void WrapTimedObjectCallbacks(ObjectImportRecord& record) {
  using P = ImportPhase;
  // Layers skipped after the last built one are read before the object is finished.
  KAVRI_TIMED(record.FinishObject, P::Other, P::Decode);
  KAVRI_TIMED_IN(record.BeginLayer, P::Geometry);
  KAVRI_TIMED_IN(record.SetLayerPivot, P::Geometry);
}

}  // namespace refhost
