// Interpolation key records: the compressed encodings, the payload layout
// and accessors by record form, the loader of one key and the time curve.
// Payloads hold host-order values (the loader decodes the file's byte order).
// Main thread.
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/anim/eve_key.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/world/object/obj_reader.h"

static_assert(std::endian::native == std::endian::little,
              "a shared-rotation key reads its 10-bit word from the low bytes of the data word");

// Whether the floats at `at` are all finite numbers (read unaligned).
static bool EVE_b_Finite(const void* at, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, static_cast<const char*>(at) + 4 * i, 4);
        if (!std::isfinite(f)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Compressed encodings
// ---------------------------------------------------------------------------

void MATH_CompressedQuaternion10_Get(uint32_t packed, MATH_tdst_Quaternion_* out) {
    const uint32_t k = packed >> 30;
    const float a = (static_cast<float>((packed >> 20) & 0x3FF) - 511.0f) * 0.001383770608975631f;
    const float b = (static_cast<float>((packed >> 10) & 0x3FF) - 511.0f) * 0.001383770608975631f;
    const float c = (static_cast<float>(packed & 0x3FF) - 511.0f) * 0.001383770608975631f;
    float q[4];
    q[k] = a;
    q[k ^ 1] = b;
    q[k ^ 2] = c;
    q[k ^ 3] = fNormalSqrt(1.0f - a * a - b * b - c * c);
    out->x = q[0];
    out->y = q[1];
    out->z = q[2];
    out->w = q[3];
}

// Values outside the encodable range (and NaN, from a quaternion that
// decoded from nothing valid) are clamped before the conversion.
static uint32_t EVE_ul_Pack10(float v) {
    const double scaled = 722.6631303726516 * static_cast<double>(v) + 511.0 + 0.5;
    const double clamped = !(scaled >= 0.0) ? 0.0 : (scaled > 4095.0 ? 4095.0 : scaled);
    return static_cast<uint32_t>(clamped) & 0x3FF;
}

uint32_t MATH_ul_CompressedQuaternion10_Set(const MATH_tdst_Quaternion_* in) {
    MATH_tdst_Quaternion_ q;
    MATH_NormalizeQuaternion(&q, in);
    const float ax = std::fabs(q.x), ay = std::fabs(q.y), az = std::fabs(q.z), aw = std::fabs(q.w);
    int largest = 3;
    if (ax > ay && ax > az && ax > aw) {
        largest = 0;
    } else if (ay > ax && ay > az && ay > aw) {
        largest = 1;
    } else if (az > ax && az > ay && az > aw) {
        largest = 2;
    }
    const float comps[4] = {q.x, q.y, q.z, q.w};
    if (comps[largest] < 0.0f) MATH_NegQuaternion(&q);
    uint32_t k = 0;
    float a = q.x, b = q.y, c = q.z;
    switch (largest) {
        case 0: k = 3; a = q.w; b = q.z; c = q.y; break;
        case 1: k = 2; a = q.z; b = q.w; c = q.x; break;
        case 2: k = 1; a = q.y; b = q.x; c = q.w; break;
        default: break;
    }
    return (k << 30) | (EVE_ul_Pack10(a) << 20) | (EVE_ul_Pack10(b) << 10) | EVE_ul_Pack10(c);
}

float MATH_8ToFloat(int8_t v) { return static_cast<float>(v) * 0.007874015718698502f; }
float MATH_16ToFloat(int16_t v) { return static_cast<float>(v) * 3.0517578125e-05f; }
float MATH_24ToFloat(const uint8_t bytes[3]) {
    const uint32_t magnitude = (static_cast<uint32_t>(bytes[0] & 0x7F) << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
    const float value = static_cast<float>(magnitude) * std::bit_cast<float>(0x34000001u);
    return (bytes[0] & 0x80) ? -value : value;
}

void MATH_UncompressUnitQuaternion(MATH_tdst_Quaternion_* out, const MATH_tdst_CompressedQuaternion_* in) {
    out->x = static_cast<float>(in->x / 32767.0);
    out->y = static_cast<float>(in->y / 32767.0);
    out->z = static_cast<float>(in->z / 32767.0);
    const float sum = out->x * out->x + out->y * out->y + out->z * out->z;
    out->w = sum < 1.0f ? fNormalSqrt(1.0f - sum) : 0.0f;
}

static int16_t EVE_w_PackUnit(float v) {
    double scaled = 32767.0 * static_cast<double>(v) + 0.5;
    if (scaled != scaled) scaled = 0.0;
    if (scaled > 32767.0) scaled = 32767.0;
    if (scaled < -32768.0) scaled = -32768.0;
    return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

void MATH_CompressUnitQuaternion(MATH_tdst_CompressedQuaternion_* out, const MATH_tdst_Quaternion_* in) {
    MATH_tdst_Quaternion_ q = *in;
    if (q.w < 0.0f) MATH_NegQuaternion(&q);
    out->x = EVE_w_PackUnit(q.x);
    out->y = EVE_w_PackUnit(q.y);
    out->z = EVE_w_PackUnit(q.z);
}

void MATH_UncompressAbsoluteVector(MATH_tdst_Vector_* out, const MATH_tdst_CompressedVector_* in) {
    out->x = in->x * 0.0009765625f;
    out->y = in->y * 0.0009765625f;
    out->z = in->z * 0.0009765625f;
}
void MATH_UncompressRelativeVector(MATH_tdst_Vector_* out, const MATH_tdst_CompressedVector_* in) {
    out->x += in->x * 0.0009765625f;
    out->y += in->y * 0.0009765625f;
    out->z += in->z * 0.0009765625f;
}
static float EVE_f_Ultra8(uint8_t v) { return static_cast<int8_t>(v) * 0.0009765625f; }
void MATH_UltraUncompressXVector(MATH_tdst_Vector_* out, const MATH_tdst_UltraCompressedVector_* in) {
    out->x += in->s * 0.0009765625f;
    out->y += EVE_f_Ultra8(in->a);
    out->z += EVE_f_Ultra8(in->b);
}
void MATH_UltraUncompressYVector(MATH_tdst_Vector_* out, const MATH_tdst_UltraCompressedVector_* in) {
    out->x += EVE_f_Ultra8(in->a);
    out->y += in->s * 0.0009765625f;
    out->z += EVE_f_Ultra8(in->b);
}
void MATH_UltraUncompressZVector(MATH_tdst_Vector_* out, const MATH_tdst_UltraCompressedVector_* in) {
    out->x += EVE_f_Ultra8(in->a);
    out->y += EVE_f_Ultra8(in->b);
    out->z += in->s * 0.0009765625f;
}

// ---------------------------------------------------------------------------
// Payload layout
// ---------------------------------------------------------------------------

uint32_t EVE_ul_QuaternionBytes(uint16_t type) {
    switch (type & 0x3000) {
        case EVE_C_Quat8: return 4;
        case EVE_C_Quat16: return 8;
        case EVE_C_Quat24: return 12;
        default: return (type & EVE_C_Quat10) ? 4 : 16;
    }
}

static uint32_t EVE_ul_PositionBytes(uint16_t type) {
    const uint16_t p = type & EVE_C_Key_PositionMask;
    return p == 0 ? 0 : (p == EVE_C_Key_Position ? 12 : 36);
}
// Position, else scale: what comes before a rotation.
static uint32_t EVE_ul_RotationOffset(uint16_t type) {
    const uint32_t p = EVE_ul_PositionBytes(type);
    return p != 0 ? p : ((type & EVE_C_Key_Scale) ? 12 : 0);
}
static uint32_t EVE_ul_FirstValueBytes(uint16_t type) {
    const uint32_t before = EVE_ul_RotationOffset(type);
    if (before != 0) return before;
    if (type & EVE_C_Key_Matrix) return 68;
    return (type & EVE_C_Key_Quaternion) ? 16 : 0;
}
// The time curve follows the values as stored: one offset for the loader
// and the players (a compressed quaternion takes its own size).
static uint32_t EVE_ul_TimeCurveOffset(uint16_t type) {
    uint32_t offset = EVE_ul_RotationOffset(type);
    if (type & EVE_C_Key_Matrix) offset += 68;
    if (type & EVE_C_Key_Quaternion) offset += EVE_ul_QuaternionBytes(type);
    return offset;
}

uint32_t EVE_ul_KeyPayloadExtent(uint16_t type) {
    if (type == EVE_C_Key_Invalid) return 0;
    uint32_t extent = EVE_ul_RotationOffset(type);
    if (type & EVE_C_Key_Matrix) {
        extent += 68;
    } else if (type & EVE_C_Key_Quaternion) {
        extent += EVE_ul_QuaternionBytes(type);
    }
    if (type & EVE_C_Key_NextValue) {
        const uint32_t first = EVE_ul_FirstValueBytes(type);
        if (2 * first > extent) extent = 2 * first;
    }
    if (type & EVE_C_Key_Time) {
        const uint32_t curve = EVE_ul_TimeCurveOffset(type) + 8;
        if (curve > extent) extent = curve;
    }
    return extent;
}

// ---------------------------------------------------------------------------
// Record forms
// ---------------------------------------------------------------------------

// Type and payload of a key on a track, with the bytes left from the
// payload to the end of the block holding it (UINT32_MAX when the record
// lies in no block of the list: records made in memory).
struct EVE_tdst_KeyView_ {
    uint16_t uw_Type;
    char* pc_Payload;
    uint32_t ul_Room;
};

static bool EVE_b_IsCompact(const EVE_tdst_Event_* e) { return (e->p_Data & 1) != 0; }

static uint32_t EVE_ul_RoomInList(const char* p, const EVE_tdst_Track_* track) {
    auto inBlock = [p](const EVE_tdst_Track_* t) -> int64_t {
        if (t == nullptr || t->pc_KeyData == nullptr) return -1;
        if (p < t->pc_KeyData || p >= t->pc_KeyData + t->ul_KeyDataSize) return -1;
        return t->pc_KeyData + t->ul_KeyDataSize - p;
    };
    int64_t room = inBlock(track);
    const EVE_tdst_ListTracks_* list = EVE_gpst_CurrentListTracks;
    for (uint32_t i = 0; room < 0 && list != nullptr && i < list->uw_NumTracks; ++i) {
        room = inBlock(&list->pst_AllTracks[i]);
    }
    return room < 0 ? UINT32_MAX : static_cast<uint32_t>(room);
}

static bool EVE_b_KeyView(const EVE_tdst_Event_* event, const EVE_tdst_Track_* track, EVE_tdst_KeyView_* out) {
    out->uw_Type = 0;
    out->pc_Payload = nullptr;
    out->ul_Room = 0;
    if (track != nullptr && (track->uw_KeyFormat & EVE_C_KeyFormat_SharedRotation)) {
        out->uw_Type = track->uw_KeyFormat;
        out->pc_Payload = reinterpret_cast<char*>(const_cast<uintptr_t*>(&event->p_Data));
        out->ul_Room = 4;
        return true;
    }
    if (EVE_b_IsCompact(event)) {
        out->uw_Type = EVE_uw_DataHigh(event);
        if (track == nullptr || track->pc_KeyData == nullptr || track->pst_AllEvents == nullptr) return true;
        if (event < track->pst_AllEvents || event >= track->pst_AllEvents + track->uw_NumEvents) return true;
        const int64_t stride = static_cast<int64_t>(EVE_uw_DataLow(event) >> 1) - 4;
        const int64_t offset = stride * (event - track->pst_AllEvents);
        if (stride < 0 || offset > track->ul_KeyDataSize) return true;
        out->pc_Payload = track->pc_KeyData + offset;
        out->ul_Room = track->ul_KeyDataSize - static_cast<uint32_t>(offset);
        return true;
    }
    if (event->p_Data == 0) return true;
    char* record = reinterpret_cast<char*>(event->p_Data);
    const uint32_t room = EVE_ul_RoomInList(record, track);
    if (room < 4) return true;
    int16_t type;
    std::memcpy(&type, record + 2, 2);
    out->uw_Type = static_cast<uint16_t>(type);
    out->pc_Payload = record + 4;
    out->ul_Room = room == UINT32_MAX ? room : room - 4;
    return true;
}

// The payload when every byte the players may read of it lies in its block.
static char* EVE_pc_CheckedPayload(const EVE_tdst_KeyView_& view) {
    if (view.pc_Payload == nullptr || view.uw_Type == EVE_C_Key_Invalid) return nullptr;
    return EVE_ul_KeyPayloadExtent(view.uw_Type) <= view.ul_Room ? view.pc_Payload : nullptr;
}

uint16_t EVE_w_Event_InterpolationKey_GetType(const EVE_tdst_Event_* event) {
    EVE_tdst_KeyView_ view;
    EVE_b_KeyView(event, EVE_gpst_CurrentTrack, &view);
    return view.uw_Type;
}

char* EVE_p_GetPdata(const EVE_tdst_Event_* event) {
    EVE_tdst_KeyView_ view;
    EVE_b_KeyView(event, EVE_gpst_CurrentTrack, &view);
    return EVE_pc_CheckedPayload(view);
}

static uint16_t EVE_uw_EffectiveType(uint16_t type) {
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    if (track != nullptr && (track->uw_KeyFormat & EVE_C_KeyFormat_SharedRotation)) return track->uw_KeyFormat;
    return type;
}

MATH_tdst_Vector_* EVE_pst_Event_InterpolationKey_GetPos(const EVE_tdst_Event_* event, uint16_t type) {
    type = EVE_uw_EffectiveType(type);
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_PositionMask) == 0) return nullptr;
    return reinterpret_cast<MATH_tdst_Vector_*>(EVE_p_GetPdata(event));
}

MATH_tdst_Vector_* EVE_pst_Event_InterpolationKey_GetScale(const EVE_tdst_Event_* event, uint16_t type) {
    type = EVE_uw_EffectiveType(type);
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_Scale) == 0 || (type & EVE_C_Key_PositionMask)) return nullptr;
    return reinterpret_cast<MATH_tdst_Vector_*>(EVE_p_GetPdata(event));
}

