// The world's part of the script runtime and library: the universe's own
// script instance is loaded and freed through the runtime and becomes the
// runtime's universe instance, and the library's world functions reach the
// universe and its loader (engine/world). The program connects them once at
// start, before the universe opens, and disconnects them at its close.
#pragma once

void AIW_ConnectWorldServices();
void AIW_DisconnectWorldServices();
// The runtime's side of the event tracks' script-function events
// (ai_eve_glue.cpp); connected and disconnected with the world services.
void AIW_ConnectEventTracks();
void AIW_DisconnectEventTracks();
