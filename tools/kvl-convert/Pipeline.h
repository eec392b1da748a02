// The conversion of one frame: into the memory kind asked (upload), through the converter
// component, the processor or the NV12 -> BGRA kernel (convert), back to host memory
// (download). The frame lives in that memory kind wherever its device holds the format;
// the host components take host surfaces, so their input comes back to host memory first
// and their output goes into the memory kind again. One thread; surfaces are made once.
#pragma once

#include <string>
#include <vector>

#include "core/Core.h"

namespace kvlconvert
{
enum ConvertWith
{
    WITH_CONVERTER,
    WITH_PROCESSOR,
    WITH_KERNEL,
};

struct PipelineSettings
{
    kvl::KVL_MEMORY_TYPE memory = kvl::KVL_MEMORY_HOST;
    ConvertWith with = WITH_CONVERTER;
    kvl::KVL_SURFACE_FORMAT inputFormat = kvl::KVL_SURFACE_UNKNOWN;
    int inputWidth = 0;
    int inputHeight = 0;
    kvl::KVL_SURFACE_FORMAT outputFormat = kvl::KVL_SURFACE_UNKNOWN;
    int outputWidth = 0;
    int outputHeight = 0;
};

// Milliseconds spent per stage, summed over the frames.
struct StageTimes
{
    double read = 0;
    double upload = 0;
    double convert = 0;
    double download = 0;
    double write = 0;
};

double NowMs();

class Pipeline
{
public:
    Pipeline();
    ~Pipeline();

    // Starts the devices and components and makes the surfaces; a one-line reason on failure.
    bool Start(const PipelineSettings& settings, std::string* pError);
    // The host surface the reader fills (input format and size).
    kvl::KVLSurface* Input() { return m_pInput; }
    // Converts what Input() holds; *ppOutput is a host surface of the output format and size,
    // valid until the next Run.
    bool Run(StageTimes* pTimes, kvl::KVLSurface** ppOutput, std::string* pError);
    // What the run decided and why (a format a memory kind does not hold, a pass-through).
    const std::vector<std::string>& Notes() const { return m_notes; }

private:
    bool StartMemory(std::string* pError);
    bool StartComponent(std::string* pError);
    bool StartKernel(std::string* pError);
    // A surface in the memory kind, or null with a note when its device does not hold it.
    kvl::KVLInterfacePtr<kvl::KVLSurface> Hold(kvl::KVL_SURFACE_FORMAT format, int width, int height,
                                               const char* what);
    bool Copy(kvl::KVLSurface* pFrom, kvl::KVLSurface* pTo, const char* what, std::string* pError);
    bool RunComponent(kvl::KVLSurface* pFrame, kvl::KVLSurface** ppOut, std::string* pError);
    bool RunKernel(kvl::KVLSurface* pFrame, kvl::KVLSurface** ppOut, std::string* pError);

    PipelineSettings m_settings;
    bool m_passThrough = false;
    std::vector<std::string> m_notes;
    kvl::KVLInterfacePtr<kvl::KVLContext> m_pContext;
    kvl::KVLInterfacePtr<kvl::KVLComponent> m_pComponent;
    kvl::KVLInterfacePtr<kvl::KVLKernelCompute> m_pKernel;
    kvl::KVLInterfacePtr<kvl::KVLSurface> m_pInput;       // host, input format
    kvl::KVLInterfacePtr<kvl::KVLSurface> m_pInputHeld;   // in the memory kind, or null
    kvl::KVLInterfacePtr<kvl::KVLSurface> m_pOutputHeld;  // in the memory kind, or null
    kvl::KVLInterfacePtr<kvl::KVLSurface> m_pOutput;      // host, output format
    kvl::KVLInterfacePtr<kvl::KVLSurface> m_pKernelInput;   // OpenCL NV12
    kvl::KVLInterfacePtr<kvl::KVLSurface> m_pKernelOutput;  // OpenCL BGRA
    kvl::KVLInterfacePtr<kvl::KVLData> m_pComponentOutput;  // held until the next frame
};

// The memory kinds by the names the tool takes ("host", "dx9", ...); UNKNOWN when none.
kvl::KVL_MEMORY_TYPE MemoryByName(const std::string& name);
std::string MemoryName(kvl::KVL_MEMORY_TYPE type);
std::string ResultText(KVL_RESULT result);
}
