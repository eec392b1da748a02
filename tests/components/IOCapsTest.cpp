// KVLIOCapsImpl: list rules, indexed reads and the defaults.
#include "ComponentsSupport.h"

using namespace kvl;

namespace
{
// Exposes the protected construction and setters, as a component library's class does.
class TestIOCaps : public KVLIOCapsImpl
{
public:
    // Leaves the base in its default state, which DefaultsAndSetters reads back: ranges and
    // alignment of -1, empty lists, no interlaced support.
    TestIOCaps() {}
    // The fixed numbers are width 16 to 4096, height 8 to 2160, vertical alignment 2 and
    // interlaced support. The vectors are gone once the object is built, so the reads in the tests
    // rely on the base keeping the entries and not the pointers.
    TestIOCaps(std::vector<KVL_SURFACE_FORMAT> native, std::vector<KVL_SURFACE_FORMAT> other,
               std::vector<KVL_MEMORY_TYPE> nativeTypes, std::vector<KVL_MEMORY_TYPE> otherTypes)
        : KVLIOCapsImpl(16, 4096, 8, 2160, 2, true, kvl_int32(native.size()), native.data(), kvl_int32(other.size()),
                        other.data(), kvl_int32(nativeTypes.size()), nativeTypes.data(), kvl_int32(otherTypes.size()),
                        otherTypes.data())
    {
    }
    using KVLIOCapsImpl::PopulateMemoryTypes;
    using KVLIOCapsImpl::PopulateSurfaceFormats;
    using KVLIOCapsImpl::SetResolution;
};
}

TEST(IOCaps, NativeListsComeFirstAndDuplicatesAppearOnce)
{
    // BGRA stands in both format lists and RGBA twice in the second, so five entries must come
    // down to three. BGRA keeps its native flag because the native list is taken first. In the
    // same way DX11 stays native and only HOST is added after it.
    KVLInterfacePtr<TestIOCaps> caps(new TestIOCaps({KVL_SURFACE_NV12, KVL_SURFACE_BGRA},
                                                    {KVL_SURFACE_BGRA, KVL_SURFACE_RGBA, KVL_SURFACE_RGBA},
                                                    {KVL_MEMORY_DX11}, {KVL_MEMORY_HOST, KVL_MEMORY_DX11}));
    const std::pair<KVL_SURFACE_FORMAT, bool> formats[] = {
        {KVL_SURFACE_NV12, true}, {KVL_SURFACE_BGRA, true}, {KVL_SURFACE_RGBA, false}};
    ASSERT_EQ(3, caps->GetNumOfFormats());
    for (int i = 0; i < 3; ++i)
    {
        KVL_SURFACE_FORMAT f = KVL_SURFACE_UNKNOWN;
        // Starts as the opposite of the expected flag, so a call that returns KVL_OK without
        // writing it fails the check below.
        bool native = !formats[i].second;
        EXPECT_EQ(KVL_OK, caps->GetFormatAt(i, &f, &native));
        EXPECT_EQ(formats[i].first, f);
        EXPECT_EQ(formats[i].second, native);
    }
    ASSERT_EQ(2, caps->GetNumOfMemoryTypes());
    KVL_MEMORY_TYPE t = KVL_MEMORY_UNKNOWN;
    bool native = false;
    EXPECT_EQ(KVL_OK, caps->GetMemoryTypeAt(0, &t, &native));
    EXPECT_EQ(KVL_MEMORY_DX11, t);
    EXPECT_TRUE(native);
    // Either output may be null. The flag is still true from index 0 here, so the false read after
    // the next call must have been written by that call.
    EXPECT_EQ(KVL_OK, caps->GetMemoryTypeAt(1, &t, nullptr));
    EXPECT_EQ(KVL_MEMORY_HOST, t);
    EXPECT_EQ(KVL_OK, caps->GetMemoryTypeAt(1, nullptr, &native));
    EXPECT_FALSE(native);
    kvl_int32 lo = 0, hi = 0;
    caps->GetWidthRange(&lo, &hi);
    EXPECT_EQ(16, lo);
    EXPECT_EQ(4096, hi);
    // The variable still holds 4096 from the width range, so 2160 shows that the upper bound is
    // written even when the lower one is not wanted.
    caps->GetHeightRange(nullptr, &hi);
    EXPECT_EQ(2160, hi);
    EXPECT_EQ(2, caps->GetVertAlign());
    EXPECT_TRUE(caps->IsInterlacedSupported());
}

