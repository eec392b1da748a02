// Path text: parsing, absolute test, slash fixing, canonic and relative paths.
#include <wchar.h>

#include <vector>

#include "core/FileSystem.h"

namespace kvl
{
namespace
{
const size_t kPathBuffer = 1024;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

void FixSlashes(kvl_wstring& s)
{
    for (wchar_t& c : s)
        if (c == L'/')
            c = L'\\';
}

void EraseFirst(kvl_wstring& s, const wchar_t* what)
{
    size_t at = s.find(what);
    if (at != kvl_wstring::npos)
        s.erase(at, wcslen(what));
}

// Every "\\.\\" becomes "\\", again and again until none is left, in one pass: the text
// is rebuilt in place, and a backslash that would complete the pattern drops the dot
// before it instead of being added.
void CollapseDotSeparators(kvl_wstring& s)
{
    size_t out = 0;
    for (size_t in = 0; in < s.size(); ++in)
    {
        wchar_t c = s[in];
        if (c == L'\\' && out >= 2 && s[out - 1] == L'.' && s[out - 2] == L'\\')
        {
            --out;
            continue;
        }
        s[out++] = c;
    }
    s.resize(out);
}

// Each first "\\.." (leftmost, as often as one is found) goes with the component before
// it, from the previous backslash; without one, the three characters alone go. The text
// kept so far never holds the pattern, so the first one is always the one just completed,
// and the previous backslashes are kept on a stack: one pass.
void RemoveParentSteps(kvl_wstring& s)
{
    std::vector<size_t> separators;  // positions of the backslashes kept so far
    size_t out = 0;
    for (size_t in = 0; in < s.size(); ++in)
    {
        wchar_t c = s[in];
        s[out++] = c;
        if (c == L'\\')
        {
            separators.push_back(out - 1);
            continue;
        }
        if (c != L'.' || out < 3 || s[out - 2] != L'.' || s[out - 3] != L'\\')
            continue;
        size_t up = out - 3;
        separators.pop_back();  // the backslash of the pattern itself
        if (separators.empty())
        {
            out = up;
            continue;
        }
        out = separators.back();
        separators.pop_back();
    }
    s.resize(out);
}

// Steps 1 to 6 of the canonic form. Never longer than the source plus one backslash.
void CanonicPath(const wchar_t* source, kvl_wstring& result)
{
    kvl_wstring text(source);
    FixSlashes(text);
    kvl_wstring drive;
    static const wchar_t unc[] = L"\\\\?\\UNC\\";
    size_t colon = text.find(L':');
    size_t uncAt = text.find(unc);
    if (colon != kvl_wstring::npos)
    {
        drive = text.substr(0, colon + 1);
        text.erase(0, colon + 1);
    }
    else if (uncAt != kvl_wstring::npos)
    {
        drive = L"\\\\";
        text.erase(0, uncAt + wcslen(unc));
    }
    CollapseDotSeparators(text);
    RemoveParentSteps(text);
    EraseFirst(text, L"..\\");
    EraseFirst(text, L".\\");
    size_t trailingDot = text.find(L"\\.");
    if (trailingDot != kvl_wstring::npos)
        text.replace(trailingDot, 2, L"\\");
    if (text.empty())
        drive += L'\\';
    result = drive + text;
}

std::vector<kvl_wstring> Components(const kvl_wstring& path)
{
    std::vector<kvl_wstring> parts;
    size_t start = 0;
    for (;;)
    {
        size_t end = path.find(L'\\', start);
        kvl_wstring part = path.substr(start, end == kvl_wstring::npos ? kvl_wstring::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == kvl_wstring::npos)
            return parts;
        start = end + 1;
    }
}
}

KVLFilePathParser::KVLFilePathParser() {}
KVLFilePathParser::KVLFilePathParser(const wchar_t* path) { Parse(path); }
KVLFilePathParser::~KVLFilePathParser() {}

bool KVLFilePathParser::Parse(const wchar_t* path)
{
    m_extension.clear();
    m_fileName.clear();
    m_folder.clear();
    if (!path || !*path)
        return false;
    kvl_wstring p(path);
    size_t separator = p.find_last_of(L"\\/");
    size_t nameStart = separator == kvl_wstring::npos ? 0 : separator + 1;
    size_t dot = p.rfind(L'.');
    size_t nameEnd = p.size();
    if (dot != kvl_wstring::npos && dot >= nameStart && dot + 1 < p.size())
    {
        m_extension = p.substr(dot + 1);
        nameEnd = dot;
    }
    m_fileName = p.substr(nameStart, nameEnd - nameStart);
    if (separator != kvl_wstring::npos)
    {
        m_folder = p.substr(0, separator);
        if (m_folder.empty() || !IsSeparator(m_folder.back()))
            m_folder += L'\\';
    }
    return true;
}

extern "C" {
bool kvl_path_is_absolute(const wchar_t* path)
{
    if (!path)
        return false;
    return wcschr(path, L':') != nullptr || (path[0] == L'\\' && path[1] == L'\\');
}

void kvl_path_fix_os_slashes(wchar_t* path)
{
    for (wchar_t* p = path; p && *p; ++p)
        if (*p == L'/')
            *p = L'\\';
}


bool kvl_get_canonic_path(const wchar_t* source, wchar_t* output)
{
    return kvl_get_canonic_path_sized(source, output, kvl_uint32(wcslen(source ? source : L"")) + 2);
}

bool kvl_get_canonic_path_sized(const wchar_t* source, wchar_t* output, kvl_uint32 size)
{
    if (!source || !output)
        return false;
    try
    {
        kvl_wstring result;
        CanonicPath(source, result);
        if (result.size() + 1 > size)
            return false;
        wmemcpy(output, result.c_str(), result.size() + 1);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool kvl_get_relative_path_to(const wchar_t* base, const wchar_t* target, wchar_t* output)
{
    if (!base || !target || !output)
        return false;
    if (wcslen(base) >= kPathBuffer || wcslen(target) >= kPathBuffer)
        return false;
    kvl_wstring b(base), t(target);
    FixSlashes(b);
    FixSlashes(t);
    kvl_wstring fileName;
    size_t last = t.rfind(L'\\');
    if (last != kvl_wstring::npos)
    {
        fileName = t.substr(last + 1);
        t.erase(last + 1);
    }
    EraseFirst(b, L"\\\\");
    EraseFirst(t, L"\\\\");
    std::vector<kvl_wstring> bp = Components(b), tp = Components(t);
    size_t common = 0;
    while (common < bp.size() && common < tp.size() && kvl_string_ci_compare(bp[common], tp[common]) == 0)
        ++common;
    if (common == 0)
        return false;
    kvl_wstring result;
    if (common == bp.size())
        result = L".\\";
    for (size_t i = common; i < bp.size(); ++i)
        result += L"..\\";
    for (size_t i = common; i < tp.size(); ++i)
        result += tp[i] + L"\\";
    result += fileName;
    if (result.size() >= kPathBuffer)
        return false;
    wmemcpy(output, result.c_str(), result.size() + 1);
    return true;
}
}
}
