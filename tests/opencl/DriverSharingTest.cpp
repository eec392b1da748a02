// The three graphics sharing extensions, called as a program calls them: every function by the
// address clGetExtensionFunctionAddressForPlatform returns, on real Direct3D 11, Direct3D 9Ex
// and OpenGL devices (Xvfb). Bytes go in at acquire and come back at release; the events,
// queries and error codes are the Khronos ones.
#include "CLTestSupport.h"

#include <d3d11.h>
#include <d3d9.h>

#include <GL/gl.h>

#include <CL/cl_d3d11.h>
#include <CL/cl_dx9_media_sharing.h>
#include <CL/cl_gl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Makes n repeatable bytes that depend on position and seed. The i * 7 term alone repeats after
// 256 bytes, so i >> 8 shifts each further block by one: with seed 1, byte 0 is 13 and byte 256 is
// (1792 + 13 + 1) & 255 = 14. Data that lands 256 bytes off therefore does not match. Seeds 1 and
// 2 differ by 13, modulo 256, at every byte, so old and new contents cannot be confused.
std::vector<unsigned char> Pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + seed * 13 + (i >> 8)) & 255);
    return v;
}

cl_command_type CommandType(const kvl::CLFunctionTable& cl, cl_event e)
{
    cl_command_type type = 0;
    // A failed query is recorded without ending the test. The type then stays 0, which is none of
    // the command types the callers compare with.
    EXPECT_EQ(cl.clGetEventInfo(e, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    return type;
}

// A session whose context shares with a graphics device, given by its context property.
struct SharingSession
{
    // The second key and value are optional. Direct3D needs one pair, OpenGL two: its context and
    // its device context. The list ends at the first zero key, so with key2 at 0 it stops at index
    // 4 and value2 is not read as a property.
    SharingSession(cl_context_properties key, cl_context_properties value, cl_context_properties key2 = 0,
                   cl_context_properties value2 = 0)
    {
        // Leaving here keeps the context and queue null. Ready() then answers false, and the
        // destructor makes no call through the null function table.
        if (!base.Ready())
            return;
        cl = base.cl;
        cl_context_properties props[] = {CL_CONTEXT_PLATFORM, cl_context_properties(base.platform), key, value,
                                         key2, value2, 0};
        if (key2 == 0)
            props[4] = 0;
        cl_int status = CL_SUCCESS;
        // This context is separate from the one the base session holds, though both are on the
        // same device. The status is not kept; Ready() judges by the two handles instead.
        context = cl->clCreateContext(props, 1, &base.device, nullptr, nullptr, &status);
        queue = cl->clCreateCommandQueue(context, base.device, 0, &status);
    }
    // The queue goes before the context it was made on. The members are destroyed after this body
    // has run, so the base session and its function table are still alive for both calls.
    ~SharingSession()
    {
        if (queue)
            cl->clReleaseCommandQueue(queue);
        if (context)
            cl->clReleaseContext(context);
    }
    template <class F>
    F Ext(const char* name)
    {
        F f = base.Extension<F>(name);
        // A fatal assertion cannot be used in a function that returns a value, so a missing
        // function is recorded here and null is returned. The tests assert on the pointers they
        // got before calling through them.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    bool Ready() const { return context != nullptr && queue != nullptr; }

    cltest::LayerSession base;
    const kvl::CLFunctionTable* cl = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
};

// Reads a whole image into tightly packed bytes. A depth of 0 stands for a 2D image and counts as
// one slice. For 8 x 8 x 4 voxels of 4 bytes the result has 1024 bytes, with rows 32 and slices
// 256 bytes apart. The read blocks, so the vector is filled when the call returns.
std::vector<unsigned char> ReadImage(const kvl::CLFunctionTable& cl, cl_command_queue q, cl_mem image, size_t w,
                                     size_t h, size_t d, size_t pixel)
{
    std::vector<unsigned char> out(w * h * (d ? d : 1) * pixel);
    size_t origin[3] = {0, 0, 0}, region[3] = {w, h, d ? d : 1};
    EXPECT_EQ(cl.clEnqueueReadImage(q, image, CL_TRUE, origin, region, w * pixel, w * h * pixel, out.data(), 0,
                                    nullptr, nullptr),
              CL_SUCCESS);
    return out;
}
}

TEST(DriverSharing, D3D11BuffersTexturesQueriesAndEvents)
{
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* immediate = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &device, nullptr, &immediate)));
    {
        // The session lives in an inner scope so that its queue and context are gone before the
        // device they share with is released at the end.
        SharingSession s(CL_CONTEXT_D3D11_DEVICE_KHR, cl_context_properties(device));
        ASSERT_TRUE(s.Ready());
        const kvl::CLFunctionTable& cl = *s.cl;
        auto fromBuffer = s.Ext<clCreateFromD3D11BufferKHR_fn>("clCreateFromD3D11BufferKHR");
        auto from2D = s.Ext<clCreateFromD3D11Texture2DKHR_fn>("clCreateFromD3D11Texture2DKHR");
        auto from3D = s.Ext<clCreateFromD3D11Texture3DKHR_fn>("clCreateFromD3D11Texture3DKHR");
        auto acquire = s.Ext<clEnqueueAcquireD3D11ObjectsKHR_fn>("clEnqueueAcquireD3D11ObjectsKHR");
        auto release = s.Ext<clEnqueueReleaseD3D11ObjectsKHR_fn>("clEnqueueReleaseD3D11ObjectsKHR");
        ASSERT_TRUE(fromBuffer && from2D && from3D && acquire && release);

        // Starts at the opposite of the expected answer, so the false below must have been written
        // by the query.
        cl_bool prefer = CL_TRUE;
        ASSERT_EQ(cl.clGetContextInfo(s.context, CL_CONTEXT_D3D11_PREFER_SHARED_RESOURCES_KHR, sizeof(prefer), &prefer,
                                      nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(prefer, cl_bool(CL_FALSE));

        // A buffer: its bytes in at acquire, the kernel side's back at release.
        const UINT size = 4096;
        std::vector<unsigned char> bytes = Pattern(size, 1), written = Pattern(size, 2);
        D3D11_BUFFER_DESC bd = {size, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
        D3D11_SUBRESOURCE_DATA init = {bytes.data(), 0, 0};
        ID3D11Buffer* buffer = nullptr;
        ASSERT_TRUE(SUCCEEDED(device->CreateBuffer(&bd, &init, &buffer)));
        cl_int status = CL_SUCCESS;
        // Memory owned by the host makes no sense for an object whose storage is a Direct3D
        // buffer. The flag is refused with a null object and an error, and the same buffer is then
        // accepted with other flags.
        EXPECT_EQ(fromBuffer(s.context, CL_MEM_USE_HOST_PTR, buffer, &status), nullptr);
        EXPECT_EQ(status, CL_INVALID_VALUE);
        cl_mem shared = fromBuffer(s.context, 0, buffer, &status);  // 0: read-write
        ASSERT_EQ(status, CL_SUCCESS);
        ID3D11Resource* asked = nullptr;
        ASSERT_EQ(cl.clGetMemObjectInfo(shared, CL_MEM_D3D11_RESOURCE_KHR, sizeof(asked), &asked, nullptr), CL_SUCCESS);
        // The query must give back the very interface pointer the object was made from.
        EXPECT_EQ(asked, buffer);
        cl_event e = nullptr;
        ASSERT_EQ(acquire(s.queue, 1, &shared, 0, nullptr, &e), CL_SUCCESS);
        EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_ACQUIRE_D3D11_OBJECTS_KHR));
        cl.clReleaseEvent(e);
        std::vector<unsigned char> got(size);
        // The queue was made without properties and so runs in order. This read comes after the
        // acquire without naming its event, and as it blocks, the bytes can be compared at once.
        cl.clEnqueueReadBuffer(s.queue, shared, CL_TRUE, 0, size, got.data(), 0, nullptr, nullptr);
        EXPECT_TRUE(got == bytes);
        // A second pattern goes in while the object is acquired. If the release did not copy it
        // back, the Direct3D buffer would still hold the first one.
        cl.clEnqueueWriteBuffer(s.queue, shared, CL_TRUE, 0, size, written.data(), 0, nullptr, nullptr);
        ASSERT_EQ(release(s.queue, 1, &shared, 0, nullptr, &e), CL_SUCCESS);
        EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_RELEASE_D3D11_OBJECTS_KHR));
        cl.clReleaseEvent(e);
        // A default-usage buffer made without CPU access cannot be mapped. Its contents are first
        // copied to a staging buffer of the same size, which can be mapped for reading; the map
        // waits until the copy is done.
        D3D11_BUFFER_DESC sd = {size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
        ID3D11Buffer* staging = nullptr;
        ASSERT_TRUE(SUCCEEDED(device->CreateBuffer(&sd, nullptr, &staging)));
        immediate->CopyResource(staging, buffer);
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        ASSERT_TRUE(SUCCEEDED(immediate->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)));
        EXPECT_EQ(memcmp(mapped.pData, written.data(), size), 0);
        immediate->Unmap(staging, 0);

        // Under the benchmark switch the commands keep their checks but move no bytes.
        auto zeroCopy = s.base.Export<OrlLayerSetZeroCopy_fn>("OrlLayerSetZeroCopy");
        // Fetches the layer's count of sharing copies. The difference between two readings is
        // tested, not the count itself, because the acquire and release above may already have
        // added to it.
        auto copies = s.base.Export<OrlLayerSharingCopies_fn>("OrlLayerSharingCopies");
        ASSERT_TRUE(zeroCopy && copies);
        cl_ulong before = 0, after = 0;
        copies(nullptr, &before);
        zeroCopy(1);
        EXPECT_EQ(acquire(s.queue, 1, &shared, 0, nullptr, nullptr), CL_SUCCESS);
        // A second acquire without a release between is refused, which shows that the layer still
        // tracks who holds the object when it moves no bytes.
        EXPECT_EQ(acquire(s.queue, 1, &shared, 0, nullptr, nullptr), CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR);
        // The CL side now holds the first pattern and the Direct3D buffer the second. A release
        // that copied after all would show in the comparison below.
        cl.clEnqueueWriteBuffer(s.queue, shared, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr);
        EXPECT_EQ(release(s.queue, 1, &shared, 0, nullptr, &e), CL_SUCCESS);
        EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_RELEASE_D3D11_OBJECTS_KHR));
        cl.clReleaseEvent(e);
        // The switch goes back off before the later parts, which depend on bytes being moved
        // again.
        zeroCopy(0);
        copies(nullptr, &after);
        EXPECT_EQ(after, before);
        immediate->CopyResource(staging, buffer);
        ASSERT_TRUE(SUCCEEDED(immediate->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)));
        // The staging copy was taken afresh after the release, so this looks at the buffer's
        // present contents and not at those from the earlier map.
        EXPECT_EQ(memcmp(mapped.pData, written.data(), size), 0);  // untouched
        immediate->Unmap(staging, 0);
        staging->Release();

        // A release of an object that is not shared does not wait for a sharing command.
        cl_event gate = cl.clCreateUserEvent(s.context, &status);
        // The acquire depends on an event that nobody has set yet. It gets a thread of its own so
        // that the test can go on even if the call blocks until the gate opens.
        std::thread waiting([&] { acquire(s.queue, 1, &shared, 1, &gate, nullptr); });
        // Gives the acquire time to reach its wait, so that the release below is tried while the
        // sharing command is pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::atomic<bool> done{false};
        std::thread releasing([&] {
            cl_int st = CL_SUCCESS;
            cl_mem plain = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 64, nullptr, &st);
            cl.clReleaseMemObject(plain);
            done = true;
        });
        // The wait has a limit, so a stall becomes a failed expectation after 3 seconds and not a
        // test that hangs.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // This must not be a fatal assertion: returning from here would destroy two threads that
        // are still joinable, which ends the process.
        EXPECT_TRUE(done) << "releasing an unshared object waited for a sharing command";
        // The gate opens whatever the check found, and before the joins, since either thread may
        // be waiting for it.
        cl.clSetUserEventStatus(gate, CL_COMPLETE);
        waiting.join();
        releasing.join();
        cl.clReleaseEvent(gate);
        // Gives back the acquire that the waiting thread made, so the object is no longer held
        // when it is released for good.
        release(s.queue, 1, &shared, 0, nullptr, nullptr);
        cl.clReleaseMemObject(shared);
        buffer->Release();

        // A 3D texture, slice by slice.
        const UINT w = 8, h = 8, d = 4;
        std::vector<unsigned char> voxels = Pattern(w * h * d * 4, 3);
        D3D11_TEXTURE3D_DESC td = {w, h, d, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                   D3D11_BIND_SHADER_RESOURCE, 0, 0};
        // The pitches are the distances in bytes between rows and between slices. With 8 x 8
        // pixels of 4 bytes they are 32 and 256, so the four slices fill the 1024 bytes of the
        // pattern without gaps.
        D3D11_SUBRESOURCE_DATA vinit = {voxels.data(), w * 4, w * h * 4};
        ID3D11Texture3D* volume = nullptr;
        ASSERT_TRUE(SUCCEEDED(device->CreateTexture3D(&td, &vinit, &volume)));
        cl_mem image = from3D(s.context, CL_MEM_READ_ONLY, volume, 0, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        // Starts at a value the texture cannot have, as one mip level leaves 0 as its sole
        // subresource. The 0 must therefore come from the query.
        UINT subresource = 99;
        ASSERT_EQ(cl.clGetImageInfo(image, CL_IMAGE_D3D11_SUBRESOURCE_KHR, sizeof(subresource), &subresource, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(subresource, 0u);
        ASSERT_EQ(acquire(s.queue, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
        // The depth goes in as 4, so the comparison covers all slices; a copy of the first slice
        // alone would fail it.
        EXPECT_TRUE(ReadImage(cl, s.queue, image, w, h, d, 4) == voxels);
        EXPECT_EQ(release(s.queue, 1, &image, 0, nullptr, nullptr), CL_SUCCESS);
        cl.clReleaseMemObject(image);
        volume->Release();

        // A 2D texture made with flags 0 (read-write).
        D3D11_TEXTURE2D_DESC t2 = {16, 4, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                   D3D11_BIND_SHADER_RESOURCE, 0, 0};
        ID3D11Texture2D* texture = nullptr;
        ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&t2, nullptr, &texture)));
        // The texture gets no initial data because its bytes are not compared. What counts here is
        // that flags of 0 are accepted for a 2D texture as they were for the buffer.
        image = from2D(s.context, 0, texture, 0, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        cl.clReleaseMemObject(image);
        texture->Release();
    }
    immediate->Release();
    device->Release();
}

namespace
{
// Returns null when Direct3D 9Ex or the device cannot be made, and the caller asserts on that. The
// caller owns the returned device. Nothing is presented, so a 1 x 1 back buffer on the desktop
// window is enough.
IDirect3DDevice9Ex* NewDX9Device()
{
    IDirect3D9Ex* d3d = nullptr;
    if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)))
        return nullptr;
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = 1;
    params.BackBufferHeight = 1;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.hDeviceWindow = GetDesktopWindow();
    params.Windowed = TRUE;
    IDirect3DDevice9Ex* device = nullptr;
    // The multithreaded flag makes Direct3D 9 guard the device against calls from several threads.
    // The FPU flag keeps it from lowering the calling thread's floating-point precision.
    d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, params.hDeviceWindow,
                        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                        &params, nullptr, &device);
    // The device holds its own reference to this object, so the local one can go at once.
    d3d->Release();
    return device;
}
}

