/*
 * Takes one frame at a time from a host surface through an optional upload, a conversion and an
 * optional download, and times each stage. Start settles the route once: it starts the device of
 * the memory kind, makes the host surfaces, picks pass-through, component or kernel, and leaves
 * null the surface members the route does not use. Run and its helpers read those nulls to choose
 * their way, so Start and Run must change together. The private methods pass plain surface
 * pointers, while the members hold the references.
 */
#include "Pipeline.h"
#include "Text.h"

#include <windows.h>

#include <stdio.h>

#include "Nv12Kernel.h"

using namespace kvl;

namespace kvlconvert
{
namespace
{
// The reference QueryInterface added is given back at once, so the result is borrowed: use it only
// while pSurface is held.
KVLSurfaceEx* Ex(KVLSurface* pSurface)
{
    KVLSurfaceEx* pEx = nullptr;
    if (pSurface->QueryInterface(KVLSurfaceEx::IID(), reinterpret_cast<void**>(&pEx)) == KVL_OK)
        pEx->Release();  // the surface keeps it
    return pEx;
}

struct NamedMemory
{
    const char* name;
    KVL_MEMORY_TYPE type;
};
// Names compare exactly, case included: "dx11" is found, "DX11" ends as KVL_MEMORY_UNKNOWN.
const NamedMemory kMemories[] = {{"host", KVL_MEMORY_HOST},     {"dx9", KVL_MEMORY_DX9},
                                 {"dx11", KVL_MEMORY_DX11},     {"opengl", KVL_MEMORY_OPENGL},
                                 {"opencl", KVL_MEMORY_OPENCL}};

std::string FormatText(KVL_SURFACE_FORMAT format) { return Narrow(KVLSurfaceGetFormatName(format)); }
}

double NowMs()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    // Ticks times 1000 over ticks per second: at 10,000,000 a second, 25,000 ticks are 2.5 ms.
    // Only the difference of two calls means something.
    return double(t.QuadPart) * 1000.0 / double(f.QuadPart);
}

KVL_MEMORY_TYPE MemoryByName(const std::string& name)
{
    for (const NamedMemory& m : kMemories)
        if (name == m.name)
            return m.type;
    return KVL_MEMORY_UNKNOWN;
}

std::string MemoryName(KVL_MEMORY_TYPE type) { return Narrow(KVLGetMemoryTypeName(type)); }

std::string ResultText(KVL_RESULT result) { return Narrow(KVLGetResultText(result)); }

Pipeline::Pipeline() {}

Pipeline::~Pipeline()
{
    // Data objects and components before the context that made them.
    m_pComponentOutput.Reset();
    m_pComponent.Reset();
    m_pKernel.Reset();
    m_pInput.Reset();
    m_pInputHeld.Reset();
    m_pOutputHeld.Reset();
    m_pOutput.Reset();
    m_pKernelInput.Reset();
    m_pKernelOutput.Reset();
    if (m_pContext)
        m_pContext->Terminate();
}

// The order matters: surfaces need the context and its device, and StartKernel may reuse the
// OpenCL device that StartMemory began. On false nothing is undone here; the destructor releases
// whatever was made.
bool Pipeline::Start(const PipelineSettings& settings, std::string* pError)
{
    m_settings = settings;
    const PipelineSettings& s = m_settings;
    KVL_RESULT r = KVLCreateContext(&m_pContext);
    if (r != KVL_OK)
    {
        *pError = "no context (" + ResultText(r) + ")";
        return false;
    }
    if (!StartMemory(pError))
        return false;
    r = m_pContext->AllocSurface(KVL_MEMORY_HOST, s.inputFormat, s.inputWidth, s.inputHeight, &m_pInput);
    if (r == KVL_OK)
        r = m_pContext->AllocSurface(KVL_MEMORY_HOST, s.outputFormat, s.outputWidth, s.outputHeight, &m_pOutput);
    if (r != KVL_OK)
    {
        *pError = "no host surface for the frames (" + ResultText(r) + ")";
        return false;
    }
    // WITH_KERNEL never passes through: asked for NV12 to NV12 of one size, it goes on to
    // StartKernel, which refuses with a reason instead of handing the input back.
    m_passThrough = s.with != WITH_KERNEL && s.inputFormat == s.outputFormat && s.inputWidth == s.outputWidth &&
                    s.inputHeight == s.outputHeight;
    if (m_passThrough)
        m_notes.push_back("convert: the output format and size are the input's: frames pass unchanged");
    bool started = m_passThrough ? true : s.with == WITH_KERNEL ? StartKernel(pError) : StartComponent(pError);
    if (!started)
        return false;
    if (s.memory != KVL_MEMORY_HOST)
    {
        // A null from Hold is no error here, it only adds a note. A pass-through gives back the
        // held input itself, so it needs no held output.
        m_pInputHeld = Hold(s.inputFormat, s.inputWidth, s.inputHeight, "input");
        if (!m_passThrough)
            m_pOutputHeld = Hold(s.outputFormat, s.outputWidth, s.outputHeight, "output");
    }
    return true;
}

