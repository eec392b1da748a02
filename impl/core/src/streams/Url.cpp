/*
 * Splits a URL into its parts and converts between file URLs and paths. The constructor cuts off
 * the scheme, lets SplitAuthority move the cursor past host and port, then separates path from
 * query. After the scheme, server:80/live?id=7 gives host server, port 80, path live and one
 * parameter. File streams use GetLocalPath followed by Unescape instead, which keeps what looks
 * like a host as part of the path.
 */
#include "streams/Url.h"

namespace kvl
{
namespace
{
const kvl_string kSchemeEnd = "://";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

KVLUrl::KVLUrl(const wchar_t* text) : m_afterScheme(0)
{
    if (text)
        url = kvl_from_unicode_to_utf8(kvl_wstring(text));
    size_t cursor = 0;
    size_t p = url.find(kSchemeEnd);
    if (p != kvl_string::npos)
    {
        scheme = url.substr(0, p);
        cursor = p + kSchemeEnd.size();
        m_afterScheme = cursor;
    }
    SplitAuthority(cursor);
    size_t r = url.find('?', cursor);
    path = url.substr(cursor, r == kvl_string::npos ? kvl_string::npos : r - cursor);
    if (r != kvl_string::npos)
    {
        query = url.substr(r + 1);
        ReadParameters();
    }
}

// Leaves the cursor where it is when there is no authority, so the text stays in the path.
void KVLUrl::SplitAuthority(size_t& cursor)
{
    size_t q = url.find('/', cursor);
    if (q == kvl_string::npos)
        return;
    // A drive letter and its colon, C:/...
    if (q == cursor + 2 && url[q - 1] == ':')
        return;
    // An empty authority: only the slash is skipped, and /C:/a gives the path C:/a.
    if (q == cursor)
    {
        ++cursor;
        return;
    }
    // A backslash before the first slash marks a Windows path. With no backslash, find returns
    // npos, which is never below q.
    if (url.find('\\', cursor) < q)
        return;
    kvl_string authority = url.substr(cursor, q - cursor);
    cursor = q + 1;
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != kvl_string::npos)
        port = authority.substr(colon + 1);
}

void KVLUrl::ReadParameters()
{
    size_t index = 0;
    for (;;)
    {
        size_t equals = query.find('=', index);
        if (equals == kvl_string::npos)
            return;
        kvl_string key = query.substr(index, equals - index);
        size_t amp = query.find('&', equals + 1);
        size_t valueEnd = amp == kvl_string::npos ? query.size() : amp;
        // For x=1&y=&x=3 the later x replaces the first, and y is stored with an empty value.
        if (!key.empty())
            parameters[key] = query.substr(equals + 1, valueEnd - equals - 1);
        if (amp == kvl_string::npos)
            return;
        index = amp + 1;
    }
}

kvl_wstring KVLUrl::GetScheme() const { return kvl_from_url_utf8_to_unicode(scheme); }

kvl_wstring KVLUrl::GetPath() const { return kvl_from_url_utf8_to_unicode(path); }

kvl_string KVLUrl::GetLocalPath() const
{
    // Starts from the full text, not from path, so dir/a.bin after the scheme keeps its dir. The
    // result is still escaped.
    size_t start = m_afterScheme;
    size_t end = url.find('?', start);
    kvl_string local = url.substr(start, end == kvl_string::npos ? kvl_string::npos : end - start);
    if (!local.empty() && local[0] == '/')
        local.erase(0, 1);
    return local;
}

kvl_wstring KVLUrl::FileUrl(const kvl_wstring& path)
{
    kvl_wstring result = L"file://";
    // GetLocalPath removes one leading slash, so a path that begins with one needs a second to
    // survive the round trip.
    if (!path.empty() && path[0] == L'/')
        result += L'/';
    for (wchar_t c : path)
    {
        if (c == L'%')
            result += L"%25";
        else
            result += c;
    }
    return result;
}

bool KVLUrl::Unescape(const kvl_string& text, kvl_wstring& result)
{
    kvl_string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        int high = HexValue(text[i + 1]);
        int low = HexValue(text[i + 2]);
        // %00 is refused too, since a zero character would end the path early.
        if (high < 0 || low < 0 || (high | low) == 0)
            return false;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Converted only once all bytes are decoded, so a character spelled as several escapes, such
    // as %C3%A9, comes out whole.
    result = kvl_from_utf8_to_unicode(bytes);
    return true;
}
}