TEST(DriverSharing, DX9MediaSurfaceFormatsQueriesAndEvents)
{
    IDirect3DDevice9Ex* device = NewDX9Device();
    ASSERT_NE(device, nullptr);
    {
        SharingSession s(CL_CONTEXT_ADAPTER_D3D9EX_KHR, cl_context_properties(device));
        ASSERT_TRUE(s.Ready());
        const kvl::CLFunctionTable& cl = *s.cl;
        auto create = s.Ext<clCreateFromDX9MediaSurfaceKHR_fn>("clCreateFromDX9MediaSurfaceKHR");
        auto acquire = s.Ext<clEnqueueAcquireDX9MediaSurfacesKHR_fn>("clEnqueueAcquireDX9MediaSurfacesKHR");
        auto release = s.Ext<clEnqueueReleaseDX9MediaSurfacesKHR_fn>("clEnqueueReleaseDX9MediaSurfacesKHR");
        ASSERT_TRUE(create && acquire && release);
        struct Case
        {
            D3DFORMAT format;
            size_t pixel;
        };
        // Gives the bytes in a pixel of each format, from which the row and image sizes are
        // computed. The list covers one and four channels, integer and float, and pixels of 2 to
        // 16 bytes.
        const Case cases[] = {{D3DFMT_R32F, 4},           {D3DFMT_R16F, 2},           {D3DFMT_L16, 2},
                              {D3DFMT_A32B32G32R32F, 16}, {D3DFMT_A16B16G16R16F, 8}, {D3DFMT_A16B16G16R16, 8}};
        const UINT w = 16, h = 4;
        for (const Case& c : cases)
        {
            IDirect3DSurface9* surface = nullptr;
            HRESULT hr = device->CreateOffscreenPlainSurface(w, h, c.format, D3DPOOL_DEFAULT, &surface, nullptr);
            if (FAILED(hr))
            {
                // A format that Direct3D cannot make fails the test, but the loop goes on, so one
                // run reports on the remaining formats too.
                ADD_FAILURE() << "Direct3D 9 made no surface of format " << c.format;
                continue;
            }
            // The format's own number is the seed, so bytes left over from one format do not match
            // the next.
            std::vector<unsigned char> bytes = Pattern(w * h * c.pixel, c.format);
            D3DLOCKED_RECT locked = {};
            surface->LockRect(&locked, nullptr, 0);
            // The surface's pitch may be larger than the pixels in a row, so the rows are copied
            // one at a time. With 2-byte pixels, row 2 comes from byte 64 of the pattern and goes
            // to 2 * Pitch in the surface.
            for (UINT y = 0; y < h; ++y)
                memcpy(static_cast<char*>(locked.pBits) + y * locked.Pitch, &bytes[y * w * c.pixel], w * c.pixel);
            // The surface is unlocked before it is shared, so that the acquire can get at its
            // contents.
            surface->UnlockRect();
            cl_dx9_surface_info_khr info = {surface, nullptr};
            cl_int status = CL_SUCCESS;
            cl_mem image = create(s.context, 0, CL_ADAPTER_D3D9EX_KHR, &info, 0, &status);
            ASSERT_EQ(status, CL_SUCCESS) << c.format;
            cl_dx9_media_adapter_type_khr type = 0;
            cl_dx9_surface_info_khr asked = {};
            // Starts at a plane that was not asked for, so the 0 below shows that the query wrote
            // its answer.
            cl_uint plane = 7;
            EXPECT_EQ(cl.clGetMemObjectInfo(image, CL_MEM_DX9_MEDIA_ADAPTER_TYPE_KHR, sizeof(type), &type, nullptr),
                      CL_SUCCESS);
            EXPECT_EQ(type, cl_dx9_media_adapter_type_khr(CL_ADAPTER_D3D9EX_KHR));
            EXPECT_EQ(cl.clGetMemObjectInfo(image, CL_MEM_DX9_MEDIA_SURFACE_INFO_KHR, sizeof(asked), &asked, nullptr),
                      CL_SUCCESS);
            EXPECT_EQ(asked.resource, surface);
            EXPECT_EQ(cl.clGetImageInfo(image, CL_IMAGE_DX9_MEDIA_PLANE_KHR, sizeof(plane), &plane, nullptr),
                      CL_SUCCESS);
            EXPECT_EQ(plane, 0u);
            cl_event e = nullptr;
            ASSERT_EQ(acquire(s.queue, 1, &image, 0, nullptr, &e), CL_SUCCESS);
            EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_ACQUIRE_DX9_MEDIA_SURFACES_KHR));
            cl.clReleaseEvent(e);
            EXPECT_TRUE(ReadImage(cl, s.queue, image, w, h, 0, c.pixel) == bytes) << c.format;
            ASSERT_EQ(release(s.queue, 1, &image, 0, nullptr, &e), CL_SUCCESS);
            EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_RELEASE_DX9_MEDIA_SURFACES_KHR));
            cl.clReleaseEvent(e);
            // The image goes before the surface it was made from, and both go within the loop, so
            // no format leaves anything for the next.
            cl.clReleaseMemObject(image);
            surface->Release();
        }
        // NV12's chroma plane is a two-channel image, which this device has no format for.
        IDirect3DSurface9* nv12 = nullptr;
        ASSERT_TRUE(SUCCEEDED(device->CreateOffscreenPlainSurface(w, h, D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2')),
                                                                  D3DPOOL_DEFAULT, &nv12, nullptr)));
        {
            cl_dx9_surface_info_khr info = {nv12, nullptr};
            cl_int status = CL_SUCCESS;
            cl_mem luma = create(s.context, CL_MEM_READ_WRITE, CL_ADAPTER_D3D9EX_KHR, &info, 0, &status);
            EXPECT_EQ(status, CL_SUCCESS);
            // The surface and flags are the same as for the luma image, and the plane is all that
            // differs. The refusal therefore concerns the format of plane 1, not the surface, and
            // it comes back as a null image with a format error.
            EXPECT_EQ(create(s.context, CL_MEM_READ_WRITE, CL_ADAPTER_D3D9EX_KHR, &info, 1, &status), nullptr);
            EXPECT_EQ(status, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
            cl.clReleaseMemObject(luma);
            nv12->Release();
        }
    }
    device->Release();
}

