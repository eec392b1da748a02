// The frames of an input file, read through the library's data streams (any registered
// scheme): YUV4MPEG2 with its header and FRAME records, or raw frames of a given format
// and size. Each frame lands in a host surface of the source's surface format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FrameLayout.h"

namespace kvlconvert
{
// What a YUV4MPEG2 header says beyond the picture size, kept for a YUV4MPEG2 output.
struct StreamTags
{
    std::string rate = "25:1";       // F
    std::string interlace = "p";     // I
    std::string aspect = "0:0";      // A
    std::string chroma = "420jpeg";  // C, as read (420, 420mpeg2 and 420paldv differ in siting only)
    std::string extensions;          // the X tags as read, each with a space before it
};

class FrameSource
{
public:
    virtual ~FrameSource();

    // A source for a URL: YUV4MPEG2 when rawFormat is UNKNOWN, raw frames otherwise. On
    // failure null, with a one-line reason in *pError. kernelInput asks for NV12 frames
    // where the file holds 4:2:0.
    static std::unique_ptr<FrameSource> Open(const std::wstring& url, kvl::KVL_SURFACE_FORMAT rawFormat, int rawWidth,
                                             int rawHeight, bool kernelInput, std::string* pError);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    kvl::KVL_SURFACE_FORMAT SurfaceFormat() const { return m_surfaceFormat; }
    const StreamTags& Tags() const { return m_tags; }
    // Frames in the file, or -1 when the stream cannot tell its size.
    long long FrameCount() const { return m_frameCount; }

    // Reads the next frame into pSurface (a host surface of SurfaceFormat() at the source's
    // size). False at the end (*pError empty) or on a fault (*pError says what is wrong).
    bool Next(kvl::KVLSurface* pSurface, std::string* pError);
    // Reads and drops the next frame; the same answers as Next.
    bool Skip(std::string* pError);
    // Frames read so far.
    long long Index() const { return m_index; }

protected:
    FrameSource() = default;
    // Reads the record that precedes a frame; false at the end or on a fault.
    virtual bool FrameHeader(std::string* pError) = 0;
    bool ReadExact(void* pData, size_t size, size_t* pRead, std::string* pError);
    bool ReadLine(std::string* pLine, bool* pEnd, std::string* pError);
    std::string Where() const;

    kvl::KVLInterfacePtr<kvl::KVLDataStream> m_pStream;
    std::string m_name;
    int m_width = 0;
    int m_height = 0;
    kvl::KVL_SURFACE_FORMAT m_surfaceFormat = kvl::KVL_SURFACE_UNKNOWN;
    FrameLayout m_file;
    StreamTags m_tags;
    long long m_frameCount = -1;
    long long m_index = 0;
    bool m_headerless = false;  // raw: no record before a frame

private:
    bool ReadFrame(std::string* pError);
    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_buffer;  // bytes read ahead of the frame data
    size_t m_bufferStart = 0;
};
}
