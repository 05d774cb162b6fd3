// Vertex and index buffers: not built yet. Empty bodies keep the signatures
// the framework and the device call.
#include "render/model/geo_buffers.h"

GEO_VertexBuffer::~GEO_VertexBuffer() = default;

// not built yet
GEO_VertexBuffer& GEO_VertexBuffer::operator=(const GEO_VertexBuffer&) { return *this; }
// not built yet
void GEO_VertexBuffer::Clear() {}
// not built yet
void GEO_VertexBuffer::AllocColorConst() {}
// not built yet
void* GEO_VertexBuffer::Lock() { return nullptr; }
// not built yet
void GEO_VertexBuffer::Unlock() {}