namespace
{
// A never-shown window with an OpenGL context, current while the test runs.
struct GLWindow
{
    GLWindow()
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        // Gives the window a device context of its own, which keeps its pixel format and stays
        // valid while the GL context uses it.
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"DriverSharingGL";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"gl", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, wc.hInstance,
                                 nullptr);
        dc = GetDC(window);
        PIXELFORMATDESCRIPTOR pfd = {};
        pfd.nSize = sizeof(pfd);
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 24;
        // The device context needs its pixel format before a GL context can be created on it.
        SetPixelFormat(dc, ChoosePixelFormat(dc, &pfd), &pfd);
        context = wglCreateContext(dc);
        // GL calls and wglGetProcAddress work on the context current on the calling thread, so the
        // test body depends on this step. If the creation failed, the context member is null and
        // the test stops at its first assertion.
        wglMakeCurrent(dc, context);
    }
    // Undoes the constructor in reverse: the context is made not current before it is deleted, and
    // the device context is given back while its window still exists.
    ~GLWindow()
    {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

// Pointer types for functions newer than OpenGL 1.1, which Windows hands out through
// wglGetProcAddress and not as plain exports. APIENTRY matters in a 32-bit build, where a wrong
// calling convention would upset the stack. The ptrdiff_t parameters are GL's pointer-sized
// offsets and sizes.
typedef void(APIENTRY* GenBuffersFn)(GLsizei, GLuint*);
typedef void(APIENTRY* BindBufferFn)(GLenum, GLuint);
typedef void(APIENTRY* BufferDataFn)(GLenum, ptrdiff_t, const void*, GLenum);
typedef void(APIENTRY* GetBufferSubDataFn)(GLenum, ptrdiff_t, ptrdiff_t, void*);
typedef void(APIENTRY* DeleteBuffersFn)(GLsizei, const GLuint*);
typedef void(APIENTRY* TexImage3DFn)(GLenum, GLint, GLint, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                     const void*);
}

