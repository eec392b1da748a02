// The binary interface: sizes, field offsets and vtable slots of the public classes and
// records, as callers built separately against these headers (and against earlier builds)
// see them. Slots are read from pointers to virtual members (GCC's i686 ABI stores
// 1 + the byte offset in the vtable); a destructor takes two slots, the complete and the
// deleting one. A change that moves any of these breaks every caller compiled before it.
#include <string.h>

#include <cstddef>
#include <type_traits>

#include "TestSupport.h"

// Offsets into records that carry a vtable pointer: GCC lays them out as the Itanium ABI
// says, which is the layout being pinned.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

using namespace kvl;

namespace
{
template <class M>
int Slot(M member)
{
    struct Representation
    {
        uintptr_t ptr;
        ptrdiff_t adjust;
    } r;
    static_assert(sizeof(member) == sizeof(r), "a pointer to member function is two words");
    memcpy(&r, &member, sizeof(r));
    if ((r.ptr & 1) == 0)
        return -1;  // not virtual
    return int((r.ptr - 1) / sizeof(void*));
}

struct SlotCase
{
    const char* name;
    int slot;
    int expected;
};

void ExpectSlots(const char* cls, std::initializer_list<SlotCase> cases)
{
    for (const SlotCase& c : cases)
        EXPECT_EQ(c.expected, c.slot) << cls << "::" << c.name;
}

void* Word(const void* object, size_t offset)
{
    void* w;
    memcpy(&w, static_cast<const char*>(object) + offset, sizeof(w));
    return w;
}

// The vtable pointer a freshly built object of T carries.
template <class T, class... Args>
void* VtableOf(Args... args)
{
    T object(args...);
    return Word(&object, 0);
}

class Observer : public KVLPropertyStorageObserver
{
public:
    void OnPropertyChanged(const wchar_t*) override {}
};
}

TEST(Layout, RecordsKeepTheirSizesAndFieldOffsets)
{
    EXPECT_EQ(16u, sizeof(KVLGuid));
    EXPECT_EQ(0u, offsetof(KVLGuid, data1));
    EXPECT_EQ(4u, offsetof(KVLGuid, data2));
    EXPECT_EQ(6u, offsetof(KVLGuid, data3));
    EXPECT_EQ(8u, offsetof(KVLGuid, data4));

    EXPECT_EQ(24u, sizeof(KVLVariantStruct));
    EXPECT_EQ(0u, offsetof(KVLVariantStruct, type));
    EXPECT_EQ(8u, offsetof(KVLVariantStruct, int64Value));
    EXPECT_EQ(8u, offsetof(KVLVariantStruct, rectValue));
    EXPECT_EQ(8u, offsetof(KVLVariantStruct, pInterface));
    EXPECT_EQ(16u, sizeof(KVLRect));
    EXPECT_EQ(8u, sizeof(KVLSize));
    EXPECT_EQ(8u, sizeof(KVLPoint));
    EXPECT_EQ(8u, sizeof(KVLRate));
    EXPECT_EQ(8u, sizeof(KVLRatio));
    EXPECT_EQ(4u, sizeof(KVLColor));
    EXPECT_EQ(4u, offsetof(KVLRect, top));
    EXPECT_EQ(12u, offsetof(KVLRect, bottom));
    EXPECT_EQ(4u, offsetof(KVLSize, height));
    EXPECT_EQ(4u, offsetof(KVLRate, den));
    EXPECT_EQ(3u, offsetof(KVLColor, a));

    EXPECT_EQ(8u, sizeof(KVLEnumDescriptionEntry));
    EXPECT_EQ(0u, offsetof(KVLEnumDescriptionEntry, value));
    EXPECT_EQ(4u, offsetof(KVLEnumDescriptionEntry, name));

    // A record with a virtual destructor: the vtable pointer first.
    EXPECT_EQ(104u, sizeof(KVLPropertyInfo));
    EXPECT_EQ(4u, offsetof(KVLPropertyInfo, name));
    EXPECT_EQ(8u, offsetof(KVLPropertyInfo, description));
    EXPECT_EQ(12u, offsetof(KVLPropertyInfo, type));
    EXPECT_EQ(16u, offsetof(KVLPropertyInfo, contentType));
    EXPECT_EQ(24u, offsetof(KVLPropertyInfo, defaultValue));
    EXPECT_EQ(48u, offsetof(KVLPropertyInfo, minValue));
    EXPECT_EQ(72u, offsetof(KVLPropertyInfo, maxValue));
    EXPECT_EQ(96u, offsetof(KVLPropertyInfo, accessType));
    EXPECT_EQ(100u, offsetof(KVLPropertyInfo, pEnumDescription));
    EXPECT_EQ(4u, sizeof(KVL_PROPERTY_ACCESS_TYPE));
    EXPECT_EQ(4u, sizeof(KVL_VARIANT_TYPE));
    EXPECT_EQ(4u, sizeof(KVL_RESULT));

    EXPECT_EQ(560u, sizeof(kvl_file_item_descriptor));
    EXPECT_EQ(0u, offsetof(kvl_file_item_descriptor, attributes));
    EXPECT_EQ(8u, offsetof(kvl_file_item_descriptor, creationTime));
    EXPECT_EQ(16u, offsetof(kvl_file_item_descriptor, lastAccessTime));
    EXPECT_EQ(24u, offsetof(kvl_file_item_descriptor, lastWriteTime));
    EXPECT_EQ(32u, offsetof(kvl_file_item_descriptor, size));
    EXPECT_EQ(40u, offsetof(kvl_file_item_descriptor, name));
}

