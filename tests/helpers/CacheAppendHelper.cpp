// A child process that appends entries to one cache file while another child does the same:
//     cache_append_helper <file> <writer id> <entries> <start event>
// Entry i of writer w has the key (w << 32) | (i + 1) and i % 251 + 1 bytes, each w + i.
// It waits for the start event so both writers run at once. Exit code 0: every Write held.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "compute/CacheImpl.h"

using namespace kvl;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5)
        return 2;
    const wchar_t* path = argv[1];
    kvl_uint32 writer = kvl_uint32(wcstoul(argv[2], nullptr, 10));
    int entries = int(wcstol(argv[3], nullptr, 10));
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (!start || WaitForSingleObject(start, 30000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(start);
    KVLCacheStreamImpl* pStream = new KVLCacheStreamImpl(path);
    pStream->Acquire();
    int failures = 0;
    for (int i = 0; i < entries; ++i)
    {
        std::vector<uint8_t> data(i % 251 + 1, uint8_t(writer + i));
        kvl_uint64 key = (kvl_uint64(writer) << 32) | kvl_uint32(i + 1);
        failures += pStream->Write(key, data.data(), kvl_uint32(data.size())) != KVL_OK;
    }
    pStream->Release();
    printf("writer %u: %d failures\n", writer, failures);
    return failures == 0 ? 0 : 1;
}
