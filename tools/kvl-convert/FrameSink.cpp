/*
 * Writes converted frames to a YUV4MPEG2, BMP or raw file, or to nothing, as the output name
 * decides. Create checks that name and format go together and fixes the file layout; each Write
 * packs the surface into one reused buffer, opens a file if none is open, and puts out headers and
 * samples. Data goes to a ".part" file that CloseFile renames once it is complete. After the last
 * frame the caller uses Finish to close a file still open, or Abandon to delete what the run
 * produced.
 */
#include "FrameSink.h"
#include "Text.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

using namespace kvl;

namespace kvlconvert
{
namespace
{
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = towlower(c);
    return text;
}

// Only the text is lowered, so the ending must be passed in lower case.
bool EndsWith(const std::wstring& text, const wchar_t* end)
{
    size_t n = wcslen(end);
    return text.size() >= n && Lower(text.substr(text.size() - n)) == end;
}

// A printf number in the name ("%d", "%03d"): one file per frame.
bool HasNumber(const std::wstring& path)
{
    size_t at = path.find(L'%');
    if (at == std::wstring::npos)
        return false;
    // Only the first percent sign counts, and only digits may stand between it and the 'd': "%03d"
    // is a number, "%x" is not.
    size_t i = at + 1;
    while (i < path.size() && iswdigit(path[i]))
        ++i;
    return i < path.size() && path[i] == L'd';
}

#pragma pack(push, 2)
// Packing to 2 keeps the compiler from putting two bytes of padding after type. The struct is then
// 14 bytes up to infoSize and 40 from there on, 54 in all, and can be written to the file as it
// lies in memory.
struct BmpHeader
{
    uint16_t type;
    uint32_t fileSize;
    uint32_t reserved;
    uint32_t dataOffset;
    uint32_t infoSize;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPerMetre;
    int32_t yPerMetre;
    uint32_t colours;
    uint32_t important;
};
#pragma pack(pop)
}

SinkKind FrameSink::KindOf(const std::wstring& path)
{
    // The whole name must match, in either case; a path that merely ends in "nul" is written as a
    // raw file.
    if (Lower(path) == L"nul")
        return SINK_NULL;
    if (EndsWith(path, L".y4m"))
        return SINK_Y4M;
    if (EndsWith(path, L".bmp"))
        return SINK_BMP;
    return SINK_RAW;
}

std::unique_ptr<FrameSink> FrameSink::Create(const std::wstring& path, KVL_SURFACE_FORMAT format, int width,
                                             int height, const StreamTags& tags, std::string* pError)
{
    std::unique_ptr<FrameSink> sink(new FrameSink);
    sink->m_kind = KindOf(path);
    sink->m_path = path;
    sink->m_perFrame = HasNumber(path);
    sink->m_format = format;
    sink->m_width = width;
    sink->m_height = height;
    sink->m_tags = tags;
    std::string name = Narrow(path) + ": ";
    switch (sink->m_kind)
    {
    case SINK_Y4M:
        if (format == KVL_SURFACE_BGRA || format == KVL_SURFACE_RGBA)
        {
            *pError = name + "YUV4MPEG2 holds YUV frames: choose -o-format NV12, I420, YV12, YUY2 or GRAY8, "
                             "or a .bmp or raw output";
            return nullptr;
        }
        if (sink->m_perFrame)
        {
            *pError = name + "a YUV4MPEG2 output is one file: drop the frame number from its name";
            return nullptr;
        }
        // The file is planar whatever the surface is: NV12 chroma is split into U and V planes by
        // the copy, and packed YUY2 becomes 4:2:2 planes.
        sink->m_file = FrameLayout::OfFile(format == KVL_SURFACE_GRAY8  ? FILE_GRAY
                                           : format == KVL_SURFACE_YUY2 ? FILE_Y422
                                                                        : FILE_I420,
                                           width, height);
        break;
    case SINK_BMP:
        if (format != KVL_SURFACE_BGRA)
        {
            *pError = name + "a BMP holds BGRA pixels: choose -o-format BGRA";
            return nullptr;
        }
        sink->m_file = FrameLayout::OfFile(FILE_BGRA, width, height);
        break;
    case SINK_RAW:
    case SINK_NULL:
        sink->m_file = FrameLayout::OfFile(RawLayoutOf(format), width, height);
        break;
    }
    // Sized once from the layout chosen above, so each later Write fills it without allocating.
    sink->m_frame.resize(size_t(sink->m_file.frameBytes));
    return sink;
}

std::wstring FrameSink::NameOf(long long index) const
{
    if (!m_perFrame)
        return m_path;
    wchar_t buffer[1024];
    // The path itself is the format string: "out%03d.bmp" with index 7 gives "out007.bmp". The
    // index is narrowed to int because that is what %d reads.
    _snwprintf(buffer, 1023, m_path.c_str(), int(index));
    buffer[1023] = 0;
    return buffer;
}

