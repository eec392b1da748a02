/*
 * Turns the bytes of a stream into numbered frames in host surfaces. Open makes the parser for the
 * input, and its Start settles the picture size, the layout in the file (m_file) and the surface
 * format before the frame buffer is allocated. After that, Next and Skip both go through
 * ReadFrame, which calls the parser's FrameHeader, then ReadExact. ReadLine fetches ahead into
 * m_buffer and ReadExact drains that buffer first, so header text and picture bytes can share one
 * stream without a seek. A false result with an empty *pError means the end of the input; with
 * text in it, a fault.
 */
#include "FrameSource.h"
#include "Text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace kvl;

namespace kvlconvert
{
namespace
{
// Builds the numeric parts of the error lines; vsnprintf cuts the text at 511 characters instead
// of overrunning the buffer.
std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Picture sizes the tool takes: positive, and a frame it can hold.
bool CheckSize(long long w, long long h, const std::string& where, std::string* pError)
{
    // The upper bound also keeps the product below in range: (2^31 - 1) squared times 4 is still
    // just under 2^64.
    if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
    {
        *pError = where + Format("size %lldx%lld is not a picture size", w, h);
        return false;
    }
    // 4 bytes per pixel bounds every layout; in 64 bits so no size wraps round.
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    // The sides have their own limit because a long thin picture can pass the byte test. The
    // largest size let through by the side limit, 16384x16384, counts as 2^30 bytes here.
    if (bytes > kMaxFrameBytes || w > 16384 || h > 16384)
    {
        *pError = where + Format("a %lldx%lld frame (up to %llu bytes) is larger than this 32-bit program can hold "
                                 "(16384x16384 at most, %llu MB per frame)",
                                 w, h, (unsigned long long)bytes, (unsigned long long)(kMaxFrameBytes >> 20));
        return false;
    }
    return true;
}

// Parses the text header once in Start, then one FRAME line before each picture.
class Y4mSource : public FrameSource
{
public:
    // Has to run before any frame is read, since the frame size comes from the header. The tags
    // may stand in any order, so size and layout are judged after the whole line is parsed.
    bool Start(std::string* pError)
    {
        std::string line;
        bool end = false;
        if (!ReadLine(&line, &end, pError))
        {
            if (end)
                *pError = Where() + "bad header: the file is empty or has no header line";
            return false;
        }
        if (line.compare(0, 10, "YUV4MPEG2 ") != 0 && line != "YUV4MPEG2")
        {
            *pError = Where() + "bad header: does not start with YUV4MPEG2";
            return false;
        }
        // Number yields no negative value, so -1 still standing after the loop means the tag was
        // absent. W0 gets past that test and is refused by CheckSize.
        long long w = -1, h = -1;
        // Index 9 is the space after the nine-character magic, and at rests on the space before
        // the next tag. In "YUV4MPEG2 W640 H480" the first search finds the space at 14, which
        // gives the four characters "W640"; the second finds none and takes the rest. A bare magic
        // has size 9 and skips the loop.
        size_t at = 9;
        while (at < line.size())
        {
            size_t end = line.find(' ', at + 1);
            std::string tag = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            at = end == std::string::npos ? line.size() : end;
            // Doubled or trailing spaces give an empty tag, which must not reach Tag: its
            // substr(1) would throw.
            if (tag.empty())
                continue;
            if (!Tag(tag, &w, &h, pError))
                return false;
        }
        if (w < 0 || h < 0)
        {
            *pError = Where() + "bad header: no W or H tag";
            return false;
        }
        if (!CheckSize(w, h, Where() + "header: ", pError))
            return false;
        m_width = int(w);
        m_height = int(h);
        return Layout(pError);
    }

protected:
    // Accepts "FRAME" alone or followed by a space and parameters, which are ignored; "FRAMES" is
    // refused. The input may end here without a fault, but only before the first byte of the line.
    bool FrameHeader(std::string* pError) override
    {
        std::string line;
        bool end = false;
        if (!ReadLine(&line, &end, pError))
        {
            if (end)
                pError->clear();
            return false;
        }
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
        {
            // Out of step with the records, this line may be picture data, so it is cut to 16
            // characters and unprintable bytes become '?', keeping the message on one line.
            std::string shown = line.substr(0, 16);
            for (char& c : shown)
                c = c >= 32 && c < 127 ? c : '?';
            *pError = Where() + "bad frame header: expected FRAME, found '" + shown + "'";
            return false;
        }
        return true;
    }

private:
    // Digits only, so signs and spaces are refused, and at most 18 of them, which stays below 2^63
    // and cannot overflow strtoll.
    bool Number(const std::string& text, long long* pValue)
    {
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *pValue = strtoll(text.c_str(), nullptr, 10);
        return true;
    }

