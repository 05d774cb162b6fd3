// The library's small fixed vectors, as the gamepad state holds them (sticks,
// pointer, accelerations, directions). Plain values; no thread rules.
#pragma once

namespace Vorn {

template <class T>
struct Vector2 {
    T x{};
    T y{};

    constexpr Vector2() = default;
    constexpr Vector2(T vx, T vy) : x(vx), y(vy) {}
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }
};

template <class T>
struct Vector3 {
    T x{};
    T y{};
    T z{};

    constexpr Vector3() = default;
    constexpr Vector3(T vx, T vy, T vz) : x(vx), y(vy), z(vz) {}
    constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator*(T s) const { return {x * s, y * s, z * s}; }
    constexpr T Dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    constexpr bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
};

}  // namespace Vorn
