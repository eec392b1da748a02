// The conversion tool on a real clip: kvl-convert (beside the tour) takes a small
// YUV4MPEG2 clip that FFmpeg made (the demo script makes it and passes its path) through
// DX11 memory and the converter, and writes its fifth frame as a BMP.
#include <windows.h>

#include <stdio.h>

#include "MediaTour.h"

namespace
{
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Runs the command line and waits; its output goes to the tour's own.
DWORD Run(std::wstring command)
{
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return GetLastError() | 0x80000000u;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}
}

bool RunConvertToolStep(MediaTour& tour, const wchar_t* clip)
{
    if (!clip || GetFileAttributesW(clip) == INVALID_FILE_ATTRIBUTES)
    {
        wprintf(L"   no clip given (the demo script makes one with FFmpeg): the kvl-convert step is skipped\n");
        return false;
    }
    std::wstring bmp = tour.outputFolder + L"kvl-convert-clip-frame4.bmp";
    std::wstring command = L"\"" + ProgramFolder() + L"kvl-convert.exe\" \"" + clip +
                           L"\" --frame 4 --memory dx11 -o-format BGRA -o \"" + bmp + L"\"";
    wprintf(L"   %ls\n", command.c_str());
    fflush(stdout);
    double t = TourNow();
    DWORD code = Run(command);
    bool written = code == 0 && GetFileAttributesW(bmp.c_str()) != INVALID_FILE_ATTRIBUTES;
    tour.Row(L"kvl-convert: frame 4 of the clip as a BMP", written ? L"the tool's own summary above" : L"failed", 0,
             TourNow() - t);
    wprintf(L"   %ls\n", written ? bmp.c_str() : L"kvl-convert did not write the frame");
    return written;
}
