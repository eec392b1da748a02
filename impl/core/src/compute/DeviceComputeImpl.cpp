// The compute device: platform choice, initialisation over a caller's queue or its own,
// buffers, the program cache stream and the ordered end of the device.
#include "compute/DeviceComputeImpl.h"

#include <string.h>

#include <new>
#include <string>

#include "compute/CLCheck.h"
#include "compute/CacheImpl.h"
#include "compute/DeviceComputeRules.h"
#include "compute/KernelComputeImpl.h"
#include "core/ProgramsCompute.h"
#include "core/String.h"
#include "core/System.h"

namespace kvl
{
namespace
{
const char kVendorName[] = "Orrelin, Inc.";
const cl_uint kPlatformVendor = 0x0903;
const cl_uint kDeviceExtensions = 0x1030;
const cl_uint kDeviceImagePitchAlignment = 0x104A;
const cl_context_properties kContextInteropUserSync = 0x1085;
const cl_context_properties kContextPlatform = 0x1084;
const cl_uint kTvqCannotServe = 0x21002;
const KVLReuseEvents kPlaneEvents = {L"Plane:Created", L"Plane:Reused", L"Plane:Released"};

}

// Gives back the image reference a pooled plane holds. It works through the device's function
// table, so planes can only be released while m_pCLFunctions is still set; without a table, or
// with a null image, nothing is done.
void KVLComputePlaneReleaser::operator()(KVLComputePlane& plane) const
{
    if (plane.image && pDevice->m_pCLFunctions)
        pDevice->m_pCLFunctions->clReleaseMemObject(plane.image);
}

// No OpenCL call is made here: context, queue and device stay null until Init() succeeds, and the
// other methods test them for that. m_interopViews gets the address of the table pointer, not its
// value, so a table that is set after construction is seen through it as well.
KVLDeviceComputeImpl::KVLDeviceComputeImpl(KVL_MEMORY_TYPE type, KVLContextEx* pContext)
    : KVLDeviceImpl_T(type, kCacheCapacity, pContext), m_clContext(nullptr), m_clCommandQueue(nullptr),
      m_clDevice(nullptr), m_pCLThreadTrace(nullptr), m_pCLThreadTraceBuffers(), m_numShaderEngines(0),
      m_releasedPlanes(this, L"KVLDeviceComputeImpl", kPlaneEvents, KVLComputePlaneReleaser{this}),
      m_imagePitchAlignment(kDefaultPitchAlignment), m_bImageFromBuffer(false), m_bTwoChannelImages(false),
      m_interopViews(&m_pCLFunctions)
{
}

// Tears down in dependency order: what was made from the context goes first, then the queue, the
// context and the device references, and ReleaseWrapper() only after the last call through the
// function table. Each handle is tested first, because the device may be destroyed without Init()
// having run or after it stopped half way.
KVLDeviceComputeImpl::~KVLDeviceComputeImpl()
{
    {
        KVLLock lock(GetLock());
        KVL_REPORT_IF_FALSE(m_acquiredPlanes.empty() == true,
                            L"Warning! Possible memory leaks: same planes were not released");
    }
    if (m_pCLFunctions)
    {
        const CLFunctionTable& cl = *m_pCLFunctions;
        // Commands may still be queued that use the planes, programs and buffers released below,
        // so the queue is drained first.
        if (m_clCommandQueue)
            cl.clFinish(m_clCommandQueue);
        m_interopViews.ForgetAll();
        // The pool's releaser calls through m_pCLFunctions, so the pool is trimmed here, while the
        // table is set and the context is alive.
        TrimReleasedPlanes(0);
        // GetKernel() makes the map entry before it builds, so a failed build can leave an entry
        // without a program.
        for (auto& program : m_programs)
            if (program.second.program)
                cl.clReleaseProgram(program.second.program);
        m_programs.clear();
        for (cl_mem& buffer : m_pCLThreadTraceBuffers)
            if (buffer)
                cl.clReleaseMemObject(buffer);
        // The thread trace release is an extension entry and can be absent from the table, hence
        // the second test.
        if (m_pCLThreadTrace && cl.clReleaseThreadTraceORL)
            cl.clReleaseThreadTraceORL(m_pCLThreadTrace);
        // Balances clCreateCommandQueue() for a queue of the device's own and
        // clRetainCommandQueue() for a caller's, so both kinds of initialisation end the same way;
        // the context below likewise.
        if (m_clCommandQueue)
            cl.clReleaseCommandQueue(m_clCommandQueue);
        if (m_clContext)
            cl.clReleaseContext(m_clContext);
        // An OpenCL 1.1 library has no device references to give back.
        for (cl_device_id device : m_retainedDevices)
            if (cl.clReleaseDevice)
                cl.clReleaseDevice(device);
    }
    m_clCommandQueue = nullptr;
    m_clContext = nullptr;
    m_retainedDevices.clear();
    ReleaseWrapper();
    m_pCacheStream.Reset();
}

KVL_RESULT KVLDeviceComputeImpl::PreInit() { return CLDeviceLoader::PreInit(GetType()); }

// Builds the device and runs PreInit() on it before the caller sees it. On failure *ppDevice is
// not written and the smart pointer drops the half-made device. The result is a device that still
// needs Init().
KVL_RESULT KVLDeviceComputeImpl::Create(KVL_MEMORY_TYPE type, KVLContextEx* pContext, KVLDeviceCompute** ppDevice)
{
    KVL_RETURN_IF_INVALID_POINTER(ppDevice);
    KVLInterfacePtr<KVLDeviceCompute> pDevice(new (std::nothrow) KVLDeviceComputeImpl(type, pContext));
    KVL_RETURN_IF_FALSE(pDevice.Get() != nullptr, KVL_OUT_OF_MEMORY);
    // This value is the answer when PreInit() throws bad_alloc, as the handler below leaves it
    // alone.
    KVL_RESULT result = KVL_OUT_OF_MEMORY;
    try
    {
        result = pDevice->PreInit();
    }
    catch (const std::bad_alloc&)
    {
    }
    KVL_RETURN_IF_FAILED(result);
    *ppDevice = pDevice.Detach();
    return KVL_OK;
}

KVL_RESULT KVLCreateDeviceOpenCL(KVLContextEx* pContext, KVLDeviceCompute** ppDevice)
{
    return KVLDeviceComputeImpl::Create(KVL_MEMORY_OPENCL, pContext, ppDevice);
}

KVL_RESULT KVLCreateDeviceTVQ(KVLContextEx* pContext, KVLDeviceCompute** ppDevice)
{
    return KVLDeviceComputeImpl::Create(KVL_MEMORY_TVQ, pContext, ppDevice);
}

// Sets m_clPlatform to the first platform whose vendor text equals kVendorName exactly. Finding no
// platform, or none of that vendor, is still KVL_OK here; Init() tells that case by the null
// m_clPlatform.
KVL_RESULT KVLDeviceComputeImpl::ChoosePlatform()
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    cl_uint count = 0;
    if (cl.clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0)
        return KVL_OK;
    std::vector<cl_platform_id> platforms(count);
    cl_int clStatus = cl.clGetPlatformIDs(count, &platforms[0], nullptr);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clGetPlatformIDs() failed");
    for (cl_platform_id platform : platforms)
    {
        char vendor[1000] = {};
        // One byte less than the array is offered, so the zeroed last byte ends the text whatever
        // the library writes. A vendor text that does not fit in 999 bytes makes the query fail,
        // and the search ends with that error.
        clStatus = cl.clGetPlatformInfo(platform, kPlatformVendor, sizeof(vendor) - 1, vendor, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"clGetPlatformInfo() failed");
        if (strcmp(vendor, kVendorName) == 0)
        {
            m_clPlatform = platform;
            break;
        }
    }
    return KVL_OK;
}

