// Interface elements, the list that owns them and the clip, a list of
// layers. Lists remove by moving their last slot into the freed one.
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "ui/ui_interface.h"

namespace Interface {

uint32_t CListElement::g_ulUniqueIdentifier = 0;

// ----------------------------------------------------------------- element
CListElement::CListElement() {
    m_text.NeverAnExternalReference();
    m_playback.SetOwner(this);
    // Zero is skipped when the counter wraps, because Find by identifier treats 0 as no element:
    // after 0xFFFFFFFF comes 1.
    if (++g_ulUniqueIdentifier == 0) ++g_ulUniqueIdentifier;
    m_id = g_ulUniqueIdentifier;
}

// An element that is not initialized can be collected whatever its other flags say, so one that is
// shut down while still in a list is open to deletion by that list's next collection. An
// initialized one must be clearable, not persistent and without references.
int CListElement::CanGarbageCollect() {
    if (!m_initialized) return 1;
    return !m_persistent && m_clearable && m_refCount <= 0 ? 1 : 0;
}

int CListElement::Initialize() {
    if (m_initialized) return 0;
    m_initialized = true;
    return 1;
}

int CListElement::Shutdown() {
    if (!m_initialized) return 0;
    Hide();
    Deactivate();
    m_initialized = false;
    return 1;
}

int CListElement::Tick(float gameTimeStep, float realTimeStep) {
    // The negated comparison turns away a NaN step as well as zero and negative ones.
    if (!Ready() || !(realTimeStep > 0.0f)) return 0;
    return m_playback.Tick(gameTimeStep, realTimeStep) != 0 ? 1 : 0;
}

int CListElement::Render(CViewport*) { return Ready() ? 1 : 0; }
int CListElement::Render2Texture(CViewport*) { return Ready() ? 1 : 0; }

int CListElement::AddReference() {
    ++m_refCount;
    return 1;
}

int CListElement::ReleaseReference() {
    if (m_refCount <= 0) return 0;
    --m_refCount;
    return 1;
}

int CListElement::Activate() {
    if (m_active) return 0;
    m_active = true;
    return 1;
}

// Playback is paused here, but Activate does not resume it; a caller that wants it running again
// must do so itself.
int CListElement::Deactivate() {
    if (!m_active) return 0;
    m_playback.Pause();
    m_active = false;
    return 1;
}

int CListElement::Show() {
    if (m_shown) return 0;
    m_shown = true;
    return 1;
}

int CListElement::Hide() {
    if (!m_shown) return 0;
    m_shown = false;
    return 1;
}

// Only the value 1 pauses; every other value resumes. The ByGame call decides first, and playback
// itself is touched only when that call returns nonzero.
int CListElement::SetEnginePause(int pause) {
    if (pause == 1) return m_playback.PauseByGame() != 0 ? m_playback.Pause() : 0;
    return m_playback.ResumeByGame() != 0 ? m_playback.Resume() : 0;
}

int CListElement::MakePersistent() {
    m_persistent = true;
    return 1;
}

int CListElement::SetElementType(int32_t type) {
    if (type < 0 || type > Layer) return 0;
    m_type = type;
    return 1;
}

int CListElement::SetListIndex(int32_t index) {
    if (index < 0) return 0;
    m_listIndex = index;
    return 1;
}

// -------------------------------------------------------------------- list
int CElementList::Resize(uint32_t capacity) {
    if (capacity == 0) {
        _MEM_Free(m_items);
        m_items = nullptr;
        m_capacity = 0;
        return 1;
    }
    void* block = m_items != nullptr ? _MEM_p_Realloc(m_items, capacity * sizeof(CListElement*))
                                     : _MEM_p_Alloc(capacity * sizeof(CListElement*), "UI::List");
    if (block == nullptr) {
        // The old storage stays with its elements: a list that cannot grow
        // keeps what it holds.
        return 0;
    }
    m_items = static_cast<CListElement**>(block);
    m_capacity = capacity;
    return 1;
}

// On success the list owns the element and will delete it; on 0 the caller still does. Adding an
// element twice succeeds without taking a second slot.
int CElementList::Add(CListElement* element) {
    if (element == nullptr) return 0;
    if (Find(element) >= 0) return 1;
    // A list without storage has capacity 0, and doubling that would ask Resize to free instead of
    // allocate. Starting at 4, the capacity grows to 8, then 16.
    if (m_items == nullptr && !Resize(4)) return 0;
    if (m_count == m_capacity && !Resize(m_capacity * 2)) return 0;
    m_items[m_count] = element;
    element->SetListIndex(int32_t(m_count));
    // The sort order starts as the insertion position. Unlike the list index, it is not updated
    // when slots move, which lets sorting restore the drawing order after a removal.
    element->SetRenderingSortOrder(int32_t(m_count));
    ++m_count;
    return 1;
}

// Needs i below m_count, so the list must not be empty. The element itself is not deleted. With A,
// B, C, D, freeing slot 1 gives A, D, C: D gets index 1 but keeps its sort order 3, so the next
// sort puts it behind C again.
void CElementList::RemoveSlot(uint32_t i) {
    const uint32_t last = m_count - 1;
    if (i != last) {
        m_items[i] = m_items[last];
        if (m_items[i] != nullptr) m_items[i]->SetListIndex(int32_t(i));
    }
    m_items[last] = nullptr;
    --m_count;
}

int CElementList::Remove(CListElement* element) {
    const int32_t i = Find(element);
    if (i < 0) return 0;
    element->Shutdown();
    delete element;
    RemoveSlot(uint32_t(i));
    return 1;
}

int32_t CElementList::Find(CListElement* element) const {
    if (element == nullptr || m_items == nullptr) return -1;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i] == element) return int32_t(i);
    }
    return -1;
}