TEST(IOCaps, IndexesOutsideTheListsWriteNothing)
{
    KVLInterfacePtr<TestIOCaps> caps(new TestIOCaps({KVL_SURFACE_NV12}, {}, {KVL_MEMORY_HOST}, {}));
    // Each list has one entry, so 1 is the first index past the end; -1 checks the lower side.
    for (kvl_int32 index : {-1, 1, 1000})
    {
        // Start values that are in neither list, so a write from a refused call would show.
        KVL_SURFACE_FORMAT f = KVL_SURFACE_YUY2;
        KVL_MEMORY_TYPE t = KVL_MEMORY_OPENGL;
        bool native = true;
        EXPECT_EQ(KVL_INVALID_ARG, caps->GetFormatAt(index, &f, &native));
        EXPECT_EQ(KVL_INVALID_ARG, caps->GetMemoryTypeAt(index, &t, &native));
        EXPECT_EQ(KVL_SURFACE_YUY2, f);
        EXPECT_EQ(KVL_MEMORY_OPENGL, t);
        EXPECT_TRUE(native);
    }
}

TEST(IOCaps, DefaultsAndSetters)
{
    KVLInterfacePtr<TestIOCaps> caps(new TestIOCaps);
    kvl_int32 lo = 0, hi = 0;
    // Both variables start at 0, so -1 is a value the call really wrote.
    caps->GetWidthRange(&lo, &hi);
    EXPECT_EQ(-1, lo);
    EXPECT_EQ(-1, hi);
    EXPECT_EQ(-1, caps->GetVertAlign());
    EXPECT_EQ(0, caps->GetNumOfFormats());
    EXPECT_EQ(0, caps->GetNumOfMemoryTypes());
    EXPECT_FALSE(caps->IsInterlacedSupported());
    KVL_SURFACE_FORMAT none[] = {KVL_SURFACE_NV12};
    // A count of zero with a valid array and a count of one with a null array both add nothing.
    caps->PopulateSurfaceFormats(0, none, true);
    caps->PopulateSurfaceFormats(1, nullptr, true);
    EXPECT_EQ(0, caps->GetNumOfFormats());
    // The same format is given first as not native, then as native. The first entry wins, so the
    // flag read at index 0 stays false.
    caps->PopulateSurfaceFormats(1, none, false);
    caps->PopulateSurfaceFormats(1, none, true);
    bool native = true;
    EXPECT_EQ(KVL_OK, caps->GetFormatAt(0, nullptr, &native));
    EXPECT_FALSE(native);
    // The arguments are minimum and maximum width, then minimum and maximum height, so the height
    // range reads 3 to 4.
    caps->SetResolution(1, 2, 3, 4);
    caps->GetHeightRange(&lo, &hi);
    EXPECT_EQ(3, lo);
    EXPECT_EQ(4, hi);
}

TEST(IOCaps, AnswersOnlyTheInterfaceIdentifier)
{
    KVLInterfacePtr<TestIOCaps> caps(new TestIOCaps);
    void* p = nullptr;
    EXPECT_EQ(KVL_OK, caps->QueryInterface(KVLInterface::IID(), &p));
    EXPECT_EQ(static_cast<KVLInterface*>(caps.Get()), p);
    // A successful query takes a reference for the caller, which makes two; the Release through p
    // gives it back. The refused queries below take none, so the count ends at 1.
    EXPECT_EQ(2, caps->RefCount());
    static_cast<KVLInterface*>(p)->Release();
    EXPECT_EQ(KVL_NO_INTERFACE, caps->QueryInterface(KVLCaps::IID(), &p));
    EXPECT_EQ(KVL_NO_INTERFACE, caps->QueryInterface(KVLSurface::IID(), &p));
    EXPECT_EQ(1, caps->RefCount());
}
