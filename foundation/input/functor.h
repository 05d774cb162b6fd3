// Callables held by value: a member function with its object, or a plain
// function. The input devices keep their listeners as these, in lists that
// are called in order, skipping empty entries. No thread rules of their own.
#pragma once

#include <cassert>
#include <cstring>

namespace Vorn {

// The stored target: the bytes of a member-function pointer (or a plain
// function pointer in the first word) and the object (null for a plain
// function). Empty when both the object and the first word are null.
class FunctorBase {
public:
    bool IsEmpty() const { return m_object == nullptr && FirstWord() == nullptr; }
    // Same object and same function.
    bool SameTarget(const FunctorBase& other) const {
        return m_object == other.m_object && std::memcmp(m_area, other.m_area, sizeof m_area) == 0;
    }

protected:
    static constexpr unsigned kAreaSize = 24;

    FunctorBase() { std::memset(m_area, 0, sizeof m_area); }
    template <class P>
    FunctorBase(void* object, const P& target) : FunctorBase() {
        static_assert(sizeof(P) <= kAreaSize, "the target does not fit the functor's area");
        std::memcpy(m_area, &target, sizeof target);
        m_object = object;
    }
    template <class P>
    P Target() const {
        P target;
        std::memcpy(&target, m_area, sizeof target);
        return target;
    }
    void* Object() const { return m_object; }

private:
    const void* FirstWord() const {
        const void* word;
        std::memcpy(&word, m_area, sizeof word);
        return word;
    }

    alignas(void*) unsigned char m_area[kAreaSize];
    void* m_object = nullptr;
};

template <class A1>
class Functor1 : public FunctorBase {
public:
    using Function = void (*)(A1);

    Functor1() = default;
    Functor1(Function function) : FunctorBase(nullptr, function), m_translator(&CallFunction) {}
    template <class C>
    Functor1(C* object, void (C::*member)(A1))
        : FunctorBase(object, member), m_translator(&CallMember<C>) {}

    void operator()(A1 a1) const {
        assert(!IsEmpty() && "an empty functor is skipped, never called");
        m_translator(*this, a1);
    }

private:
    using Translator = void (*)(const Functor1&, A1);
    static void CallFunction(const Functor1& f, A1 a1) { f.Target<Function>()(a1); }
    template <class C>
    static void CallMember(const Functor1& f, A1 a1) {
        (static_cast<C*>(f.Object())->*f.template Target<void (C::*)(A1)>())(a1);
    }

    Translator m_translator = nullptr;
};

template <class A1, class A2>
class Functor2 : public FunctorBase {
public:
    using Function = void (*)(A1, A2);

    Functor2() = default;
    Functor2(Function function) : FunctorBase(nullptr, function), m_translator(&CallFunction) {}
    template <class C>
    Functor2(C* object, void (C::*member)(A1, A2))
        : FunctorBase(object, member), m_translator(&CallMember<C>) {}

    void operator()(A1 a1, A2 a2) const {
        assert(!IsEmpty() && "an empty functor is skipped, never called");
        m_translator(*this, a1, a2);
    }

private:
    using Translator = void (*)(const Functor2&, A1, A2);
    static void CallFunction(const Functor2& f, A1 a1, A2 a2) { f.Target<Function>()(a1, a2); }
    template <class C>
    static void CallMember(const Functor2& f, A1 a1, A2 a2) {
        (static_cast<C*>(f.Object())->*f.template Target<void (C::*)(A1, A2)>())(a1, a2);
    }

    Translator m_translator = nullptr;
};

}  // namespace Vorn
