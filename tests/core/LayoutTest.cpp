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
// Gives the vtable index of a virtual member, or -1 for a non-virtual one. For slot 5 with 4-byte
// pointers the byte offset is 20, the stored word is 21, and (21 - 1) / 4 is 5 again. Indexes
// start at the address the object's vtable pointer holds.
template <class M>
int Slot(M member)
{
    // The ABI's two words of a member pointer: the function address or encoded slot, then the
    // adjustment of the object pointer. The adjustment plays no part in the result.
    struct Representation
    {
        uintptr_t ptr;
        ptrdiff_t adjust;
    } r;
    static_assert(sizeof(member) == sizeof(r), "a pointer to member function is two words");
    // The language has no cast from a member pointer to an integer, so the bytes are copied.
    memcpy(&r, &member, sizeof(r));
    // Functions are placed at even addresses, so a clear low bit means a plain address and not an
    // encoded slot.
    if ((r.ptr & 1) == 0)
        return -1;  // not virtual
    return int((r.ptr - 1) / sizeof(void*));
}

// One expected slot. The name is just for the failure message, so it may carry a note such as
// "(index)" to tell overloads apart.
struct SlotCase
{
    const char* name;
    int slot;
    int expected;
};

// The checks are non-fatal, so one run lists each slot that moved. A member inserted in the middle
// shows as a row of failures from that point on.
void ExpectSlots(const char* cls, std::initializer_list<SlotCase> cases)
{
    for (const SlotCase& c : cases)
        EXPECT_EQ(c.expected, c.slot) << cls << "::" << c.name;
}

// Copies one pointer-sized word out of an object, which reaches private fields and avoids reading
// the memory through a pointer of another type.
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
    // The object is gone when the function returns, but the vtable it pointed to is static, so the
    // value can still be compared. T must keep its vtable pointer at offset 0.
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
    // 4 + 2 + 2 + 8 bytes without padding.
    EXPECT_EQ(16u, sizeof(KVLGuid));
    EXPECT_EQ(0u, offsetof(KVLGuid, data1));
    EXPECT_EQ(4u, offsetof(KVLGuid, data2));
    EXPECT_EQ(6u, offsetof(KVLGuid, data3));
    EXPECT_EQ(8u, offsetof(KVLGuid, data4));

    // The 4-byte type is followed by 4 bytes of padding, because the union holds a 64-bit integer
    // and must start on a multiple of 8. Its members share offset 8, and the 16 bytes of a
    // rectangle bring the record to 24.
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

    // A value and a name pointer of 4 bytes each. Callers pass these as arrays, so the size is
    // also the step from one entry to the next.
    EXPECT_EQ(8u, sizeof(KVLEnumDescriptionEntry));
    EXPECT_EQ(0u, offsetof(KVLEnumDescriptionEntry, value));
    EXPECT_EQ(4u, offsetof(KVLEnumDescriptionEntry, name));

    // A record with a virtual destructor: the vtable pointer first.
    EXPECT_EQ(104u, sizeof(KVLPropertyInfo));
    // Four words lead up to contentType at 16, which ends at 20; padding moves the first variant
    // to 24. The three variants take 24 bytes each, so they sit at 24, 48 and 72, and the access
    // type follows at 96.
    EXPECT_EQ(4u, offsetof(KVLPropertyInfo, name));
    EXPECT_EQ(8u, offsetof(KVLPropertyInfo, description));
    EXPECT_EQ(12u, offsetof(KVLPropertyInfo, type));
    EXPECT_EQ(16u, offsetof(KVLPropertyInfo, contentType));
    EXPECT_EQ(24u, offsetof(KVLPropertyInfo, defaultValue));
    EXPECT_EQ(48u, offsetof(KVLPropertyInfo, minValue));
    EXPECT_EQ(72u, offsetof(KVLPropertyInfo, maxValue));
    EXPECT_EQ(96u, offsetof(KVLPropertyInfo, accessType));
    EXPECT_EQ(100u, offsetof(KVLPropertyInfo, pEnumDescription));
    // The enums must stay 4 bytes wide, since they are fields of the records above or travel as
    // arguments and return values.
    EXPECT_EQ(4u, sizeof(KVL_PROPERTY_ACCESS_TYPE));
    EXPECT_EQ(4u, sizeof(KVL_VARIANT_TYPE));
    EXPECT_EQ(4u, sizeof(KVL_RESULT));

    // The 4-byte attributes are padded to 8 so that the 64-bit times and size are aligned. The
    // name starts at 40 and leaves 520 bytes to the end, as much as 260 two-byte characters take.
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
    // A bare interface is just its vtable pointer, 4 bytes in this 32-bit build. The
    // implementation template adds one word, and classes derived from it begin their own fields
    // after that.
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
    // The public record comes first at its full 104 bytes, and the implementation adds 48 behind
    // it. Callers that see the public part are not touched by the rest.
    EXPECT_EQ(104u + 48u, sizeof(KVLPropertyInfoImpl));
    EXPECT_EQ(4u, sizeof(KVLTraceWriter));
    EXPECT_EQ(4u, sizeof(KVLTestEventObserver));
    EXPECT_EQ(4u, sizeof(KVLPerformanceCounter));
    EXPECT_EQ(4u, sizeof(KVLPerformanceCallback));
    EXPECT_EQ(4u, sizeof(KVLPerformanceMonitor));

    // The base is a vtable pointer, and each of these lock objects adds one word to it. KVLLock
    // has no such pointer: it is the address of the lock object plus a flag byte, padded to 8.
    EXPECT_EQ(4u, sizeof(KVLSyncBase));
    EXPECT_EQ(8u, sizeof(KVLEvent));
    EXPECT_EQ(8u, sizeof(KVLMutex));
    EXPECT_EQ(8u, sizeof(KVLCriticalSection));
    EXPECT_EQ(8u, sizeof(KVLSemaphore));
    EXPECT_EQ(8u, sizeof(KVLLock));
    // maximum readers, semaphore, critical section, the read and the write view
    EXPECT_EQ(36u, sizeof(KVLReadWriteSync));
    // Again a vtable pointer and one word.
    EXPECT_EQ(8u, sizeof(KVLThread));
    // The string size is left to sizeof, so the check fixes the number of fields and not the
    // library's string layout.
    EXPECT_EQ(4u + 3 * sizeof(kvl_wstring), sizeof(KVLFilePathParser));
}

