/*
 * Turns driver-supplied version and device texts into a file name Windows accepts, and rejects
 * unusable pitch alignments. The name is cleaned as bytes in a fixed order and widened last. A
 * null text counts as empty, so two nulls give "_.cache".
 */
#include "compute/DeviceComputeRules.h"

#include <string.h>

#include <string>

namespace kvl
{
namespace
{
// "OpenCL", kept in its hexadecimal form.
std::string OpenCLWord()
{
    const char hex[] = "4F70656E434C";
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string word;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        word += char(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    return word;
}

bool IsReservedDeviceName(std::string stem)
{
    for (char& c : stem)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == name)
            return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}
}

kvl_wstring KVLProgramCacheFileName(const char* version, const char* deviceName)
{
    std::string text = version ? version : "";
    const std::string word = OpenCLWord();
    // The search resumes 7 characters on, the length of "Version", so replaced text is not scanned
    // again.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 7))
        text.replace(at, word.size(), "Version");
    text += ".";
    text += deviceName ? deviceName : "";
    for (char& c : text)
    {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || strchr("\\/:*?\"<>|", c))
            c = '_';
    }
    // Changing the second dot of a pair is enough to break longer runs too: "a...b" becomes
    // "a._.b".
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == '.' && text[i - 1] == '.')
            text[i] = '_';
    // Dots and spaces before ".cache" would be dropped by the file system along with it.
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.back() = '_';
    // Windows reserves these names even with an extension, so the part before the first dot
    // decides: "nul.x" becomes "_nul.x".
    if (IsReservedDeviceName(text.substr(0, text.find('.'))))
        text.insert(0, "_");
    text += ".cache";
    kvl_wstring name;
    for (char c : text)
        name += wchar_t(static_cast<unsigned char>(c));
    return name;
}

kvl_uint32 KVLUsablePitchAlignment(kvl_uint32 reported, kvl_uint32 defaultAlignment)
{
    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 96 & 95 is 64,
    // so 96 gives the default.
    if (reported == 0 || (reported & (reported - 1)) != 0)
        return defaultAlignment;
    return reported;
}
}