TEST(Layout, ClassesKeepTheirSizes)
{
    EXPECT_EQ(4u, sizeof(KVLObject));
    EXPECT_EQ(4u, sizeof(KVLInterface));
    EXPECT_EQ(8u, sizeof(KVLInterfaceImpl<KVLInterface>));
    // vtable, observer list (a vector: three words), its critical section (two words)
    EXPECT_EQ(24u, sizeof(KVLObservableImpl<KVLPropertyStorageObserver>));
    EXPECT_EQ(4u, sizeof(KVLPropertyStorage));
    EXPECT_EQ(4u, sizeof(KVLPropertyStorageEx));
    // observable part, the map (24 bytes), the virtual base's vtable pointer
    EXPECT_EQ(52u, sizeof(KVLPropertyStorageImpl));
    // observable part, descriptions pointer and count, the map, the virtual bases' pointer
    EXPECT_EQ(60u, sizeof(KVLPropertyStorageExImpl));
    EXPECT_EQ(104u + 48u, sizeof(KVLPropertyInfoImpl));
    EXPECT_EQ(4u, sizeof(KVLTraceWriter));
    EXPECT_EQ(4u, sizeof(KVLTestEventObserver));
    EXPECT_EQ(4u, sizeof(KVLPerformanceCounter));
    EXPECT_EQ(4u, sizeof(KVLPerformanceCallback));
    EXPECT_EQ(4u, sizeof(KVLPerformanceMonitor));

    EXPECT_EQ(4u, sizeof(KVLSyncBase));
    EXPECT_EQ(8u, sizeof(KVLEvent));
    EXPECT_EQ(8u, sizeof(KVLMutex));
    EXPECT_EQ(8u, sizeof(KVLCriticalSection));
    EXPECT_EQ(8u, sizeof(KVLSemaphore));
    EXPECT_EQ(8u, sizeof(KVLLock));
    // maximum readers, semaphore, critical section, the read and the write view
    EXPECT_EQ(36u, sizeof(KVLReadWriteSync));
    EXPECT_EQ(8u, sizeof(KVLThread));
    EXPECT_EQ(4u + 3 * sizeof(kvl_wstring), sizeof(KVLFilePathParser));
}

// Fields of the lock records read from live objects: their members are private, but callers
// that embed them depend on where each one is.
TEST(Layout, LockRecordsHoldTheirFieldsInOrder)
{
    KVLCriticalSection section;
    KVLLock lock(&section);
    EXPECT_EQ(static_cast<void*>(static_cast<KVLSyncBase*>(&section)), Word(&lock, 0));
    EXPECT_EQ(1, reinterpret_cast<const unsigned char*>(&lock)[4]);  // the locked flag
    KVLLock none(nullptr);
    EXPECT_EQ(nullptr, Word(&none, 0));
    EXPECT_EQ(0, reinterpret_cast<const unsigned char*>(&none)[4]);

    KVLReadWriteSync rw;
    kvl_int32 maxReaders;
    memcpy(&maxReaders, &rw, sizeof(maxReaders));
    EXPECT_EQ(10, maxReaders);
    EXPECT_EQ(VtableOf<KVLSemaphore>(1, 1), Word(&rw, 4));
    EXPECT_EQ(VtableOf<KVLCriticalSection>(), Word(&rw, 12));
    EXPECT_EQ(static_cast<void*>(rw.GetReadSync()), static_cast<void*>(reinterpret_cast<char*>(&rw) + 20));
    EXPECT_EQ(static_cast<void*>(rw.GetWriteSync()), static_cast<void*>(reinterpret_cast<char*>(&rw) + 28));
    EXPECT_EQ(static_cast<void*>(&rw), Word(&rw, 24));  // each view points back at its owner
    EXPECT_EQ(static_cast<void*>(&rw), Word(&rw, 32));
}