// Fields of the lock records read from live objects: their members are private, but callers
// that embed them depend on where each one is.
TEST(Layout, LockRecordsHoldTheirFieldsInOrder)
{
    // Declared before the lock, so the lock is destroyed first and releases a section that still
    // exists.
    KVLCriticalSection section;
    KVLLock lock(&section);
    // The lock stores a pointer to the base class, so the address is converted to KVLSyncBase
    // before it is compared.
    EXPECT_EQ(static_cast<void*>(static_cast<KVLSyncBase*>(&section)), Word(&lock, 0));
    EXPECT_EQ(1, reinterpret_cast<const unsigned char*>(&lock)[4]);  // the locked flag
    // A lock built over nullptr is allowed: it holds nothing, and its flag stays 0 so nothing is
    // unlocked at the end.
    KVLLock none(nullptr);
    EXPECT_EQ(nullptr, Word(&none, 0));
    EXPECT_EQ(0, reinterpret_cast<const unsigned char*>(&none)[4]);

    KVLReadWriteSync rw;
    // The limit is a plain number at offset 0, not a vtable pointer, so the object has no virtual
    // members in front.
    kvl_int32 maxReaders;
    memcpy(&maxReaders, &rw, sizeof(maxReaders));
    // The limit a default-built object gets.
    EXPECT_EQ(10, maxReaders);
    // The parts have no names visible here, so they are recognised by their vtable pointers. A
    // semaphore made on the spot gives the value to expect; its arguments do not matter, since the
    // vtable belongs to the class and not to the object.
    EXPECT_EQ(VtableOf<KVLSemaphore>(1, 1), Word(&rw, 4));
    EXPECT_EQ(VtableOf<KVLCriticalSection>(), Word(&rw, 12));
    // The views are members, not separate allocations, so their addresses are fixed: 4 + 8 + 8 =
    // 20 for the reader and 28 for the writer. They live exactly as long as their owner.
    EXPECT_EQ(static_cast<void*>(rw.GetReadSync()), static_cast<void*>(reinterpret_cast<char*>(&rw) + 20));
    EXPECT_EQ(static_cast<void*>(rw.GetWriteSync()), static_cast<void*>(reinterpret_cast<char*>(&rw) + 28));
    // Within each 8-byte view the vtable pointer comes first and the back pointer second, hence 20
    // + 4 and 28 + 4. Since the views hold the owner's address, a bytewise copy of the object
    // would point at the old one.
    EXPECT_EQ(static_cast<void*>(&rw), Word(&rw, 24));  // each view points back at its owner
    EXPECT_EQ(static_cast<void*>(&rw), Word(&rw, 32));
}

