// Loading the channel planes of one layer record, and handing the mask
// channels' planes over to the layer's masks.
#pragma once

#include "psd/allocator.h"
#include "psd/channel_decoding.h"
#include "psd/document_info.h"
#include "psd/file.h"
#include "psd/layer_records.h"

namespace psd {

// Decodes every channel of layer into its plane (by compression code and
// document depth), fills a plane for each transparency or mask channel without
// data, then moves the mask channels' planes into layer's MaskRecords and marks
// those channels kChannelIdConsumed. Each channel's decodedWhole tells
// whether its plane is what the document holds; a channel whose data broke
// off keeps the plane as far as it decoded. file must be open on the document
// the layer was parsed from; every plane comes from allocator. observer, when
// given, hears of each channel as it is read, before any hand-over.
void LoadLayerChannels(const DocumentInfo* document, File* file, Allocator* allocator, LayerRecord* layer,
                       const DecodeObserver* observer = nullptr);

// Releases the planes of a loaded layer (its channels' and masks'), keeping
// the records: a caller done with one layer's pixels frees them before the next.
void ReleaseLayerPlanes(LayerRecord& layer, Allocator* allocator);

}  // namespace psd
