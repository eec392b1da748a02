// A Direct3D 11 device as a caller might hand one over: it forwards every call to a real
// device, tags each texture it makes so the test can count the textures still alive, records
// the descriptions asked for, and can answer NV12 2D-texture support as a Windows driver does.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include <vector>

namespace kvltest
{
// Textures made through any CallerDevice and not yet destroyed.
inline LONG& LiveTextures()
{
    // The static lives inside an inline function, so all sources that include this header share
    // one counter. It comes back by reference because the Interlocked calls need its address.
    // Nothing here resets it, so compare it with a reading taken earlier rather than with zero.
    static LONG count = 0;
    return count;
}

// Rides on a texture as private data; Direct3D releases it with the texture.
class TextureTracker : public IUnknown
{
public:
    // The count rises when the tracker is constructed, before it is attached to a texture, so from
    // here on the tracker's lifetime stands for the texture's.
    TextureTracker() { InterlockedIncrement(&LiveTextures()); }
    // Reached through Release() when the last reference goes. Direct3D 11 may put off destroying a
    // texture after its last outside Release, for example while the context still uses it, and the
    // count falls only at the real destruction.
    virtual ~TextureTracker() { InterlockedDecrement(&LiveTextures()); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** pp) override
    {
        // SetPrivateDataInterface() takes a plain IUnknown, so no other interface has to be
        // answered.
        if (iid != __uuidof(IUnknown))
            return E_NOINTERFACE;
        *pp = this;
        // The pointer handed out carries a reference of its own, which the receiver must release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The decision rests on the value the decrement returned. Reading m_refs again could see
        // another thread's change or touch an object already deleted; the local copy also outlives
        // the delete below.
        LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

private:
    // Starts at 1 for the creator. CreateTexture2D() takes it through 1, then 2 when the texture
    // stores the tracker, then 1 when the creator lets go, and the texture's destruction brings it
    // to 0.
    LONG m_refs = 1;
};

// Private data is held per object and per GUID, so one key serves all textures, and data stored
// under other GUIDs stays beside it. Storing again under this key would release the tracker
// already there and lower the count while the texture lives.
inline const GUID& TrackerKey()
{
    static const GUID key = {0x5d1c3a10, 0x7b2e, 0x4f61, {0x9a, 0x3c, 0x11, 0x52, 0x6e, 0x8d, 0x40, 0x2b}};
    return key;
}

// The wrapper has a reference count of its own and holds one reference on the real device. What it
// creates belongs to the real device, so GetDevice() on a texture or context returns the real
// device and not this object.
class CallerDevice : public ID3D11Device
{
public:
    // pReal must not be null. The wrapper takes its own reference, so the caller keeps and later
    // releases the one it had.
    explicit CallerDevice(ID3D11Device* pReal) : m_pReal(pReal) { m_pReal->AddRef(); }
    virtual ~CallerDevice() { m_pReal->Release(); }

    // The pointer is borrowed: no reference is added, and it is good for as long as the wrapper
    // lives or the caller holds a reference elsewhere.
    ID3D11Device* Real() const { return m_pReal; }
    // Counts references to the wrapper alone. A reference gained through QueryInterface() for
    // another interface lands on the real device and does not show here.
    LONG Refs() const { return m_refs; }

    bool reportNV12Texture2D = false;                // answer as a driver with NV12 textures
    std::vector<D3D11_TEXTURE2D_DESC> textureDescs;  // every CreateTexture2D asked

