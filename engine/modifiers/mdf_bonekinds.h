// The bone, procedural and soft-body modifier kinds, registered together by
// the program at start (and by tests that need them).
#pragma once

// Registers (or with remove, withdraws) the snake, spring, pendulum,
// soft-body, lazy, bone-refine and bone-mechanics kinds' constructors.
void MDF_BoneKinds_Register(bool remove);