// Runs the steps in the order they need each other: function table, required entries, platform,
// extensions, then context and queue. A null commandQueue makes the device create its own;
// otherwise the caller's queue is shared. The image formats are read last because the query needs
// m_clContext, and a failure there does not change the result.
KVL_RESULT KVLDeviceComputeImpl::Init(cl_command_queue commandQueue)
{
    KVL_RETURN_IF_FALSE(m_pCLFunctions != NULL, KVL_NOT_INITIALIZED, L"Init() - no OpenCL library is loaded");
    const char* missing = KVLMissingCLEntry(*m_pCLFunctions, KVLDeviceEntries());
    KVL_RETURN_IF_FALSE(missing == NULL, KVL_NOT_SUPPORTED, L"Init() - the OpenCL library has no %hs", missing);
    try
    {
        KVL_RESULT result = ChoosePlatform();
        if (result != KVL_OK)
            return result;
        if (m_clPlatform == nullptr)
            return KVL_OPENCL_FAILED;
        KVL_RETURN_IF_FAILED(LoadExtensions(), L"LoadExtensions()");
        result = commandQueue ? InitExternal(commandQueue) : InitInternal();
        if (result == KVL_OK)
            ReadImageFormats();
        return result;
    }
    catch (const std::bad_alloc&)
    {
    }
    // Reached only after bad_alloc. The negated literal is a false condition, so the macro writes
    // the line and returns; the return below it only satisfies the compiler.
    KVL_RETURN_IF_FALSE(!"out of memory", KVL_OUT_OF_MEMORY, L"Init() - out of memory");
    return KVL_OUT_OF_MEMORY;
}

