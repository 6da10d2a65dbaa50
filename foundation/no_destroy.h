// Holds a library-wide object that is constant-initialised and never
// destroyed by the C++ runtime: the library's unload code empties it
// explicitly, so its state does not depend on the order in which static
// destructors of different files (or of the application) run.
#pragma once

#include <new>

namespace vdicom {

template <class T>
class NoDestroy {
public:
    constexpr NoDestroy() : m_value() {}
    ~NoDestroy() {}
    T &get() { return m_value; }
    T *operator->() { return &m_value; }

private:
    union {
        T m_value;
    };
};

}  // namespace vdicom
