// Images in memory, the savers that write them as files, and the image list
// that reads files back and samples them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/host/services.h"
#include "refhost/host_files.h"

namespace refhost {

void InstallImageServices(ImageUtilityService& utility, ImageListService& list);

// The saver table, as SaverCount and SaverLabel list it.
int32_t SaverCountOfHost();
const char* SaverLabelOfHost(int32_t index);  // null past the end

// PNG bytes of pixels with 1 to 4 components, rows top first, as the PNG
// savers write them (the same bytes), made in place: `block` holds the
// pixels packed at its start and has room for a byte more per row,
// (width × components + 1) × height bytes in all, and is overwritten. Empty
// where they cannot be encoded. Safe to call on several threads at a time.
std::vector<uint8_t> EncodePngInPlace(int32_t width, int32_t height, int components, uint8_t* block);

}  // namespace refhost
