// The data cache calls. The host's caches are coherent, and what the audio
// and graphics layers read of the program's writes is handed over under the
// interrupt lock, so a write-back has nothing to do.
#include "platform/os/os.h"

void DCFlushRange(void*, uint32_t) {}
void DCStoreRange(void*, uint32_t) {}
