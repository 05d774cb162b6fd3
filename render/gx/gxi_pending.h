// Calls into layers that other branches are adding, declared here with the
// names and signatures they will have until they land: not built yet. Delete
// this file with gxi_pending.cpp at the merge and include platform/sc/sc.h
// where it is included.
#pragma once

#include <cstdint>

// platform/sc: the console's settings.
constexpr uint8_t SC_ASPECT_RATIO_4x3 = 0;
constexpr uint8_t SC_ASPECT_RATIO_16x9 = 1;
uint8_t SCGetAspectRatio();
uint8_t SCGetProgressiveMode();
uint8_t SCGetEuRgb60Mode();
struct SCHostSettings {
    uint8_t language = 1;
    uint8_t aspectRatio = SC_ASPECT_RATIO_4x3;
    uint8_t progressiveMode = 0;
    uint8_t euRgb60Mode = 0;
    uint8_t soundMode = 1;
};
void SCHostSetSettings(const SCHostSettings& settings);

// The language module: the number of the current territory's current locale
// (Language::GetCurrentTerritory, CTerritory::GetLocaleIndex of its current
// language); 0 without a territory.
int32_t GXI_l_CurrentLocaleNumber();
