// The PSD reader, namespace psd: everything a caller needs to read a document.
//
// Calling sequence, with what each step may return:
//
//   psd::MallocAllocator allocator;                  // or a psd::Allocator of the caller's
//   psd::NativeFile file(&allocator);                // or a psd::File of the caller's
//   file.OpenForRead(widePath);                      // false: no file
//   DocumentInfo* document = ReadDocumentInfo(&file, &allocator);        // null: not a PSD document
//   ImageResourceRecord* resources = ReadImageResources(document, &file, &allocator);   // optional
//   LayerMaskSection* section = LoadLayerMaskSection(document, &file, &allocator);   // null: no layers
//   for each of section->layerRecords:
//     LoadLayerChannels(document, &file, &allocator, &layer);  // planes into the record and its masks
//     ... use the planes (InterleavePlanes3/4 for 8-bit pixels) ...
//     ReleaseLayerPlanes(layer, &allocator);         // before the next layer, to hold one at a time
//   MergedImage* merged = LoadMergedImage(document, &file, &allocator);  // optional; null: none
//   ReleaseMergedImage(merged, &allocator);
//   ReleaseLayerMaskSection(section, &allocator);
//   ReleaseImageResources(resources, &allocator);
//   ReleaseDocumentInfo(document, &allocator);
//   file.Close();
//
// Ownership: every record and plane a call returns or fills comes from the
// allocator it was given and belongs to the caller, who gives it back with the
// matching Release function and the same allocator; each Release function sets
// the caller's pointer to null. A record holds no reference to the file, to
// the allocator or to the records of other calls: the document record and the
// file (open on the same document) are handed to every later call instead,
// and need only outlive those calls. One allocator and file serve one thread
// at a time.
//
// Failures come back as results (null records, missing planes, zeros where
// data was missing), and the reader says what went wrong in its diagnostic
// lines on standard output (psd/diagnostics.h).
#pragma once

#include "psd/allocator.h"
#include "psd/channel_decoding.h"
#include "psd/document_info.h"
#include "psd/file.h"
#include "psd/image_resources.h"
#include "psd/interleave.h"
#include "psd/layer_channels.h"
#include "psd/layer_mask_section.h"
#include "psd/layer_records.h"
#include "psd/merged_image.h"
#include "psd/native_file.h"
