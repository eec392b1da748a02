// Streams: small writes into a memory stream against a growing std::vector; 64 KiB reads
// through the file stream against ReadFile; opening a large binary cache against reading
// the whole file.
#include <vector>

#include "BenchHarness.h"
#include "compute/CacheImpl.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
const size_t kMiB = size_t(1) << 20;

void MemoryStreamWrites()
{
    const size_t kWrite = 16;
    // 1 MiB in 16-byte chunks makes 65,536 writes.
    const int kWrites = int(kMiB / kWrite);
    uint8_t chunk[kWrite] = {1, 2, 3};
    double ours = bench::Median([&] {
        // Each run starts with a new, empty stream, so the cost of growing it is part of the
        // figure; creating and releasing it stay outside the timed span.
        KVLDataStream* p = nullptr;
        KVLCreateMemoryDataStream(KVL_STREAM_OPEN_WRITE, KVL_FILE_SHARE_NONE, &p);
        double start = bench::NowNs();
        for (int i = 0; i < kWrites; ++i)
            p->Write(chunk, kWrite, nullptr);
        double ns = (bench::NowNs() - start) / kWrites;
        p->Release();
        return ns;
    });
    double vec = bench::Median([&] {
        std::vector<uint8_t> v;
        double start = bench::NowNs();
        for (int i = 0; i < kWrites; ++i)
            v.insert(v.end(), chunk, chunk + kWrite);
        double ns = (bench::NowNs() - start) / kWrites;
        bench::Keep(v);
        return ns;
    });
    bench::Row("memory stream: 1 MiB in 16-byte writes, per write", ours);
    bench::Row("std::vector<uint8_t> append of 16 bytes", vec);
    bench::Ratio("memory stream / std::vector", ours, vec, "<= 2x");
}

std::wstring BenchFolder()
{
    // GetTempPathW ends its result with a backslash, so the folder name can be appended directly.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"kvl_bench_streams";
    kvl_make_dir(folder.c_str());
    return folder;
}

// Writes whole 1 MiB blocks until size is reached, so a size that is no multiple of 1 MiB is
// rounded up: 1.5 MiB would give a 2 MiB file. CREATE_ALWAYS empties a file left from before.
void WriteFileOf(const std::wstring& path, size_t size)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<uint8_t> block(kMiB, 0x5A);
    DWORD put = 0;
    for (size_t done = 0; done < size; done += kMiB)
        WriteFile(h, block.data(), DWORD(kMiB), &put, nullptr);
    CloseHandle(h);
}

// Reads the whole file in 64 KiB reads with ReadFile; ns per read.
double ReadFileReads(const std::wstring& path, std::vector<uint8_t>& buffer)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    int reads = 0;
    double start = bench::NowNs();
    // At the end of a file ReadFile succeeds with zero bytes, hence the second condition. That
    // last call is timed but not counted: 64 MiB in 64 KiB reads counts 1,024. The file must hold
    // data, as the time is divided by this count.
    while (ReadFile(h, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0)
        ++reads;
    double ns = (bench::NowNs() - start) / reads;
    CloseHandle(h);
    return ns;
}

void FileStreamReads(const std::wstring& folder)
{
    std::wstring path = folder + L"\\read64.bin";
    WriteFileOf(path, 64 * kMiB);
    std::vector<uint8_t> buffer(64 * 1024);
    double ours = bench::Median([&] {
        KVLDataStream* p = nullptr;
        KVLOpenDataStream(path.c_str(), KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, &p);
        size_t got = 0;
        int reads = 0;
        double start = bench::NowNs();
        // The loop relies on the stream answering something other than KVL_OK at the end of the
        // file.
        while (p->Read(buffer.data(), buffer.size(), &got) == KVL_OK)
            ++reads;
        double ns = (bench::NowNs() - start) / reads;
        p->Release();
        return ns;
    });
    double native = bench::Median([&] { return ReadFileReads(path, buffer); });
    bench::Row("file stream: 64 MiB in 64 KiB reads, per read", ours);
    bench::Row("ReadFile: the same reads", native);
    // Both figures are times, so native over ours gives the relative speed: 10 us against 12.5 us
    // is 0.8.
    bench::Ratio("file stream speed / ReadFile speed", native, ours, ">= 0.9x");
    DeleteFileW(path.c_str());
}

void CacheOpen(const std::wstring& folder)
{
    std::wstring path = folder + L"\\bench.cache";
    // A cache left by an interrupted run would otherwise be opened by the writer, and its entries
    // would count in the timing.
    DeleteFileW(path.c_str());
    const int kEntries = 1000;
    std::vector<uint8_t> binary(64 * 1024, 0x42);
    {
        // The block ends the writer's life before the timed opens, which then work on a file that
        // nobody here is still writing.
        KVLInterfacePtr<KVLCacheStreamImpl> writer(new KVLCacheStreamImpl(path.c_str()));
        // Keys run from 1 to 1,000, so the key 500 read below is among them.
        for (int i = 0; i < kEntries; ++i)
            writer->Write(kvl_uint64(i) + 1, binary.data(), kvl_uint32(binary.size()));
    }
    std::vector<uint8_t> found;
    double open = bench::Median([&] {
        double start = bench::NowNs();
        KVLInterfacePtr<KVLCacheStreamImpl> stream(new KVLCacheStreamImpl(path.c_str()));
        // clear keeps the capacity, so later runs can reuse the memory of the first.
        found.clear();
        // The timed span takes in opening the cache as well as fetching one entry from the middle
        // of the key range.
        stream->Read(kEntries / 2, &found);
        return bench::NowNs() - start;
    });
    std::vector<uint8_t> buffer(64 * 1024);
    double whole = bench::Median([&] {
        double start = bench::NowNs();
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        // The data is dropped; just the time to pull it through the 64 KiB buffer counts.
        while (ReadFile(h, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0)
        {
        }
        CloseHandle(h);
        return bench::NowNs() - start;
    });
    bench::Row("cache: open 1,000 entries of 64 KiB and one Read", open / 1e6, "ms");
    bench::Row("ReadFile: the whole cache file", whole / 1e6, "ms");
    bench::Ratio("cache open and Read / whole file read", open, whole, "<= 0.05x");
    // A lookup that fails may be quick and would make the ratio look good, so the size of the last
    // result is checked against the binary written.
    if (found.size() != binary.size())
        printf("  (the cached binary was not found)\n");
    DeleteFileW(path.c_str());
}
}

// The memory stream part needs no disk. The folder has to exist before the two file parts run, and
// goes last, after both have deleted their own file.
void BenchStreams()
{
    bench::Header("streams: memory stream writes, file stream reads, opening the binary cache");
    MemoryStreamWrites();
    std::wstring folder = BenchFolder();
    FileStreamReads(folder);
    CacheOpen(folder);
    kvl_delete_dir(folder.c_str(), true);
}