bool Pipeline::StartMemory(std::string* pError)
{
    KVL_RESULT r = KVL_OK;
    switch (m_settings.memory)
    {
    case KVL_MEMORY_DX11:
        r = m_pContext->InitDX11(nullptr, KVL_DX11_1);
        // KVL_DX11_0 is tried only after KVL_DX11_1 fails, and the message below then reports the
        // second result.
        if (r != KVL_OK)
            r = m_pContext->InitDX11(nullptr, KVL_DX11_0);
        break;
    case KVL_MEMORY_DX9:
        r = m_pContext->InitDX9(nullptr);
        break;
    case KVL_MEMORY_OPENGL:
        r = m_pContext->InitOpenGL(nullptr, nullptr, nullptr);
        break;
    case KVL_MEMORY_OPENCL:
        r = m_pContext->InitOpenCL(nullptr);
        break;
    default:
        break;
    }
    if (r != KVL_OK)
        *pError = "--memory " + MemoryName(m_settings.memory) + ": the device does not start on this machine (" +
                  ResultText(r) + ")";
    return r == KVL_OK;
}

KVLInterfacePtr<KVLSurface> Pipeline::Hold(KVL_SURFACE_FORMAT format, int width, int height, const char* what)
{
    KVLInterfacePtr<KVLSurface> p;
    KVL_RESULT r = m_pContext->AllocSurface(m_settings.memory, format, width, height, &p);
    if (r != KVL_OK)
        m_notes.push_back(std::string("upload: ") + MemoryName(m_settings.memory) + " memory does not hold " +
                          FormatText(format) + " (" + ResultText(r) + "): the " + what + " stays in host memory");
    return p;
}

bool Pipeline::StartComponent(std::string* pError)
{
    const PipelineSettings& s = m_settings;
    const wchar_t* id = s.with == WITH_PROCESSOR ? L"KVLVideoProcessor" : L"KVLVideoConverter";
    // The output format is set for the converter only, so for the processor a different one has to
    // be refused here.
    if (s.with == WITH_PROCESSOR && s.outputFormat != s.inputFormat)
    {
        *pError = "--with processor keeps the format (" + FormatText(s.inputFormat) +
                  "): use --with converter for -o-format " + FormatText(s.outputFormat);
        return false;
    }
    KVL_RESULT r = KVLCreateComponent(m_pContext, id, &m_pComponent);
    if (r != KVL_OK)
    {
        *pError = Narrow(id) + ": the component does not load (" + ResultText(r) + ")";
        return false;
    }
    // Init receives only the input's format and size; what the output should be reaches the
    // component through these properties, set beforehand. One variant carries the values in turn
    // and is cleared after the last.
    KVLVariantStruct value;
    KVLVariantInit(&value);
    if (s.with == WITH_CONVERTER)
    {
        KVLVariantAssignInt64(&value, s.outputFormat);
        m_pComponent->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, value);
    }
    KVLVariantAssignSize(&value, {s.outputWidth, s.outputHeight});
    m_pComponent->SetProperty(KVL_VIDEO_OUTPUT_SIZE, value);
    // Video-range BT.601 in, full-range RGB out: the rules the tests hold FFmpeg to as well.
    KVLVariantAssignInt64(&value, KVL_COLOR_STANDARD_BT601);
    m_pComponent->SetProperty(KVL_VIDEO_COLOR_STANDARD, value);
    KVLVariantClear(&value);
    r = m_pComponent->Init(s.inputFormat, s.inputWidth, s.inputHeight);
    if (r != KVL_OK)
    {
        *pError = Narrow(id) + ": Init for " + FormatText(s.inputFormat) + " " + std::to_string(s.inputWidth) + "x" +
                  std::to_string(s.inputHeight) + " -> " + FormatText(s.outputFormat) + " " +
                  std::to_string(s.outputWidth) + "x" + std::to_string(s.outputHeight) + " failed (" +
                  ResultText(r) + ")";
        return false;
    }
    return true;
}