TEST(DriverSharing, GLFunctionsTargetsFormatsAndBuffers)
{
    // Declared before the session and so destroyed after it: the CL context is gone before the GL
    // context it shares with.
    GLWindow gl;
    ASSERT_NE(gl.context, nullptr);
    SharingSession s(CL_GL_CONTEXT_KHR, cl_context_properties(gl.context), CL_WGL_HDC_KHR, cl_context_properties(gl.dc));
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    for (const char* name : {"clGetGLContextInfoKHR", "clCreateFromGLBuffer", "clCreateFromGLTexture",
                             "clCreateFromGLTexture2D", "clCreateFromGLTexture3D", "clCreateFromGLRenderbuffer",
                             "clGetGLObjectInfo", "clGetGLTextureInfo", "clEnqueueAcquireGLObjects",
                             "clEnqueueReleaseGLObjects"})
        EXPECT_NE(cl.clGetExtensionFunctionAddressForPlatform(s.base.platform, name), nullptr) << name;
    // The header's prototypes serve for their types alone. The calls go through the addresses the
    // layer returns, not through linked functions.
    auto fromTexture = s.Ext<decltype(&::clCreateFromGLTexture)>("clCreateFromGLTexture");
    auto fromBuffer = s.Ext<decltype(&::clCreateFromGLBuffer)>("clCreateFromGLBuffer");
    auto objectInfo = s.Ext<decltype(&::clGetGLObjectInfo)>("clGetGLObjectInfo");
    auto textureInfo = s.Ext<decltype(&::clGetGLTextureInfo)>("clGetGLTextureInfo");
    auto acquire = s.Ext<decltype(&::clEnqueueAcquireGLObjects)>("clEnqueueAcquireGLObjects");
    auto release = s.Ext<decltype(&::clEnqueueReleaseGLObjects)>("clEnqueueReleaseGLObjects");
    ASSERT_TRUE(fromTexture && fromBuffer && objectInfo && textureInfo && acquire && release);

    struct Case
    {
        GLenum target;
        GLint internal;
        GLenum format, type;
        size_t pixel;
    };
    // These values came after OpenGL 1.1, where the Windows GL header stops, so they are spelled
    // out here.
    const GLenum kRectangle = 0x84F5, kRGBAInteger = 0x8D99, k3D = 0x806F;
    const Case cases[] = {
        {kRectangle, 0x8058 /* RGBA8 */, GL_RGBA, GL_UNSIGNED_BYTE, 4},
        {GL_TEXTURE_2D, 0x805B /* RGBA16 */, GL_RGBA, GL_UNSIGNED_SHORT, 8},
        {GL_TEXTURE_2D, 0x8814 /* RGBA32F */, GL_RGBA, GL_FLOAT, 16},
        {GL_TEXTURE_2D, 0x8D7C /* RGBA8UI */, kRGBAInteger, GL_UNSIGNED_BYTE, 4},
        {GL_TEXTURE_2D, 0x822E /* R32F */, GL_RED, GL_FLOAT, 4},
        {k3D, 0x8058, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    };
    auto texImage3D = reinterpret_cast<TexImage3DFn>(wglGetProcAddress("glTexImage3D"));
    const GLsizei w = 8, h = 4, d = 3;
    for (const Case& c : cases)
    {
        // A depth of 0 marks the 2D cases, as ReadImage expects. The 3D case has 8 x 4 x 3 pixels
        // of 4 bytes, 384 bytes in all; the 2D case with 16-byte pixels has 512.
        GLsizei depth = c.target == k3D ? d : 0;
        std::vector<unsigned char> bytes = Pattern(w * h * (depth ? depth : 1) * c.pixel, c.internal);
        if (c.type == GL_FLOAT)  // finite floats, which come back as they went
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = 0x3F;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(c.target, texture);
        // Tells GL that the rows follow one another without padding, as they do in the pattern.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (depth)
            texImage3D(c.target, 0, c.internal, w, h, d, 0, c.format, c.type, bytes.data());
        else
            glTexImage2D(c.target, 0, c.internal, w, h, 0, c.format, c.type, bytes.data());
        glBindTexture(c.target, 0);
        // GL keeps an error until it is asked for, so this one check covers the texture calls
        // above. Without it, a failed upload would look like a fault in the sharing.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.internal;
        cl_int status = CL_SUCCESS;
        cl_mem image = fromTexture(s.context, 0, c.target, 0, texture, &status);
        ASSERT_EQ(status, CL_SUCCESS) << c.target << " " << c.internal;
        GLenum target = 0;
        ASSERT_EQ(textureInfo(image, CL_GL_TEXTURE_TARGET, sizeof(target), &target, nullptr), CL_SUCCESS);
        // The target must come back as it was given, so a rectangle texture is not reported as
        // GL_TEXTURE_2D here.
        EXPECT_EQ(target, c.target);
        cl_gl_object_type type = 0;
        GLuint name = 0;
        ASSERT_EQ(objectInfo(image, &type, &name), CL_SUCCESS);
        // The object type is coarser than the target: a rectangle texture counts as a 2D texture,
        // just like GL_TEXTURE_2D.
        EXPECT_EQ(type, cl_gl_object_type(depth ? CL_GL_OBJECT_TEXTURE3D : CL_GL_OBJECT_TEXTURE2D));
        EXPECT_EQ(name, texture);
        cl_event e = nullptr;
        ASSERT_EQ(acquire(s.queue, 1, &image, 0, nullptr, &e), CL_SUCCESS);
        EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_ACQUIRE_GL_OBJECTS));
        cl.clReleaseEvent(e);
        EXPECT_TRUE(ReadImage(cl, s.queue, image, w, h, depth, c.pixel) == bytes) << c.target << " " << c.internal;
        ASSERT_EQ(release(s.queue, 1, &image, 0, nullptr, &e), CL_SUCCESS);
        EXPECT_EQ(CommandType(cl, e), cl_command_type(CL_COMMAND_RELEASE_GL_OBJECTS));
        cl.clReleaseEvent(e);
        cl.clReleaseMemObject(image);
        glDeleteTextures(1, &texture);
    }

    // A buffer: in at acquire, back at release; it is no texture.
    auto genBuffers = reinterpret_cast<GenBuffersFn>(wglGetProcAddress("glGenBuffers"));
    auto bindBuffer = reinterpret_cast<BindBufferFn>(wglGetProcAddress("glBindBuffer"));
    auto bufferData = reinterpret_cast<BufferDataFn>(wglGetProcAddress("glBufferData"));
    auto getBufferSubData = reinterpret_cast<GetBufferSubDataFn>(wglGetProcAddress("glGetBufferSubData"));
    auto deleteBuffers = reinterpret_cast<DeleteBuffersFn>(wglGetProcAddress("glDeleteBuffers"));
    // wglGetProcAddress returns null for a function it does not have, so the pointers are checked
    // together before the first call.
    ASSERT_TRUE(genBuffers && bindBuffer && bufferData && getBufferSubData && deleteBuffers);
    const GLenum kArrayBuffer = 0x8892;
    std::vector<unsigned char> bytes = Pattern(1000, 5), written = Pattern(1000, 6), got(1000);
    GLuint glBuffer = 0;
    genBuffers(1, &glBuffer);
    bindBuffer(kArrayBuffer, glBuffer);
    bufferData(kArrayBuffer, ptrdiff_t(bytes.size()), bytes.data(), 0x88E4 /* STATIC_DRAW */);
    bindBuffer(kArrayBuffer, 0);
    cl_int status = CL_SUCCESS;
    cl_mem buffer = fromBuffer(s.context, CL_MEM_READ_WRITE, glBuffer, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_gl_object_type type = 0;
    // The name is not wanted here, so its pointer is null and the type alone is filled in.
    ASSERT_EQ(objectInfo(buffer, &type, nullptr), CL_SUCCESS);
    EXPECT_EQ(type, cl_gl_object_type(CL_GL_OBJECT_BUFFER));
    GLenum target = 0;
    EXPECT_EQ(textureInfo(buffer, CL_GL_TEXTURE_TARGET, sizeof(target), &target, nullptr), CL_INVALID_GL_OBJECT);
    ASSERT_EQ(acquire(s.queue, 1, &buffer, 0, nullptr, nullptr), CL_SUCCESS);
    cl.clEnqueueReadBuffer(s.queue, buffer, CL_TRUE, 0, got.size(), got.data(), 0, nullptr, nullptr);
    EXPECT_TRUE(got == bytes);
    // The CL side gets new bytes that GL has not seen, so the later read through GL can match them
    // only if the release copied them.
    cl.clEnqueueWriteBuffer(s.queue, buffer, CL_TRUE, 0, written.size(), written.data(), 0, nullptr, nullptr);
    ASSERT_EQ(release(s.queue, 1, &buffer, 0, nullptr, nullptr), CL_SUCCESS);
    bindBuffer(kArrayBuffer, glBuffer);
    // This reads through GL into the vector that still holds the first pattern. A read that did
    // nothing would fail the comparison with the second.
    getBufferSubData(kArrayBuffer, 0, ptrdiff_t(got.size()), got.data());
    bindBuffer(kArrayBuffer, 0);
    EXPECT_TRUE(got == written);
    cl.clReleaseMemObject(buffer);
    deleteBuffers(1, &glBuffer);
    // A renderbuffer: read at acquire, written back at release.
    auto fromRenderbuffer = s.Ext<decltype(&::clCreateFromGLRenderbuffer)>("clCreateFromGLRenderbuffer");
    typedef void(APIENTRY * GenFn)(GLsizei, GLuint*);
    typedef void(APIENTRY * BindFn)(GLenum, GLuint);
    typedef void(APIENTRY * StorageFn)(GLenum, GLenum, GLsizei, GLsizei);
    typedef void(APIENTRY * AttachFn)(GLenum, GLenum, GLenum, GLuint);
    auto genRenderbuffers = reinterpret_cast<GenFn>(wglGetProcAddress("glGenRenderbuffers"));
    auto bindRenderbuffer = reinterpret_cast<BindFn>(wglGetProcAddress("glBindRenderbuffer"));
    auto storage = reinterpret_cast<StorageFn>(wglGetProcAddress("glRenderbufferStorage"));
    auto genFramebuffers = reinterpret_cast<GenFn>(wglGetProcAddress("glGenFramebuffers"));
    auto bindFramebuffer = reinterpret_cast<BindFn>(wglGetProcAddress("glBindFramebuffer"));
    auto attach = reinterpret_cast<AttachFn>(wglGetProcAddress("glFramebufferRenderbuffer"));
    ASSERT_TRUE(fromRenderbuffer && genRenderbuffers && bindRenderbuffer && storage && genFramebuffers &&
                bindFramebuffer && attach);
    const GLenum kRenderbuffer = 0x8D41, kFramebuffer = 0x8D40, kColor0 = 0x8CE0;
    GLuint rb = 0, fbo = 0;
    genRenderbuffers(1, &rb);
    bindRenderbuffer(kRenderbuffer, rb);
    storage(kRenderbuffer, 0x8058 /* RGBA8 */, w, h);
    genFramebuffers(1, &fbo);
    // A renderbuffer takes no pixels from memory directly. It is attached to a framebuffer and
    // gets its first contents from a clear.
    bindFramebuffer(kFramebuffer, fbo);
    attach(kFramebuffer, kColor0, kRenderbuffer, rb);
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Binds the default framebuffer again, so the renderbuffer is no longer the drawing target
    // when it is shared.
    bindFramebuffer(kFramebuffer, 0);
    cl_mem rbImage = fromRenderbuffer(s.context, CL_MEM_READ_WRITE, rb, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(objectInfo(rbImage, &type, nullptr), CL_SUCCESS);
    EXPECT_EQ(type, cl_gl_object_type(CL_GL_OBJECT_RENDERBUFFER));
    ASSERT_EQ(acquire(s.queue, 1, &rbImage, 0, nullptr, nullptr), CL_SUCCESS);
    std::vector<unsigned char> cleared = ReadImage(cl, s.queue, rbImage, w, h, 0, 4), expected(w * h * 4);
    // The clear colour in 8 bits: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153 and 0.8 * 255 =
    // 204. The four values differ, so swapped channels would show.
    for (size_t i = 0; i < expected.size(); i += 4)
    {
        expected[i] = 51, expected[i + 1] = 102, expected[i + 2] = 153, expected[i + 3] = 204;
    }
    EXPECT_TRUE(cleared == expected);
    std::vector<unsigned char> drawn = Pattern(w * h * 4, 9), zeros(w * h * 4);
    size_t origin[3] = {0, 0, 0}, region[3] = {size_t(w), size_t(h), 1};
    // Pitches of 0 mean tightly packed rows, which is how the pattern is laid out.
    cl.clEnqueueWriteImage(s.queue, rbImage, CL_TRUE, origin, region, 0, 0, drawn.data(), 0, nullptr, nullptr);
    ASSERT_EQ(release(s.queue, 1, &rbImage, 0, nullptr, nullptr), CL_SUCCESS);
    // Overwrites the CL side with zeros after the release. The pattern can then come back at the
    // next acquire only from GL's renderbuffer, which tests both directions of the copy in one
    // round trip.
    cl.clEnqueueWriteImage(s.queue, rbImage, CL_TRUE, origin, region, 0, 0, zeros.data(), 0, nullptr, nullptr);
    ASSERT_EQ(acquire(s.queue, 1, &rbImage, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_TRUE(ReadImage(cl, s.queue, rbImage, w, h, 0, 4) == drawn);
    release(s.queue, 1, &rbImage, 0, nullptr, nullptr);
    cl.clReleaseMemObject(rbImage);

    // An object not made from GL.
    cl_mem plain = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    // An ordinary buffer has no GL object behind it, so the query must refuse it and not report a
    // type left from an earlier call.
    EXPECT_EQ(objectInfo(plain, &type, nullptr), CL_INVALID_GL_OBJECT);
    cl.clReleaseMemObject(plain);
}