TEST(Layout, InterfaceRootsKeepTheirSlots)
{
    // Slots 0 and 1 are the destructor pair, so the first operation is 2. Interfaces that derive
    // from this one start their own operations at 5.
    ExpectSlots("KVLInterface", {{"Acquire", Slot(&KVLInterface::Acquire), 2},
                                 {"Release", Slot(&KVLInterface::Release), 3},
                                 {"QueryInterface", Slot(&KVLInterface::QueryInterface), 4}});
    // The first slot after QueryInterface, added by the implementation and not known to the
    // interface.
    ExpectSlots("KVLInterfaceImpl", {{"RefCount", Slot(&KVLInterfaceImpl<KVLInterface>::RefCount), 5}});
    ExpectSlots("KVLObservableImpl",
                {{"AddObserver", Slot(&KVLObservableImpl<KVLPropertyStorageObserver>::AddObserver), 2},
                 {"RemoveObserver", Slot(&KVLObservableImpl<KVLPropertyStorageObserver>::RemoveObserver), 3}});
    // No destructor stands in front, so the callback has slot 0.
    ExpectSlots("KVLPropertyStorageObserver",
                {{"OnPropertyChanged", Slot(&KVLPropertyStorageObserver::OnPropertyChanged), 0}});
}

TEST(Layout, PropertyStoragesKeepTheirSlots)
{
    // The names are shortened because each table line repeats the class.
    typedef KVLPropertyStorage S;
    // The interface's own operations follow those of its virtual base KVLInterface.
    ExpectSlots("KVLPropertyStorage",
                {{"SetProperty", Slot(&S::SetProperty), 5}, {"GetProperty", Slot(&S::GetProperty), 6},
                 {"HasProperty", Slot(&S::HasProperty), 7}, {"GetPropertyCount", Slot(&S::GetPropertyCount), 8},
                 {"GetPropertyAt", Slot(&S::GetPropertyAt), 9}, {"Clear", Slot(&S::Clear), 10},
                 {"AddTo", Slot(&S::AddTo), 11}, {"CopyTo", Slot(&S::CopyTo), 12},
                 {"AddObserver", Slot(&S::AddObserver), 13}, {"RemoveObserver", Slot(&S::RemoveObserver), 14}});

    // Continues at 15, right after RemoveObserver at 14. An operation added to KVLPropertyStorage
    // would therefore shift these four as well.
    typedef KVLPropertyStorageEx E;
    // An overloaded name has no single address, so a cast to the exact member type picks the one
    // that is meant. Both overloads have a slot of their own, in the order of 16 by name and 17 by
    // index.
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
    // RegisterProperties comes before OnPropertyChanged, so the hook has slot 5 here and slot 4 in
    // KVLPropertyStorageImpl. The two implementations are not interchangeable through these
    // vtables.
    ExpectSlots("KVLPropertyStorageExImpl",
                {{"AddObserver", Slot(&KVLPropertyStorageExImpl::AddObserver), 2},
                 {"RemoveObserver", Slot(&KVLPropertyStorageExImpl::RemoveObserver), 3},
                 {"RegisterProperties", Slot(&KVLPropertyStorageExImpl::RegisterProperties), 4},
                 {"OnPropertyChanged", Slot(&KVLPropertyStorageExImpl::OnPropertyChanged), 5}});
}