CListElement* CElementList::Find(uint32_t id) const {
    if (id == 0 || m_items == nullptr) return nullptr;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != nullptr && m_items[i]->GetUniqueIdentifier() == id) return m_items[i];
    }
    return nullptr;
}

// Survivors are packed towards the front in their present order. Since kept never passes i, a
// write cannot land on a slot not yet read. If only B and D of A, B, C, D are not clearable, they
// end in slots 0 and 1 and the count is 2. References and persistence are not looked at here.
int CElementList::Clear(int all) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        CListElement* e = m_items[i];
        m_items[i] = nullptr;
        if (e == nullptr) continue;
        if (all != 0 || e->IsClearable()) {
            e->Shutdown();
            delete e;
            continue;
        }
        m_items[kept] = e;
        e->SetListIndex(int32_t(kept));
        ++kept;
    }
    m_count = kept;
    return 1;
}

int CElementList::Flush() {
    Clear(1);
    return Resize(0);
}

int CElementList::GarbageCollect() {
    if (m_items == nullptr || m_count == 0) return 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        CListElement* e = m_items[i];
        // A repeat of the slot before loses only its slot; deleting it would free an element that
        // the earlier slot still holds.
        if (e == nullptr || (i > 0 && m_items[i - 1] == e)) {
            RemoveSlot(i);
            continue;
        }
        if (e->CanGarbageCollect() != 0) {
            e->Shutdown();
            delete e;
            RemoveSlot(i);
        }
    }
    return 1;
}

int CElementList::Tick(float gameTimeStep, float realTimeStep) {
    if (m_items == nullptr || m_count == 0) return 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != nullptr) m_items[i]->Tick(gameTimeStep, realTimeStep);
    }
    // Collection waits until the tick loop is over, because it moves the last slot into freed ones
    // and would disturb the walk.
    GarbageCollect();
    return 1;
}

int CElementList::SetEnginePause(int pause) {
    if (m_items == nullptr || m_count == 0) return 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != nullptr) m_items[i]->SetEnginePause(pause);
    }
    return 1;
}