MATH_tdst_Matrix_* EVE_pst_Event_InterpolationKey_GetRotation(const EVE_tdst_Event_* event, uint16_t type) {
    type = EVE_uw_EffectiveType(type);
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_Matrix) == 0) return nullptr;
    char* payload = EVE_p_GetPdata(event);
    return payload == nullptr ? nullptr
                              : reinterpret_cast<MATH_tdst_Matrix_*>(payload + EVE_ul_RotationOffset(type));
}

char* EVE_pst_Event_InterpolationKey_GetQuaternionPtr(const EVE_tdst_Event_* event, uint16_t type) {
    type = EVE_uw_EffectiveType(type);
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_Quaternion) == 0) return nullptr;
    char* payload = EVE_p_GetPdata(event);
    return payload == nullptr ? nullptr : payload + EVE_ul_RotationOffset(type);
}

char* EVE_pst_Event_InterpolationKey_GetNextValue(const EVE_tdst_Event_* event, uint16_t type) {
    type = EVE_uw_EffectiveType(type);
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_NextValue) == 0) return nullptr;
    char* payload = EVE_p_GetPdata(event);
    return payload == nullptr ? nullptr : payload + EVE_ul_FirstValueBytes(type);
}

float* EVE_pf_Event_InterpolationKey_GetTime(const EVE_tdst_Event_* event, uint16_t type) {
    type = EVE_uw_EffectiveType(type);
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_Time) == 0) return nullptr;
    char* payload = EVE_p_GetPdata(event);
    return payload == nullptr ? nullptr : reinterpret_cast<float*>(payload + EVE_ul_TimeCurveOffset(type));
}

