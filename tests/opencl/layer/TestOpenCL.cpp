/*
 * Builds the OpenCL the layer is run against: Pocl() hands out one table whose entries work on
 * four static pools, and each handle is simply the address of a pool slot. A create call takes a
 * slot with one reference. A sub-buffer or queue also takes a reference on its parent, kept in
 * holds, and its last release passes that back through LetGo. The testcl functions steer this from
 * outside: a hook run when a memory object is freed, the status new markers start with, and live
 * counts for finding leaks.
 */
#include "TestOpenCL.h"

#include <windows.h>

#include <atomic>

#include "PoclTable.h"

namespace
{
struct Object
{
    // Zero means the slot is free: Find, Live and ForEachLive all judge by this count, so a stale
    // handle is refused until New hands the slot out again.
    std::atomic<long> refs{0};
    std::atomic<cl_int> status{CL_COMPLETE};  // events
    Object* holds = nullptr;  // a sub-buffer's parent, a queue's context
};

class Pool
{
public:
    Object* New(Object* holds = nullptr)
    {
        AcquireSRWLockExclusive(&m_lock);
        // The free list is a stack, so the slot freed last comes back first; untouched slots are
        // used only when it is empty. With m_freeCount 2 the slot is m_free[1]; with 0 free and
        // m_used 5 it is m_objects[5]. With all 64 in use the result is null, which creators
        // report as CL_OUT_OF_HOST_MEMORY.
        Object* o = m_freeCount != 0 ? m_free[--m_freeCount] : m_used < kSize ? &m_objects[m_used++] : nullptr;
        if (o != nullptr)
        {
            // The status is not reset here: a reused event slot keeps its old one until
            // EnqueueMarkerWithWaitList stores the new.
            o->refs = 1;
            o->holds = holds;
        }
        ReleaseSRWLockExclusive(&m_lock);
        return o;
    }
    Object* Find(void* handle)
    {
        Object* o = static_cast<Object*>(handle);
        // The range test must come before the count is read: null, a handle of another pool or a
        // made-up one is then rejected by its address alone, without being dereferenced.
        return o >= m_objects && o < m_objects + kSize && o->refs > 0 ? o : nullptr;
    }
    bool Retain(void* handle)
    {
        Object* o = Find(handle);
        if (o != nullptr)
            ++o->refs;
        return o != nullptr;
    }
    // False for a handle not live here; *pHeld is what the last reference held (or null).
    bool Release(void* handle, bool* pLast, Object** pHeld)
    {
        Object* o = Find(handle);
        if (o == nullptr)
            return false;
        *pLast = --o->refs == 0;
        *pHeld = *pLast ? o->holds : nullptr;
        if (*pLast)
        {
            // Pushing the slot comes last because from then on another thread's New may take it
            // and overwrite holds, which was therefore copied to *pHeld first. A slot is pushed
            // only when its count falls to zero, so kSize entries are enough for m_free.
            AcquireSRWLockExclusive(&m_lock);
            m_free[m_freeCount++] = o;
            ReleaseSRWLockExclusive(&m_lock);
        }
        return true;
    }
    long Live()
    {
        long live = 0;
        for (size_t i = 0; i < m_used; ++i)
            live += m_objects[i].refs > 0 ? 1 : 0;
        return live;
    }
    template <class F>
    void ForEachLive(F f)
    {
        for (size_t i = 0; i < m_used; ++i)
            if (m_objects[i].refs > 0)
                f(m_objects[i]);
    }

private:
    static const size_t kSize = 64;
    Object m_objects[kSize];
    Object* m_free[kSize] = {};
    size_t m_freeCount = 0;
    size_t m_used = 0;
    SRWLOCK m_lock = SRWLOCK_INIT;
};

Pool g_contexts;
Pool g_queues;
Pool g_mems;
Pool g_events;
std::atomic<cl_int> g_newMarkerStatus{CL_COMPLETE};
void (*g_onMemFree)() = nullptr;

// Keeps handle and code in step: an object gives its address and CL_SUCCESS, null gives a null
// handle and CL_OUT_OF_HOST_MEMORY. errcode_ret may be null, as OpenCL allows.
template <class Handle>
Handle Made(Object* o, cl_int* errcode_ret)
{
    if (errcode_ret != nullptr)
        *errcode_ret = o != nullptr ? CL_SUCCESS : CL_OUT_OF_HOST_MEMORY;
    return reinterpret_cast<Handle>(o);
}

// Release and LetGo call each other, so one has to be declared ahead.
cl_int Release(Pool& pool, void* handle, cl_int invalid);
cl_int CL_API_CALL ReleaseContext(cl_context context);
cl_int CL_API_CALL ReleaseMemObject(cl_mem mem);

// What a last reference held goes with it.
void LetGo(Object* held)
{
    if (held == nullptr)
        return;
    // holds does not say what kind of object it points to; the pool its address lies in decides.
    // The recursion through Release ends at an object that holds nothing.
    if (g_mems.Find(held) != nullptr)
        Release(g_mems, held, CL_INVALID_MEM_OBJECT);
    else
        Release(g_contexts, held, CL_INVALID_CONTEXT);
}

cl_int Release(Pool& pool, void* handle, cl_int invalid)
{
    bool last = false;
    Object* held = nullptr;
    if (!pool.Release(handle, &last, &held))
        return invalid;
    // The parent goes before the hook is looked at. If a sub-buffer had the last reference on its
    // buffer, the nested Release frees the buffer and runs the hook there, and this outer call
    // then finds it cleared.
    LetGo(held);
    if (last && &pool == &g_mems)
    {
        if (void (*hook)() = g_onMemFree)
        {
            // Cleared before the call so that a hook which itself frees a memory object does not
            // run again. The pool's lock is already released here; the hook may create objects,
            // and New takes that same lock, which is not recursive.
            g_onMemFree = nullptr;
            hook();
        }
    }
    return CL_SUCCESS;
}

cl_context CL_API_CALL CreateContext(const cl_context_properties*, cl_uint, const cl_device_id*,
                                     void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                     cl_int* errcode_ret)
{
    return Made<cl_context>(g_contexts.New(), errcode_ret);
}

cl_int CL_API_CALL RetainContext(cl_context context)
{
    return g_contexts.Retain(context) ? CL_SUCCESS : CL_INVALID_CONTEXT;
}

cl_int CL_API_CALL ReleaseContext(cl_context context) { return Release(g_contexts, context, CL_INVALID_CONTEXT); }

cl_command_queue CL_API_CALL CreateCommandQueue(cl_context context, cl_device_id, cl_command_queue_properties,
                                                cl_int* errcode_ret)
{
    if (!g_contexts.Retain(context))
        return Made<cl_command_queue>(nullptr, errcode_ret);
    // The reference on the context was taken first, so a full queue pool has to give it back
    // below, or the context would never reach zero.
    Object* queue = g_queues.New(g_contexts.Find(context));
    if (queue == nullptr)
        ReleaseContext(context);
    return Made<cl_command_queue>(queue, errcode_ret);
}

cl_int CL_API_CALL RetainCommandQueue(cl_command_queue queue)
{
    return g_queues.Retain(queue) ? CL_SUCCESS : CL_INVALID_COMMAND_QUEUE;
}

cl_int CL_API_CALL ReleaseCommandQueue(cl_command_queue queue)
{
    return Release(g_queues, queue, CL_INVALID_COMMAND_QUEUE);
}

cl_int CL_API_CALL Flush(cl_command_queue queue)
{
    return g_queues.Find(queue) != nullptr ? CL_SUCCESS : CL_INVALID_COMMAND_QUEUE;
}

cl_mem CL_API_CALL CreateBuffer(cl_context, cl_mem_flags, size_t, void*, cl_int* errcode_ret)
{
    // The context is neither checked nor retained, so a test can pass a made-up one, and a
    // context's lifetime does not depend on its buffers.
    return Made<cl_mem>(g_mems.New(), errcode_ret);
}

cl_mem CL_API_CALL CreateSubBuffer(cl_mem buffer, cl_mem_flags, cl_buffer_create_type, const void*,
                                   cl_int* errcode_ret)
{
    if (!g_mems.Retain(buffer))
    {
        if (errcode_ret != nullptr)
            *errcode_ret = CL_INVALID_MEM_OBJECT;
        return nullptr;
    }
    // As with a queue: the parent is already retained, and that reference either moves into holds
    // or is returned when no slot is left.
    Object* sub = g_mems.New(g_mems.Find(buffer));
    if (sub == nullptr)
        ReleaseMemObject(buffer);
    return Made<cl_mem>(sub, errcode_ret);
}

cl_mem CL_API_CALL CreateImage(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*,
                               cl_int* errcode_ret)
{
    return Made<cl_mem>(g_mems.New(), errcode_ret);
}

cl_int CL_API_CALL RetainMemObject(cl_mem mem) { return g_mems.Retain(mem) ? CL_SUCCESS : CL_INVALID_MEM_OBJECT; }

cl_int CL_API_CALL ReleaseMemObject(cl_mem mem) { return Release(g_mems, mem, CL_INVALID_MEM_OBJECT); }

// The layer answers CL_MEM_FLAGS from its own record; a query reaching here found none.
cl_int CL_API_CALL GetMemObjectInfo(cl_mem, cl_mem_info, size_t, void*, size_t*) { return CL_INVALID_MEM_OBJECT; }

cl_int CL_API_CALL EnqueueMarkerWithWaitList(cl_command_queue queue, cl_uint, const cl_event*, cl_event* event)
{
    if (g_queues.Find(queue) == nullptr)
        return CL_INVALID_COMMAND_QUEUE;
    // Without an event pointer nobody could release the marker, so no slot is taken for it.
    if (event == nullptr)
        return CL_SUCCESS;
    Object* e = g_events.New();
    if (e == nullptr)
        return CL_OUT_OF_HOST_MEMORY;
    e->status = g_newMarkerStatus.load();
    *event = reinterpret_cast<cl_event>(e);
    return CL_SUCCESS;
}

cl_int CL_API_CALL GetEventInfo(cl_event event, cl_event_info param, size_t size, void* value, size_t* sizeRet)
{
    Object* e = g_events.Find(event);
    if (e == nullptr)
        return CL_INVALID_EVENT;
    // The size matters only when there is somewhere to write; a null value with sizeRet set is a
    // plain size query.
    if (param != CL_EVENT_COMMAND_EXECUTION_STATUS || (value != nullptr && size < sizeof(cl_int)))
        return CL_INVALID_VALUE;
    if (value != nullptr)
        *static_cast<cl_int*>(value) = e->status.load();
    if (sizeRet != nullptr)
        *sizeRet = sizeof(cl_int);
    return CL_SUCCESS;
}

cl_int CL_API_CALL WaitForEvents(cl_uint count, const cl_event* events)
{
    for (cl_uint i = 0; i < count; ++i)
    {
        Object* e = g_events.Find(events[i]);
        if (e == nullptr)
            return CL_INVALID_EVENT;
        // Pending statuses lie above CL_COMPLETE, which is 0: running is 1, submitted 2, queued 3.
        // A negative error status ends the wait too. A held marker needs another thread to call
        // CompleteMarkers, since this loop has no time limit.
        while (e->status.load() > CL_COMPLETE)
            Sleep(1);
    }
    return CL_SUCCESS;
}

cl_int CL_API_CALL RetainEvent(cl_event event) { return g_events.Retain(event) ? CL_SUCCESS : CL_INVALID_EVENT; }

cl_int CL_API_CALL ReleaseEvent(cl_event event) { return Release(g_events, event, CL_INVALID_EVENT); }

PoclTable MakeTable()
{
    // Zeroing leaves each entry not assigned below null.
    // EntriesTheSystemLacksAnswerInvalidOperation depends on that for clRetainKernel,
    // clReleaseSampler and others, so adding one of those here changes what that test sees.
    PoclTable t = {};
    t.clCreateContext = &CreateContext;
    t.clRetainContext = &RetainContext;
    t.clReleaseContext = &ReleaseContext;
    t.clCreateCommandQueue = &CreateCommandQueue;
    t.clRetainCommandQueue = &RetainCommandQueue;
    t.clReleaseCommandQueue = &ReleaseCommandQueue;
    t.clFlush = &Flush;
    t.clCreateBuffer = &CreateBuffer;
    t.clCreateSubBuffer = &CreateSubBuffer;
    t.clCreateImage = &CreateImage;
    t.clRetainMemObject = &RetainMemObject;
    t.clReleaseMemObject = &ReleaseMemObject;
    t.clGetMemObjectInfo = &GetMemObjectInfo;
    t.clEnqueueMarkerWithWaitList = &EnqueueMarkerWithWaitList;
    t.clGetEventInfo = &GetEventInfo;
    t.clWaitForEvents = &WaitForEvents;
    t.clRetainEvent = &RetainEvent;
    t.clReleaseEvent = &ReleaseEvent;
    return t;
}

// Only its address is used, as a device handle that is not null; it belongs to no pool and is not
// counted as live.
Object g_device;
}

cl_device_id const testcl::kDevice = reinterpret_cast<cl_device_id>(&g_device);

long testcl::LiveObjects() { return g_contexts.Live() + g_queues.Live() + g_mems.Live() + g_events.Live(); }

long testcl::LiveMemObjects() { return g_mems.Live(); }

void testcl::OnNextMemFree(void (*hook)()) { g_onMemFree = hook; }

void testcl::SetNewMarkerStatus(cl_int status) { g_newMarkerStatus = status; }

void testcl::CompleteMarkers()
{
    // Changes the events alive now and leaves g_newMarkerStatus alone, so later markers still
    // start with whatever was last set.
    g_events.ForEachLive([](Object& e) { e.status = CL_COMPLETE; });
}

const PoclTable& Pocl()
{
    static PoclTable table = MakeTable();
    return table;
}

bool PoclLoaded() { return true; }
