// streams/: the scheme registry, the file and memory streams, URL splitting.
//
// The scheme registry. Every operation runs under the registry's lock, creators included.
#pragma once

#include <memory>
#include <vector>

#include "core/DataStream.h"
#include "core/String.h"
#include "core/Thread.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLDataStreamFactoryImpl : public KVLDataStreamFactory
{
public:
    KVLDataStreamFactoryImpl();
    ~KVLDataStreamFactoryImpl() override;

    KVL_RESULT CreateStream(const wchar_t* scheme, KVLDataStream** ppStream) override;
    void RegisterScheme(const wchar_t* scheme, KVLDataStreamCreator creator) override;
    void UnregisterScheme(KVLDataStreamCreator creator) override;
    size_t GetSchemeCount() override;
    const wchar_t* GetSchemeName(size_t index) override;

    static const wchar_t* TraceScope() { return L"KVLDataStreamFactoryImpl"; }
    // Built first at load, with "file" registered right after.
    static void Start();
    static KVLProcessObject<KVLDataStreamFactoryImpl> s_instance;
    // KVLOpenDataStream: the stream of the URL's scheme, opened on the whole URL.
    static KVL_RESULT OpenByUrl(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode,
                                KVLDataStream** ppStream);

private:
    struct Entry
    {
        kvl_wstring name;
        KVLDataStreamCreator creator;
    };

    KVLCriticalSection m_lock;
    // Entries live on the heap so that a name handed out stays put while others come and go.
    std::vector<std::unique_ptr<Entry>> m_entries;  // guarded by m_lock
};
}
