// One accelerometer sample as the host passes it, and the class that marks an
// unrecognised move. Plain values shared by every recognition module.
// Threads: none of its own.
#pragma once

// Acceleration along the controller's x, y and z axes, in units of gravity
// (a remote at rest reads a vector of length near 1).
struct zvAccState {
    float accX = 0.0f;
    float accY = 0.0f;
    float accZ = 0.0f;
};

// The class of a move that matched nothing, and the last slot of every list
// of class confidences.
inline constexpr short zvUndeterminedClass = -1;
