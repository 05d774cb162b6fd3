// The draw lists: objects that must be drawn after the opaque world (the
// transparent list, farthest first) or in the glow pass are recorded with
// the device state they would have been drawn with, and drawn later in one
// go. One instance; main thread. Lists keep their storage between frames.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "foundation/container/sac_vector.h"

struct OBJ_tdst_GameObject_;
class GDInterface;

class DrawListManager {
public:
    struct Element {
        OBJ_tdst_GameObject_* pst_GO;
        float f_Distance;  // bounding-volume centre to camera position
        MATH_tdst_Matrix_ st_Matrix;  // the matrix stack's top when added
        void* pst_PreDepthPass;       // the pre-depth-pass modifier then, or null
        uint32_t ul_ObjectFlags;      // the device's per-object state flags then
        uint32_t ul_DrawMask;         // the device's current draw mask then
    };

    static DrawListManager* s_Instance;
    // Once; a second call does nothing.
    static void CreateInstance();
    static void DestroyInstance();

    // In drawing order: before the first element it beats (farther, or in
    // one particle sort group a greater sort order), else at the end.
    void AddTransparent(OBJ_tdst_GameObject_* object);
    void AddGlow(OBJ_tdst_GameObject_* object);
    // 0 for an empty list; else draws and empties it and returns 1.
    int FlushTransparent();
    // As FlushTransparent, after clearing the destination alpha.
    int FlushGlow();

    bool IsFlushingTransparent() const { return mb_FlushingTransparent; }
    bool IsFlushingGlow() const { return mb_FlushingGlow; }
    const Vorn::SacVector<Element>& Transparent() const { return mo_Transparent; }
    const Vorn::SacVector<Element>& Glow() const { return mo_Glow; }

    bool mb_FlushingTransparent = false;
    bool mb_FlushingGlow = false;
    // Set while a pass draws its elements, each with the matrix it was
    // added with as the current matrix (drawings that place themselves,
    // like particles, keep it).
    bool mb_SettingMatrix = false;
    Vorn::SacVector<Element> mo_Transparent;
    Vorn::SacVector<Element> mo_Glow;

private:
    static bool BuildElement(OBJ_tdst_GameObject_* object, Element* element);
    static void Draw(Vorn::SacVector<Element>& list);
};
