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
// savers write them; empty where they cannot be encoded. Safe to call on
// several threads at a time.
std::vector<uint8_t> EncodePng(int32_t width, int32_t height, int components, const uint8_t* pixels);

}  // namespace refhost