bool Pipeline::StartKernel(std::string* pError)
{
    const PipelineSettings& s = m_settings;
    if (s.inputFormat != KVL_SURFACE_NV12 || s.outputFormat != KVL_SURFACE_BGRA || s.inputWidth != s.outputWidth ||
        s.inputHeight != s.outputHeight)
    {
        *pError = "--with kernel converts NV12 (or 4:2:0 input) to BGRA of the same size: -o-format BGRA, no -o-size";
        return false;
    }
    KVLInterfacePtr<KVLContextEx> pEx;
    m_pContext->QueryInterface(KVLContextEx::IID(), reinterpret_cast<void**>(&pEx));
    // With --memory opencl the device is already running and is reused; otherwise InitOpenCL
    // starts it here.
    KVL_RESULT r = pEx->GetDevice(KVL_MEMORY_OPENCL) ? KVL_OK : m_pContext->InitOpenCL(nullptr);
    KVLInterfacePtr<KVLDeviceCompute> pDevice;
    if (r == KVL_OK)
        r = pEx->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), reinterpret_cast<void**>(&pDevice));
    if (r != KVL_OK)
    {
        *pError = "--with kernel: no OpenCL device (" + ResultText(r) + ")";
        return false;
    }
    kvl_uint64 id = 0;
    // The length is sizeof less one for the closing zero, which holds only while kNv12ToBgraSource
    // is a char array; for a pointer sizeof would give the pointer's size.
    r = KVLProgramsCompute::Get().RegisterKernelSource(&id, "nv12_to_bgra", sizeof(kNv12ToBgraSource) - 1,
                                                       kNv12ToBgraSource, nullptr);
    if (r == KVL_OK)
        r = pDevice->GetKernel(id, &m_pKernel);
    if (r != KVL_OK)
    {
        *pError = "--with kernel: the NV12 -> BGRA kernel does not build (" + ResultText(r) + ")";
        return false;
    }
    // With OpenCL as the memory kind the held surfaces serve the kernel directly. Otherwise it
    // gets a pair of its own, and RunKernel copies the frame into the first.
    if (s.memory != KVL_MEMORY_OPENCL)
    {
        r = m_pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, s.inputWidth, s.inputHeight, &m_pKernelInput);
        if (r == KVL_OK)
            r = m_pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, s.outputWidth, s.outputHeight,
                                         &m_pKernelOutput);
        if (r != KVL_OK)
        {
            *pError = "--with kernel: no OpenCL surfaces (" + ResultText(r) + ")";
            return false;
        }
    }
    return true;
}

bool Pipeline::Copy(KVLSurface* pFrom, KVLSurface* pTo, const char* what, std::string* pError)
{
    KVL_RESULT r = Ex(pFrom)->CopySurfaceRegion(pTo, 0, 0, 0, 0, 0, 0);
    if (r != KVL_OK)
        *pError = std::string(what) + ": " + FormatText(pFrom->GetFormat()) + " " + MemoryName(pFrom->GetMemoryType()) +
                  " -> " + MemoryName(pTo->GetMemoryType()) + " failed (" + ResultText(r) + ")";
    return r == KVL_OK;
}

