/*
 * Maps URL schemes to creator functions and turns a URL into an opened stream. OpenByUrl parses
 * out the scheme, gets a new stream from CreateStream and has that stream open the whole URL
 * itself. Start must run first, since it builds the single instance and registers the file scheme.
 * Entries are searched in the order they were registered. Memory streams bypass the registry
 * through their own exported function.
 */
#include "streams/DataStreamFactoryImpl.h"

#include <wchar.h>

#include <new>

#include "streams/DataStreamFileImpl.h"
#include "streams/DataStreamMemoryImpl.h"
#include "streams/Url.h"
#include "core/Check.h"

namespace kvl
{
KVLProcessObject<KVLDataStreamFactoryImpl> KVLDataStreamFactoryImpl::s_instance;

KVLDataStreamFactory::KVLDataStreamFactory() {}
KVLDataStreamFactory::KVLDataStreamFactory(const KVLDataStreamFactory&) {}
KVLDataStreamFactory& KVLDataStreamFactory::operator=(const KVLDataStreamFactory&) { return *this; }
KVLDataStreamFactory::~KVLDataStreamFactory() {}

KVLDataStreamFactory& KVLDataStreamFactory::get() { return KVLDataStreamFactoryImpl::s_instance.Storage(); }

KVLDataStreamFactoryImpl::KVLDataStreamFactoryImpl() {}

KVLDataStreamFactoryImpl::~KVLDataStreamFactoryImpl()
{
    // The guard is released at the end of this body, before m_lock is destroyed along with the
    // other members.
    KVLLock lock(&m_lock);
    m_entries.clear();
}

void KVLDataStreamFactoryImpl::Start()
{
    s_instance.Construct();
    s_instance.Get()->RegisterScheme(L"file", &KVLDataStreamFileImpl::Create);
}

// The first entry with the name wins, so a second registration of it stays hidden until the
// earlier one is removed. On failure *ppStream is left untouched.
KVL_RESULT KVLDataStreamFactoryImpl::CreateStream(const wchar_t* scheme, KVLDataStream** ppStream)
{
    KVL_RETURN_IF_INVALID_POINTER(ppStream);
    if (!scheme)
        return KVL_NOT_SUPPORTED;
    KVLLock lock(&m_lock);
    for (const std::unique_ptr<Entry>& entry : m_entries)
    {
        if (entry->name != scheme)
            continue;
        KVLDataStream* pStream = nullptr;
        try
        {
            pStream = entry->creator();
        }
        catch (const std::bad_alloc&)
        {
        }
        // A creator that returned null and one that ran out of memory both arrive here with a null
        // pointer.
        KVL_RETURN_IF_FALSE(pStream != nullptr, KVL_OUT_OF_MEMORY, L"CreateStream() - the creator made no stream");
        *ppStream = pStream;
        // This reference belongs to the caller.
        pStream->Acquire();
        return KVL_OK;
    }
    return KVL_NOT_SUPPORTED;
}

void KVLDataStreamFactoryImpl::RegisterScheme(const wchar_t* scheme, KVLDataStreamCreator creator)
{
    if (!scheme || !creator)
    {
        KVL_ASSERT(scheme != NULL && creator != NULL);
        return;
    }
    KVLLock lock(&m_lock);
    try
    {
        // The entry has an owner before the vector grows, so it is freed if push_back throws.
        std::unique_ptr<Entry> entry(new Entry{kvl_wstring(scheme), creator});
        m_entries.push_back(std::move(entry));
    }
    catch (const std::bad_alloc&)
    {
        KVL_ASSERT(!"RegisterScheme() - out of memory");
    }
}

// Removes one entry per call: a creator registered under two names needs two calls. A name that
// GetSchemeName gave out for the entry dies with it.
void KVLDataStreamFactoryImpl::UnregisterScheme(KVLDataStreamCreator creator)
{
    KVLLock lock(&m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    {
        if ((*it)->creator == creator)
        {
            m_entries.erase(it);
            return;
        }
    }
}

size_t KVLDataStreamFactoryImpl::GetSchemeCount()
{
    KVLLock lock(&m_lock);
    return m_entries.size();
}

const wchar_t* KVLDataStreamFactoryImpl::GetSchemeName(size_t index)
{
    KVLLock lock(&m_lock);
    // An index past the end gives null, so a caller looping over the names can stop there even if
    // the count has changed since it was read.
    return index < m_entries.size() ? m_entries[index]->name.c_str() : nullptr;
}

KVL_RESULT KVLDataStreamFactoryImpl::OpenByUrl(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode, KVLDataStream** ppStream)
{
    KVL_RETURN_IF_INVALID_POINTER(ppStream);
    KVL_RETURN_IF_INVALID_POINTER(url);
    kvl_wstring scheme = KVLUrl(url).GetScheme();
    // A plain path such as C:/media/a.bin contains no scheme separator and is opened as a file.
    if (scheme.empty())
        scheme = L"file";
    KVLDataStream* pCreated = nullptr;
    // An unknown scheme is KVL_NOT_SUPPORTED without a line: callers probe schemes.
    KVL_RESULT result = KVLDataStreamFactory::get().CreateStream(scheme.c_str(), &pCreated);
    if (result != KVL_OK)
        return result;
    KVLInterfacePtr<KVLDataStream> stream;
    // The pointer takes over the reference CreateStream acquired, so a failed Open drops the
    // stream on return, while Detach passes it on to the caller.
    stream.Attach(pCreated);
    result = stream->Open(url, openMode, shareMode);
    if (result != KVL_OK)
        return result;
    *ppStream = stream.Detach();
    return KVL_OK;
}

extern "C" {
KVL_RESULT KVLOpenDataStream(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode, KVLDataStream** ppStream)
{
    // String handling below can throw, and no bad_alloc may escape through the C interface.
    try
    {
        return KVLDataStreamFactoryImpl::OpenByUrl(url, openMode, shareMode, ppStream);
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

KVL_RESULT KVLCreateMemoryDataStream(KVL_STREAM_OPEN, KVL_FILE_SHARE, KVLDataStream** ppStream)
{
    KVL_RETURN_IF_INVALID_POINTER(ppStream);
    KVLDataStream* pStream = new (std::nothrow) KVLDataStreamMemoryImpl;
    KVL_RETURN_IF_FALSE(pStream != nullptr, KVL_OUT_OF_MEMORY);
    pStream->Acquire();
    *ppStream = pStream;
    return KVL_OK;
}
}
}