static void EVE_DecodeQuaternion(MATH_tdst_Quaternion_* out, const char* p, uint16_t type) {
    switch (type & 0x3000) {
        case EVE_C_Quat8: {
            int8_t v[4];
            std::memcpy(v, p, 4);
            *out = {MATH_8ToFloat(v[0]), MATH_8ToFloat(v[1]), MATH_8ToFloat(v[2]), MATH_8ToFloat(v[3])};
            return;
        }
        case EVE_C_Quat16: {
            int16_t v[4];
            std::memcpy(v, p, 8);
            *out = {MATH_16ToFloat(v[0]), MATH_16ToFloat(v[1]), MATH_16ToFloat(v[2]), MATH_16ToFloat(v[3])};
            return;
        }
        case EVE_C_Quat24: {
            const auto* b = reinterpret_cast<const uint8_t*>(p);
            *out = {MATH_24ToFloat(b), MATH_24ToFloat(b + 3), MATH_24ToFloat(b + 6), MATH_24ToFloat(b + 9)};
            return;
        }
        default: break;
    }
    if (type & EVE_C_Quat10) {
        uint32_t packed;
        std::memcpy(&packed, p, 4);
        MATH_CompressedQuaternion10_Get(packed, out);
        return;
    }
    std::memcpy(out, p, sizeof(*out));
}