// Hands out a borrowed surface, kept alive by m_pComponentOutput or m_pOutputHeld. The first is
// reset at the start of the next call, so a result lasts one frame.
bool Pipeline::RunComponent(KVLSurface* pFrame, KVLSurface** ppOut, std::string* pError)
{
    m_pComponentOutput.Reset();  // lets the component reuse the surface it gave last time
    // The components take host surfaces: a frame held elsewhere comes back first.
    if (pFrame != m_pInput && !Copy(pFrame, m_pInput, "convert", pError))
        return false;
    KVL_RESULT r = m_pComponent->SubmitInput(m_pInput);
    if (r == KVL_OK)
        r = m_pComponent->QueryOutput(&m_pComponentOutput);
    KVLSurface* pSurface = nullptr;
    if (r == KVL_OK)
        r = m_pComponentOutput->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&pSurface));
    if (r != KVL_OK)
    {
        *pError = "convert: the component failed (" + ResultText(r) + ")";
        return false;
    }
    pSurface->Release();  // m_pComponentOutput keeps it
    if (m_pOutputHeld)
    {
        if (!Copy(pSurface, m_pOutputHeld, "convert", pError))
            return false;
        pSurface = m_pOutputHeld;
    }
    *ppOut = pSurface;
    return true;
}

// The copies depend on the memory kind. With dx11 holding both formats, the frame goes from
// m_pInputHeld into m_pKernelInput, the kernel writes m_pKernelOutput, and that is copied to
// m_pOutputHeld. With host the last copy drops out and Run downloads m_pKernelOutput. With opencl
// holding both, the kernel works on the held surfaces and nothing is copied here.
bool Pipeline::RunKernel(KVLSurface* pFrame, KVLSurface** ppOut, std::string* pError)
{
    KVLSurface* pIn = m_pKernelInput ? m_pKernelInput.Get() : pFrame;
    KVLSurface* pOut = m_pKernelOutput ? m_pKernelOutput.Get() : m_pOutputHeld.Get();
    if (pIn != pFrame && !Copy(pFrame, pIn, "convert", pError))
        return false;
    // Null only when the memory kind is OpenCL and Hold returned no output surface, since for the
    // other kinds m_pKernelOutput exists.
    if (!pOut)
    {
        *pError = "convert: OpenCL memory holds no BGRA output surface";
        return false;
    }
    m_pKernel->SetArgPlaneY(0, pIn->GetPlaneAt(0));
    m_pKernel->SetArgPlaneY(1, pIn->GetPlaneAt(1));  // the UV plane seen as bytes: U, V, U, V...
    m_pKernel->SetArgPlaneBGRA(2, pOut->GetPlaneAt(0));
    size_t global[2] = {size_t(m_settings.outputWidth), size_t(m_settings.outputHeight)};
    // Waiting matters twice: the copy that follows must see finished pixels, and Run's convert
    // time must include the kernel's work.
    KVL_RESULT r = m_pKernel->ExecuteAndWait(2, nullptr, global, nullptr);
    if (r != KVL_OK)
    {
        *pError = "convert: the kernel failed (" + ResultText(r) + ")";
        return false;
    }
    if (m_pOutputHeld && pOut != m_pOutputHeld)
    {
        if (!Copy(pOut, m_pOutputHeld, "convert", pError))
            return false;
        pOut = m_pOutputHeld;
    }
    *ppOut = pOut;
    return true;
}

// Times are added to pTimes, not stored, so one StageTimes passed to each Run sums the stages over
// the frames. On false the failed stage adds nothing and *ppOutput is left alone.
bool Pipeline::Run(StageTimes* pTimes, KVLSurface** ppOutput, std::string* pError)
{
    double t = NowMs();
    KVLSurface* pFrame = m_pInput;
    if (m_pInputHeld)
    {
        if (!Copy(m_pInput, m_pInputHeld, "upload", pError))
            return false;
        pFrame = m_pInputHeld;
    }
    double t1 = NowMs();
    pTimes->upload += t1 - t;
    // In a pass-through the frame is its own output. With host memory that makes *ppOutput the
    // surface Input() returns, so refilling it overwrites the result.
    KVLSurface* pOut = pFrame;
    if (!m_passThrough)
    {
        bool ok = m_settings.with == WITH_KERNEL ? RunKernel(pFrame, &pOut, pError) : RunComponent(pFrame, &pOut, pError);
        if (!ok)
            return false;
    }
    double t2 = NowMs();
    pTimes->convert += t2 - t1;
    // A host result goes out as it is; m_pOutput is filled only when a download is needed.
    if (pOut->GetMemoryType() != KVL_MEMORY_HOST)
    {
        if (!Copy(pOut, m_pOutput, "download", pError))
            return false;
        pOut = m_pOutput;
    }
    pTimes->download += NowMs() - t2;
    *ppOutput = pOut;
    return true;
}
}
