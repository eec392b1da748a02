// Fixtures of the media tests: a context with its host device, guarded host memory, and a
// device of another memory type over host memory for driving the copy negotiation.
#pragma once

#include <string.h>

#include <vector>

#include "TestSupport.h"

namespace kvltest
{
// A context for the span of a test; released (and its devices with it) at the end.
class ContextFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(KVL_OK, kvl::KVLCreateContext(&m_pContext));
        ASSERT_EQ(KVL_OK, m_pContext->QueryInterface(kvl::KVLContextEx::IID(), (void**)&m_pContextEx));
        m_pContextEx->Release();  // the fixture keeps the one reference of m_pContext
        m_pHost = m_pContextEx->GetDeviceHost();
        ASSERT_NE(nullptr, m_pHost);
    }
    void TearDown() override
    {
        if (m_pContext)
            m_pContext->Release();
    }

    kvl::KVLSurfaceEx* Ex(kvl::KVLSurface* pSurface)
    {
        kvl::KVLSurfaceEx* pEx = nullptr;
        EXPECT_EQ(KVL_OK, pSurface->QueryInterface(kvl::KVLSurfaceEx::IID(), (void**)&pEx));
        pEx->Release();
        return pEx;
    }

    kvl::KVLContext* m_pContext = nullptr;
    kvl::KVLContextEx* m_pContextEx = nullptr;
    kvl::KVLDevice* m_pHost = nullptr;
};

// Bytes with guard zones before and after the usable area, so that an overrun shows.
class GuardedBlock
{
public:
    static const size_t kGuard = 64;
    static const unsigned char kGuardByte = 0xA5;

    explicit GuardedBlock(size_t size, unsigned char fill = 0) : m_bytes(size + 2 * kGuard, kGuardByte), m_size(size)
    {
        memset(Data(), fill, size);
    }
    unsigned char* Data() { return m_bytes.data() + kGuard; }
    size_t Size() const { return m_size; }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
        {
            if (m_bytes[i] != kGuardByte || m_bytes[kGuard + m_size + i] != kGuardByte)
                return false;
        }
        return true;
    }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_size;
};

// The number of times a copy path was counted so far.
inline kvl::kvl_int64 CopyPathCount(const wchar_t* event)
{
    return kvl::KVLDebugGetEventsCount(L"KVLCopyPath", event);
}
}
