// The input bridge's virtual input, built empty and destroyed with the bridge.
#include "engine/base/input/ino_virtualinput.h"

VirtualInput::VirtualInput() = default;

VirtualInput::~VirtualInput() = default;