    // Checks the form "digits:digits" and no more: 30000:1001 passes, and so does 0:0, the default
    // aspect. The text itself is kept, not the two numbers.
    bool Ratio(const std::string& text)
    {
        size_t colon = text.find(':');
        long long a = 0, b = 0;
        return colon != std::string::npos && Number(text.substr(0, colon), &a) && Number(text.substr(colon + 1), &b);
    }

    // Takes one non-empty tag. A repeated tag overwrites the earlier value, except X, which
    // accumulates. A bad value may already be stored when the check fails, but Start then fails
    // and Open discards the source.
    bool Tag(const std::string& tag, long long* pW, long long* pH, std::string* pError)
    {
        std::string value = tag.substr(1);
        bool ok = true;
        switch (tag[0])
        {
        case 'W':
            ok = Number(value, pW);
            break;
        case 'H':
            ok = Number(value, pH);
            break;
        case 'F':
            ok = Ratio(value);
            m_tags.rate = value;
            break;
        case 'A':
            ok = Ratio(value);
            m_tags.aspect = value;
            break;
        case 'I':
            // Field order is kept for the output; frames are converted whole either way.
            ok = value == "p" || value == "t" || value == "b" || value == "m" || value == "?";
            m_tags.interlace = value;
            break;
        case 'C':
            m_tags.chroma = value;
            return Chroma(value, pError);
        case 'X':
            // Extensions: not read, as the format asks of readers that do not know them, but
            // kept for an output of the same colour space.
            m_tags.extensions += " " + tag;
            return true;
        default:
            *pError = Where() + "bad header: unknown tag '" + tag.substr(0, 16) + "'";
            return false;
        }
        if (!ok)
            *pError = Where() + "bad header: tag '" + tag.substr(0, 16) + "' has a bad value";
        return ok;
    }

    // The whole name must match, so a longer one such as 420p10 is refused instead of being read
    // as 8-bit data. C444 passes here and gets its own message in Layout.
    bool Chroma(const std::string& value, std::string* pError)
    {
        static const char* const kKnown[] = {"420jpeg", "420mpeg2", "420paldv", "420", "422", "444", "mono"};
        for (const char* known : kKnown)
            if (value == known)
                return true;
        *pError = Where() + "bad header: colour space C" + value.substr(0, 16) +
                  " is not one of 420jpeg, 420mpeg2, 420paldv, 420, 422, 444, mono (8-bit)";
        return false;
    }

