// A per-thread block of plain data in a native TLS slot: one TlsGetValue per access (the
// compiler's emulated thread_local goes through winpthreads and costs far more). Blocks are
// created on a thread's first use and freed when the thread detaches from the library.
#pragma once

#include <windows.h>

#include <new>

namespace kvl
{
template <class T>
class KVLThreadSlot
{
public:
    KVLThreadSlot() : m_index(TlsAlloc()) {}
    ~KVLThreadSlot()
    {
        if (m_index != TLS_OUT_OF_INDEXES)
            TlsFree(m_index);
    }
    KVLThreadSlot(const KVLThreadSlot&) = delete;
    KVLThreadSlot& operator=(const KVLThreadSlot&) = delete;

    // The calling thread's block, or null when none can be had.
    T* Get()
    {
        if (m_index == TLS_OUT_OF_INDEXES)
            return nullptr;
        T* p = static_cast<T*>(TlsGetValue(m_index));
        if (!p)
        {
            p = new (std::nothrow) T();
            TlsSetValue(m_index, p);
        }
        return p;
    }
    // The calling thread's block if it has one; never allocates.
    T* Peek() const
    {
        return m_index == TLS_OUT_OF_INDEXES ? nullptr : static_cast<T*>(TlsGetValue(m_index));
    }
    // The calling thread is ending.
    void Release()
    {
        if (m_index == TLS_OUT_OF_INDEXES)
            return;
        delete static_cast<T*>(TlsGetValue(m_index));
        TlsSetValue(m_index, nullptr);
    }

private:
    DWORD m_index;
};
}
