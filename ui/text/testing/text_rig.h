// Test support of the text visuals for benchmarks and fuzz targets, once the
// engine's memory runs (BigfileSession): the render model started with the
// text module's hooks and a recording device whose camera converts screen
// points in perspective. Main thread.
#pragma once

#include <cstdint>

#include "render/model/gdi_recording.h"

// The device made current and attached (the caller deletes it after
// GDInterface::CloseModule).
GDI_RecordingDevice* TextRig_Start();
// A texture-list entry for the key and a registered font record for it
// (256 x 256 texels, glyphs zeroed); returns the entry's index.
int16_t TextRig_AddFont(uint32_t key);
