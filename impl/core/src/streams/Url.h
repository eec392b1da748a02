// A URL split into its parts, all narrow UTF-8 strings. Splitting never fails: a part that
// is not there is empty.
#pragma once

#include <map>

#include "core/String.h"

namespace kvl
{
class KVLUrl
{
public:
    explicit KVLUrl(const wchar_t* url);

    // Scheme and path read back as wide text, "%" escapes resolved.
    kvl_wstring GetScheme() const;
    kvl_wstring GetPath() const;

    // The local file the URL names: everything after "scheme://" up to the query, the
    // authority kept (a file has no host: "file://media/x" is media/x), one leading slash
    // dropped ("file:///C:/x" is C:/x, "/data/x" and "file:///data/x" are data/x). Raw,
    // escapes unresolved.
    kvl_string GetLocalPath() const;

    // The "file" URL that opens exactly this path: "%" escaped, so that no part of a path
    // the library builds (a folder from the environment, a caller's file name) is decoded,
    // and a slash added before a leading one, which the URL would drop.
    static kvl_wstring FileUrl(const kvl_wstring& path);

    // Resolves the escapes of a URL part. False when an escape is not "%" and two hexadecimal
    // digits or would yield a zero byte (which would end the file name early).
    static bool Unescape(const kvl_string& text, kvl_wstring& result);

    kvl_string url;
    kvl_string scheme;
    kvl_string host;
    kvl_string port;
    kvl_string path;
    kvl_string query;
    std::map<kvl_string, kvl_string> parameters;

private:
    void SplitAuthority(size_t& cursor);
    void ReadParameters();

    size_t m_afterScheme;  // where the text after "://" starts (0 without a scheme)
};
}
