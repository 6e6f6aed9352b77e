// The modal options panel (KAVRI_PANEL_TITLE).
#pragma once

#include <cstdint>

#include "loader/host/object_import.h"
#include "loader/import_settings.h"
#include "psd/document_info.h"

namespace kavri {

// 1 when the user confirmed (settings updated), 0 when cancelled (untouched).
int32_t ShowImportPanel(const psd::DocumentInfo* document, ObjectImportRecord* record, ImportSettings& settings);

// The saver popups' item callbacks, called by the host.
int32_t SaverCountCallback(void* userData) noexcept;
const char* SaverNameCallback(void* userData, int32_t index) noexcept;

}  // namespace kavri
