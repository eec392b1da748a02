// UTF-8 <-> UTF-16 conversion of a 1 MiB text, against the system converter.
#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// Mostly ASCII with accented letters, CJK and emoji mixed in, as real media metadata is.
kvl_wstring SampleText(size_t bytes)
{
    // The pieces need one to four bytes per character in UTF-8; the emoji is a surrogate pair in
    // UTF-16.
    const wchar_t* pieces[] = {L"Track title ", L"caf\x00E9 ", L"\x4E2D\x6587 ", L"\xD83C\xDFB5 ",
                               L"C:\\media\\clips\\", L"r\x00E9sum\x00E9 ", L"0123456789 "};
    kvl_wstring text;
    // Measuring converts the whole text, so it is done once per 64 pieces. The text therefore ends
    // up to one such round beyond the bytes asked for.
    for (size_t i = 0; kvl_from_unicode_to_utf8(text).size() < bytes; ++i)
        for (int k = 0; k < 64; ++k)
            text += pieces[(i * 7 + size_t(k)) % 7];
    return text;
}
}

void BenchStrings()
{
    bench::Header("strings: UTF-8 <-> UTF-16 of a 1 MiB text (MB/s of UTF-8)");
    kvl_wstring wide = SampleText(1 << 20);
    kvl_string utf8 = kvl_from_unicode_to_utf8(wide);
    // Taken from the real length, since SampleText overshoots the requested size.
    double mb = double(utf8.size()) / 1e6;

    double ours16 = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
            bench::Keep(kvl_from_utf8_to_unicode(utf8));
    }, 20);
    double system16 = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
        {
            // The first call returns the length needed and the second fills the string. With the
            // source length passed explicitly, no terminator is counted or written.
            int len = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
            std::wstring out(size_t(len), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], len);
            bench::Keep(out);
        }
    }, 20);
    double ours8 = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
            bench::Keep(kvl_from_unicode_to_utf8(wide));
    }, 20);
    double system8 = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
        {
            // Measured and converted in two calls, like the other direction, so that the result
            // string has its exact size.
            int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
            std::string out(size_t(len), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], len, nullptr, nullptr);
            bench::Keep(out);
        }
    }, 20);
    // PerOp's nanoseconds become seconds first: 1.05 MB in 500,000 ns is 2,100 MB/s.
    bench::Row("kvl_from_utf8_to_unicode", mb / (ours16 / 1e9), "MB/s");
    bench::Row("MultiByteToWideChar (measure + convert)", mb / (system16 / 1e9), "MB/s");
    bench::Row("kvl_from_unicode_to_utf8", mb / (ours8 / 1e9), "MB/s");
    bench::Row("WideCharToMultiByte (measure + convert)", mb / (system8 / 1e9), "MB/s");
    // System time over our time, so a value above 1 means that ours is faster.
    bench::Ratio("UTF-8 -> UTF-16 speed, ours / system", system16, ours16, ">= 1.2x");
    bench::Ratio("UTF-16 -> UTF-8 speed, ours / system", system8, ours8, ">= 1.2x");

    // The canonic path, per character, of a short and of a 1M-character path with the same
    // pieces: a linear pass costs the same per character at both lengths.
    bench::Header("paths: kvl_get_canonic_path per character, 1K against 1M characters");
    // Repeats five pieces, 22 characters in all, until the length is reached. It stops after a
    // whole piece, so a path may be up to 8 characters longer than asked: 1,000 gives 1,002. The
    // divisions below use the real size for that reason.
    auto path = [](size_t length) {
        std::wstring p = L"C:";
        const wchar_t* pieces[] = {L"\\dir", L"\\.", L"\\sub", L"\\..", L"\\name.ext"};
        for (size_t i = 0; p.size() < length; ++i)
            p += pieces[i % 5];
        return p;
    };
    std::wstring shortPath = path(1000), longPath = path(1000000);
    // The call is given no buffer size, so one buffer is made large enough for the longer path and
    // serves both measurements.
    std::vector<wchar_t> out(longPath.size() + 2);
    double perCharShort = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
            kvl_get_canonic_path(shortPath.c_str(), out.data());
    }, 2000) / double(shortPath.size());
    // Far fewer repetitions than for the short path, as one call here handles about a thousand
    // times as many characters.
    double perCharLong = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
            kvl_get_canonic_path(longPath.c_str(), out.data());
    }, 3, 3) / double(longPath.size());
    bench::Row("1K-character path, per character", perCharShort, "ns/char");
    bench::Row("1M-character path, per character", perCharLong, "ns/char");
    bench::Ratio("1M per character / 1K per character", perCharLong, perCharShort, "<= 2x: linear");
}
