// Thread-trace capture of the compute device: the vendor's thread-trace object records
// shader-engine activity between the begin and end commands into one 32 MiB buffer per
// shader engine; Stop writes each engine's captured bytes to "kvl_tt_frm<frame>_se<engine>.dump"
// in the current directory.
#include <stdio.h>

#include <new>
#include <vector>

#include "compute/CLCheck.h"
#include "compute/DeviceComputeImpl.h"
#include "core/FileSystem.h"

namespace kvl
{
namespace
{
// Limits the engine count StartThreadTrace accepts and sizes the array StopThreadTrace reads the
// byte counts into. The member array of buffers is indexed under the same limit, so raising this
// needs room there too.
const cl_uint MaxShaderEnginesNum = 16;
const size_t TraceBufferSize = 0x2000000;
}

// Prepares the trace object and its buffers on the first successful call, then only queues a begin
// command on later ones. KVL_OK means the command was accepted by the queue, not that the device
// has already run it.
KVL_RESULT KVLDeviceComputeImpl::StartThreadTrace()
{
    KVL_RETURN_IF_FALSE(m_clCommandQueue != NULL, KVL_NOT_INITIALIZED, L"StartThreadTrace() the device is not initialized");
    const CLFunctionTable& cl = *m_pCLFunctions;
    KVL_RETURN_IF_FALSE(cl.clCreateThreadTraceORL && cl.clSetThreadTraceParamORL && cl.clGetThreadTraceInfoORL &&
                            cl.clSetThreadTraceBuffersORL && cl.clEnqueueThreadTraceCommandORL,
                        KVL_NOT_SUPPORTED, L"StartThreadTrace() the driver has no thread trace");
    // Set up until one start got through: a later start goes on from the step that failed.
    if (!m_bThreadTraceReady)
    {
        cl_int clStatus = CL_SUCCESS;
        // A handle left by an earlier failed start is used again instead of creating a second one.
        if (m_pCLThreadTrace == nullptr)
        {
            m_pCLThreadTrace = cl.clCreateThreadTraceORL(m_clDevice, &clStatus);
            // The null handle is what makes the next start try the creation again.
            if (clStatus != CL_SUCCESS)
                m_pCLThreadTrace = nullptr;
            KVL_RETURN_IF_CL_FAILED(clStatus, L"clCreateThreadTraceORL failed");
        }
        // This setting and the engine query below keep no marker of their own, so they are
        // repeated on each start until the whole setup has succeeded.
        clStatus = cl.clSetThreadTraceParamORL(m_pCLThreadTrace, CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"clSetThreadTraceParamORL((cl_threadtrace_orl)m_pCLThreadTrace, "
                                          L"CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1)");
        clStatus = cl.clGetThreadTraceInfoORL(m_pCLThreadTrace, CL_THREAD_TRACE_SE, sizeof(cl_uint),
                                              &m_numShaderEngines, NULL);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"clGetThreadTraceInfoORL((cl_threadtrace_orl)m_pCLThreadTrace, "
                                          L"CL_THREAD_TRACE_SE, sizeof(cl_uint), &m_numShaderEngines, NULL)");
        KVL_RETURN_IF_FALSE(m_numShaderEngines < MaxShaderEnginesNum, KVL_FAIL);
        // Buffer i belongs to engine i, and StopThreadTrace relies on the same pairing. Four
        // engines take 4 * 32 = 128 MiB of buffers, which stay allocated for later captures.
        for (cl_uint i = 0; i < m_numShaderEngines; ++i)
        {
            if (m_pCLThreadTraceBuffers[i])
                continue;  // made by an earlier start that failed later on
            m_pCLThreadTraceBuffers[i] =
                cl.clCreateBuffer(m_clContext, CL_MEM_READ_WRITE, TraceBufferSize, nullptr, &clStatus);
            // A slot must hold either a valid buffer or null, because a retry skips every slot
            // that is not null.
            if (clStatus != CL_SUCCESS)
                m_pCLThreadTraceBuffers[i] = nullptr;
            KVL_RETURN_IF_CL_FAILED(clStatus, L"clCreateBuffer failed");
        }
        clStatus = cl.clSetThreadTraceBuffersORL(m_pCLThreadTrace, m_numShaderEngines, m_pCLThreadTraceBuffers,
                                                 TraceBufferSize);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"clSetThreadTraceBuffersORL((cl_threadtrace_orl)m_pCLThreadTrace, "
                                          L"m_numShaderEngines, (cl_mem*)m_pCLThreadTraceBuffers, TraceBufferSize)");
        // Set last, so that StopThreadTrace, which tests only this flag, can count on the trace
        // object and all engine buffers being there.
        m_bThreadTraceReady = true;
    }
    cl_int clStatus = cl.clEnqueueThreadTraceCommandORL(m_clCommandQueue, m_pCLThreadTrace,
                                                        CL_THREAD_TRACE_BEGIN_COMMAND, 0, NULL, NULL);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clEnqueueThreadTraceCommandORL(m_clCommandQueue, "
                                      L"(cl_threadtrace_orl)m_pCLThreadTrace, CL_THREAD_TRACE_BEGIN_COMMAND, 0, NULL, "
                                      L"NULL)");
    return KVL_OK;
}