EVE_tdst_KeyRead_ EVE_st_ReadKey(const EVE_tdst_Event_* event, const EVE_tdst_Track_* track) {
    EVE_tdst_KeyView_ view;
    EVE_b_KeyView(event, track, &view);
    return {view.uw_Type, EVE_pc_CheckedPayload(view)};
}

void EVE_Event_InterpolationKey_GetQuaternionOnTrack(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event,
                                                     const EVE_tdst_Track_* track) {
    EVE_KeyRead_GetQuaternion(out, event, track, EVE_st_ReadKey(event, track));
}

void EVE_KeyRead_GetQuaternion(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event, const EVE_tdst_Track_* track,
                               const EVE_tdst_KeyRead_& read) {
    *out = {0.0f, 0.0f, 0.0f, 1.0f};
    if (track != nullptr && (track->uw_KeyFormat & EVE_C_KeyFormat_SharedRotation)) {
        MATH_CompressedQuaternion10_Get(static_cast<uint32_t>(event->p_Data), out);
        return;
    }
    const char* payload = read.pc_Payload;
    if (payload == nullptr) return;
    const uint16_t type = read.uw_Type;
    if (type & EVE_C_Key_Matrix) {
        MATH_tdst_Matrix_ m;
        std::memcpy(&m, payload + EVE_ul_RotationOffset(type), sizeof(m));
        MATH_ConvertMatrixToQuaternion(out, &m);
    } else if (type & EVE_C_Key_Quaternion) {
        EVE_DecodeQuaternion(out, payload + EVE_ul_RotationOffset(type), type);
    }
}