// Searches the device's extension list for name as a substring, which also hits longer names that
// begin with it. "cl_khr_image2d_from_buffer" is found inside
// "cl_khr_image2d_from_buffer_read_only", for example, so callers pass the longer name as
// excluded, and a list containing that gives false. A failed query also gives false.
bool KVLDeviceComputeImpl::HasExtension(cl_device_id device, const char* name, const char* excluded)
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    size_t size = 0;
    if (cl.clGetDeviceInfo(device, kDeviceExtensions, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return false;
    std::string text(size + 1, '\0');
    if (cl.clGetDeviceInfo(device, kDeviceExtensions, size, &text[0], nullptr) != CL_SUCCESS)
        return false;
    // Cuts the string at its first zero, dropping the terminator the library counts in size and
    // the spare byte added above.
    text.resize(strlen(text.c_str()));
    return text.find(name) != std::string::npos && (excluded == nullptr || text.find(excluded) == std::string::npos);
}

// Adopts the caller's queue together with the context and device it belongs to. Everything is
// asked of the queue, nothing is created, and interop is switched on only for the graphics devices
// the caller's context was really made with. The device answers a second call with
// KVL_ALREADY_INITIALIZED.
KVL_RESULT KVLDeviceComputeImpl::InitExternal(cl_command_queue commandQueue)
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    KVL_RETURN_IF_FALSE(GetType() == KVL_MEMORY_OPENCL, KVL_WRONG_STATE,
                        L"Only OpenCL compute device can be initialized externally");
    KVL_RETURN_IF_FALSE(m_clContext == NULL, KVL_ALREADY_INITIALIZED, L"Init() - the device is initialized");
    m_bImageFromBuffer = false;
    cl_command_queue_properties queueProperties = 0;
    size_t propsSize = 0;
    KVL_RETURN_IF_CL_FAILED(cl.clGetCommandQueueInfo(commandQueue, CL_QUEUE_PROPERTIES,
                                                     sizeof(cl_command_queue_properties), &queueProperties,
                                                     &propsSize));
    // The commands of this class are enqueued with empty wait lists and rely on the queue to run
    // them in order, which an out-of-order queue does not promise.
    KVL_RETURN_IF_FALSE((queueProperties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) == 0, KVL_OPENCL_FAILED,
                        L"Passed CL command queue should not have CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE");
    cl_context context = nullptr;
    KVL_RETURN_IF_CL_FAILED(
        cl.clGetCommandQueueInfo(commandQueue, CL_QUEUE_CONTEXT, sizeof(cl_context), &context, NULL));
    size_t devicesSize = 0;
    KVL_RETURN_IF_CL_FAILED(cl.clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, NULL, &devicesSize));
    // The size of the device list shows how many devices the context has: with 8-byte handles one
    // device gives 8 and passes, two give 16 and are refused.
    KVL_RETURN_IF_FALSE(devicesSize == sizeof(cl_device_id), KVL_INVALID_ARG,
                        L"Command queue passed externally should be created on single-GPU context");
    cl_device_id deviceID = nullptr;
    KVL_RETURN_IF_CL_FAILED(
        cl.clGetCommandQueueInfo(commandQueue, CL_QUEUE_DEVICE, sizeof(cl_device_id), &deviceID, NULL));
    KVL_RETURN_IF_FALSE(deviceID != NULL, KVL_OPENCL_FAILED);
    m_bImageFromBuffer =
        HasExtension(deviceID, "cl_khr_image2d_from_buffer", "cl_khr_image2d_from_buffer_read_only");
    m_clDevice = deviceID;
    // The info queries above hand out handles without adding a reference. The device takes its own
    // on queue and context, so the caller may release theirs and the destructor has something to
    // give back. Each member is set right after its retain, so a failure in between releases only
    // what was retained.
    KVL_RETURN_IF_CL_FAILED(cl.clRetainCommandQueue(commandQueue));
    m_clCommandQueue = commandQueue;
    KVL_RETURN_IF_CL_FAILED(cl.clRetainContext(context));
    m_clContext = context;
    // The device's pitch rule applies to the caller's queue as well.
    cl_uint alignment = 0;
    if (cl.clGetDeviceInfo(deviceID, kDeviceImagePitchAlignment, sizeof(alignment), &alignment, nullptr) ==
        CL_SUCCESS)
        m_imagePitchAlignment = KVLUsablePitchAlignment(alignment, kDefaultPitchAlignment);

    size_t sizeRequired = 0;
    KVL_RETURN_IF_CL_FAILED(cl.clGetContextInfo(context, CL_CONTEXT_PROPERTIES, 0, NULL, &sizeRequired));
    // A context made without properties has no interop to find; the device is already usable at
    // this point, so this is success.
    if (sizeRequired < sizeof(cl_context_properties))
        return KVL_OK;
    std::vector<cl_context_properties> contextProperties(sizeRequired / sizeof(cl_context_properties));
    KVL_RETURN_IF_CL_FAILED(cl.clGetContextInfo(context, CL_CONTEXT_PROPERTIES,
                                                contextProperties.size() * sizeof(cl_context_properties),
                                                &contextProperties[0], NULL));
    // Looks a key up in the zero-terminated list of key and value pairs; {A, 1, B, 2, 0} gives 2
    // for B. A missing key gives 0, which equals a null pointer cast to a property, so the callers
    // below test their device or GL context for null before they compare.
    auto property = [&](cl_context_properties key) -> cl_context_properties {
        for (size_t i = 0; i + 1 < contextProperties.size() && contextProperties[i] != 0; i += 2)
            if (contextProperties[i] == key)
                return contextProperties[i + 1];
        return 0;
    };
    KVLContextEx* pContext = GetContext();
    if (pContext == nullptr)
        return KVL_OK;
    void* pDX9 = pContext->GetDX9Device(90);
    if (pDX9 && property(CL_CONTEXT_ADAPTER_D3D9EX_KHR) == cl_context_properties(pDX9) &&
        FindDX9Device(pDX9, false) == deviceID)
        m_interopTypes[KVL_MEMORY_DX9] = true;
    // Two things must hold: the context was created with this very D3D11 device, and OpenCL maps
    // that device to the one behind the queue. The GL test below follows the same pattern.
    void* pDX11 = pContext->GetDX11Device(KVL_DX11_0);
    if (pDX11 && property(CL_CONTEXT_D3D11_DEVICE_KHR) == cl_context_properties(pDX11) &&
        FindD3D11Device(pDX11) == deviceID)
        m_interopTypes[KVL_MEMORY_DX11] = true;
    void* hGL = pContext->GetOpenGLContext();
    void* hDC = pContext->GetOpenGLDrawable();
    if (hGL && property(CL_GL_CONTEXT_KHR) == cl_context_properties(hGL) &&
        property(CL_WGL_HDC_KHR) == cl_context_properties(hDC) && FindGLDevice(hGL, hDC) == deviceID)
        m_interopTypes[KVL_MEMORY_OPENGL] = true;
    return KVL_OK;
}