TEST(Layout, TraceEventAndMonitorInterfacesKeepTheirSlots)
{
    // These start at 2, behind the destructor pair, and not at 5: they do not have the three
    // operations of KVLInterface.
    ExpectSlots("KVLTraceWriter",
                {{"Write", Slot(&KVLTraceWriter::Write), 2}, {"Flush", Slot(&KVLTraceWriter::Flush), 3}});
    ExpectSlots("KVLTestEventObserver", {{"OnTestEvent", Slot(&KVLTestEventObserver::OnTestEvent), 2}});

    typedef KVLPerformanceCounter C;
    // Starts at 5, so the counter is a reference-counted interface, unlike the writer and observer
    // above.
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
    // The monitor's operations start at 0, with nothing virtual in front of them.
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
    // Lock and Unlock have the same slots in each lock class, which is what lets KVLLock work
    // through a KVLSyncBase pointer without knowing the class.
    ExpectSlots("KVLSyncBase", {{"Lock", Slot(&KVLSyncBase::Lock), 2}, {"Unlock", Slot(&KVLSyncBase::Unlock), 3}});
    // -1 means the member is not virtual. Callers bind to SetEvent and ResetEvent by symbol, and
    // making either of them virtual would add a slot. LockTimeout is the first slot after the
    // base.
    ExpectSlots("KVLEvent", {{"LockTimeout", Slot(&KVLEvent::LockTimeout), 4},
                             {"SetEvent", Slot(&KVLEvent::SetEvent), -1},
                             {"ResetEvent", Slot(&KVLEvent::ResetEvent), -1}});
    // Slot 4 here and slot 4 in KVLEvent are different operations. Past the base's slots the
    // numbers mean something just for their own class.
    ExpectSlots("KVLSemaphore", {{"Create", Slot(&KVLSemaphore::Create), 4}});
    ExpectSlots("KVLMutex", {{"IsValid", Slot(&KVLMutex::IsValid), -1}});
    // Run, Init and Terminate are slots too, so a thread class built elsewhere puts its overrides
    // at 6, 7 and 8, where the library calls them.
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
    // The core library is already loaded, so this merely looks it up. GetModuleHandleW adds no
    // reference, and there is nothing to free.
    HMODULE module = GetModuleHandleW(L"kvl-core-windesktop32.dll");
    ASSERT_NE(nullptr, module);
    // The mangled name spells out kvl, KVLPropertyStorageExImpl and ms_csMaps, each with its
    // length in front. GetProcAddress returns a function pointer type even for data, hence the
    // cast.
    void* exported = reinterpret_cast<void*>(GetProcAddress(module, "_ZN3kvl24KVLPropertyStorageExImpl9ms_csMapsE"));
    ASSERT_NE(nullptr, exported);
    // The address this program was linked to must be the one the library exports; a second copy of
    // the object would mean two locks guarding the same maps.
    EXPECT_EQ(static_cast<void*>(&KVLPropertyStorageExImpl::ms_csMaps), exported);
    // The first word at the export must be the vtable pointer of a critical section. If the export
    // were a pointer to one, this word would be an object's address instead.
    EXPECT_EQ(VtableOf<KVLCriticalSection>(), Word(exported, 0));
    // Takes the lock through the export as a caller would, which also needs the object to be
    // constructed by now.
    KVLLock lock(&KVLPropertyStorageExImpl::ms_csMaps);
    EXPECT_TRUE(lock.IsLocked());
}

// Media records, the device's surface record and the OpenCL entry table.
TEST(Layout, MediaAndDeviceRecordsKeepTheirSizesAndFieldOffsets)
{
    // Four 4-byte fields each in the component and plane records. The format description embeds
    // arrays of both, so their size sets the offsets there.
    EXPECT_EQ(16u, sizeof(KVLSurfaceComponentDesc));
    EXPECT_EQ(4u, offsetof(KVLSurfaceComponentDesc, planeIndex));
    EXPECT_EQ(8u, offsetof(KVLSurfaceComponentDesc, offset));
    EXPECT_EQ(12u, offsetof(KVLSurfaceComponentDesc, size));
    EXPECT_EQ(16u, sizeof(KVLSurfacePlaneDesc));
    EXPECT_EQ(4u, offsetof(KVLSurfacePlaneDesc, subsamplingX));
    EXPECT_EQ(8u, offsetof(KVLSurfacePlaneDesc, subsamplingY));
    EXPECT_EQ(12u, offsetof(KVLSurfacePlaneDesc, pixelSizeInBytes));
    // Three words lead to the components at 12. Four of them take 64 bytes up to 76, the plane
    // count follows, and three planes take 48 bytes from 80 to 128, where the last word lies. More
    // room in either array would move what stands behind it.
    EXPECT_EQ(132u, sizeof(KVLSurfaceFormatDescription));
    EXPECT_EQ(0u, offsetof(KVLSurfaceFormatDescription, format));
    EXPECT_EQ(4u, offsetof(KVLSurfaceFormatDescription, layoutClass));
    EXPECT_EQ(8u, offsetof(KVLSurfaceFormatDescription, componentNumber));
    EXPECT_EQ(12u, offsetof(KVLSurfaceFormatDescription, components));
    EXPECT_EQ(76u, offsetof(KVLSurfaceFormatDescription, planeNumber));
    EXPECT_EQ(80u, offsetof(KVLSurfaceFormatDescription, planes));
    EXPECT_EQ(128u, offsetof(KVLSurfaceFormatDescription, blackPixel));

    // Three arrays of four 4-byte entries, at 0, 16 and 32, then the device pointer and the
    // format. The arrays have room for one plane more than the three of a format description.
    EXPECT_EQ(56u, sizeof(KVLSurfaceData));
    EXPECT_EQ(0u, offsetof(KVLSurfaceData, pPlanesWidth));
    EXPECT_EQ(16u, offsetof(KVLSurfaceData, pPlanesHeight));
    EXPECT_EQ(32u, offsetof(KVLSurfaceData, pPlanesHandle));
    EXPECT_EQ(48u, offsetof(KVLSurfaceData, pDevice));
    EXPECT_EQ(52u, offsetof(KVLSurfaceData, format));

    // 84 core entries, then the groups: Direct3D 11 (6), DX9 media (4), GL context (1),
    // vendor image views (5), vendor thread trace (7).
    EXPECT_EQ(107u * sizeof(void*), sizeof(CLFunctionTable));
    // Offsets are counted in pointers, and the first entry of each group is pinned. An entry added
    // inside a group moves the start of the next one: a seventh Direct3D 11 entry would push the
    // DX9 group from 90 to 91.
    EXPECT_EQ(0u, offsetof(CLFunctionTable, clGetPlatformIDs));
    EXPECT_EQ(83u * sizeof(void*), offsetof(CLFunctionTable, clGetExtensionFunctionAddressForPlatform));
    EXPECT_EQ(84u * sizeof(void*), offsetof(CLFunctionTable, clGetDeviceIDsFromD3D11KHR));
    EXPECT_EQ(90u * sizeof(void*), offsetof(CLFunctionTable, clGetDeviceIDsFromDX9MediaAdapterKHR));
    EXPECT_EQ(94u * sizeof(void*), offsetof(CLFunctionTable, clGetGLContextInfoKHR));
    EXPECT_EQ(95u * sizeof(void*), offsetof(CLFunctionTable, clGetPlaneFromImageORL));
    EXPECT_EQ(100u * sizeof(void*), offsetof(CLFunctionTable, clCreateThreadTraceORL));
    // The last of the seven thread trace entries, 100 + 6. With 107 entries in total there is
    // nothing behind it.
    EXPECT_EQ(106u * sizeof(void*), offsetof(CLFunctionTable, clEnqueueThreadTraceCommandORL));
}