    // IUnknown: the identity is the real device's, as for any wrapper of a device.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** pp) override
    {
        // Anything but ID3D11Device, IUnknown included, is answered by the real device. That makes
        // the wrapper and the device reported by its textures compare equal by IUnknown. It also
        // means that calls made through another interface, such as a later device version, bypass
        // the recording and tagging.
        if (iid == __uuidof(ID3D11Device))
        {
            *pp = static_cast<ID3D11Device*>(this);
            // This reference is the wrapper's, while one given by the forwarded call below is the
            // real device's. Each is released through the pointer it came with.
            AddRef();
            return S_OK;
        }
        return m_pReal->QueryInterface(iid, pp);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Same pattern as in TextureTracker. The delete also gives back the reference on the real
        // device.
        LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

    // Works in three steps: record the request, let the real device make the texture, then tie a
    // tracker to the result. The caller gets the real texture itself, not a wrapper.
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInit,
                                              ID3D11Texture2D** pp) override
    {
        // Copied before the call, so refused requests are in the list too and its size can exceed
        // the number of textures made. pDesc is read here and must not be null.
        textureDescs.push_back(*pDesc);
        HRESULT hr = m_pReal->CreateTexture2D(pDesc, pInit, pp);
        // With a null pp Direct3D only validates the arguments and answers S_FALSE, which
        // SUCCEEDED() accepts, so the pointer has to be tested as well.
        if (SUCCEEDED(hr) && pp)
        {
            // The texture takes its own reference when the tracker is stored. The creator's is
            // dropped right after; if it were kept, the tracker would outlive the texture and the
            // count would never fall.
            TextureTracker* pTracker = new TextureTracker;
            (*pp)->SetPrivateDataInterface(TrackerKey(), pTracker);
            pTracker->Release();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* pSupport) override
    {
        HRESULT hr = m_pReal->CheckFormatSupport(format, pSupport);
        // The bit is added to what the real device reported, leaving its other bits alone: a real
        // answer of 0 becomes 0x20, the TEXTURE2D flag. Other formats pass through even with the
        // switch on.
        if (format == DXGI_FORMAT_NV12 && reportNV12Texture2D)
        {
            *pSupport |= D3D11_FORMAT_SUPPORT_TEXTURE2D;
            // A driver without the format may return a failure code, and a caller that checks the
            // result first would then ignore the bit. Only the answer changes: CreateTexture2D()
            // still asks the real device, which can refuse NV12.
            hr = S_OK;
        }
        return hr;
    }

    // Everything else goes to the real device as it stands.
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* a, const D3D11_SUBRESOURCE_DATA* b,
                                           ID3D11Buffer** c) override
    {
        return m_pReal->CreateBuffer(a, b, c);
    }
    // One- and three-dimensional textures are neither tagged nor recorded, so LiveTextures() does
    // not include them.
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* a, const D3D11_SUBRESOURCE_DATA* b,
                                              ID3D11Texture1D** c) override
    {
        return m_pReal->CreateTexture1D(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* a, const D3D11_SUBRESOURCE_DATA* b,
                                              ID3D11Texture3D** c) override
    {
        return m_pReal->CreateTexture3D(a, b, c);
    }
    // A view keeps its resource alive, so a tracked texture stays in the count until its views are
    // gone too.
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* a, const D3D11_SHADER_RESOURCE_VIEW_DESC* b,
                                                       ID3D11ShaderResourceView** c) override
    {
        return m_pReal->CreateShaderResourceView(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* a, const D3D11_UNORDERED_ACCESS_VIEW_DESC* b,
                                                        ID3D11UnorderedAccessView** c) override
    {
        return m_pReal->CreateUnorderedAccessView(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* a, const D3D11_RENDER_TARGET_VIEW_DESC* b,
                                                     ID3D11RenderTargetView** c) override
    {
        return m_pReal->CreateRenderTargetView(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* a, const D3D11_DEPTH_STENCIL_VIEW_DESC* b,
                                                     ID3D11DepthStencilView** c) override
    {
        return m_pReal->CreateDepthStencilView(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* a, UINT b, const void* c, SIZE_T d,
                                                ID3D11InputLayout** e) override
    {
        return m_pReal->CreateInputLayout(a, b, c, d, e);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* a, SIZE_T b, ID3D11ClassLinkage* c,
                                                 ID3D11VertexShader** d) override
    {
        return m_pReal->CreateVertexShader(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* a, SIZE_T b, ID3D11ClassLinkage* c,
                                                   ID3D11GeometryShader** d) override
    {
        return m_pReal->CreateGeometryShader(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* a, SIZE_T b,
                                                                   const D3D11_SO_DECLARATION_ENTRY* c, UINT d,
                                                                   const UINT* e, UINT f, UINT g,
                                                                   ID3D11ClassLinkage* h,
                                                                   ID3D11GeometryShader** i) override
    {
        return m_pReal->CreateGeometryShaderWithStreamOutput(a, b, c, d, e, f, g, h, i);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* a, SIZE_T b, ID3D11ClassLinkage* c,
                                                ID3D11PixelShader** d) override
    {
        return m_pReal->CreatePixelShader(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* a, SIZE_T b, ID3D11ClassLinkage* c,
                                               ID3D11HullShader** d) override
    {
        return m_pReal->CreateHullShader(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* a, SIZE_T b, ID3D11ClassLinkage* c,
                                                 ID3D11DomainShader** d) override
    {
        return m_pReal->CreateDomainShader(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* a, SIZE_T b, ID3D11ClassLinkage* c,
                                                  ID3D11ComputeShader** d) override
    {
        return m_pReal->CreateComputeShader(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** a) override
    {
        return m_pReal->CreateClassLinkage(a);
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* a, ID3D11BlendState** b) override
    {
        return m_pReal->CreateBlendState(a, b);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* a,
                                                      ID3D11DepthStencilState** b) override
    {
        return m_pReal->CreateDepthStencilState(a, b);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* a, ID3D11RasterizerState** b) override
    {
        return m_pReal->CreateRasterizerState(a, b);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* a, ID3D11SamplerState** b) override
    {
        return m_pReal->CreateSamplerState(a, b);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* a, ID3D11Query** b) override
    {
        return m_pReal->CreateQuery(a, b);
    }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* a, ID3D11Predicate** b) override
    {
        return m_pReal->CreatePredicate(a, b);
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* a, ID3D11Counter** b) override
    {
        return m_pReal->CreateCounter(a, b);
    }
    // Deferred or immediate, a context comes from the real device, so copies and draws on it do
    // not pass through this class.
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT a, ID3D11DeviceContext** b) override
    {
        return m_pReal->CreateDeferredContext(a, b);
    }
    // Opening a shared texture does not go through CreateTexture2D(), so the result is not counted
    // and leaves no description behind.
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE a, REFIID b, void** c) override
    {
        return m_pReal->OpenSharedResource(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT a, UINT b, UINT* c) override
    {
        return m_pReal->CheckMultisampleQualityLevels(a, b, c);
    }
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* a) override { m_pReal->CheckCounterInfo(a); }
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* a, D3D11_COUNTER_TYPE* b, UINT* c, LPSTR d,
                                           UINT* e, LPSTR f, UINT* g, LPSTR h, UINT* i) override
    {
        return m_pReal->CheckCounter(a, b, c, d, e, f, g, h, i);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE a, void* b, UINT c) override
    {
        return m_pReal->CheckFeatureSupport(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID a, UINT* b, void* c) override
    {
        return m_pReal->GetPrivateData(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID a, UINT b, const void* c) override
    {
        return m_pReal->SetPrivateData(a, b, c);
    }
    // Data set on the wrapper is stored on the real device and can be read back through either
    // one.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID a, const IUnknown* b) override
    {
        return m_pReal->SetPrivateDataInterface(a, b);
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return m_pReal->GetFeatureLevel(); }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return m_pReal->GetCreationFlags(); }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return m_pReal->GetDeviceRemovedReason(); }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** a) override { m_pReal->GetImmediateContext(a); }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT a) override { return m_pReal->SetExceptionMode(a); }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return m_pReal->GetExceptionMode(); }

private:
    // An owned reference, set in the constructor and released in the destructor. The forwards use
    // it without a null test.
    ID3D11Device* m_pReal;
    // The first reference belongs to whoever made the object. Release() deletes at zero, so an
    // object released that way must come from new.
    LONG m_refs = 1;
};
}