// Picks one OpenCL device, preferring one that the context's graphics devices run on, and collects
// the property pairs that let the new context share with them. Without a match it takes the first
// GPU of the platform. The pairs must be complete before CreateContextAndQueue(), since a
// context's properties are fixed when it is created.
KVL_RESULT KVLDeviceComputeImpl::InitInternal()
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    KVL_RETURN_IF_FALSE(m_clContext == NULL, KVL_ALREADY_INITIALIZED, L"Init() - the device is initialized");
    m_bImageFromBuffer = false;
    m_interopTypes.clear();
    std::vector<cl_context_properties> properties;
    cl_device_id chosen = nullptr;
    KVLContextEx* pContext = GetContext();
    bool openCL = GetType() == KVL_MEMORY_OPENCL;
    // The context is made for a single device, so a Direct3D device is joined only if it is the
    // first to match or maps to the device already chosen. With D3D11 on GPU A and D3D9 on GPU B,
    // D3D11 is shared and D3D9 is left out.
    auto take = [&](cl_device_id found) { return found != nullptr && (chosen == nullptr || chosen == found); };

    void* pDX11 = pContext ? pContext->GetDX11Device(openCL ? KVL_DX11_0 : KVL_DX11_1) : nullptr;
    cl_device_id found = pDX11 ? FindD3D11Device(pDX11) : nullptr;
    if (take(found))
    {
        chosen = found;
        properties.push_back(CL_CONTEXT_D3D11_DEVICE_KHR);
        properties.push_back(cl_context_properties(pDX11));
        m_interopTypes[KVL_MEMORY_DX11] = true;
    }
    void* pDX9 = pContext ? pContext->GetDX9Device(91) : nullptr;
    bool ex = pDX9 != nullptr;
    if (!pDX9 && !openCL && chosen == nullptr && pContext)
        pDX9 = pContext->GetDX9Device(90);
    found = pDX9 ? FindDX9Device(pDX9, ex) : nullptr;
    if (take(found))
    {
        chosen = found;
        properties.push_back(CL_CONTEXT_ADAPTER_D3D9EX_KHR);
        properties.push_back(cl_context_properties(pDX9));
        m_interopTypes[KVL_MEMORY_DX9] = true;
    }
    void* hGL = openCL && pContext ? pContext->GetOpenGLContext() : nullptr;
    if (hGL)
    {
        // The GL lock is held while the GL handles are looked up, and given back only if it was
        // really obtained.
        bool locked = pContext->LockOpenGL() == KVL_OK;
        void* hDC = pContext->GetOpenGLDrawable();
        found = FindGLDevice(hGL, hDC);
        if (found)
        {
            chosen = found;
            properties.push_back(CL_GL_CONTEXT_KHR);
            properties.push_back(cl_context_properties(hGL));
            properties.push_back(CL_WGL_HDC_KHR);
            properties.push_back(cl_context_properties(hDC));
            m_interopTypes[KVL_MEMORY_OPENGL] = true;
        }
        if (locked)
            pContext->UnlockOpenGL();
    }
    // These pairs go into every context, and the final 0 ends the list. With only D3D11 shared the
    // list has 7 values: three pairs and the 0.
    properties.push_back(kContextInteropUserSync);
    properties.push_back(1);
    properties.push_back(kContextPlatform);
    properties.push_back(cl_context_properties(m_clPlatform));
    properties.push_back(0);

    if (chosen == nullptr)
    {
        cl_device_id interoppedDeviceID = nullptr;
        cl_int clStatus = cl.clGetDeviceIDs(m_clPlatform, CL_DEVICE_TYPE_GPU, 1, &interoppedDeviceID, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"Init::clGetDeviceIDs failed");
        KVL_RETURN_IF_FALSE(interoppedDeviceID != NULL, KVL_OPENCL_FAILED, L"No GPU device found");
        // Recorded so that the destructor gives the device reference back, as FindGLDevice() does
        // for its result.
        m_retainedDevices.push_back(interoppedDeviceID);
        chosen = interoppedDeviceID;
    }
    if (openCL)
    {
        m_bImageFromBuffer =
            HasExtension(chosen, "cl_khr_image2d_from_buffer", "cl_khr_image2d_from_buffer_read_only");
    }
    else
    {
        cl_uint support = 0;
        // A failed query counts the same as a device that reports it cannot serve. This return
        // comes before any context exists, so m_clContext is still null.
        if (cl.clGetDeviceInfo(chosen, CL_DEVICE_TVQ_SUPPORT_ORL, sizeof(support), &support, nullptr) !=
                CL_SUCCESS ||
            support == kTvqCannotServe)
            return KVL_NOT_SUPPORTED;
        m_bImageFromBuffer = true;
    }

    // Creating a context with GL sharing pairs touches the GL context, so the lock is held across
    // the call. The result is kept in a local so that the unlock happens on failure too.
    bool locked = pContext && pContext->LockOpenGL() == KVL_OK;
    KVL_RESULT result = CreateContextAndQueue(&properties[0], chosen);
    if (locked)
        pContext->UnlockOpenGL();
    return result;
}

