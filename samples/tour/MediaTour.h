// The media half of the tour. Each step lives in a file of its own and is listed in
// MediaTour.cpp; every picture goes into one output folder.
#pragma once

#include <string>

#include "core/Core.h"

struct MediaTour
{
    kvl::KVLContext* pContext = nullptr;
    std::wstring outputFolder;  // ends with a backslash

    // Prints one row of the step table: what was done, path taken, bytes, time.
    void Row(const wchar_t* step, const wchar_t* path, size_t bytes, double milliseconds) const;
    // Prints the copy-path counters that moved since the last call.
    void PrintCopyPaths();
    // Writes a host BGRA surface as a 32-bit BMP; returns the full path written (empty on failure).
    std::wstring WriteBmp(kvl::KVLSurface* pSurface, const wchar_t* name) const;
};

// Milliseconds from the performance counter.
double TourNow();
// The surface's KVLSurfaceEx, not counted (the surface keeps it alive).
kvl::KVLSurfaceEx* TourEx(kvl::KVLSurface* pSurface);
// The test pattern: eight colour bars over the top two thirds, a grey gradient below (BGRA).
void PaintBars(kvl::KVLSurface* pSurface);
// Luma ramp across, chroma ramps down (NV12).
void PaintNv12Ramp(kvl::KVLSurface* pSurface);

// Steps, in order. Each returns false when its memory kind is absent (the tour goes on).
bool RunHostMediaStep(MediaTour& tour);
bool RunDX11MediaStep(MediaTour& tour);
bool RunDX9MediaStep(MediaTour& tour);
bool RunOpenGLMediaStep(MediaTour& tour);
bool RunOpenCLMediaStep(MediaTour& tour);
bool RunKernelMediaStep(MediaTour& tour);
bool RunInteropMediaStep(MediaTour& tour);
bool RunConverterMediaStep(MediaTour& tour);
// kvl-convert on a YUV4MPEG2 clip (null or absent: skipped).
bool RunConvertToolStep(MediaTour& tour, const wchar_t* clip);

// clip: the YUV4MPEG2 file for the kvl-convert step, or null.
void RunMediaTour(const wchar_t* clip);
