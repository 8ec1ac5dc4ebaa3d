// Fields that several threads touch without a lock by design: a word the control thread's periodic
// work reads while the MLME thread, a WDI task or the receive path writes it. Each access is one
// relaxed atomic load or store of the whole field (never torn, no ordering implied), and a flag word
// with more than one writer changes its bits by one atomic read-modify-write, so no thread's bit is
// lost to another's write.
#pragma once

#include <type_traits>

template <typename T>
inline T ReadOnce(const T& field)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a word-sized field");
    T value;
    __atomic_load(&field, &value, __ATOMIC_RELAXED);
    return value;
}

template <typename T, typename V>
inline void WriteOnce(T& field, V value)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a word-sized field");
    T stored = static_cast<T>(value);
    __atomic_store(&field, &stored, __ATOMIC_RELAXED);
}

// Sets or clears bits of a flag word in one atomic step.
template <typename T, typename V>
inline void SetBitsOnce(T& flags, V bits)
{
    static_assert(std::is_integral_v<T>, "a flag word");
    (void)__atomic_fetch_or(&flags, static_cast<T>(bits), __ATOMIC_RELAXED);
}

template <typename T, typename V>
inline void ClearBitsOnce(T& flags, V bits)
{
    static_assert(std::is_integral_v<T>, "a flag word");
    (void)__atomic_fetch_and(&flags, static_cast<T>(~static_cast<T>(bits)), __ATOMIC_RELAXED);
}

// Advances a counter that wraps under `mask` (a 12-bit sequence number) by one in one atomic step, for
// a counter more than one thread advances: each caller gets a value of its own. Returns the value
// before the step.
template <typename T, typename V>
inline T AdvanceOnce(T& counter, V mask)
{
    static_assert(std::is_integral_v<T>, "a counter");
    T seen = ReadOnce(counter);
    while (!__atomic_compare_exchange_n(&counter, &seen, static_cast<T>((seen + 1) & static_cast<T>(mask)), true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    return seen;
}

// Replaces the bits of `mask` in a word that several threads change, keeping the others, in one
// atomic step: no other thread's change of the other bits is lost, and no reader sees the bits half
// replaced.
template <typename T, typename M, typename V>
inline void ReplaceBitsOnce(T& field, M mask, V bits)
{
    static_assert(std::is_integral_v<T>, "a flag word");
    T seen = ReadOnce(field);
    while (!__atomic_compare_exchange_n(&field, &seen,
                                        static_cast<T>((seen & static_cast<T>(~static_cast<T>(mask))) |
                                                       (static_cast<T>(bits) & static_cast<T>(mask))),
                                        true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}
