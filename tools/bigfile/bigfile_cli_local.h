// Shared by the bigfile tool's own files.
#pragma once

// Opens the archive with the engine's reader (the foundation library over
// the archive's folder as the disc) and prints what it holds. Exit status.
int BigfileList(const char* archivePath);
