// The system OpenCL of the layer's tests: the layer's sources run over it (it is their
// Pocl()). Objects live in fixed pools and allocate nothing, so a test that fails the
// program's allocations fails only the layer's. A freed slot is the next one handed out, as
// PoCL's allocator does; a sub-buffer holds its parent and a queue its context, as in PoCL.
// Entries outside the few below are missing (null), as in a system that lacks them.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

namespace testcl
{
extern cl_device_id const kDevice;

// Objects of the test OpenCL with references left: contexts, queues, memory objects, events.
long LiveObjects();
long LiveMemObjects();
// Runs `hook` once, inside the next last release of a memory object, after its slot is free:
// "another thread" at that moment.
void OnNextMemFree(void (*hook)());
// The status markers are made with (CL_COMPLETE unless a test holds them open), and the
// completion of every marker made so far.
void SetNewMarkerStatus(cl_int status);
void CompleteMarkers();
}