// Creates the context and then an in-order queue on it, the same kind InitExternal() demands of a
// caller. The members are set only once both exist, so a failure leaves m_clContext null and the
// device uninitialised.
KVL_RESULT KVLDeviceComputeImpl::CreateContextAndQueue(cl_context_properties* pProperties, cl_device_id device)
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    cl_int clStatus = CL_SUCCESS;
    cl_context context = cl.clCreateContext(pProperties, 1, &device, nullptr, nullptr, &clStatus);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"Init::clCreateContext failed");
    cl_command_queue queue = cl.clCreateCommandQueue(context, device, 0, &clStatus);
    // Must come before the macro below, which returns on failure and would leave the context
    // without an owner.
    if (clStatus != CL_SUCCESS)
        cl.clReleaseContext(context);  // nothing else holds it yet
    KVL_RETURN_IF_CL_FAILED(clStatus, L"Init::clCreateCommandQueue failed");
    m_clDevice = device;
    m_clContext = context;
    m_clCommandQueue = queue;
    // Only the plain OpenCL type asks for the device's pitch alignment; the other type keeps the
    // default set in the constructor, as does a device whose query fails.
    if (GetType() == KVL_MEMORY_OPENCL)
    {
        cl_uint alignment = 0;
        if (cl.clGetDeviceInfo(device, kDeviceImagePitchAlignment, sizeof(alignment), &alignment, nullptr) ==
            CL_SUCCESS)
            m_imagePitchAlignment = KVLUsablePitchAlignment(alignment, kDefaultPitchAlignment);
    }
    return KVL_OK;
}

