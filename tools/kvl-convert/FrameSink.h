// Where converted frames go: one YUV4MPEG2 file, one raw file, or one file per frame (raw
// or BMP) when the name holds a printf number ("frame%03d.bmp"). Every file is written under
// a ".part" name and takes its own name only once it is complete; Abandon removes what the
// run wrote, so a failed run leaves no output that looks whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FrameSource.h"

namespace kvlconvert
{
enum SinkKind
{
    SINK_Y4M,
    SINK_RAW,
    SINK_BMP,
    SINK_NULL,  // "NUL": frames are packed and dropped (for timing the pipeline)
};

class FrameSink
{
public:
    // The kind from the name's extension: .y4m, .bmp, anything else raw; "NUL" drops them.
    static SinkKind KindOf(const std::wstring& path);
    // Null with a one-line reason when the kind cannot hold that format.
    static std::unique_ptr<FrameSink> Create(const std::wstring& path, kvl::KVL_SURFACE_FORMAT format, int width,
                                             int height, const StreamTags& tags, std::string* pError);

    // pSurface: a host surface of the sink's format and size; index is the frame's number.
    bool Write(kvl::KVLSurface* pSurface, long long index, std::string* pError);
    // Gives every file written its own name.
    bool Finish(std::string* pError);
    // Removes every file of this run, finished or not.
    void Abandon();
    bool PerFrame() const { return m_perFrame; }
    const std::vector<std::wstring>& Written() const { return m_done; }

private:
    bool OpenFile(const std::wstring& name, std::string* pError);
    bool Put(const void* pData, size_t size, std::string* pError);
    bool CloseFile(std::string* pError);
    std::wstring NameOf(long long index) const;

    SinkKind m_kind = SINK_RAW;
    std::wstring m_path;
    bool m_perFrame = false;
    kvl::KVL_SURFACE_FORMAT m_format = kvl::KVL_SURFACE_UNKNOWN;
    int m_width = 0;
    int m_height = 0;
    StreamTags m_tags;
    bool m_headerWritten = false;
    FrameLayout m_file;
    std::vector<uint8_t> m_frame;
    kvl::KVLInterfacePtr<kvl::KVLDataStream> m_pStream;
    std::wstring m_current;              // the file being written, under its final name
    std::vector<std::wstring> m_partial;  // ".part" files not yet renamed
    std::vector<std::wstring> m_done;     // renamed
};
}