TEST(Layout, InterfaceRootsKeepTheirSlots)
{
    ExpectSlots("KVLInterface", {{"Acquire", Slot(&KVLInterface::Acquire), 2},
                                 {"Release", Slot(&KVLInterface::Release), 3},
                                 {"QueryInterface", Slot(&KVLInterface::QueryInterface), 4}});
    ExpectSlots("KVLInterfaceImpl", {{"RefCount", Slot(&KVLInterfaceImpl<KVLInterface>::RefCount), 5}});
    ExpectSlots("KVLObservableImpl",
                {{"AddObserver", Slot(&KVLObservableImpl<KVLPropertyStorageObserver>::AddObserver), 2},
                 {"RemoveObserver", Slot(&KVLObservableImpl<KVLPropertyStorageObserver>::RemoveObserver), 3}});
    ExpectSlots("KVLPropertyStorageObserver",
                {{"OnPropertyChanged", Slot(&KVLPropertyStorageObserver::OnPropertyChanged), 0}});
}

TEST(Layout, PropertyStoragesKeepTheirSlots)
{
    typedef KVLPropertyStorage S;
    // The interface's own operations follow those of its virtual base KVLInterface.
    ExpectSlots("KVLPropertyStorage",
                {{"SetProperty", Slot(&S::SetProperty), 5}, {"GetProperty", Slot(&S::GetProperty), 6},
                 {"HasProperty", Slot(&S::HasProperty), 7}, {"GetPropertyCount", Slot(&S::GetPropertyCount), 8},
                 {"GetPropertyAt", Slot(&S::GetPropertyAt), 9}, {"Clear", Slot(&S::Clear), 10},
                 {"AddTo", Slot(&S::AddTo), 11}, {"CopyTo", Slot(&S::CopyTo), 12},
                 {"AddObserver", Slot(&S::AddObserver), 13}, {"RemoveObserver", Slot(&S::RemoveObserver), 14}});

    typedef KVLPropertyStorageEx E;
    typedef KVL_RESULT (E::*ByName)(const wchar_t*, const KVLPropertyInfo**);
    typedef KVL_RESULT (E::*ByIndex)(kvl_uint32, const KVLPropertyInfo**);
    ExpectSlots("KVLPropertyStorageEx", {{"GetPropertiesInfoCount", Slot(&E::GetPropertiesInfoCount), 15},
                                         {"GetPropertyInfo(name)", Slot(ByName(&E::GetPropertyInfo)), 16},
                                         {"GetPropertyInfo(index)", Slot(ByIndex(&E::GetPropertyInfo)), 17},
                                         {"ValidateProperty", Slot(&E::ValidateProperty), 18}});

    // The implementations' own slots follow the observer list's: destructor, AddObserver,
    // RemoveObserver, then the hooks.
    ExpectSlots("KVLPropertyStorageImpl",
                {{"AddObserver", Slot(&KVLPropertyStorageImpl::AddObserver), 2},
                 {"RemoveObserver", Slot(&KVLPropertyStorageImpl::RemoveObserver), 3},
                 {"OnPropertyChanged", Slot(&KVLPropertyStorageImpl::OnPropertyChanged), 4}});
    ExpectSlots("KVLPropertyStorageExImpl",
                {{"AddObserver", Slot(&KVLPropertyStorageExImpl::AddObserver), 2},
                 {"RemoveObserver", Slot(&KVLPropertyStorageExImpl::RemoveObserver), 3},
                 {"RegisterProperties", Slot(&KVLPropertyStorageExImpl::RegisterProperties), 4},
                 {"OnPropertyChanged", Slot(&KVLPropertyStorageExImpl::OnPropertyChanged), 5}});
}

