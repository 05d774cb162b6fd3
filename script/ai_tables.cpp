// The identifier tables of script files and their translation into indices.
// The tables are read-only program data; AI_gaw_EnumLink is filled once by
// the module's start (AI_ResolveEnums) and only read afterwards.
#include <cstring>

#include "script/ai_types.h"

const uint16_t AI_gast_Categs[AI_C_NbCategs] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 25, 26, 27, 28, 29, 30, 31,
};

const AI_tdst_TypeEntry_ AI_gast_Types[AI_C_NbTypes] = {
    {0x20, 4},  {0x21, 4},  {0x22, 4},  {0x25, 12}, {0x26, 4},  {0x27, 4},   {0x28, 4},
    {0x29, 52}, {0x2A, 4},  {0x2B, 4},  {0x2D, 4},  {0x2E, 4},  {0x2F, 4},   {0x30, 4},
    {0x31, 4},  {0x33, 8},  {0x35, 124}, {0x7C, 12}, {0x7D, 12}, {0x7E, 12}, {0x7F, 12},
    {0x80, 12}, {0x81, 12}, {0x82, 12}, {0x83, 12}, {0x84, 4},  {0x85, 12},  {0x86, 12},
};

const uint16_t AI_gast_Fields[AI_C_NbFields] = {
    0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A, 0x20B, 0x226,
    0x227, 0x228, 0x229, 0x22A, 0x22B, 0x22C, 0x22D, 0x22E, 0x22F, 0x230, 0x233, 0x234,
};

const uint16_t AI_gast_Keywords[AI_C_NbKeywords] = {
    0x800, 0x801, 0x802, 0x803, 0x804, 0x805, 0x806, 0x807, 0x808, 0x809,
    0x834, 0x835, 0x836, 0x837, 0x838, 0x839, 0x83A, 0x83B, 0x83C, 0x83D, 0x83E, 0x83F,
    0x840, 0x841, 0x842, 0x843,
    0x898, 0x899, 0x89A, 0x89B, 0x89C, 0x89D, 0x89E, 0x89F, 0x8A0, 0x8A1, 0x8A2, 0x8A3,
    0x8A4, 0x8A5, 0x8A6, 0x8A7, 0x8A8, 0x8A9, 0x8AA, 0x8AB, 0x8AC, 0x8AD, 0x8AE, 0x8AF,
    0x8B0, 0x8B1, 0x8B2, 0x8B3, 0x8B4, 0x8B5, 0x8B6, 0x8B7, 0x8B8,
    0x8FC, 0x8FD, 0x8FE, 0x900, 0x901, 0x902, 0x92E, 0x92F,
    0x960, 0x961, 0x962, 0x963, 0x964, 0x965, 0x966, 0x967, 0x968, 0x969, 0x96A, 0x96B, 0x96C,
    0x9C4, 0xA28, 0xA8C, 0xA8D, 0xAF0,
};

// The library's function ids by domain: the bounds of each domain, and the
// ids that script-function events on tracks call (their nodes name the
// function by its index here). The compiled game logic never hands the
// runtime a node array to interpret, so any other id is never looked up.
const uint16_t AI_gast_Functions[] = {
    4096, 4201, 4202, 4203, 4204, 4205, 4206, 4207, 4313, 6000, 6202, 6500,
    6535, 7000, 7104, 7120, 8000, 8054, 8056, 8064, 8067, 8100, 8104, 8105,
    8106, 8107, 8108, 8109, 8110, 8111, 8114, 8115, 8128, 8133, 8151, 8152,
    8153, 8155, 8156, 8157, 8173, 8174, 8180, 8189, 8210, 8473, 8474, 8493,
    8500, 8515, 9500, 9515, 10000, 10058, 10500, 10525, 11000, 11316, 12500, 12505,
    12518, 12524, 12525, 12671, 13000, 13001, 13003, 13013, 13026, 13201, 13211, 13212,
    13230, 13406, 13700, 13703, 15000, 15006, 15013, 15300, 15301, 15466, 15514, 15516,
    15600, 15863, 15869, 15870, 15871, 15873, 15875, 15876, 15877, 15878, 15879, 15881,
    15883, 15884, 15885, 15887, 15888, 15889, 15890, 15891, 15969, 15973, 15975, 15976,
    15979, 15981, 15983, 15984, 15985, 15999, 16000, 16039, 16048, 16056, 16500, 16510,
    17000, 18020, 18405, 18700, 18703, 19005, 19802, 19805, 20000, 20052, 20500, 20680,
    21000, 21328, 23000, 23009, 24200, 24323, 25100, 25414, 30000, 30402, 30501, 30869,
    31000,
};
const int32_t AI_gi_NbFunctions = static_cast<int32_t>(sizeof(AI_gast_Functions) / sizeof(AI_gast_Functions[0]));

uint16_t AI_gaw_EnumLink[AI_C_EnumLinkSize];

static void AI_LinkTable(const uint16_t* ids, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (ids[i] < AI_C_EnumLinkSize) AI_gaw_EnumLink[ids[i]] = static_cast<uint16_t>(i);
    }
}

void AI_ResolveEnums() {
    std::memset(AI_gaw_EnumLink, 0, sizeof(AI_gaw_EnumLink));
    AI_LinkTable(AI_gast_Categs, AI_C_NbCategs);
    for (int32_t i = 0; i < AI_C_NbTypes; ++i) AI_gaw_EnumLink[AI_gast_Types[i].uw_Id] = static_cast<uint16_t>(i);
    AI_LinkTable(AI_gast_Keywords, AI_C_NbKeywords);
    AI_LinkTable(AI_gast_Functions, AI_gi_NbFunctions);
    AI_LinkTable(AI_gast_Fields, AI_C_NbFields);
}

int32_t AI_i_TypeSizeByIndex(int32_t index) {
    return (index >= 0 && index < AI_C_NbTypes) ? AI_gast_Types[index].w_Size : 0;
}

uint64_t AI_ul_VarSize(const AI_tdst_VarInfo_* var, int32_t typeIndex) {
    const uint64_t size = static_cast<uint64_t>(AI_i_TypeSizeByIndex(typeIndex));
    return AI_ul_VarElements(var->ul_Shape) * size + 4u * AI_ul_VarDimensions(var->ul_Shape);
}