// Ends the capture, waits for the device and writes one file per engine that recorded something. A
// failing OpenCL call returns at once, while memory and file errors skip just that engine. If
// several of those occur, the last one determines the result.
KVL_RESULT KVLDeviceComputeImpl::StopThreadTrace(kvl_uint32 frame)
{
    KVL_RETURN_IF_FALSE(m_bThreadTraceReady, KVL_WRONG_STATE, L"StopThreadTrace() no capture was started");
    const CLFunctionTable& cl = *m_pCLFunctions;
    // Work queued before this call must complete first, so that it falls inside the capture.
    cl_int clStatus = cl.clFinish(m_clCommandQueue);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clFinish(m_clCommandQueue)");
    clStatus = cl.clEnqueueThreadTraceCommandORL(m_clCommandQueue, m_pCLThreadTrace, CL_THREAD_TRACE_END_COMMAND, 0,
                                                 NULL, NULL);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clEnqueueThreadTraceCommandORL(m_clCommandQueue, "
                                      L"(cl_threadtrace_orl)m_pCLThreadTrace, CL_THREAD_TRACE_END_COMMAND, 0, NULL, "
                                      L"NULL)");
    // The end command has to be finished as well before the byte counts and buffers are read.
    clStatus = cl.clFinish(m_clCommandQueue);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clFinish(m_clCommandQueue)");
    // The query is given room for all 16 entries, whatever the engine count. Starting from zero
    // means an entry the driver leaves untouched counts as an empty trace and produces no file.
    cl_uint traceBufferSizes[MaxShaderEnginesNum] = {};
    clStatus = cl.clGetThreadTraceInfoORL(m_pCLThreadTrace, CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(traceBufferSizes),
                                          traceBufferSizes, NULL);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clGetThreadTraceInfoORL((cl_threadtrace_orl)m_pCLThreadTrace, "
                                      L"CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(traceBufferSizes), traceBufferSizes, "
                                      L"NULL)");
    KVL_RESULT result = KVL_OK;
    for (cl_uint i = 0; i < m_numShaderEngines && i < MaxShaderEnginesNum; ++i)
    {
        if (traceBufferSizes[i] == 0 || m_pCLThreadTraceBuffers[i] == nullptr)
            continue;
        // No more than the buffer holds, whatever the driver reports.
        size_t size = traceBufferSizes[i] < TraceBufferSize ? traceBufferSizes[i] : TraceBufferSize;
        std::vector<unsigned char> dump;
        // The allocation can reach 32 MiB, so running out of memory is handled per engine. After a
        // failed resize the vector is still empty, and since size is not zero here, the comparison
        // below detects it.
        try
        {
            dump.resize(size);
        }
        catch (const std::bad_alloc&)
        {
        }
        if (dump.size() != size)
        {
            KVL_REPORT_IF_FALSE(dump.size() == size, L"StopThreadTrace() no memory for the %u bytes of engine %u",
                                kvl_uint32(size), i);
            result = KVL_OUT_OF_MEMORY;
            continue;
        }
        // The read is blocking, so dump holds the data when the call returns and may be written
        // and freed in this pass of the loop.
        clStatus = cl.clEnqueueReadBuffer(m_clCommandQueue, m_pCLThreadTraceBuffers[i], CL_TRUE, 0, size, dump.data(),
                                          0, NULL, NULL);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"clEnqueueReadBuffer(m_clCommandQueue, (cl_mem)m_pCLThreadTraceBuffers[i], CL_TRUE, 0, "
                                L"traceBufferSizes[i], dump, 0, NULL, NULL)");
        wchar_t name[256];
        // Frame 7 and engine 2 give "kvl_tt_frm0007_se02.dump". _snwprintf adds no terminator when
        // the text fills the buffer, hence the explicit one.
        _snwprintf(name, 256, L"kvl_tt_frm%04u_se%02u.dump", frame, i);
        name[255] = L'\0';
        // A dump that cannot be written is reported; the other engines are still written.
        FILE* file = kvl_file_open(name, L"wb");
        if (file == nullptr)
        {
            KVL_REPORT_IF_FALSE(file != NULL, L"StopThreadTrace() cannot create %s", name);
            result = KVL_FAIL;
            continue;
        }
        size_t written = fwrite(dump.data(), 1, size, file);
        // Closing flushes buffered bytes, so a full disk may show up only here. The file is closed
        // even after a short write, and what was written stays on disk.
        bool closed = fclose(file) == 0;
        if (written != size || !closed)
        {
            KVL_REPORT_IF_FALSE(written == size && closed, L"StopThreadTrace() cannot write %s", name);
            result = KVL_FAIL;
        }
    }
    return result;
}
}