// Finds out whether a two-channel image of unsigned 8-bit integers (CL_RG) can be created for
// reading and writing. The first query gives the count, the second the list; if either fails, the
// flag stays false and the device counts as having no such images.
void KVLDeviceComputeImpl::ReadImageFormats()
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    cl_uint count = 0;
    m_bTwoChannelImages = false;
    if (cl.clGetSupportedImageFormats(m_clContext, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count) !=
            CL_SUCCESS ||
        count == 0)
        return;
    std::vector<cl_image_format> formats(count);
    if (cl.clGetSupportedImageFormats(m_clContext, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, count, &formats[0],
                                      nullptr) != CL_SUCCESS)
        return;
    for (const cl_image_format& f : formats)
        if (f.image_channel_order == CL_RG && f.image_channel_data_type == CL_UNSIGNED_INT8)
            m_bTwoChannelImages = true;
}

cl_device_id KVLDeviceComputeImpl::FindD3D11Device(void* pD3D11Device)
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    // The entry belongs to the cl_khr_d3d11_sharing extension and may be absent; that reads as "no
    // device", so the caller goes on without D3D11 interop.
    if (!cl.clGetDeviceIDsFromD3D11KHR)
        return nullptr;
    cl_device_id device = nullptr;
    if (cl.clGetDeviceIDsFromD3D11KHR(m_clPlatform, CL_D3D11_DEVICE_KHR, pD3D11Device,
                                      CL_PREFERRED_DEVICES_FOR_D3D11_KHR, 1, &device, nullptr) != CL_SUCCESS)
        return nullptr;
    return device;
}

// Asks for the OpenCL device behind a D3D9 device. ex selects the adapter type the query names, so
// it must say whether pDX9Device is a D3D9Ex device. An absent entry or a failed query gives null.
cl_device_id KVLDeviceComputeImpl::FindDX9Device(void* pDX9Device, bool ex)
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    if (!cl.clGetDeviceIDsFromDX9MediaAdapterKHR)
        return nullptr;
    cl_dx9_media_adapter_type_khr type = ex ? CL_ADAPTER_D3D9EX_KHR : CL_ADAPTER_D3D9_KHR;
    cl_device_id device = nullptr;
    if (cl.clGetDeviceIDsFromDX9MediaAdapterKHR(m_clPlatform, 1, &type, &pDX9Device,
                                                CL_PREFERRED_DEVICES_FOR_DX9_MEDIA_ADAPTER_KHR, 1, &device,
                                                nullptr) != CL_SUCCESS)
        return nullptr;
    return device;
}

// Asks which OpenCL device currently drives the GL context; only the OpenCL type shares with GL.
// The query runs before there is any OpenCL context, so it takes a property list of its own that
// names platform, GL context and drawable.
cl_device_id KVLDeviceComputeImpl::FindGLDevice(void* hGLContext, void* hDC)
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    if (GetType() != KVL_MEMORY_OPENCL || !cl.clGetGLContextInfoKHR)
        return nullptr;
    cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, cl_context_properties(m_clPlatform),
                                          CL_GL_CONTEXT_KHR,   cl_context_properties(hGLContext),
                                          CL_WGL_HDC_KHR,      cl_context_properties(hDC),
                                          0};
    cl_device_id device = nullptr;
    if (cl.clGetGLContextInfoKHR(properties, CL_CURRENT_DEVICE_FOR_GL_CONTEXT_KHR, sizeof(device), &device,
                                 nullptr) != CL_SUCCESS ||
        device == nullptr)
        return nullptr;
    // Each successful lookup adds an entry, even when the caller then uses the device only for a
    // comparison; the destructor releases them all.
    m_retainedDevices.push_back(device);
    return device;
}

// A type that initialisation never entered is not supported. The lookup uses find(), so asking
// does not add entries to the map.
bool KVLDeviceComputeImpl::IsInteropSupported(KVL_MEMORY_TYPE type)
{
    auto it = m_interopTypes.find(type);
    return it != m_interopTypes.end() && it->second;
}