// Interfaces over a virtual base share its vtable pointer: one word each.
TEST(Layout, MediaDeviceAndStreamInterfacesKeepTheirSizes)
{
    // A data member added to one of these would raise its size from one word to at least two and
    // move the fields of the classes that implement it.
    for (size_t size : {sizeof(KVLData), sizeof(KVLBuffer), sizeof(KVLBufferEx), sizeof(KVLAudioBuffer), sizeof(KVLPlane),
                        sizeof(KVLPlaneEx), sizeof(KVLSurface), sizeof(KVLSurfaceEx), sizeof(KVLDevice), sizeof(KVLDeviceHost),
                        sizeof(KVLContext), sizeof(KVLContextEx), sizeof(KVLDataStream), sizeof(KVLCacheStream),
                        sizeof(KVLBufferObserver), sizeof(KVLSurfaceObserver), sizeof(KVLCache)})
        EXPECT_EQ(sizeof(void*), size);
}

TEST(Layout, MediaDataInterfacesKeepTheirSlots)
{
    // Media data is a property storage first: slots 5 to 14 are the property operations, so its
    // own start at 15. The last is 23, and buffers, audio buffers and surfaces each go on from 24.
    ExpectSlots("KVLData",
                {{"GetMemoryType", Slot(&KVLData::GetMemoryType), 15},
                 {"Duplicate", Slot(&KVLData::Duplicate), 16},
                 {"Convert", Slot(&KVLData::Convert), 17},
                 {"GetDataType", Slot(&KVLData::GetDataType), 18},
                 {"IsReusable", Slot(&KVLData::IsReusable), 19},
                 {"SetPts", Slot(&KVLData::SetPts), 20},
                 {"GetPts", Slot(&KVLData::GetPts), 21},
                 {"SetDuration", Slot(&KVLData::SetDuration), 22},
                 {"GetDuration", Slot(&KVLData::GetDuration), 23}});
    // Called back at slot 0 with no destructor in front, as with the property observer.
    ExpectSlots("KVLBufferObserver",
                {{"OnBufferDataRelease", Slot(&KVLBufferObserver::OnBufferDataRelease), 0}});
    ExpectSlots("KVLBuffer",
                {{"GetSize", Slot(&KVLBuffer::GetSize), 24},
                 {"GetNative", Slot(&KVLBuffer::GetNative), 25},
                 {"AddObserver", Slot(&KVLBuffer::AddObserver), 26},
                 {"RemoveObserver", Slot(&KVLBuffer::RemoveObserver), 27}});
    // Follows the last slot of KVLBuffer, 27, so new operations on KVLBuffer would shift these.
    ExpectSlots("KVLBufferEx",
                {{"Fill", Slot(&KVLBufferEx::Fill), 28},
                 {"Copy", Slot(&KVLBufferEx::Copy), 29}});
    // Starts at 24 like KVLBuffer, but the two are siblings: slot 24 is GetSampleCount here and
    // GetSize there. GetSize of an audio buffer is at 31, so a pointer to one kind must not be
    // cast to the other.
    ExpectSlots("KVLAudioBuffer",
                {{"GetSampleCount", Slot(&KVLAudioBuffer::GetSampleCount), 24},
                 {"GetSampleRate", Slot(&KVLAudioBuffer::GetSampleRate), 25},
                 {"GetChannelCount", Slot(&KVLAudioBuffer::GetChannelCount), 26},
                 {"GetSampleFormat", Slot(&KVLAudioBuffer::GetSampleFormat), 27},
                 {"GetSampleSize", Slot(&KVLAudioBuffer::GetSampleSize), 28},
                 {"GetReservedValue", Slot(&KVLAudioBuffer::GetReservedValue), 29},
                 {"GetNative", Slot(&KVLAudioBuffer::GetNative), 30},
                 {"GetSize", Slot(&KVLAudioBuffer::GetSize), 31}});
    // Planes start at 5: unlike surfaces they are plain interfaces without properties.
    ExpectSlots("KVLPlane",
                {{"GetType", Slot(&KVLPlane::GetType), 5},
                 {"GetNative", Slot(&KVLPlane::GetNative), 6},
                 {"GetPixelSizeInBytes", Slot(&KVLPlane::GetPixelSizeInBytes), 7},
                 {"GetOffsetX", Slot(&KVLPlane::GetOffsetX), 8},
                 {"GetOffsetY", Slot(&KVLPlane::GetOffsetY), 9},
                 {"GetWidth", Slot(&KVLPlane::GetWidth), 10},
                 {"GetHeight", Slot(&KVLPlane::GetHeight), 11},
                 {"GetHPitch", Slot(&KVLPlane::GetHPitch), 12},
                 {"GetVPitch", Slot(&KVLPlane::GetVPitch), 13}});
    // Runs from 14 to 21, right behind GetVPitch.
    ExpectSlots("KVLPlaneEx",
                {{"SetCrop", Slot(&KVLPlaneEx::SetCrop), 14},
                 {"GetDevice", Slot(&KVLPlaneEx::GetDevice), 15},
                 {"CopyToHost", Slot(&KVLPlaneEx::CopyToHost), 16},
                 {"CopyFromHost", Slot(&KVLPlaneEx::CopyFromHost), 17},
                 {"Map", Slot(&KVLPlaneEx::Map), 18},
                 {"Unmap", Slot(&KVLPlaneEx::Unmap), 19},
                 {"Fill", Slot(&KVLPlaneEx::Fill), 20},
                 {"Copy", Slot(&KVLPlaneEx::Copy), 21}});
    ExpectSlots("KVLSurfaceObserver",
                {{"OnSurfaceDataRelease", Slot(&KVLSurfaceObserver::OnSurfaceDataRelease), 0}});
    // The public surface ends at 32. SetCrop is slot 30 here and slot 14 in KVLPlaneEx, since the
    // two belong to unrelated vtables.
    ExpectSlots("KVLSurface",
                {{"GetFormat", Slot(&KVLSurface::GetFormat), 24},
                 {"GetPlanesCount", Slot(&KVLSurface::GetPlanesCount), 25},
                 {"GetPlaneAt", Slot(&KVLSurface::GetPlaneAt), 26},
                 {"GetPlane", Slot(&KVLSurface::GetPlane), 27},
                 {"GetFrameTag", Slot(&KVLSurface::GetFrameTag), 28},
                 {"SetFrameTag", Slot(&KVLSurface::SetFrameTag), 29},
                 {"SetCrop", Slot(&KVLSurface::SetCrop), 30},
                 {"AddObserver", Slot(&KVLSurface::AddObserver), 31},
                 {"RemoveObserver", Slot(&KVLSurface::RemoveObserver), 32}});
    // Six more slots, 33 to 38, for callers that obtained the extended interface through
    // QueryInterface.
    ExpectSlots("KVLSurfaceEx",
                {{"CopySurfaceRegion", Slot(&KVLSurfaceEx::CopySurfaceRegion), 33},
                 {"GetPixel", Slot(&KVLSurfaceEx::GetPixel), 34},
                 {"ConvertEx", Slot(&KVLSurfaceEx::ConvertEx), 35},
                 {"Interop", Slot(&KVLSurfaceEx::Interop), 36},
                 {"GetInteropDevice", Slot(&KVLSurfaceEx::GetInteropDevice), 37},
                 {"GetSurfaceData", Slot(&KVLSurfaceEx::GetSurfaceData), 38}});
}

