// Where the program's remotes come from: a recorded input file (+input=), or
// the live ones (Wii Remotes through the kernel, controllers with an
// accelerometer, the window's keyboard), with what they do written to a
// recording when +record= asks. Boot thread.
#pragma once

#include <string>

struct APP_tdst_Host;

// Gives the remotes' model its source. False, with one line said, when the
// recorded input file is refused (the program then stops); a recording that
// cannot be written is said and the run goes on without it.
bool APP_StartRemotes(const APP_tdst_Host& host);
// After the model has stopped: closes the recording (what was played stays
// written) and the devices. False when +record= asked for a recording that
// is not whole at its name (refused, cut short, or its name given to
// another file during the run; each said in its line).
[[nodiscard]] bool APP_StopRemotes();
