// Calls into layers not built yet that this device makes, with the names
// they will have.
#pragma once
