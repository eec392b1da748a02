// kvl-info: what the core library can do on this machine. Each section asks the library the
// way a program would and says what is absent instead of failing.
//
//     kvl-info                  a readable report
//     kvl-info --json           the same as one JSON object
//     kvl-info --paths [--json] the copy matrix between the memory kinds
#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>
#include <GL/gl.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "CopyMatrix.h"
#include "Json.h"
#include "core/Core.h"

using namespace kvl;

#ifndef CL_DEVICE_IMAGE_PITCH_ALIGNMENT
#define CL_DEVICE_IMAGE_PITCH_ALIGNMENT 0x104A  // OpenCL 2.0, answered by 1.2 drivers that know it
#endif

namespace
{
// Converts in two calls: the first only counts the bytes, the second writes them. A null pointer
// or a failed count gives an empty string.
std::string Utf8(const wchar_t* text)
{
    if (!text)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the closing zero, which std::string keeps by itself: L"GPU" gives n = 4
    // and a string of 3.
    std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::string Hex(unsigned value)
{
    char buffer[16];
    snprintf(buffer, sizeof(buffer), "0x%X", value);
    return buffer;
}

// The answer of one initialising call: its code and text.
void SetResult(Node& node, KVL_RESULT result)
{
    node.Set("available", Node::Bool(result == KVL_OK));
    node.Set("result", Node::Number(result));
    node.Set("resultText", Utf8(KVLGetResultText(result)));
}

// Starts each section from a fresh context, so its result does not depend on devices another
// section initialised. The plain context is only the way to the extended interface, and the
// pointer stays empty if either step fails.
KVLInterfacePtr<KVLContextEx> NewContext()
{
    KVLInterfacePtr<KVLContext> pContext;
    KVLInterfacePtr<KVLContextEx> pEx;
    if (KVLCreateContext(&pContext) == KVL_OK)
        pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    return pEx;
}

// Finds the context's device for one memory type and queries it for interface T. The result is
// empty both when there is no such device and when the device does not offer T, so callers test
// the pointer.
template <class T>
KVLInterfacePtr<T> DeviceAs(KVLContextEx* pContext, KVL_MEMORY_TYPE type)
{
    KVLInterfacePtr<T> p;
    KVLDevice* pDevice = pContext->GetDevice(type);
    if (pDevice)
        pDevice->QueryInterface(T::IID(), (void**)&p);
    return p;
}

Node Library()
{
    Node node = Node::Object();
    kvl_uint32 version = KVLGetVersion();
    char text[32];
    // The top 8 bits, the next 8 and the low 16 are separate fields: 0x01020003 prints as 1.2.3.
    snprintf(text, sizeof(text), "%u.%u.%u", version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
    node.Set("version", text);
    wchar_t path[MAX_PATH] = L"";
    // Finds only a module already loaded in this process and adds no reference, so there is
    // nothing to free. If none has this name, "file" is reported as an empty string.
    HMODULE module = GetModuleHandleW(L"kvl-core-windesktop32.dll");
    if (module)
        GetModuleFileNameW(module, path, MAX_PATH);
    node.Set("file", Utf8(path));
    return node;
}

Node MemoryTypes()
{
    Node list = Node::Array();
    for (KVL_MEMORY_TYPE type : {KVL_MEMORY_UNKNOWN, KVL_MEMORY_HOST, KVL_MEMORY_DX9, KVL_MEMORY_DX11,
                                 KVL_MEMORY_OPENCL, KVL_MEMORY_OPENGL, KVL_MEMORY_XV, KVL_MEMORY_GRALLOC, KVL_MEMORY_TVQ})
    {
        Node& row = list.Add(Node::Object());
        row.Set("value", Node::Number(type));
        row.Set("name", Utf8(KVLGetMemoryTypeName(type)));
        // A fixed list, not a question to the library: a type added to the loop above shows false
        // until it is added here as well.
        bool served = type == KVL_MEMORY_HOST || type == KVL_MEMORY_DX9 || type == KVL_MEMORY_DX11 ||
                      type == KVL_MEMORY_OPENCL || type == KVL_MEMORY_OPENGL || type == KVL_MEMORY_TVQ;
        row.Set("deviceInThisLibrary", Node::Bool(served));
    }
    return list;
}

Node DX11()
{
    Node node = Node::Object();
    KVLInterfacePtr<KVLContextEx> pContext = NewContext();
    // Tries the higher level first and falls back to 11.0. SetResult then reports the last
    // attempt, so a failed first try does not show when the second succeeds.
    KVL_RESULT r = pContext->InitDX11(nullptr, KVL_DX11_1);
    if (r != KVL_OK)
        r = pContext->InitDX11(nullptr, KVL_DX11_0);
    SetResult(node, r);
    ID3D11Device* pDevice = static_cast<ID3D11Device*>(pContext->GetDX11Device(KVL_DX11_0));
    if (!pDevice)
        return node;
    // Hexadecimal makes the D3D constant readable: feature level 11.0 appears as 0xB000.
    node.Set("featureLevel", Hex(pDevice->GetFeatureLevel()));
    IDXGIDevice* pDxgi = nullptr;
    // Goes from the device to its own adapter instead of listing adapters, so the name belongs to
    // the GPU this device runs on.
    if (SUCCEEDED(pDevice->QueryInterface(__uuidof(IDXGIDevice), (void**)&pDxgi)))
    {
        IDXGIAdapter* pAdapter = nullptr;
        DXGI_ADAPTER_DESC desc = {};
        if (SUCCEEDED(pDxgi->GetAdapter(&pAdapter)) && SUCCEEDED(pAdapter->GetDesc(&desc)))
            node.Set("adapter", Utf8(desc.Description));
        // Tested apart from the description, because GetAdapter may have handed out a reference
        // even though GetDesc failed.
        if (pAdapter)
            pAdapter->Release();
        pDxgi->Release();
    }
    return node;
}

Node DX9()
{
    Node node = Node::Object();
    KVLInterfacePtr<KVLContextEx> pContext = NewContext();
    SetResult(node, pContext->InitDX9(nullptr));
    IDirect3DDevice9* pDevice = static_cast<IDirect3DDevice9*>(pContext->GetDX9Device(90));
    if (!pDevice)
        return node;
    // Decided by whether the context hands out a device for 91; the pointer itself is not used.
    node.Set("ex", Node::Bool(pContext->GetDX9Device(91) != nullptr));
    IDirect3D9* pD3D = nullptr;
    D3DADAPTER_IDENTIFIER9 id = {};
    if (SUCCEEDED(pDevice->GetDirect3D(&pD3D)) && SUCCEEDED(pD3D->GetAdapterIdentifier(0, 0, &id)))
        node.Set("adapter", id.Description);
    // GetDirect3D adds a reference, which has to be given back even when reading the identifier
    // failed.
    if (pD3D)
        pD3D->Release();
    return node;
}

Node OpenGL()
{
    Node node = Node::Object();
    KVLInterfacePtr<KVLContextEx> pContext = NewContext();
    SetResult(node, pContext->InitOpenGL(nullptr, nullptr, nullptr));
    KVLInterfacePtr<KVLDeviceOpenGL> pDevice = DeviceAs<KVLDeviceOpenGL>(pContext, KVL_MEMORY_OPENGL);
    KVLOpenGLContext* pGL = pDevice ? pDevice->GetContextObject() : nullptr;
    // glGetString answers for the GL context current on the calling thread, so the queries sit
    // between Lock and Unlock. If the lock fails, the section keeps only the result set above.
    if (!pGL || pGL->Lock() != KVL_OK)
        return node;
    node.Set("vendor", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    node.Set("renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    node.Set("version", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    pGL->Unlock();
    return node;
}

std::string PlatformText(const CLFunctionTable* t, cl_platform_id platform, cl_platform_info what)
{
    // Starts out all zero and is offered one byte short, so the text is terminated in any case and
    // a missing entry point gives an empty string.
    char buffer[1024] = "";
    if (t->clGetPlatformInfo)
        t->clGetPlatformInfo(platform, what, sizeof(buffer) - 1, buffer, nullptr);
    return buffer;
}

std::string DeviceText(const CLFunctionTable* t, cl_device_id device, cl_device_info what)
{
    // The extension list comes through here too and can be long. A value that does not fit makes
    // the call fail, and the text is then reported as empty.
    std::string text(8192, '\0');
    size_t size = 0;
    if (!t->clGetDeviceInfo || t->clGetDeviceInfo(device, what, text.size() - 1, &text[0], &size) != CL_SUCCESS)
        return std::string();
    // The size OpenCL returns counts the closing zero: 4 leaves 3 characters.
    text.resize(size > 0 ? size - 1 : 0);
    return text;
}

// Reads a fixed-size property, so T must be the type OpenCL defines for it. The status is not
// passed on: a property the driver does not know stays at zero, so a pitch alignment of 0 can also
// mean no answer.
template <class T>
T DeviceValue(const CLFunctionTable* t, cl_device_id device, cl_device_info what)
{
    T value = T();
    if (t->clGetDeviceInfo)
        t->clGetDeviceInfo(device, what, sizeof(value), &value, nullptr);
    return value;
}

Node CLDevices(const CLFunctionTable* t, cl_platform_id platform)
{
    Node list = Node::Array();
    cl_device_id devices[16];
    cl_uint count = 0;
    // A platform without devices answers with an error code, not with a count of zero; both give
    // an empty list.
    if (!t->clGetDeviceIDs || t->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 16, devices, &count) != CL_SUCCESS)
        return list;
    // The count is how many devices exist, not how many were written: with 20 devices only the
    // first 16 entries are filled, hence the second bound.
    for (cl_uint i = 0; i < count && i < 16; ++i)
    {
        Node& d = list.Add(Node::Object());
        d.Set("name", DeviceText(t, devices[i], CL_DEVICE_NAME));
        d.Set("vendor", DeviceText(t, devices[i], CL_DEVICE_VENDOR));
        d.Set("version", DeviceText(t, devices[i], CL_DEVICE_VERSION));
        cl_device_type type = DeviceValue<cl_device_type>(t, devices[i], CL_DEVICE_TYPE);
        // The type is a bit field, so bits are tested instead of comparing values; a device with
        // both bits set is listed as GPU.
        d.Set("type", type & CL_DEVICE_TYPE_GPU ? "GPU" : type & CL_DEVICE_TYPE_CPU ? "CPU" : "other");
        d.Set("imageSupport", Node::Bool(DeviceValue<cl_bool>(t, devices[i], CL_DEVICE_IMAGE_SUPPORT) != 0));
        d.Set("imagePitchAlignment", Node::Number(DeviceValue<cl_uint>(t, devices[i], CL_DEVICE_IMAGE_PITCH_ALIGNMENT)));
        d.Set("extensions", DeviceText(t, devices[i], CL_DEVICE_EXTENSIONS));
    }
    return list;
}

// What the compute device of a memory type sees: its platforms, devices, resolved
// extension groups and interop types.
Node Compute(KVL_MEMORY_TYPE type)
{
    Node node = Node::Object();
    KVLInterfacePtr<KVLContextEx> pContext = NewContext();
    // Interop is decided when the compute device starts, against the graphics devices the
    // context already has: give it every kind this machine offers first.
    pContext->InitDX11(nullptr, KVL_DX11_0);
    // The results of these graphics calls are dropped on purpose: a missing kind only narrows the
    // interop list, and the result reported is that of the compute device.
    pContext->InitDX9(nullptr);
    pContext->InitOpenGL(nullptr, nullptr, nullptr);
    SetResult(node, type == KVL_MEMORY_TVQ ? pContext->InitTVQ() : pContext->InitOpenCL(nullptr));
    KVLInterfacePtr<KVLDeviceCompute> pDevice = DeviceAs<KVLDeviceCompute>(pContext, type);
    const CLFunctionTable* t = pDevice ? pDevice->GetCLFunctionTable() : nullptr;
    if (!t)
        return node;
    // Fill this list before the next node.Set, which may move the members of node and leave the
    // reference dangling. The same holds for the groups and interop references below.
    Node& platforms = node.Set("platforms", Node::Array());
    cl_platform_id ids[8];
    cl_uint count = 0;
    if (t->clGetPlatformIDs && t->clGetPlatformIDs(8, ids, &count) == CL_SUCCESS)
        for (cl_uint i = 0; i < count && i < 8; ++i)
        {
            Node& p = platforms.Add(Node::Object());
            p.Set("vendor", PlatformText(t, ids[i], CL_PLATFORM_VENDOR));
            p.Set("name", PlatformText(t, ids[i], CL_PLATFORM_NAME));
            p.Set("version", PlatformText(t, ids[i], CL_PLATFORM_VERSION));
            p.Set("devices", CLDevices(t, ids[i]));
        }
    // Each flag says whether the table has the entry points named, since one that was not resolved
    // is null. A pair counts only when both are there.
    Node& groups = node.Set("resolved", Node::Object());
    groups.Set("planeViews", Node::Bool(t->clGetPlaneFromImageORL && t->clConvertImageORL));
    groups.Set("bufferViews", Node::Bool(t->clCreateBufferFromImageORL != nullptr));
    groups.Set("threadTrace", Node::Bool(t->clCreateThreadTraceORL && t->clEnqueueThreadTraceCommandORL));
    groups.Set("d3d11Sharing", Node::Bool(t->clCreateFromD3D11Texture2DKHR && t->clEnqueueAcquireD3D11ObjectsKHR));
    groups.Set("dx9MediaSharing",
               Node::Bool(t->clCreateFromDX9MediaSurfaceKHR && t->clEnqueueAcquireDX9MediaSurfacesKHR));
    groups.Set("glSharing", Node::Bool(t->clCreateFromGLTexture && t->clGetGLContextInfoKHR));
    // Asks the running device, so the answer also depends on the graphics devices started at the
    // top, whereas the flags above only look at function pointers.
    Node& interop = node.Set("interopTypes", Node::Array());
    for (KVL_MEMORY_TYPE graphics : {KVL_MEMORY_DX9, KVL_MEMORY_DX11, KVL_MEMORY_OPENGL})
        if (pDevice->IsInteropSupported(graphics))
            interop.Add(Node::String(Utf8(KVLGetMemoryTypeName(graphics))));
    return node;
}

// Describes one input or output of a component; Components uses it for both sides. Ranges become
// text such as "64..4096", and an entry whose query fails is left out of its list.
Node IOCaps(KVLIOCaps* pCaps)
{
    Node node = Node::Object();
    kvl_int32 minimum = 0, maximum = 0;
    pCaps->GetWidthRange(&minimum, &maximum);
    node.Set("width", std::to_string(minimum) + ".." + std::to_string(maximum));
    pCaps->GetHeightRange(&minimum, &maximum);
    node.Set("height", std::to_string(minimum) + ".." + std::to_string(maximum));
    Node& formats = node.Set("formats", Node::Array());
    for (kvl_int32 i = 0; i < pCaps->GetNumOfFormats(); ++i)
    {
        KVL_SURFACE_FORMAT format = KVL_SURFACE_UNKNOWN;
        // Filled by the call but not reported.
        bool native = false;
        if (pCaps->GetFormatAt(i, &format, &native) == KVL_OK)
            formats.Add(Node::String(Utf8(KVLSurfaceGetFormatName(format))));
    }
    Node& memory = node.Set("memoryTypes", Node::Array());
    for (kvl_int32 i = 0; i < pCaps->GetNumOfMemoryTypes(); ++i)
    {
        KVL_MEMORY_TYPE type = KVL_MEMORY_UNKNOWN;
        bool native = false;
        if (pCaps->GetMemoryTypeAt(i, &type, &native) == KVL_OK)
            memory.Add(Node::String(Utf8(KVLGetMemoryTypeName(type))));
    }
    return node;
}

Node Components()
{
    static const wchar_t* const kIds[] = {
        L"KVLVideoEncoderHW_AVC",       L"KVLVideoDecoderRXD_MPEG2",    L"KVLVideoDecoderRXD_MPEG4",
        L"KVLVideoDecoderRXD_WMV3",     L"KVLVideoDecoderRXD_VC1",      L"KVLVideoDecoderRXD_H264_AVC",
        L"KVLVideoDecoderRXD_H264_MVC", L"KVLVideoDecoderRXD_H264_SVC", L"KVLVideoDecoderRXD_MJPEG",
        L"KVLVideoDecoderHW_RXD",       L"KVLVideoConverter",           L"KVLVideoProcessor",
        L"KVLVideoStreamParser"};
    // Indexed by the value of KVL_ACCELERATION_TYPE, so the order must follow that enum.
    static const char* const kAcceleration[] = {"not present", "software", "GPU", "hardware"};
    Node list = Node::Array();
    KVLInterfacePtr<KVLCapabilityManager> pManager;
    if (KVLCreateCapsManager(&pManager) != KVL_OK)
        return list;
    for (const wchar_t* id : kIds)
    {
        Node& row = list.Add(Node::Object());
        row.Set("id", Utf8(id));
        KVLInterfacePtr<KVLCaps> pCaps;
        KVL_RESULT r = pManager->GetComponentCaps(id, &pCaps);
        // The second query gets the same arguments, and its result replaces the first, so the row
        // shows why the last attempt failed.
        if (r != KVL_OK)
            r = pManager->GetComponentCapsWithContext(id, &pCaps);
        SetResult(row, r);
        // The row stays in the list with its id and result, so an absent component is still
        // visible in the report.
        if (r != KVL_OK || !pCaps)
            continue;
        KVL_ACCELERATION_TYPE accel = pCaps->GetAccelerationType();
        // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and prints
        // "unknown" instead of indexing before the table.
        row.Set("acceleration", kvl_uint32(accel) < 4 ? kAcceleration[accel] : "unknown");
        // The first pass fills "inputs", the second "outputs". The side reference is taken anew
        // each time, as adding the second list may move the first.
        for (int output = 0; output < 2; ++output)
        {
            Node& side = row.Set(output ? "outputs" : "inputs", Node::Array());
            kvl_int32 n = output ? pCaps->GetNumOfOutputs() : pCaps->GetNumOfInputs();
            for (kvl_int32 i = 0; i < n; ++i)
            {
                KVLInterfacePtr<KVLIOCaps> pIO;
                if ((output ? pCaps->GetOutputAt(i, &pIO) : pCaps->GetInputAt(i, &pIO)) == KVL_OK && pIO)
                    side.Add(IOCaps(pIO));
            }
        }
    }
    return list;
}

Node Files()
{
    Node node = Node::Object();
    wchar_t path[1024] = L"";
    // Tells the call how many wide characters the path buffer holds.
    kvl_uint32 size = 1024;
    if (KVLTraceGetPath(path, &size) == KVL_OK)
        node.Set("traceLog", Utf8(path));
    // Only the location is put together here; whether the cache file exists is not checked.
    wchar_t appData[1024] = L"";
    // The program cache lives under the application-data folder (or beside the program).
    if (kvl_get_application_data_path(appData, 1024))
        node.Set("programCache", Utf8((std::wstring(appData) + L"cl.cache").c_str()));
    else
        node.Set("programCache", "ORL\\cl.cache beside the program (APPDATA is missing or too long)");
    return node;
}
}

// Gathers the answers into one Node tree and prints it at the end, so both output forms show the
// same data. The exit code is 0 whatever is absent; a caller has to read the report to find out.
int main(int argc, char** argv)
{
    bool json = false, paths = false;
    for (int i = 1; i < argc; ++i)
    {
        // Flags may come in any order and are kept once seen; an unknown argument is ignored.
        json = json || strcmp(argv[i], "--json") == 0;
        paths = paths || strcmp(argv[i], "--paths") == 0;
    }
    // Failures of absent kinds are part of the report, not lines on the console.
    KVLTraceEnableWriter(KVL_TRACE_WRITER_CONSOLE, false);
    // This mode returns before the device and component sections run. Its JSON form adds the
    // library entry to the matrix, while the tables are printed alone.
    if (paths)
    {
        CopyMatrixResult matrix = MeasureCopyMatrix();
        if (!json)
        {
            PrintCopyMatrix(matrix, stdout);
            return 0;
        }
        Node report = Node::Object();
        report.Set("library", Library());
        report.Set("paths", CopyMatrixNode(matrix));
        report.PrintJson(stdout);
        fputc('\n', stdout);
        return 0;
    }

    Node report = Node::Object();
    report.Set("library", Library());
    report.Set("memoryTypes", MemoryTypes());
    // A reference into report: all device entries must be added before the next report.Set, which
    // may move it.
    Node& devices = report.Set("devices", Node::Object());
    devices.Set("DX11", DX11());
    devices.Set("DX9", DX9());
    devices.Set("OPENGL", OpenGL());
    // The two compute sections each build their own context and start the graphics devices again,
    // so neither sees the other's compute device.
    devices.Set("OPENCL", Compute(KVL_MEMORY_OPENCL));
    devices.Set("TVQ", Compute(KVL_MEMORY_TVQ));
    report.Set("components", Components());
    report.Set("files", Files());

    // The heading belongs to the readable form only; in JSON mode it would keep the output from
    // parsing as one object.
    if (json)
    {
        report.PrintJson(stdout);
        fputc('\n', stdout);
    }
    else
    {
        printf("kvl-info: what the kvl core library can do on this machine\n\n");
        report.PrintReport(stdout);
    }
    return 0;
}
