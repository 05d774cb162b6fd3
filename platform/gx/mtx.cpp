// Matrix routines of the console's math library, in plain floats.
#include "platform/gx/mtx.h"

#include <cstring>

void PSMTXIdentity(Mtx matrix) {
    // sizeof must name the type, since the parameter is only a pointer.
    std::memset(matrix, 0, sizeof(Mtx));
    matrix[0][0] = matrix[1][1] = matrix[2][2] = 1.0f;
}

void C_MTXOrtho(Mtx44 m, float top, float bottom, float left, float right, float nearZ,
                float farZ) {
    std::memset(m, 0, sizeof(Mtx44));
    // Opposite bounds must differ, or these divide by zero. For left 0 and right 640, x scales by
    // 2/640 and shifts by -1.
    const float w = 1.0f / (right - left), h = 1.0f / (top - bottom), d = 1.0f / (farZ - nearZ);
    m[0][0] = 2.0f * w;
    m[0][3] = -(right + left) * w;
    m[1][1] = 2.0f * h;
    m[1][3] = -(top + bottom) * h;
    m[2][2] = -d;
    m[2][3] = -farZ * d;
    m[3][3] = 1.0f;
}