void EVE_Event_InterpolationKey_GetQuaternion(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event) {
    EVE_Event_InterpolationKey_GetQuaternionOnTrack(out, event, EVE_gpst_CurrentTrack);
}

// ---------------------------------------------------------------------------
// Time curve
// ---------------------------------------------------------------------------

static float EVE_f_TimeCurve(const float* curve, uint32_t room, float t) {
    int32_t n;
    std::memcpy(&n, curve, 4);
    // Count, s0, then (t, s) per further segment: never past the bytes present.
    const int64_t fit = room == UINT32_MAX ? INT32_MAX : (static_cast<int64_t>(room) / 4 - 2) / 2 + 1;
    if (n > fit) n = static_cast<int32_t>(fit);
    if (room != UINT32_MAX && room < 8) return t;  // not even the first slope is present
    const float* f = curve + 1;
    float acc = 0.0f;
    float start = 0.0f;
    int32_t i = 0;
    // i + 1 < n, not i < n - 1: a count read from data may be INT32_MIN.
    while (i + 1 < n && f[2 * i + 1] <= t) {
        const float next = f[2 * i + 1];
        acc += f[2 * i] * (next - start);
        start = next;
        ++i;
    }
    return acc + f[2 * i] * (t - start);
}

float EVE_f_ApplyTimeCurve(const float* curve, float t) { return EVE_f_TimeCurve(curve, UINT32_MAX, t); }

float EVE_f_Event_InterpolationKey_InterpolateTime(const EVE_tdst_Event_* event, float t) {
    if (EVE_b_Event_IsOfType(event, EVE_C_EventFlag_InterpolationKey)) {
        EVE_tdst_KeyView_ view;
        EVE_b_KeyView(event, EVE_gpst_CurrentTrack, &view);
        const char* payload = EVE_pc_CheckedPayload(view);
        if (payload == nullptr || (view.uw_Type & EVE_C_Key_Time) == 0) return t;
        const uint32_t offset = EVE_ul_TimeCurveOffset(view.uw_Type);
        const uint32_t room = view.ul_Room == UINT32_MAX ? UINT32_MAX : view.ul_Room - offset;
        return EVE_f_TimeCurve(reinterpret_cast<const float*>(payload + offset), room, t);
    }
    if (EVE_b_Event_IsOfType(event, EVE_C_EventFlag_MorphKey)) {
        const float* curve = EVE_Event_MorphKey_pf_GetTimeKey(event);
        if (curve == nullptr) return t;
        int16_t size;
        std::memcpy(&size, reinterpret_cast<const char*>(event->p_Data), 2);
        const uint32_t room = size > 28 ? static_cast<uint32_t>(size - 28) : 8;
        return EVE_f_TimeCurve(curve, room, t);
    }
    return t;
}

