// The path base: outputs, the output format, the resource handle, and the
// done and prepare rules every kind shares.
#include "sound/dsp/snd_path.h"

CPath::CPath(uint32_t outputs) : m_ulNbOutputs(outputs) {}

// The handle is released in the body so that the data lock is still held; the members' own
// destructors run only after the lock is gone.
CPath::~CPath() {
    VuskDataAutoLock lock;
    m_hResource.Release();
}

bool CPath::IsFormatValid(const _SND_tdstToolFormat& f) const {
    return f.ulSampleType == SND_TOOL_SAMPLE_PCM16 && (f.ulNbChannels == 1 || f.ulNbChannels == 2);
}

bool CPath::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!IsFormatValid(format)) return false;
    m_stOutputFormat = format;
    return true;
}

bool CPath::IsDone() const {
    for (uint32_t output = 0; output < m_ulNbOutputs; ++output) {
        const CTool* tool = GetLastTool(output);
        if (tool != nullptr && tool->IsDone()) return true;
    }
    return false;
}

// Only output 0 is asked; without a tool there the answer is 1.
int32_t CPath::Prepare() {
    CTool* tool = GetLastTool(0);
    return tool != nullptr ? tool->Prepare() : 1;
}

void CPath::SetResource(const SndResourceRef& resource) {
    VuskDataAutoLock lock;
    m_hResource = resource.GetInfoHandle();
}

SndResourceRef CPath::GetResourceRef() const {
    VuskDataAutoLock lock;
    return SndResourceRef(m_hResource);
}

void SND_DeletePath(CPath* path) {
    if (path == nullptr) return;
    // The address of the whole object, the one SND_NewPath allocated, can differ from the CPath
    // pointer. It is taken before the destructor runs, because the cast needs a live object.
    void* block = dynamic_cast<void*>(path);
    path->~CPath();
    VuskExt::Memory::Free(block, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                          VuskExt::Memory::ALLOCATOR_DEFAULT);
}