bool FrameSink::OpenFile(const std::wstring& name, std::string* pError)
{
    std::wstring part = name + L".part";
    KVL_RESULT r = KVLOpenDataStream(part.c_str(), KVL_STREAM_OPEN_WRITE, KVL_FILE_SHARE_NONE, &m_pStream);
    if (r != KVL_OK)
    {
        *pError = Narrow(part) + ": cannot create (" + Narrow(KVLGetResultText(r)) + ")";
        return false;
    }
    m_current = name;
    // Recorded only after the open succeeded, so Abandon does not delete a ".part" file this sink
    // failed to create.
    m_partial.push_back(part);
    return true;
}

bool FrameSink::Put(const void* pData, size_t size, std::string* pError)
{
    size_t written = 0;
    KVL_RESULT r = m_pStream->Write(pData, size, &written);
    // A short write counts as a failure even when the stream reports success.
    if (r != KVL_OK || written != size)
    {
        *pError = Narrow(m_current) + ": write failed after " + std::to_string(written) + " of " +
                  std::to_string(size) + " bytes (" + Narrow(KVLGetResultText(r)) + ")";
        return false;
    }
    return true;
}

bool FrameSink::CloseFile(std::string* pError)
{
    // Nothing open is no error: Finish gets here after per-frame outputs, which are already
    // closed, or when no frame was written.
    if (!m_pStream)
        return true;
    // The stream was opened without sharing, so it must be closed before Windows lets the file be
    // renamed.
    m_pStream->Close();
    m_pStream.Reset();
    std::wstring part = m_partial.back();
    if (!MoveFileExW(part.c_str(), m_current.c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        *pError = Narrow(m_current) + ": cannot give the finished file its name (error " +
                  std::to_string(GetLastError()) + ")";
        return false;
    }
    // The lists change only after the rename. If that fails, the ".part" name is still in
    // m_partial for Abandon to remove.
    m_partial.pop_back();
    m_done.push_back(m_current);
    return true;
}

bool FrameSink::Write(KVLSurface* pSurface, long long index, std::string* pError)
{
    // Runs for the null sink too, so a run without output still reads every frame back from its
    // surface.
    SurfaceToFile(pSurface, m_file, m_frame.data());
    if (m_kind == SINK_NULL)
        return true;
    // A single Y4M or raw file stays open from frame to frame, and only the first call opens it.
    if (!m_pStream && !OpenFile(NameOf(index), pError))
        return false;
    if (m_kind == SINK_Y4M && !m_headerWritten)
    {
        // Null stands for 4:2:0, where the tag depends on the input: "420mpeg2" is kept, while an
        // input tagged "422" ends up as "420jpeg".
        const char* c = m_format == KVL_SURFACE_GRAY8 ? "mono" : m_format == KVL_SURFACE_YUY2 ? "422" : nullptr;
        // Chroma siting is the input's when the samples came through unchanged, else the
        // converter's (centred on its block).
        std::string chroma = c ? c : m_tags.chroma.compare(0, 3, "420") == 0 ? m_tags.chroma : "420jpeg";
        // The input's extra header fields are carried over only when its chroma tag is unchanged.
        // They are appended without a separator, so they must bring their own leading space.
        std::string extensions = chroma == m_tags.chroma ? m_tags.extensions : std::string();
        char header[256];
        snprintf(header, sizeof(header), "YUV4MPEG2 W%d H%d F%s I%s A%s C%s", m_width, m_height, m_tags.rate.c_str(),
                 m_tags.interlace.c_str(), m_tags.aspect.c_str(), chroma.c_str());
        std::string line = header + extensions.substr(0, 2048) + "\n";
        if (!Put(line.data(), line.size(), pError))
            return false;
        m_headerWritten = true;
    }
    if (m_kind == SINK_Y4M && !Put("FRAME\n", 6, pError))
        return false;
    if (m_kind == SINK_BMP)
    {
        BmpHeader h = {};
        h.type = 0x4D42;
        h.dataOffset = sizeof(BmpHeader);
        // Headers and pixels together: a 4x2 frame has 32 bytes of pixels, so the file is 86
        // bytes.
        h.fileSize = uint32_t(sizeof(BmpHeader) + m_frame.size());
        h.infoSize = 40;
        h.width = m_width;
        h.height = -m_height;  // rows top-down, as the frame holds them
        h.planes = 1;
        h.bitCount = 32;
        h.imageSize = uint32_t(m_frame.size());
        if (!Put(&h, sizeof(h), pError))
            return false;
    }
    if (!Put(m_frame.data(), m_frame.size(), pError))
        return false;
    // A BMP holds one picture, so it is closed after each frame even when the name has no number;
    // the next frame then replaces the file of the same name.
    return m_perFrame || m_kind == SINK_BMP ? CloseFile(pError) : true;
}

bool FrameSink::Finish(std::string* pError) { return CloseFile(pError); }

// Undoes the run, finished files included. The open stream is closed first because it would block
// the deletion, and the lists are cleared so that a second call has nothing to delete.
void FrameSink::Abandon()
{
    if (m_pStream)
    {
        m_pStream->Close();
        m_pStream.Reset();
    }
    for (const std::wstring& part : m_partial)
        kvl_delete_file(part.c_str());
    for (const std::wstring& done : m_done)
        kvl_delete_file(done.c_str());
    m_partial.clear();
    m_done.clear();
}
}