// ---------------------------------------------------------------------------
// The loader of one key
// ---------------------------------------------------------------------------

// The first key's type as the following keys of its track take it.
static uint16_t EVE_uw_FirstKeyType(const EVE_tdst_Track_* track, uint32_t loadFlags) {
    const EVE_tdst_Event_* first = &track->pst_AllEvents[0];
    if (loadFlags & EVE_C_KeyLoad_NoSize) return EVE_uw_DataHigh(first);
    if (EVE_b_IsCompact(first)) return EVE_uw_DataHigh(first);
    // A first event that is no key of its own holds no record to read the
    // type from: a shared key's word is a key number, not an address.
    if (first->p_Data == 0 || (first->w_Flags & EVE_C_EventFlag_SharedData) ||
        !EVE_b_Event_IsOfType(first, EVE_C_EventFlag_InterpolationKey))
        return 0;
    int16_t type;
    std::memcpy(&type, reinterpret_cast<const char*>(first->p_Data) + 2, 2);
    return static_cast<uint16_t>(type);
}

uint32_t EVE_Event_InterpolationKey_Load(EVE_tdst_Event_* event, EVE_tdst_Event_* previous, const char* cursor,
                                         uint32_t length, char* dst, uint32_t room, EVE_tdst_Track_* track,
                                         uint32_t loadFlags, uint32_t* written) {
    const uint32_t failed = length + 1;
    *written = 0;
    OBJ_cl_Reader r(cursor, length);
    const bool native = LOA_IsBinaryData();
    const bool compact = (loadFlags & (EVE_C_KeyLoad_Compact | EVE_C_KeyLoad_NoSize)) != 0;
    const bool shared = (track->uw_KeyFormat & EVE_C_KeyFormat_SharedRotation) != 0;
    int32_t size = (loadFlags & EVE_C_KeyLoad_NoSize) ? (EVE_uw_DataLow(&track->pst_AllEvents[0]) >> 1)
                                                       : static_cast<int16_t>(r.U16());
    uint16_t type = (loadFlags & EVE_C_KeyLoad_NoType) ? EVE_uw_FirstKeyType(track, loadFlags) : r.U16();
    if (shared) type = track->uw_KeyFormat;
    if (r.Failed()) return failed;
    if (!native && (type & EVE_C_Key_RotationMask) == EVE_C_Key_Quaternion) {
        if ((loadFlags & EVE_C_KeyLoad_NoSize) == 0) size = 8;
        if ((loadFlags & EVE_C_KeyLoad_NoType) == 0) type |= EVE_C_Quat10;
    }
    const uint32_t header = compact ? 0 : 4;
    // Key records are read as floats and words in place: 4-byte aligned (a
    // pointer-form record at an odd address would also read as compact).
    if (!shared && (reinterpret_cast<uintptr_t>(dst) & 3) != 0) return failed;
    auto fits = [&](uint32_t payloadBytes) { return shared ? payloadBytes <= 4 : header + payloadBytes <= room; };
    auto storeHeader = [&](int16_t recordSize) {
        if (compact) {
            event->p_Data = (uint32_t{type} << 16) | static_cast<uint16_t>(recordSize * 2 + 1);
        } else {
            std::memcpy(dst, &recordSize, 2);
            const auto t16 = static_cast<int16_t>(type);
            std::memcpy(dst + 2, &t16, 2);
            event->p_Data = reinterpret_cast<uintptr_t>(dst);
        }
    };
    char* payload = (shared || dst == nullptr) ? nullptr : dst + header;
    event->p_Data = reinterpret_cast<uintptr_t>(dst);

    // Rotation stored as a delta or a compressed unit quaternion: kept as a 10-bit word.
    if ((type & EVE_C_Key_RotationMask) && (type & 0x0780)) {
        MATH_tdst_Quaternion_ q;
        if (type & EVE_C_Key_DeltaFull) {
            MATH_tdst_CompressedQuaternion_ cq{};
            if (!r.Need(6)) return failed;
            char* c = r.Cursor();
            _LOA_ReadCompressedQuaternion(&c, &cq, LOA_eBinFlags_Field);
            r.Advance(6);
            MATH_UncompressUnitQuaternion(&q, &cq);
        } else {
            MATH_tdst_Quaternion_ before{0.0f, 0.0f, 0.0f, 1.0f};
            // Only a key of this track's own is read: an unresolved shared
            // key holds a key number, another kind of event no rotation.
            if (previous != nullptr && (previous->w_Flags & EVE_C_EventFlag_SharedData) == 0 &&
                EVE_b_Event_IsOfType(previous, EVE_C_EventFlag_InterpolationKey))
                EVE_Event_InterpolationKey_GetQuaternionOnTrack(&before, previous, track);
            MATH_tdst_CompressedQuaternion_ cq;
            MATH_CompressUnitQuaternion(&cq, &before);
            MATH_tdst_UltraCompressedQuaternion_ d{};
            if (!r.Need(4)) return failed;
            char* c = r.Cursor();
            _LOA_ReadUltraCompressedQuaternion(&c, &d, LOA_eBinFlags_Field);
            r.Advance(4);
            const int32_t d0 = d.s, d1 = static_cast<int8_t>(d.a), d2 = static_cast<int8_t>(d.b);
            int32_t x = cq.x, y = cq.y, z = cq.z;
            if (type & EVE_C_Key_DeltaX) {
                x += d0; y += d1; z += d2;
            } else if (type & EVE_C_Key_DeltaY) {
                x += d1; y += d0; z += d2;
            } else {
                x += d1; y += d2; z += d0;
            }
            cq = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(z)};
            MATH_UncompressUnitQuaternion(&q, &cq);
        }
        const uint32_t packed = MATH_ul_CompressedQuaternion10_Set(&q);
        if (shared) {
            event->p_Data = packed;
            *written = 0;
            return r.Offset();
        }
        if (!fits(4)) return failed;
        if (compact) {
            event->p_Data = (uint32_t{type} << 16) | 17u;
        } else {
            storeHeader(8);
        }
        std::memcpy(payload, &packed, 4);
        *written = header + 4;
        return r.Offset();
    }

    // Compressed position: one vector.
    if ((type & EVE_C_Key_PositionMask) && (type & EVE_C_Key_CompressionMask)) {
        MATH_tdst_Vector_ v{0.0f, 0.0f, 0.0f};
        const uint16_t mode = type & EVE_C_Key_CompressionMask;
        if (mode == EVE_C_PosAbsolute || mode == EVE_C_PosRelative) {
            MATH_tdst_CompressedVector_ cv{};
            if (!r.Need(6)) return failed;
            char* c = r.Cursor();
            _LOA_ReadCompressedVector(&c, &cv, LOA_eBinFlags_Field);
            r.Advance(6);
            if (mode == EVE_C_PosAbsolute) {
                MATH_UncompressAbsoluteVector(&v, &cv);
            } else {
                MATH_UncompressRelativeVector(&v, &cv);
            }
        } else if (mode == EVE_C_PosUltraX || mode == EVE_C_PosUltraY || mode == EVE_C_PosUltraZ) {
            MATH_tdst_UltraCompressedVector_ uv{};
            if (!r.Need(4)) return failed;
            char* c = r.Cursor();
            _LOA_ReadUltraCompressedVector(&c, &uv, LOA_eBinFlags_Field);
            r.Advance(4);
            if (mode == EVE_C_PosUltraX) MATH_UltraUncompressXVector(&v, &uv);
            if (mode == EVE_C_PosUltraY) MATH_UltraUncompressYVector(&v, &uv);
            if (mode == EVE_C_PosUltraZ) MATH_UltraUncompressZVector(&v, &uv);
        }
        if (shared || !fits(EVE_ul_KeyPayloadExtent(type))) return failed;
        if (compact) {
            event->p_Data = (uint32_t{type} << 16) | 33u;
        } else {
            storeHeader(16);
        }
        std::memcpy(payload, &v, sizeof(v));
        *written = header + 12;
        return r.Offset();
    }

    if ((type & 0x0817) == 0) {
        // Nothing to store: an empty record when there is room for one.
        if (shared || compact || room < 4) {
            event->p_Data = 0;
        } else {
            storeHeader(static_cast<int16_t>(size));
            *written = 4;
        }
        return r.Offset();
    }

    // Plain key.
    const uint32_t extent = EVE_ul_KeyPayloadExtent(type);
    const bool rotationOnly = (type & EVE_C_Key_RotationMask) == EVE_C_Key_Quaternion &&
                              (type & (EVE_C_Key_PositionMask | EVE_C_Key_Scale)) == 0;
    if (shared ? !rotationOnly : !fits(extent)) return failed;
    if (!shared) storeHeader(static_cast<int16_t>(size));
    if (loadFlags & EVE_C_KeyLoad_NoSize) size -= 2;
    if (loadFlags & EVE_C_KeyLoad_NoType) size -= 2;
    const uint16_t position = type & EVE_C_Key_PositionMask;
    uint32_t stored = 0;
    if (position == EVE_C_Key_Cubic) {
        if (!r.Need(36)) return failed;
        for (int i = 0; i < 3; ++i) r.Vector(reinterpret_cast<MATH_tdst_Vector_*>(payload) + i);
        if (!EVE_b_Finite(payload, 9)) return EVE_C_KeyNotFinite;
        stored = 36;
    } else if (position == EVE_C_Key_Position) {
        if (!r.Need(12)) return failed;
        r.Vector(reinterpret_cast<MATH_tdst_Vector_*>(payload));
        if (!EVE_b_Finite(payload, 3)) return EVE_C_KeyNotFinite;
        stored = 12;
    } else if (position == EVE_C_Key_PositionMask) {
        stored = 0;
    } else if (type & EVE_C_Key_Scale) {
        if (!r.Need(12)) return failed;
        r.Vector(reinterpret_cast<MATH_tdst_Vector_*>(payload));
        if (!EVE_b_Finite(payload, 3)) return EVE_C_KeyNotFinite;
        stored = 12;
    } else if ((type & EVE_C_Key_RotationMask) == EVE_C_Key_Matrix) {
        if (!r.Need(68)) return failed;
        r.Matrix(reinterpret_cast<MATH_tdst_Matrix_*>(payload));
        // Its 16 numbers; the type word after them is not one.
        if (!EVE_b_Finite(payload, 16)) return EVE_C_KeyNotFinite;
        stored = 68;
    } else if ((type & EVE_C_Key_RotationMask) == EVE_C_Key_Quaternion) {
        uint32_t packed;
        if (native) {
            MATH_tdst_CompressedQuaternion10_ q10{};
            if (!r.Need(4)) return failed;
            char* c = r.Cursor();
            _LOA_ReadCompressedQuaternion10(&c, &q10, LOA_eBinFlags_Field);
            r.Advance(4);
            packed = q10.ul_Packed;
        } else {
            MATH_tdst_Quaternion_ q{};
            if (!r.Need(16)) return failed;
            char* c = r.Cursor();
            _LOA_ReadQuaternion(&c, &q, LOA_eBinFlags_Field);
            r.Advance(16);
            packed = MATH_ul_CompressedQuaternion10_Set(&q);
        }
        if (shared) {
            event->p_Data = packed;
            return r.Offset();
        }
        std::memcpy(payload, &packed, 4);
        stored = 4;
    }
    if (shared) return r.Offset();
    if ((type & EVE_C_Key_Time) && static_cast<int64_t>(r.Offset()) < size) {
        const int32_t n = static_cast<int32_t>(r.U32());
        if (r.Failed() || n < 1 || n > 0x100000) return failed;
        const uint32_t floats = 2 * static_cast<uint32_t>(n) - 1;
        const uint32_t curveOffset = EVE_ul_TimeCurveOffset(type);
        if (!r.NeedCount(floats, 4) || !fits(curveOffset + 4 + 4 * floats)) return failed;
        char* out = payload + curveOffset;
        std::memcpy(out, &n, 4);
        for (uint32_t i = 0; i < floats; ++i) {
            const float f = r.F32();
            if (!std::isfinite(f)) return EVE_C_KeyNotFinite;
            std::memcpy(out + 4 + 4 * i, &f, 4);
        }
        stored = curveOffset + 4 + 4 * floats;
    }
    *written = header + (stored > extent ? stored : extent);
    return r.Offset();
}