    // Pairs the layout in the file with the surface format the frames are delivered in. Needs
    // m_width and m_height set. Without a C tag the default 420jpeg leads to the last branch.
    bool Layout(std::string* pError)
    {
        const std::string& c = m_tags.chroma;
        if (c == "444")
        {
            *pError = Where() + "header: 4:4:4 frames (C444) have no surface format in this library";
            return false;
        }
        if (c == "mono")
        {
            m_file = FrameLayout::OfFile(FILE_GRAY, m_width, m_height);
            m_surfaceFormat = KVL_SURFACE_GRAY8;
        }
        else if (c == "422")
        {
            m_file = FrameLayout::OfFile(FILE_Y422, m_width, m_height);
            m_surfaceFormat = KVL_SURFACE_YUY2;
        }
        else
        {
            // NV12 is the 4:2:0 format every memory kind with YUV surfaces holds.
            m_file = FrameLayout::OfFile(FILE_I420, m_width, m_height);
            m_surfaceFormat = KVL_SURFACE_NV12;
        }
        return true;
    }
};

// Takes size and format from the caller, as the data carries neither. Setting m_headerless lets
// ReadFrame treat zero bytes as the end.
class RawSource : public FrameSource
{
public:
    bool Start(KVL_SURFACE_FORMAT format, int w, int h, bool kernelInput, std::string* pError)
    {
        m_headerless = true;
        if (!CheckSize(w, h, Where(), pError))
            return false;
        m_width = w;
        m_height = h;
        m_file = FrameLayout::OfFile(RawLayoutOf(format), w, h);
        // Only the surface format changes for the kernel; m_file keeps the plane order of the
        // file. With I420 input and kernelInput, FileToSurface is given an I420 layout and an NV12
        // surface.
        bool planar420 = format == KVL_SURFACE_YUV420P || format == KVL_SURFACE_YV12;
        m_surfaceFormat = kernelInput && planar420 ? KVL_SURFACE_NV12 : format;
        m_tags.chroma = format == KVL_SURFACE_GRAY8 ? "mono" : format == KVL_SURFACE_YUY2 ? "422" : "420jpeg";
        kvl_int64 size = -1;
        // A stream that cannot tell its size skips this check; a short last frame then shows up in
        // ReadFrame as truncated.
        if (m_pStream->GetSize(&size) == KVL_OK && size >= 0)
        {
            uint64_t frame = m_file.frameBytes;
            // A remainder suggests a wrong size or format, which would otherwise give shifted
            // pictures. A 4x4 4:2:0 frame takes 24 bytes, so a 50-byte file is refused with 2
            // whole frames and 2 bytes over.
            if (uint64_t(size) % frame != 0)
            {
                *pError = Where() + Format("size %lld bytes does not match %dx%d %s frames of %llu bytes "
                                           "(%llu whole frames and %llu bytes over)",
                                           (long long)size, w, h, FormatName(format).c_str(),
                                           (unsigned long long)frame, (unsigned long long)(uint64_t(size) / frame),
                                           (unsigned long long)(uint64_t(size) % frame));
                return false;
            }
        }
        return true;
    }

protected:
    // Raw frames follow each other with nothing between them.
    bool FrameHeader(std::string*) override { return true; }
};
}

FrameSource::~FrameSource() {}

std::string FrameSource::Where() const
{
    std::string where = m_name + ": ";
    // m_frame stays empty until Open has a started source, so header errors carry no frame number.
    // Later errors name the frame being read, because m_index moves on only after success.
    if (m_index > 0 || m_frame.size())
        where += Format("frame %lld: ", m_index);
    return where;
}

// The stream and the name are set before Start, which reads from one and puts the other in its
// messages.
std::unique_ptr<FrameSource> FrameSource::Open(const std::wstring& url, KVL_SURFACE_FORMAT rawFormat, int rawWidth,
                                               int rawHeight, bool kernelInput, std::string* pError)
{
    KVLInterfacePtr<KVLDataStream> pStream;
    KVL_RESULT r = KVLOpenDataStream(url.c_str(), KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, &pStream);
    if (r != KVL_OK)
    {
        *pError = Narrow(url) + ": cannot open (" + Narrow(KVLGetResultText(r)) + ")";
        return nullptr;
    }
    std::unique_ptr<FrameSource> source;
    bool started = false;
    // The typed pointer is needed because Start is not part of the base class and differs in its
    // parameters; source already owns the object, so a failed Start frees it on return.
    if (rawFormat == KVL_SURFACE_UNKNOWN)
    {
        Y4mSource* p = new Y4mSource;
        source.reset(p);
        p->m_pStream = pStream;
        p->m_name = Narrow(url);
        started = p->Start(pError);
    }
    else
    {
        RawSource* p = new RawSource;
        source.reset(p);
        p->m_pStream = pStream;
        p->m_name = Narrow(url);
        started = p->Start(rawFormat, rawWidth, rawHeight, kernelInput, pError);
    }
    if (!started)
        return nullptr;
    // Allocated only now, after CheckSize has bounded the frame inside Start.
    source->m_frame.resize(size_t(source->m_file.frameBytes));
    kvl_int64 size = -1, position = 0;
    if (pStream->GetSize(&size) == KVL_OK && size >= 0 && pStream->GetPosition(&position) == KVL_OK)
    {
        // The usual frame record is "FRAME\n"; a file with frame tags only counts a few less.
        uint64_t record = source->m_file.frameBytes + (rawFormat == KVL_SURFACE_UNKNOWN ? 6 : 0);
        // The stream position is already past the bytes read ahead, so the unread part of m_buffer
        // is added back. Take a 76-byte file with a 16-byte header and two 4x4 4:2:0 frames: if
        // the first read fetched it all, rest is 0 + 60, and 60 / (24 + 6) gives 2.
        uint64_t rest = uint64_t(size - position) + (source->m_buffer.size() - source->m_bufferStart);
        source->m_frameCount = (long long)(rest / record);
    }
    return source;
}

// Running out of data is not a failure here: the result is true and *pRead is less than size,
// leaving the caller to tell an end from a truncated frame.
bool FrameSource::ReadExact(void* pData, size_t size, size_t* pRead, std::string* pError)
{
    uint8_t* out = static_cast<uint8_t*>(pData);
    size_t done = 0;
    size_t buffered = std::min(size, m_buffer.size() - m_bufferStart);
    memcpy(out, m_buffer.data() + m_bufferStart, buffered);
    m_bufferStart += buffered;
    done += buffered;
    // One Read may deliver less than asked, so the loop goes on until the request is filled or a
    // read brings nothing. Bytes that arrive together with KVL_EOF still count.
    while (done < size)
    {
        size_t n = 0;
        KVL_RESULT r = m_pStream->Read(out + done, size - done, &n);
        if (r != KVL_OK && r != KVL_EOF)
        {
            *pError = Where() + "read failed (" + Narrow(KVLGetResultText(r)) + ")";
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    *pRead = done;
    return true;
}

// Returns the line without its newline. On false, *pEnd tells the cases apart: true when the
// stream ended before any byte of the line, with *pError untouched; false for a fault described in
// *pError.
bool FrameSource::ReadLine(std::string* pLine, bool* pEnd, std::string* pError)
{
    const size_t kLongest = 4096;
    pLine->clear();
    *pEnd = false;
    for (;;)
    {
        // Refills only when every buffered byte is used, so unread picture data is not
        // overwritten.
        if (m_bufferStart == m_buffer.size())
        {
            m_buffer.resize(256);
            m_bufferStart = 0;
            size_t n = 0;
            KVL_RESULT r = m_pStream->Read(m_buffer.data(), m_buffer.size(), &n);
            if (r != KVL_OK && r != KVL_EOF)
            {
                *pError = Where() + "read failed (" + Narrow(KVLGetResultText(r)) + ")";
                // The resize above filled the buffer with 256 zero bytes; left there, they would
                // pass for data from the file.
                m_buffer.clear();
                return false;
            }
            m_buffer.resize(n);
            if (n == 0)
            {
                *pEnd = pLine->empty();
                if (!*pEnd)
                    *pError = Where() + "truncated: the header line has no end";
                return false;
            }
        }
        const uint8_t* start = m_buffer.data() + m_bufferStart;
        const uint8_t* nl = static_cast<const uint8_t*>(memchr(start, '\n', m_buffer.size() - m_bufferStart));
        // The newline is stepped over but not copied. Without one, the whole chunk is taken and
        // the loop fetches more.
        size_t take = nl ? size_t(nl - start) : m_buffer.size() - m_bufferStart;
        pLine->append(reinterpret_cast<const char*>(start), take);
        m_bufferStart += take + (nl ? 1 : 0);
        // Stops a file without newlines from being gathered whole: chunks hold at most 256 bytes,
        // so the line ends at 4352 bytes at the latest.
        if (pLine->size() > kLongest)
        {
            *pError = Where() + "bad header: a header line longer than 4096 bytes";
            return false;
        }
        if (nl)
            return true;
    }
}

// Fills m_frame with one picture still in the file's layout, for Next and Skip alike. It leaves
// m_index alone; the callers advance it.
bool FrameSource::ReadFrame(std::string* pError)
{
    if (!FrameHeader(pError))
        return false;
    size_t read = 0;
    if (!ReadExact(m_frame.data(), m_frame.size(), &read, pError))
        return false;
    // With a FRAME line already read, zero bytes is a truncated frame, hence the test for
    // m_headerless.
    if (read == 0 && m_headerless)
    {
        pError->clear();  // the end of a raw file comes before a frame's first byte
        return false;
    }
    if (read != m_frame.size())
    {
        *pError = Where() + Format("truncated: %u of %u bytes", unsigned(read), unsigned(m_frame.size()));
        return false;
    }
    return true;
}

// m_frame is reused for each picture, and pSurface is written only after a complete frame has
// arrived.
bool FrameSource::Next(KVLSurface* pSurface, std::string* pError)
{
    if (!ReadFrame(pError))
        return false;
    FileToSurface(m_file, m_frame.data(), pSurface);
    ++m_index;
    return true;
}

// Reads the picture in full instead of seeking, so a truncated frame is reported here too.
bool FrameSource::Skip(std::string* pError)
{
    if (!ReadFrame(pError))
        return false;
    ++m_index;
    return true;
}
}
