// Work on a large image a band at a time, on the machine's cores: the host's
// codecs make bands on threads of their own and take them on the calling
// thread in order (the encoder's packets written while the next rows are
// encoded; a file's pieces read while the last are decoded). The plug-in
// starts no threads; the host may.
#pragma once

#include <cstddef>
#include <functional>

namespace refhost {

// The threads work may run on: the machine's hardware threads, at least 1.
size_t HardwareWorkers();

// Whether only the makers make bands (in order, when there is one), or the
// calling thread also makes the next band while it waits for one to take.
enum class MakersOnly { No, Yes };

// make(band, slot, thread) fills slot for band; take(band, slot) uses it, on
// the calling thread, in band order. At most `slots` bands are made and not
// yet taken, so a band's slot is band % slots. Up to `makers` threads beside
// the calling one make bands (no more than the machine's other hardware
// threads; with none, the calling thread makes each band just before it
// takes it); `thread` tells them apart, 0 being the calling thread, for what
// each keeps of its own. make returns false when there is no such band:
// nothing after it is made or taken. take returns false to stop: nothing
// after it is taken. What make or take throws is thrown here once every
// thread has stopped.
void RunBands(size_t bands, size_t slots, size_t makers, MakersOnly makersOnly,
              const std::function<bool(size_t band, size_t slot, size_t thread)>& make,
              const std::function<bool(size_t band, size_t slot)>& take);

}  // namespace refhost