// Gets the program for the ID from the registry, keeps it in m_programs, and makes a new kernel
// object from it on each call. Every call passes through CreateProgram() with the stored program
// and stamp, so the registry can answer with a different program than the one kept.
KVL_RESULT KVLDeviceComputeImpl::GetKernel(kvl_uint64 kernelID, KVLKernelCompute** kernel)
{
    KVL_RETURN_IF_FALSE(kernel != NULL, KVL_INVALID_ARG, L"GetKernel() invalid param: kernel==NULL");
    KVL_RETURN_IF_FALSE(m_clContext != NULL, KVL_NOT_INITIALIZED, L"GetKernel() the device is not initialized");
    const char* missing = KVLMissingCLEntry(*m_pCLFunctions, KVLKernelEntries());
    KVL_RETURN_IF_FALSE(missing == NULL, KVL_NOT_SUPPORTED, L"GetKernel() the OpenCL library has no %hs", missing);
    try
    {
        // The program of the kernel ID is looked up, replaced and used under the one lock, so
        // that concurrent callers build it once and release a replaced program once.
        KVLLock lock(&m_programLock);
        ProgramEntry& slot = m_programs[kernelID];  // made before the build: storing cannot fail after it
        // The registry works on a copy: if the build fails, the slot still holds the former
        // program and stamp.
        ProgramEntry answer = slot;
        KVLProgramsCompute& registry = KVLProgramsCompute::Get();
        KVL_RETURN_IF_FAILED(registry.CreateProgram(kernelID, &answer.program, &answer.stamp, this));
        // The old program is released only when another one took its place; when the same handle
        // comes back, releasing it would leave the slot with a dead program.
        if (slot.program && slot.program != answer.program)
            m_pCLFunctions->clReleaseProgram(slot.program);
        slot = answer;
        const char* name = registry.GetKernelName(kernelID);
        cl_int status = CL_SUCCESS;
        cl_kernel clKernel = m_pCLFunctions->clCreateKernel(answer.program, name ? name : "", &status);
        KVL_RETURN_IF_CL_FAILED(status, L"GetKernel(%d) clCreateKernel() failed", kvl_int32(kernelID));
        KVL_RESULT result = KVLKernelComputeImpl::Create(clKernel, this, kernel);
        // Gives back the reference from clCreateKernel() whether or not Create() succeeded; the
        // kernel object lives on only through references taken elsewhere.
        m_pCLFunctions->clReleaseKernel(clKernel);
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

// Without a queue there is nothing to wait for.
KVL_RESULT KVLDeviceComputeImpl::FinishQueue()
{
    if (!m_pCLFunctions || !m_clCommandQueue)
        return KVL_OK;
    cl_int status = m_pCLFunctions->clFinish(m_clCommandQueue);
    KVL_RETURN_IF_CL_FAILED(status, L"FinishQueue() clFinish() failed");
    return KVL_OK;
}

// Submits the queued commands without waiting for them, unlike FinishQueue(). Host memory given to
// a non-blocking copy is therefore still in use when this returns.
KVL_RESULT KVLDeviceComputeImpl::FlushQueue()
{
    if (!m_pCLFunctions || !m_clCommandQueue)
        return KVL_OK;
    cl_int status = m_pCLFunctions->clFlush(m_clCommandQueue);
    KVL_RETURN_IF_CL_FAILED(status, L"FlushQueue() clFlush() failed");
    return KVL_OK;
}

// Buffers: a non-zero status is KVL_OPENCL_FAILED, without a line.
KVL_RESULT KVLDeviceComputeImpl::AllocBuffer(size_t size, void** ppHandle)
{
    KVL_RETURN_IF_INVALID_POINTER(ppHandle);
    if (!m_clContext)
        return KVL_NOT_INITIALIZED;
    // clCreateBuffer() returns null on failure, so *ppHandle is overwritten in either case.
    cl_int status = CL_SUCCESS;
    *ppHandle = m_pCLFunctions->clCreateBuffer(m_clContext, CL_MEM_READ_WRITE, size, nullptr, &status);
    return status == CL_SUCCESS ? KVL_OK : KVL_OPENCL_FAILED;
}

// Adds a reference to the buffer, which a matching ReleaseBuffer() has to drop. The buffer goes
// when the last reference is gone, the first one being that of AllocBuffer().
KVL_RESULT KVLDeviceComputeImpl::AcquireBuffer(void* pHandle, bool)
{
    if (!m_pCLFunctions)
        return KVL_NOT_INITIALIZED;
    return m_pCLFunctions->clRetainMemObject(cl_mem(pHandle)) == CL_SUCCESS ? KVL_OK : KVL_OPENCL_FAILED;
}

KVL_RESULT KVLDeviceComputeImpl::ReleaseBuffer(void* pHandle, bool)
{
    if (!m_pCLFunctions)
        return KVL_NOT_INITIALIZED;
    return m_pCLFunctions->clReleaseMemObject(cl_mem(pHandle)) == CL_SUCCESS ? KVL_OK : KVL_OPENCL_FAILED;
}

// Enqueues the copy and returns without waiting. This method takes the destination first while
// OpenCL takes the source first, so handles and offsets swap places in the call. Overlapping
// ranges within one buffer are refused by OpenCL and come back as KVL_OPENCL_FAILED.
KVL_RESULT KVLDeviceComputeImpl::CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    return m_pCLFunctions->clEnqueueCopyBuffer(m_clCommandQueue, cl_mem(pSrc), cl_mem(pDst), srcOffset, dstOffset,
                                               size, 0, nullptr, nullptr) == CL_SUCCESS
               ? KVL_OK
               : KVL_OPENCL_FAILED;
}

// With blocking false, KVL_OK only means the read was enqueued: pDstHost must stay valid and its
// content is not ready until the queue has got that far, for instance after FinishQueue().
KVL_RESULT KVLDeviceComputeImpl::CopyBufferToHost(void* pDstHost, void* pSrc, size_t srcOffset, size_t size,
                                                  bool blocking)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    return m_pCLFunctions->clEnqueueReadBuffer(m_clCommandQueue, cl_mem(pSrc), blocking ? CL_TRUE : CL_FALSE,
                                               srcOffset, size, pDstHost, 0, nullptr, nullptr) == CL_SUCCESS
               ? KVL_OK
               : KVL_OPENCL_FAILED;
}