TEST(Layout, DeviceAndContextInterfacesKeepTheirSlots)
{
    // Devices carry no properties, so they begin at 5. Slots 5 to 26 are filled by each kind of
    // device, and the context reaches the host and compute devices through the same numbers.
    ExpectSlots("KVLDevice",
                {{"GetType", Slot(&KVLDevice::GetType), 5},
                 {"AllocBuffer", Slot(&KVLDevice::AllocBuffer), 6},
                 {"AcquireBuffer", Slot(&KVLDevice::AcquireBuffer), 7},
                 {"ReleaseBuffer", Slot(&KVLDevice::ReleaseBuffer), 8},
                 {"CopyBuffer", Slot(&KVLDevice::CopyBuffer), 9},
                 {"CopyBufferToHost", Slot(&KVLDevice::CopyBufferToHost), 10},
                 {"CopyBufferFromHost", Slot(&KVLDevice::CopyBufferFromHost), 11},
                 {"FillBuffer", Slot(&KVLDevice::FillBuffer), 12},
                 {"CreateSurface", Slot(&KVLDevice::CreateSurface), 13},
                 {"AttachSurface", Slot(&KVLDevice::AttachSurface), 14},
                 {"ReleaseSurface", Slot(&KVLDevice::ReleaseSurface), 15},
                 {"InteropSurface", Slot(&KVLDevice::InteropSurface), 16},
                 {"MapSurfaceToHost", Slot(&KVLDevice::MapSurfaceToHost), 17},
                 {"CopySurfaceRegion", Slot(&KVLDevice::CopySurfaceRegion), 18},
                 {"CopyImageToHost", Slot(&KVLDevice::CopyImageToHost), 19},
                 {"CopyImageFromHost", Slot(&KVLDevice::CopyImageFromHost), 20},
                 {"CopyImage", Slot(&KVLDevice::CopyImage), 21},
                 {"FillImage", Slot(&KVLDevice::FillImage), 22},
                 {"Lock", Slot(&KVLDevice::Lock), 23},
                 {"Unlock", Slot(&KVLDevice::Unlock), 24},
                 {"SetCacheCapacity", Slot(&KVLDevice::SetCacheCapacity), 25},
                 {"GetCacheCapacity", Slot(&KVLDevice::GetCacheCapacity), 26}});
    // The context is a property storage, so it begins at 15. The entries for each graphics or
    // compute interface stay in place whether or not a platform offers it: without the four XV
    // slots, 35 to 38, AllocBuffer would move from 43 to 39 and callers would reach the wrong
    // function.
    ExpectSlots("KVLContext",
                {{"Terminate", Slot(&KVLContext::Terminate), 15},
                 {"InitDX9", Slot(&KVLContext::InitDX9), 16},
                 {"GetDX9Device", Slot(&KVLContext::GetDX9Device), 17},
                 {"LockDX9", Slot(&KVLContext::LockDX9), 18},
                 {"UnlockDX9", Slot(&KVLContext::UnlockDX9), 19},
                 {"InitDX11", Slot(&KVLContext::InitDX11), 20},
                 {"GetDX11Device", Slot(&KVLContext::GetDX11Device), 21},
                 {"LockDX11", Slot(&KVLContext::LockDX11), 22},
                 {"UnlockDX11", Slot(&KVLContext::UnlockDX11), 23},
                 {"InitOpenCL", Slot(&KVLContext::InitOpenCL), 24},
                 {"GetOpenCLContext", Slot(&KVLContext::GetOpenCLContext), 25},
                 {"GetOpenCLCommandQueue", Slot(&KVLContext::GetOpenCLCommandQueue), 26},
                 {"GetOpenCLDeviceID", Slot(&KVLContext::GetOpenCLDeviceID), 27},
                 {"LockOpenCL", Slot(&KVLContext::LockOpenCL), 28},
                 {"UnlockOpenCL", Slot(&KVLContext::UnlockOpenCL), 29},
                 {"InitOpenGL", Slot(&KVLContext::InitOpenGL), 30},
                 {"GetOpenGLContext", Slot(&KVLContext::GetOpenGLContext), 31},
                 {"GetOpenGLDrawable", Slot(&KVLContext::GetOpenGLDrawable), 32},
                 {"LockOpenGL", Slot(&KVLContext::LockOpenGL), 33},
                 {"UnlockOpenGL", Slot(&KVLContext::UnlockOpenGL), 34},
                 {"InitXV", Slot(&KVLContext::InitXV), 35},
                 {"GetXVDevice", Slot(&KVLContext::GetXVDevice), 36},
                 {"LockXV", Slot(&KVLContext::LockXV), 37},
                 {"UnlockXV", Slot(&KVLContext::UnlockXV), 38},
                 {"InitGralloc", Slot(&KVLContext::InitGralloc), 39},
                 {"GetGrallocDevice", Slot(&KVLContext::GetGrallocDevice), 40},
                 {"LockGralloc", Slot(&KVLContext::LockGralloc), 41},
                 {"UnlockGralloc", Slot(&KVLContext::UnlockGralloc), 42},
                 {"AllocBuffer", Slot(&KVLContext::AllocBuffer), 43},
                 {"CreateBufferFromHostNative", Slot(&KVLContext::CreateBufferFromHostNative), 44},
                 {"AllocSurface", Slot(&KVLContext::AllocSurface), 45},
                 {"CreateSurfaceFromHostNative", Slot(&KVLContext::CreateSurfaceFromHostNative), 46},
                 {"CreateSurfaceFromDX9Native", Slot(&KVLContext::CreateSurfaceFromDX9Native), 47},
                 {"CreateSurfaceFromDX11Native", Slot(&KVLContext::CreateSurfaceFromDX11Native), 48},
                 {"CreateSurfaceFromOpenGLNative", Slot(&KVLContext::CreateSurfaceFromOpenGLNative), 49},
                 {"CreateSurfaceFromGrallocNative", Slot(&KVLContext::CreateSurfaceFromGrallocNative), 50},
                 {"CreateSurfaceFromOpenCLNative", Slot(&KVLContext::CreateSurfaceFromOpenCLNative), 51}});
    // Starts at 52, directly behind the last creation call of KVLContext. One more operation in
    // KVLContext would shift these eleven.
    ExpectSlots("KVLContextEx",
                {{"GetDevice", Slot(&KVLContextEx::GetDevice), 52},
                 {"GetDeviceHost", Slot(&KVLContextEx::GetDeviceHost), 53},
                 {"InitTVQ", Slot(&KVLContextEx::InitTVQ), 54},
                 {"GetTVQContext", Slot(&KVLContextEx::GetTVQContext), 55},
                 {"GetTVQCommandQueue", Slot(&KVLContextEx::GetTVQCommandQueue), 56},
                 {"GetTVQDeviceID", Slot(&KVLContextEx::GetTVQDeviceID), 57},
                 {"LockTVQ", Slot(&KVLContextEx::LockTVQ), 58},
                 {"UnlockTVQ", Slot(&KVLContextEx::UnlockTVQ), 59},
                 {"AllocAudioBuffer", Slot(&KVLContextEx::AllocAudioBuffer), 60},
                 {"AllocSurfaceEx", Slot(&KVLContextEx::AllocSurfaceEx), 61},
                 {"CreateAttachedSurface", Slot(&KVLContextEx::CreateAttachedSurface), 62}});
}

