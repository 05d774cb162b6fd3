// Static mode of our game-logic module: registers the copy linked into this
// binary under the module's disc path, so that linking it loads no file.
#pragma once

bool GameLogic_RegisterStatic(const char* discPath);