TEST(Layout, TraceEventAndMonitorInterfacesKeepTheirSlots)
{
    ExpectSlots("KVLTraceWriter",
                {{"Write", Slot(&KVLTraceWriter::Write), 2}, {"Flush", Slot(&KVLTraceWriter::Flush), 3}});
    ExpectSlots("KVLTestEventObserver", {{"OnTestEvent", Slot(&KVLTestEventObserver::OnTestEvent), 2}});

    typedef KVLPerformanceCounter C;
    ExpectSlots("KVLPerformanceCounter",
                {{"Reset", Slot(&C::Reset), 5},
                 {"GetName", Slot(&C::GetName), 6},
                 {"SetName", Slot(&C::SetName), 7},
                 {"AddMetric", Slot(&C::AddMetric), 8},
                 {"GetMetricCount", Slot(&C::GetMetricCount), 9},
                 {"GetMetricName", Slot(&C::GetMetricName), 10},
                 {"GetMetricIntervalTotal", Slot(&C::GetMetricIntervalTotal), 11},
                 {"GetMetricTotal", Slot(&C::GetMetricTotal), 12},
                 {"GetMetricIntervalCount", Slot(&C::GetMetricIntervalCount), 13},
                 {"GetMetricCalls", Slot(&C::GetMetricCalls), 14},
                 {"GetMetricMin", Slot(&C::GetMetricMin), 15},
                 {"GetMetricMax", Slot(&C::GetMetricMax), 16},
                 {"AddMetricTime", Slot(&C::AddMetricTime), 17},
                 {"StartMetric", Slot(&C::StartMetric), 18},
                 {"StopMetric", Slot(&C::StopMetric), 19},
                 {"GetValue", Slot(&C::GetValue), 20},
                 {"GetValueUpdates", Slot(&C::GetValueUpdates), 21},
                 {"SetValue", Slot(&C::SetValue), 22},
                 {"ResetInterval", Slot(&C::ResetInterval), 23}});
    // The destructor comes last in both.
    ExpectSlots("KVLPerformanceCallback", {{"OnIntervalReport", Slot(&KVLPerformanceCallback::OnIntervalReport), 0},
                                           {"OnReport", Slot(&KVLPerformanceCallback::OnReport), 1}});
    typedef KVLPerformanceMonitor M;
    ExpectSlots("KVLPerformanceMonitor",
                {{"AddCallback", Slot(&M::AddCallback), 0},
                 {"RemoveCallback", Slot(&M::RemoveCallback), 1},
                 {"CreateCounter", Slot(&M::CreateCounter), 2},
                 {"Enable", Slot(&M::Enable), 3},
                 {"Enabled", Slot(&M::Enabled), 4},
                 {"EnableIntervalReport", Slot(&M::EnableIntervalReport), 5},
                 {"IntervalReportEnabled", Slot(&M::IntervalReportEnabled), 6}});
}

TEST(Layout, LockObjectsAndThreadsKeepTheirSlots)
{
    ExpectSlots("KVLSyncBase", {{"Lock", Slot(&KVLSyncBase::Lock), 2}, {"Unlock", Slot(&KVLSyncBase::Unlock), 3}});
    ExpectSlots("KVLEvent", {{"LockTimeout", Slot(&KVLEvent::LockTimeout), 4},
                             {"SetEvent", Slot(&KVLEvent::SetEvent), -1},
                             {"ResetEvent", Slot(&KVLEvent::ResetEvent), -1}});
    ExpectSlots("KVLSemaphore", {{"Create", Slot(&KVLSemaphore::Create), 4}});
    ExpectSlots("KVLMutex", {{"IsValid", Slot(&KVLMutex::IsValid), -1}});
    ExpectSlots("KVLThread",
                {{"Start", Slot(&KVLThread::Start), 2},
                 {"RequestStop", Slot(&KVLThread::RequestStop), 3},
                 {"WaitForStop", Slot(&KVLThread::WaitForStop), 4},
                 {"StopRequested", Slot(&KVLThread::StopRequested), 5},
                 {"Run", Slot(&KVLThread::Run), 6},
                 {"Init", Slot(&KVLThread::Init), 7},
                 {"Terminate", Slot(&KVLThread::Terminate), 8}});
}

// The exported lock is the object itself: its export is where the object lies, and what
// lies there is a live critical section (its vtable pointer first), not a pointer to one.
TEST(Layout, DescriptionsLockIsAnExportedObject)
{
    static_assert(!std::is_reference<decltype(KVLPropertyStorageExImpl::ms_csMaps)>::value,
                  "callers read the export as the object");
    HMODULE module = GetModuleHandleW(L"kvl-core-windesktop32.dll");
    ASSERT_NE(nullptr, module);
    void* exported = reinterpret_cast<void*>(GetProcAddress(module, "_ZN3kvl24KVLPropertyStorageExImpl9ms_csMapsE"));
    ASSERT_NE(nullptr, exported);
    EXPECT_EQ(static_cast<void*>(&KVLPropertyStorageExImpl::ms_csMaps), exported);
    EXPECT_EQ(VtableOf<KVLCriticalSection>(), Word(exported, 0));
    KVLLock lock(&KVLPropertyStorageExImpl::ms_csMaps);
    EXPECT_TRUE(lock.IsLocked());
}
