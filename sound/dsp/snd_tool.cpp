// The tool base, the single-child operations, the factory's free and the
// source format's file name and offset.
#include "sound/dsp/snd_tool.h"

#include "sound/base/snd_project.h"

// Gives the tools their default behaviour: format checks, the pause state, and the link to a
// single child. A byte pull is routed through the virtual GetDataSample, so a tool that overrides
// only the sample pull can answer both. The code also frees tools and work buffers, and finds a
// source's file name and offset through the hook table, which starts out all null and is tested
// entry by entry before use.
SND_tdstToolObjectHooks SND_g_ToolObjectHooks = {};

bool _SND_tdstToolSourceFormat::GetStreamFileName(sndCString& name) const {
    uint32_t id = SND_C_NullObjectId;
    {
        // The lock covers only the handle read and is released before the hook runs.
        VuskDataAutoLock lock;
        id = hStream.GetObjectId();
    }
    if (SND_g_ToolObjectHooks.GetAtomicObjectFileName == nullptr) return false;
    return SND_g_ToolObjectHooks.GetAtomicObjectFileName(id, 1, 0, name);
}

uint32_t _SND_tdstToolSourceFormat::GetStreamingOffset() const {
    const bool lazy = SND_g_ToolObjectHooks.IsAtomicLazy == nullptr || SND_g_ToolObjectHooks.IsAtomicLazy();
    if (lazy || VuskProjectSettings::GetLoadingMode() != SND_C_ProjectLoadingModePackages ||
        SND_g_ToolObjectHooks.GetStreamedPackageFileOffset == nullptr) {
        return ulStreamingOffset;
    }
    uint32_t id = SND_C_NullObjectId;
    {
        VuskDataAutoLock lock;
        id = hStream.GetObjectId();
    }
    return ulStreamingOffset + SND_g_ToolObjectHooks.GetStreamedPackageFileOffset(id);
}

bool CTool::IsOutputFormatValid(const _SND_tdstToolFormat& format) const {
    return format.ulSampleType != SND_TOOL_SAMPLE_UNSET && (format.ulNbChannels == 1 || format.ulNbChannels == 2);
}

bool CTool::SetOutputFormat(const _SND_tdstToolFormat& format) {
    // The check is virtual, so a derived tool's stricter rule applies here too.
    if (!IsOutputFormatValid(format)) return false;
    m_stOutputFormat = format;
    return true;
}

void CTool::Pause() {
    if (m_lState == SND_TOOL_STATE_RUNNING) m_lState = SND_TOOL_STATE_PAUSED;
}

void CTool::Resume() {
    // Only a paused tool goes back to running; a finished one stays finished.
    if (m_lState == SND_TOOL_STATE_PAUSED) m_lState = SND_TOOL_STATE_RUNNING;
}

int32_t CTool::GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) {
    (void)mode;
    *bytesOut = 0;
    const uint32_t frameBytes = SND_ToolFrameBytes(m_stOutputFormat);
    if (frameBytes == 0) return SND_TOOL_ERROR;
    // Rounds down to whole frames: 10 bytes of stereo ask for 2 frames, or 8 bytes.
    _SND_tdstToolBufferSample samples{buffer->ulNbBytes / frameBytes, reinterpret_cast<int16_t*>(buffer->pBytes)};
    uint32_t frames = 0;
    const int32_t result = GetDataSample(&samples, &frames, caller);
    *bytesOut = frames * frameBytes;
    return result;
}

int32_t CTool::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) {
    (void)buffer;
    (void)caller;
    *framesOut = 0;
    return SND_TOOL_ERROR;
}

int32_t CSingleChildTool::AddChild(CTool* child) {
    return SND_AttachOnlyChild(*this, m_pChild, m_ulNbChildren, child) ? 0 : -1;
}

bool CSingleChildTool::RemoveChild(int32_t id) {
    if (m_pChild == nullptr || id != 0) return false;
    // Only the link is dropped; the child itself is not destroyed.
    m_pChild = nullptr;
    --m_ulNbChildren;
    return true;
}

// m_pChild is passed by value, so the old child is still known after RemoveChild clears the
// member. With no child attached the remove fails, so this cannot make a first attachment.
bool CSingleChildTool::ChangeChild(CTool* child, int32_t id) { return SND_ChangeOnlyChild(*this, m_pChild, child, id); }

void SND_DeleteTool(CTool* tool, uint32_t alignment) {
    if (tool == nullptr) return;
    // The block's start must be found while the object is alive: the cast needs its dynamic type,
    // which is gone once the destructor has run.
    void* block = dynamic_cast<void*>(tool);
    tool->~CTool();
    VuskExt::Memory::Free(block, alignment, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

bool SND_tdstToolWorkBuffer::Ensure(uint32_t bytes) {
    if (pData != nullptr && ulCapacity >= bytes) return true;
    // The old contents are not carried over, and pointers into the old block go stale.
    Free();
    pData = VuskExt::Memory::Alloc(bytes == 0 ? 1 : bytes, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                                   VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (pData == nullptr) return false;
    ulCapacity = bytes;
    return true;
}

void SND_tdstToolWorkBuffer::Free() {
    if (pData != nullptr) {
        VuskExt::Memory::Free(pData, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                              VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    pData = nullptr;
    ulCapacity = 0;
}
