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
/// A 128-bit interface identifier, laid out as the platform's GUID.
struct KVLGuid
{
    /// The first 32 bits.
    kvl_uint32 data1;
    /// The next 16 bits.
    uint16_t data2;
    /// The next 16 bits.
    uint16_t data3;
    /// The last 64 bits, in byte order.
    uint8_t data4[8];

    /// True when all 128 bits are equal.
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
    /// True when any bit differs.
    bool operator!=(const KVLGuid& other) const { return !(*this == other); }
};

/// A GUID from its parts, written in the order of its text form.
inline KVLGuid KVLMakeGuid(kvl_uint32 d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2,
                           uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
{
    KVLGuid g = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
    return g;
}

/// The root of every object the library hands out: destroyed through its virtual destructor.
class KVLObject
{
public:
    virtual ~KVLObject() {}
};

/// The reference-counted base of every interface. Derived interfaces derive virtually from it,
/// so one object has one count; a counted object is destroyed by its last Release.
class KVLInterface : public KVLObject
{
public:
    /// The identifier QueryInterface answers for this interface.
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

    /// Adds one reference atomically; returns the new count.
    kvl_int32 Acquire() override { return __atomic_add_fetch(&m_refCount, 1, __ATOMIC_ACQ_REL); }
    /// Drops one reference atomically; returns the new count and deletes the object at 0.
    kvl_int32 Release() override
    {
        kvl_int32 count = __atomic_sub_fetch(&m_refCount, 1, __ATOMIC_ACQ_REL);
        if (count == 0)
            delete this;
        return count;
    }
    /// Answers KVLInterface and T (one reference added); KVL_NO_INTERFACE for anything else.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override
    {
        if (iid == KVLInterface::IID())
            return Answer(static_cast<KVLInterface*>(this), ppInterface);
        if (iid == T::IID())
            return Answer(static_cast<T*>(this), ppInterface);
        return KVL_NO_INTERFACE;
    }
    /// The current count (a snapshot: other threads may change it at once).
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

/// A list of raw observer pointers in insertion order; duplicates allowed, no references held.
/// The lock is re-entrant: an observer may add observers from inside a notification.
/// Observers are called under the list's lock (re-entrant), over a copy of the list taken when
/// the notice starts: an observer may remove itself or another one, or add one, from inside
/// its call. One removed before its turn is skipped, none listed is missed, one added during
/// the notice is called after the others. Nothing throws without memory: AddObserver then
/// drops the observer.
template <class Observer>
class KVLObservableImpl
{
public:
    virtual ~KVLObservableImpl() {}

    /// Appends the observer (a raw pointer, not counted); the same one may be added twice.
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
    /// Removes every entry of the observer; one that is not there is ignored.
    virtual void RemoveObserver(Observer* pObserver)
    {
        KVLLock lock(&m_observersLock);
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), pObserver), m_observers.end());
    }

protected:
    /// Removes every observer.
    void ClearObservers()
    {
        KVLLock lock(&m_observersLock);
        m_observers.clear();
    }
    /// Calls pCall on every observer in order, under the list's lock (re-entrant).
    void NotifyObservers(void (Observer::*pCall)())
    {
        KVLLock lock(&m_observersLock);
        Walk([&](Observer* pObserver) { (pObserver->*pCall)(); });
    }
    template <class Arg>
    /// Calls pCall(arg) on every observer in order, under the list's lock (re-entrant).
    void NotifyObservers(void (Observer::*pCall)(Arg), Arg arg)
    {
        KVLLock lock(&m_observersLock);
        Walk([&](Observer* pObserver) { (pObserver->*pCall)(arg); });
    }

private:
    // Every observer listed when the notice starts and still listed at its turn, then each
    // one added meanwhile. Without memory for the copy, by index over the live list.
    template <class Call>
    void Walk(const Call& call)
    {
        std::vector<Observer*> seen;
        if (!CopyList(seen))
        {
            for (size_t i = 0; i < m_observers.size(); ++i)
                call(m_observers[i]);
            return;
        }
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
            if (added == m_observers.end() || !Append(seen, *added))
                return;
            call(seen.back());
        }
    }
    bool CopyList(std::vector<Observer*>& seen)
    {
        try
        {
            seen = m_observers;
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
    static bool Append(std::vector<Observer*>& seen, Observer* pObserver)
    {
        try
        {
            seen.push_back(pObserver);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    std::vector<Observer*> m_observers;  ///< guarded by m_observersLock
    KVLCriticalSection m_observersLock;
};

/// Holds one reference to an interface: acquires when it takes a pointer, releases when it
/// drops it.
template <class T>
class KVLInterfacePtr
{
public:
    /// Holds nothing.
    KVLInterfacePtr() : m_p(nullptr) {}
    /// Holds p, with a reference of its own (none taken for null).
    KVLInterfacePtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->Acquire();
    }
    /// Holds what other holds, with a reference of its own.
    KVLInterfacePtr(const KVLInterfacePtr& other) : KVLInterfacePtr(other.m_p) {}
    /// Takes over other's reference; other holds nothing afterwards.
    KVLInterfacePtr(KVLInterfacePtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    /// Releases what it holds.
    ~KVLInterfacePtr() { Reset(); }

    /// Holds p with a reference of its own and releases what it held before (p may be the same).
    KVLInterfacePtr& operator=(T* p)
    {
        if (p)
            p->Acquire();
        Reset();
        m_p = p;
        return *this;
    }
    /// Holds what other holds, with a reference of its own.
    KVLInterfacePtr& operator=(const KVLInterfacePtr& other) { return *this = other.m_p; }
    /// Takes over other's reference, releasing what it held.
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

    /// Releases what it holds and holds nothing.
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

    /// The held pointer (must not be null).
    T* operator->() const { return m_p; }
    /// The held object (must not be null).
    T& operator*() const { return *m_p; }
    /// The held pointer, null when empty; the holder keeps its reference.
    operator T*() const { return m_p; }
    /// The held pointer, null when empty; the holder keeps its reference.
    T* Get() const { return m_p; }

private:
    T* m_p;
};

extern "C" {
/// Turns the assertion checks on or off for the process (they are on at load).
KVL_CORE_LINK void KVLAssertsEnable(bool enable);
/// Whether the assertion checks are on.
KVL_CORE_LINK bool KVLAssertsEnabled();
}

/// Keys for private data attached to Direct3D resources.
extern "C" KVL_CORE_LINK const GUID KVLSharedHandleGUID;
/// The key under which a Direct3D 11 texture array slice index is attached to a texture.
KVL_CORE_LINK const GUID& KVLTextureArrayIndexGUID();
}
