/// @file
/// Reference-counted interfaces, interface identifiers, observer lists and the holder of
/// one reference. Reference counts change atomically: Acquire and Release may be called
/// from any thread. Observer lists are guarded by their own re-entrant lock; an observer may
/// remove itself (or another) while it is being notified.
#pragma once

#include <guiddef.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform.h"
#include "Result.h"
#include "Thread.h"

namespace kvl
{
struct KVLGuid
{
    kvl_uint32 data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    bool operator==(const KVLGuid& other) const
    {
        if (data1 != other.data1 || data2 != other.data2 || data3 != other.data3)
            return false;
        for (int i = 0; i < 8; ++i)
        {
            if (data4[i] != other.data4[i])
                return false;
        }
        return true;
    }
    bool operator!=(const KVLGuid& other) const { return !(*this == other); }
};

inline KVLGuid KVLMakeGuid(kvl_uint32 d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2,
                           uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
{
    KVLGuid g = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
    return g;
}

class KVLObject
{
public:
    virtual ~KVLObject() {}
};

class KVLInterface : public KVLObject
{
public:
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb);
    }
    /// Adds one reference; returns the new count.
    virtual kvl_int32 Acquire() = 0;
    /// Drops one reference; returns the new count and deletes the object at 0.
    virtual kvl_int32 Release() = 0;
    /// On a match stores the object seen as the requested interface in *ppInterface,
    /// adds one reference and returns KVL_OK; otherwise KVL_NO_INTERFACE, *ppInterface untouched.
    virtual KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) = 0;
};

/// Gives an implementation of interface T its reference count and QueryInterface.
/// Objects start at count 0; creators hand them out with one Acquire.
template <class T>
class KVLInterfaceImpl : public T
{
public:
    KVLInterfaceImpl() : m_refCount(0) {}

    kvl_int32 Acquire() override { return __atomic_add_fetch(&m_refCount, 1, __ATOMIC_ACQ_REL); }
    kvl_int32 Release() override
    {
        kvl_int32 count = __atomic_sub_fetch(&m_refCount, 1, __ATOMIC_ACQ_REL);
        if (count == 0)
            delete this;
        return count;
    }
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override
    {
        if (iid == KVLInterface::IID())
            return Answer(static_cast<KVLInterface*>(this), ppInterface);
        if (iid == T::IID())
            return Answer(static_cast<T*>(this), ppInterface);
        return KVL_NO_INTERFACE;
    }
    virtual kvl_int32 RefCount() const { return __atomic_load_n(&m_refCount, __ATOMIC_RELAXED); }

protected:
    virtual ~KVLInterfaceImpl() {}

    /// Stores p as the answer of QueryInterface and adds the caller's reference.
    template <class I>
    KVL_RESULT Answer(I* p, void** ppInterface)
    {
        *ppInterface = p;
        p->Acquire();
        return KVL_OK;
    }

private:
    kvl_int32 m_refCount;
};

// A list of raw observer pointers in insertion order; duplicates allowed, no references held.
// The lock is re-entrant: an observer may add observers from inside a notification.
// Observers are called under the list's lock (re-entrant), over a copy of the list taken when
// the notice starts: an observer may remove itself or another one, or add one, from inside
// its call. One removed before its turn is skipped, none listed is missed, one added during
// the notice is called after the others. Nothing throws without memory: AddObserver then
// drops the observer.
template <class Observer>
class KVLObservableImpl
{
public:
    virtual ~KVLObservableImpl() {}

    virtual void AddObserver(Observer* pObserver)
    {
        KVLLock lock(&m_observersLock);
        try
        {
            m_observers.push_back(pObserver);
        }
        catch (...)
        {
        }
    }
    virtual void RemoveObserver(Observer* pObserver)
    {
        KVLLock lock(&m_observersLock);
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), pObserver), m_observers.end());
    }

protected:
    void ClearObservers()
    {
        KVLLock lock(&m_observersLock);
        m_observers.clear();
    }
    void NotifyObservers(void (Observer::*pCall)())
    {
        KVLLock lock(&m_observersLock);
        Walk([&](Observer* pObserver) { (pObserver->*pCall)(); });
    }
    template <class Arg>
    void NotifyObservers(void (Observer::*pCall)(Arg), Arg arg)
    {
        KVLLock lock(&m_observersLock);
        Walk([&](Observer* pObserver) { (pObserver->*pCall)(arg); });
    }

private:
    template <class Call>
    void Walk(const Call& call)
    {
        try
        {
            WalkCopy(call);
        }
        catch (...)
        {
            // No memory for the copy: by index over the live list, as close as it gets.
            for (size_t i = 0; i < m_observers.size(); ++i)
                call(m_observers[i]);
        }
    }
    // Every observer listed when the notice starts and still listed at its turn, then each
    // one added meanwhile.
    template <class Call>
    void WalkCopy(const Call& call)
    {
        std::vector<Observer*> seen(m_observers);
        size_t listed = seen.size();
        for (size_t i = 0; i < listed; ++i)
        {
            if (std::find(m_observers.begin(), m_observers.end(), seen[i]) != m_observers.end())
                call(seen[i]);
        }
        for (;;)
        {
            auto added = std::find_if(m_observers.begin(), m_observers.end(), [&](Observer* pObserver) {
                return std::find(seen.begin(), seen.end(), pObserver) == seen.end();
            });
            if (added == m_observers.end())
                return;
            Observer* pObserver = *added;
            seen.push_back(pObserver);
            call(pObserver);
        }
    }

    std::vector<Observer*> m_observers;  // guarded by m_observersLock
    KVLCriticalSection m_observersLock;
};

/// Holds one reference to an interface: acquires when it takes a pointer, releases when it
/// drops it.
template <class T>
class KVLInterfacePtr
{
public:
    KVLInterfacePtr() : m_p(nullptr) {}
    KVLInterfacePtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->Acquire();
    }
    KVLInterfacePtr(const KVLInterfacePtr& other) : KVLInterfacePtr(other.m_p) {}
    KVLInterfacePtr(KVLInterfacePtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~KVLInterfacePtr() { Reset(); }

    KVLInterfacePtr& operator=(T* p)
    {
        if (p)
            p->Acquire();
        Reset();
        m_p = p;
        return *this;
    }
    KVLInterfacePtr& operator=(const KVLInterfacePtr& other) { return *this = other.m_p; }
    KVLInterfacePtr& operator=(KVLInterfacePtr&& other) noexcept
    {
        if (this != std::addressof(other))
        {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }

    void Reset()
    {
        if (m_p)
        {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    /// Takes over a reference the caller already owns (from a create function).
    void Attach(T* p)
    {
        Reset();
        m_p = p;
    }
    /// Hands the reference to the caller.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    /// For create functions: releases what is held and exposes the slot.
    T** operator&()
    {
        Reset();
        return &m_p;
    }

    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }
    T* Get() const { return m_p; }

private:
    T* m_p;
};

extern "C" {
KVL_CORE_LINK void KVLAssertsEnable(bool enable);
KVL_CORE_LINK bool KVLAssertsEnabled();
}

/// Keys for private data attached to Direct3D resources.
extern "C" KVL_CORE_LINK const GUID KVLSharedHandleGUID;
KVL_CORE_LINK const GUID& KVLTextureArrayIndexGUID();
}