// With blocking false, the bytes at pSrcHost may be read after this returns, so they must be
// neither changed nor freed until the write is done.
KVL_RESULT KVLDeviceComputeImpl::CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                                    bool blocking)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    return m_pCLFunctions->clEnqueueWriteBuffer(m_clCommandQueue, cl_mem(pDst), blocking ? CL_TRUE : CL_FALSE,
                                                dstOffset, size, pSrcHost, 0, nullptr, nullptr) == CL_SUCCESS
               ? KVL_OK
               : KVL_OPENCL_FAILED;
}

// Repeats the pattern over the range. OpenCL wants offset and size to be multiples of patternSize:
// with a 4-byte pattern, offset 8 and size 64 are accepted, while size 66 ends in
// KVL_OPENCL_FAILED. The pattern is copied at the call, so the caller may reuse its memory at
// once.
KVL_RESULT KVLDeviceComputeImpl::FillBuffer(void* pDst, size_t dstOffset, size_t size, const void* pPattern,
                                            size_t patternSize)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    KVL_RETURN_IF_FALSE(m_pCLFunctions->clEnqueueFillBuffer != NULL, KVL_NOT_SUPPORTED,
                        L"FillBuffer() the OpenCL library has no clEnqueueFillBuffer");
    return m_pCLFunctions->clEnqueueFillBuffer(m_clCommandQueue, cl_mem(pDst), pPattern, patternSize, dstOffset,
                                               size, 0, nullptr, nullptr) == CL_SUCCESS
               ? KVL_OK
               : KVL_OPENCL_FAILED;
}

// Opens the stream on first use and returns the same one afterwards; m_pCacheStream keeps it
// alive, so the pointer is good as long as the device. A failure is not remembered: null is
// returned and the next call tries again.
KVLCacheStream* KVLDeviceComputeImpl::GetProgramCacheStream()
{
    KVLLock lock(&m_cacheLock);
    if (m_pCacheStream)
        return m_pCacheStream.Get();
    if (!m_pCLFunctions || !m_clDevice)
        return nullptr;
    try
    {
        return OpenProgramCacheStream();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;  // no cache: programs are built from their content
    }
}

// Names the cache file after the platform version and the device name, then opens it. It writes
// m_pCacheStream without locking, so the caller must hold m_cacheLock. A text that cannot be read
// is replaced by an empty one rather than ending the attempt.
KVLCacheStream* KVLDeviceComputeImpl::OpenProgramCacheStream()
{
    const CLFunctionTable& cl = *m_pCLFunctions;
    cl_platform_id platform = nullptr;
    cl.clGetDeviceInfo(m_clDevice, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr);
    size_t platformNameLenght = 0;
    cl.clGetPlatformInfo(platform, CL_PLATFORM_VERSION, 0, nullptr, &platformNameLenght);
    KVL_ASSERT(platformNameLenght < 256);
    // A text of 256 bytes or more is cut to its first 255.
    std::string version(platformNameLenght + 1, '\0');
    if (cl.clGetPlatformInfo(platform, CL_PLATFORM_VERSION, version.size(), &version[0], nullptr) != CL_SUCCESS)
        version[0] = 0;
    version.resize(strlen(version.c_str()));
    if (version.size() > 255)
        version.resize(255);
    char deviceName[256] = {};
    // A name that does not fit in the array makes the query fail, and is then treated as
    // unreadable, not shortened like the version.
    if (cl.clGetDeviceInfo(m_clDevice, CL_DEVICE_NAME, sizeof(deviceName), deviceName, nullptr) != CL_SUCCESS)
        deviceName[0] = 0;
    deviceName[sizeof(deviceName) - 1] = 0;
    kvl_wstring name = KVLProgramCacheFileName(version.c_str(), deviceName);
    KVLCacheImpl* pCache = KVLCacheImpl::Instance();
    if (pCache == nullptr || pCache->GetStream(name.c_str(), &m_pCacheStream) != KVL_OK)
        return nullptr;
    return m_pCacheStream.Get();
}
}
