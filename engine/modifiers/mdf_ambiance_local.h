// Shared by the ambiance files only: the filters' parameter tables (the
// after-effect bit, the set's flag, how many parameters, which of them are
// whole byte values in the zone and in the pocket blends, and the scale
// from the set's units to the after-effect's), their reading from a set
// and writing back, the neutral set of a side without a filter, and the
// reading of a set's groups.
#pragma once

#include <cstdint>

#include "engine/modifiers/mdf_ambiance.h"
#include "engine/world/object/obj_reader.h"

enum MDF_tden_AmbianceFilter_ : int32_t {
    MDF_e_AmbColorBurn = 0,
    MDF_e_AmbHighlight,
    MDF_e_AmbMonochrome,
    MDF_e_AmbColorize,
    MDF_e_AmbOverlay,
    MDF_e_AmbContrast,
    MDF_e_AmbColorBalance,
    MDF_e_AmbBrightness,
    MDF_e_AmbSmartBlur,
    MDF_e_AmbGlow,
    MDF_e_AmbSpiralBlur,
};

struct MDF_tdst_AmbianceFilter_ {
    uint32_t ul_Bit;
    uint16_t uw_Flag;
    uint32_t ul_Count;
    uint32_t ul_ZoneRound;    // bit i: parameter i rounded to a whole byte
    uint32_t ul_PocketRound;
    float af_Scale[9];
};

const MDF_tdst_AmbianceFilter_& MDF_AmbianceFilter(MDF_tden_AmbianceFilter_ filter);
// The set's values of the filter, by parameter index, in the set's units.
void MDF_AmbianceExtract(MDF_tden_AmbianceFilter_ filter, const MDF_tdst_AmbianceSet_& set, float* values);
void MDF_AmbianceStore(MDF_tden_AmbianceFilter_ filter, const float* values, MDF_tdst_AmbianceSet_* set);
// What a side without the filter takes, from the other side.
void MDF_AmbianceNeutral(MDF_tden_AmbianceFilter_ filter, const MDF_tdst_AmbianceSet_& other,
                         MDF_tdst_AmbianceSet_* side);
// Add a half and truncate, kept to 0 .. 255.
uint32_t MDF_ul_AmbianceRound(float v);

// Versions from which a set's later groups are in its record.
struct MDF_tdst_AmbianceSetVersions_ {
    bool b_SecondOverlay, b_ColorBalance, b_SpiralBlur, b_Kept800;
};
// The groups of s->uw_Flags, in record order (colour burn, highlight,
// smart blur, glow, monochrome, colorize, overlay, contrast, colour
// balance, brightness, spiral blur, group 0x800).
void MDF_AmbianceReadSet(OBJ_cl_Reader& r, const MDF_tdst_AmbianceSetVersions_& since, MDF_tdst_AmbianceSet_* s);

void MDF_AmbianceLinker_Register(bool remove);
void MDF_AmbiancePocket_Register(bool remove);
