// Small per-scope class ids: each class named in a scope receives the next
// value of that scope's counter the first time its id is asked for, and keeps
// it. Ids are compared for equality only; nothing stored depends on them.
// Thread-safe (function-local statics).
#pragma once

#include <atomic>
#include <cstdint>

namespace Vusk {

// The scope of the command classes.
struct GlobalScope {};

template <class Scope>
class SuidHolder {
public:
    // The counter's current value, then one more.
    static uint32_t Next() { return Counter().fetch_add(1, std::memory_order_relaxed); }

private:
    static std::atomic<uint32_t>& Counter() {
        static std::atomic<uint32_t> counter{0};
        return counter;
    }
};

template <class T, class Scope>
class Suid {
public:
    static uint32_t Value() {
        static const uint32_t value = SuidHolder<Scope>::Next();
        return value;
    }
};

}  // namespace Vusk
