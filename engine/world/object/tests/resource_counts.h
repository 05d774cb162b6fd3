// Test support: stand-ins for the render model's counted graphic resources
// (meshes, materials) that visuals hold, counted through the object
// services' add-reference and release calls; a release that finds no count
// of its own is recorded. One instance at a time; it empties the services
// it filled when it goes.
#pragma once

#include "engine/world/object/obj.h"

namespace worldtest {

class ResourceCounts {
public:
    static constexpr int kResources = 4;

    ResourceCounts() {
        s_active = this;
        OBJ_g_Services.GRO_AddRef = [](GRO_tdst_Struct_* s) {
            if (int* c = s_active->Of(s)) ++*c;
        };
        OBJ_g_Services.GRO_Release = &Release;
        OBJ_g_Services.MAT_Release = &Release;
    }
    ~ResourceCounts() {
        OBJ_g_Services.GRO_AddRef = nullptr;
        OBJ_g_Services.GRO_Release = nullptr;
        OBJ_g_Services.MAT_Release = nullptr;
        s_active = nullptr;
    }
    ResourceCounts(const ResourceCounts&) = delete;
    ResourceCounts& operator=(const ResourceCounts&) = delete;

    GRO_tdst_Struct_* Resource(int i) { return reinterpret_cast<GRO_tdst_Struct_*>(&m_cells[i]); }
    int Count(int i) const { return m_counts[i]; }
    // Releases made without a count to release.
    int Below() const { return m_below; }

private:
    static void Release(GRO_tdst_Struct_* s) {
        if (int* c = s_active->Of(s); c != nullptr && --*c < 0) ++s_active->m_below;
    }
    int* Of(GRO_tdst_Struct_* s) {
        for (int i = 0; i < kResources; ++i)
            if (s == Resource(i)) return &m_counts[i];
        return nullptr;
    }

    char m_cells[kResources] = {};
    int m_counts[kResources] = {};
    int m_below = 0;
    static inline ResourceCounts* s_active = nullptr;
};

}  // namespace worldtest
