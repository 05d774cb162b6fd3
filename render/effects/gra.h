// Grass fields as the engine calls them. Not built yet: every call does
// nothing.
#pragma once

void GRA_GrassField_Reset();
