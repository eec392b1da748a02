// Storage for a process-wide object whose life the library's start-up and shut-down
// sequence decides, not the order of static initialisers. The holder itself is constant-
// initialised, so Get() is valid (null) before construction and after destruction.
#pragma once

#include <new>
#include <utility>

namespace kvl
{
template <class T>
class KVLProcessObject
{
public:
    constexpr KVLProcessObject() : m_storage(), m_p(nullptr) {}
    KVLProcessObject(const KVLProcessObject&) = delete;
    KVLProcessObject& operator=(const KVLProcessObject&) = delete;

    template <class... Args>
    void Construct(Args&&... args)
    {
        if (!m_p)
            m_p = new (m_storage) T(std::forward<Args>(args)...);
    }
    void Destroy()
    {
        T* p = m_p;
        m_p = nullptr;
        if (p)
            p->~T();
    }
    T* Get() const { return m_p; }
    // The storage the object lives in once constructed (for references bound before that).
    T& Storage() { return *reinterpret_cast<T*>(m_storage); }
    // Leaves the object alive for good (process exit: other threads may have held its locks).
    void Abandon() { m_p = nullptr; }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
    T* m_p;
};
}