// A bubble sort that moves null slots to the end. The strict comparison keeps elements of equal
// order as they stand, and a list already in order costs a single pass. Each pass settles the last
// slot of its range, so the range shrinks by one.
int CElementList::SortByRenderingOrder() {
    if (m_items == nullptr || m_count < 2) return 0;
    uint32_t end = m_count;
    bool exchanged = true;
    while (exchanged && end > 1) {
        exchanged = false;
        for (uint32_t i = 0; i + 1 < end; ++i) {
            CListElement* a = m_items[i];
            CListElement* b = m_items[i + 1];
            if ((a == nullptr && b != nullptr) ||
                (a != nullptr && b != nullptr && b->GetRenderingSortOrder() < a->GetRenderingSortOrder())) {
                m_items[i] = b;
                m_items[i + 1] = a;
                if (b != nullptr) b->SetListIndex(int32_t(i));
                if (a != nullptr) a->SetListIndex(int32_t(i + 1));
                exchanged = true;
            }
        }
        --end;
    }
    return 1;
}

int CElementList::Render(CViewport* parent) {
    if (m_items == nullptr || m_count == 0) return 0;
    SortByRenderingOrder();
    // The transform works on a copy, so m_viewport stays relative to the parent and does not
    // accumulate from frame to frame.
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != nullptr) m_items[i]->Render(&viewport);
    }
    return 1;
}

int CElementList::Render2Texture(CViewport* parent) {
    if (m_items == nullptr || m_count == 0) return 0;
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    // The last nonzero result of an element is returned, so 0 means that none reported anything.
    // Unlike Render, this pass does not sort first.
    int result = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i] == nullptr) continue;
        const int r = m_items[i]->Render2Texture(&viewport);
        if (r != 0) result = r;
    }
    return result;
}

// -------------------------------------------------------------------- clip
int CClip::CanGarbageCollect() {
    if (CListElement::CanGarbageCollect() == 0) return 0;
    return m_layers.GetCount() == 0 ? 1 : 0;
}

int CClip::Tick(float gameTimeStep, float realTimeStep) {
    // Layers advance only when the clip's own playback reports a tick, so a clip that stands still
    // also holds back the ticking and collection of its layers.
    if (CListElement::Tick(gameTimeStep, realTimeStep) == 0) return 0;
    return m_layers.Tick(gameTimeStep, realTimeStep);
}

int CClip::Render(CViewport* parent) {
    if (CListElement::Render(parent) == 0) return 0;
    // Viewports nest in two steps: the clip's is placed in the parent's here, then the layer list
    // places its own in the result.
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    return m_layers.Render(&viewport);
}

int CClip::Render2Texture(CViewport* parent) {
    if (CListElement::Render2Texture(parent) == 0) return 0;
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    return m_layers.Render2Texture(&viewport);
}

// The pause goes to the layers alone; the clip's own playback is not changed.
int CClip::SetEnginePause(int pause) { return m_layers.SetEnginePause(pause); }

// Returns null for an unknown type or when the list cannot grow. Otherwise the list owns the
// layer, and the returned pointer is only borrowed.
CClipLayer* CClip::AddLayer(int32_t type) {
    CClipLayer* layer = nullptr;
    if (type == Flash) layer = new CClipLayer_Flash();
    else if (type == Quad) layer = new CClipLayer_Quad();
    else if (type == Text) layer = new CClipLayer_Text();
    if (layer == nullptr) return nullptr;
    layer->SetElementType(CListElement::Layer);
    if (m_layers.Add(layer) == 0) {
        delete layer;
        return nullptr;
    }
    layer->SetLayerType(type);
    layer->SetParentClip(this);
    layer->Initialize();
    // Ticking the layer list also collects it, and under the base rule a clearable layer without
    // references would be deleted there. Persistence keeps it until it is removed or cleared.
    layer->MakePersistent();
    // A Flash layer is not activated here, unlike the other two types.
    if (type == Quad || type == Text) layer->Activate();
    return layer;
}

int CClip::RemoveLayersOnObject(OBJ_tdst_GameObject_* object) {
    // A null object is refused, since it would match layers whose attached object is null.
    // Otherwise the result is 1 even when no layer matched.
    if (object == nullptr) return 0;
    for (uint32_t i = 0; i < m_layers.GetCount();) {
        auto* layer = static_cast<CClipLayer*>(m_layers.GetElement(i));
        // A removal moves the last layer here: look at this slot again.
        if (layer != nullptr && layer->GetAttachedObject() == object) m_layers.Remove(layer);
        else ++i;
    }
    return 1;
}

}  // namespace Interface