TEST(Layout, StreamAndCacheInterfacesKeepTheirSlots)
{
    // A reference-counted interface without properties: its eight operations fill slots 5 to 12.
    ExpectSlots("KVLDataStream",
                {{"Open", Slot(&KVLDataStream::Open), 5},
                 {"Close", Slot(&KVLDataStream::Close), 6},
                 {"Read", Slot(&KVLDataStream::Read), 7},
                 {"Write", Slot(&KVLDataStream::Write), 8},
                 {"Seek", Slot(&KVLDataStream::Seek), 9},
                 {"GetPosition", Slot(&KVLDataStream::GetPosition), 10},
                 {"GetSize", Slot(&KVLDataStream::GetSize), 11},
                 {"IsSeekable", Slot(&KVLDataStream::IsSeekable), 12}});
    // Starts at 2, so the factory has a virtual destructor but no reference counting through this
    // interface.
    ExpectSlots("KVLDataStreamFactory",
                {{"CreateStream", Slot(&KVLDataStreamFactory::CreateStream), 2},
                 {"RegisterScheme", Slot(&KVLDataStreamFactory::RegisterScheme), 3},
                 {"UnregisterScheme", Slot(&KVLDataStreamFactory::UnregisterScheme), 4},
                 {"GetSchemeCount", Slot(&KVLDataStreamFactory::GetSchemeCount), 5},
                 {"GetSchemeName", Slot(&KVLDataStreamFactory::GetSchemeName), 6}});
    // Read and Write have slots 5 and 6 here but 7 and 8 in KVLDataStream. The cache stream is a
    // separate interface that shares the names and not the positions.
    ExpectSlots("KVLCacheStream",
                {{"Read", Slot(&KVLCacheStream::Read), 5},
                 {"Write", Slot(&KVLCacheStream::Write), 6}});
    // The single operation is at slot 0, with neither a destructor nor reference counting in front
    // of it.
    ExpectSlots("KVLCache",
                {{"GetStream", Slot(&KVLCache::GetStream), 0}});
}
