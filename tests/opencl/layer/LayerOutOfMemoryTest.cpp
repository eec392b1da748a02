// The layer when its own allocations fail (records, strings, vectors: std::bad_alloc once the
// address space is spent). A sequence that makes, views, retains and releases buffers, images
// and sub-buffers is run with the Nth allocation failing, for every N it reaches, failing that
// one only and failing every one from it on: each call answers success or
// CL_OUT_OF_HOST_MEMORY (a creator NULL with that code), releases always succeed, what was
// made is recorded whole, nothing the system's OpenCL made is left without a record, and
// everything left is releasable to nothing.
#include <gtest/gtest.h>

#include "FailingAllocations.h"
#include "ObjectRegistry.h"
#include "OrlExtensions.h"
#include "TestOpenCL.h"

namespace
{
const cl_int kSkipped = 1;        // the object the step works on was not made
const cl_int kInconsistent = 2;   // an object with an error, or none with success
const cl_int kUnanswered = 3;     // errcode_ret left as it was

// What one run of the steps made and answered; filled while allocations fail, so it holds no container.
struct Outcome
{
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_command_queue lateQueue = nullptr;  // made after the blocks: they make room for its markers
    cl_mem buffer = nullptr;
    cl_mem image = nullptr;
    cl_mem sub = nullptr;
    cl_mem overBuffer = nullptr;  // an image over the buffer
    cl_mem view = nullptr;        // the image seen in another format
    cl_event marker = nullptr;
    // With everything made: the layer's records and blocks, the system's objects, and the
    // flags the sub-buffer's record answers.
    cl_uint records = 0;
    cl_uint blocks = 0;
    long systemObjects = 0;
    cl_mem_flags subFlags = 0;
    cl_int answers[32] = {};
};

template <class Handle>
cl_int Created(Handle handle, cl_int status)
{
    return (handle != nullptr) == (status == CL_SUCCESS) ? status : kInconsistent;
}

cl_int Released(cl_mem mem) { return mem != nullptr ? clReleaseMemObject(mem) : kSkipped; }

cl_int ReleasedQueue(cl_command_queue queue) { return queue != nullptr ? clReleaseCommandQueue(queue) : kSkipped; }

const cl_image_format kRGBA8 = {CL_RGBA, CL_UNORM_INT8};

cl_image_desc Image2D(size_t width, size_t height, size_t pitch, cl_mem buffer)
{
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    desc.image_row_pitch = pitch;
    desc.buffer = buffer;
    return desc;
}

struct Step
{
    const char* what;
    bool mayRunOutOfMemory;  // creators; retains, queries and releases allocate nothing
    cl_int (*run)(Outcome&);
};

const Step kSteps[] = {
    {"clCreateContext", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         r.context = clCreateContext(nullptr, 1, &testcl::kDevice, nullptr, nullptr, &s);
         return Created(r.context, s);
     }},
    {"clCreateCommandQueue", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.context == nullptr)
             return kSkipped;
         r.queue = clCreateCommandQueue(r.context, testcl::kDevice, 0, &s);
         return Created(r.queue, s);
     }},
    {"clCreateBuffer", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.context == nullptr)
             return kSkipped;
         r.buffer = clCreateBuffer(r.context, CL_MEM_READ_WRITE, 65536, nullptr, &s);
         return Created(r.buffer, s);
     }},
    {"clCreateImage", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.context == nullptr)
             return kSkipped;
         cl_image_desc desc = Image2D(64, 16, 0, nullptr);
         r.image = clCreateImage(r.context, CL_MEM_READ_WRITE, &kRGBA8, &desc, nullptr, &s);
         return Created(r.image, s);
     }},
    {"clCreateSubBuffer", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.buffer == nullptr)
             return kSkipped;
         cl_buffer_region region = {4096, 4096};
         r.sub = clCreateSubBuffer(r.buffer, CL_MEM_READ_ONLY, CL_BUFFER_CREATE_TYPE_REGION, &region, &s);
         return Created(r.sub, s);
     }},
    {"clCreateImage over the buffer", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.buffer == nullptr)
             return kSkipped;
         cl_image_desc desc = Image2D(64, 16, 256, r.buffer);
         r.overBuffer = clCreateImage(r.context, 0, &kRGBA8, &desc, nullptr, &s);
         return Created(r.overBuffer, s);
     }},
    {"clConvertImageORL", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.image == nullptr)
             return kSkipped;
         cl_image_format asUint = {CL_R, CL_UNSIGNED_INT32};
         r.view = clConvertImageORL(r.context, r.image, &asUint, &s);
         return Created(r.view, s);
     }},
    {"clCreateCommandQueue after the blocks", true,
     [](Outcome& r) {
         cl_int s = kUnanswered;
         if (r.context == nullptr)
             return kSkipped;
         r.lateQueue = clCreateCommandQueue(r.context, testcl::kDevice, 0, &s);
         return Created(r.lateQueue, s);
     }},
    {"clEnqueueMarkerWithWaitList", true,
     [](Outcome& r) {
         if (r.queue == nullptr)
             return kSkipped;
         return Created(r.marker, clEnqueueMarkerWithWaitList(r.queue, 0, nullptr, &r.marker));
     }},
    {"clRetainMemObject", false,
     [](Outcome& r) { return r.buffer != nullptr ? clRetainMemObject(r.buffer) : kSkipped; }},
    {"clReleaseMemObject of the retain", false, [](Outcome& r) { return Released(r.buffer); }},
    {"the records of what was made", false,
     [](Outcome& r) {
         r.records = Objects().LiveObjects();
         r.blocks = Objects().LiveBlocks();
         r.systemObjects = testcl::LiveObjects();
         if (r.sub == nullptr)
             return CL_SUCCESS;
         return clGetMemObjectInfo(r.sub, CL_MEM_FLAGS, sizeof(r.subFlags), &r.subFlags, nullptr);
     }},
    {"clReleaseMemObject of the view", false, [](Outcome& r) { return Released(r.view); }},
    {"clReleaseMemObject of the image over the buffer", false, [](Outcome& r) { return Released(r.overBuffer); }},
    {"clReleaseMemObject of the sub-buffer", false, [](Outcome& r) { return Released(r.sub); }},
    {"clReleaseMemObject of the image", false, [](Outcome& r) { return Released(r.image); }},
    {"clReleaseMemObject of the buffer", false, [](Outcome& r) { return Released(r.buffer); }},
    {"clReleaseEvent", false, [](Outcome& r) { return r.marker != nullptr ? clReleaseEvent(r.marker) : kSkipped; }},
    {"clReleaseCommandQueue of the late queue", false, [](Outcome& r) { return ReleasedQueue(r.lateQueue); }},
    {"clReleaseCommandQueue", false, [](Outcome& r) { return ReleasedQueue(r.queue); }},
    {"clReleaseContext", false,
     [](Outcome& r) { return r.context != nullptr ? clReleaseContext(r.context) : kSkipped; }},
};
const size_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
static_assert(kStepCount <= sizeof(Outcome::answers) / sizeof(cl_int), "room for every answer");

void RunSteps(Outcome* pRun)
{
    for (size_t i = 0; i < kStepCount; ++i)
        pRun->answers[i] = kSteps[i].run(*pRun);
}

// The answers of a run; the number that were CL_OUT_OF_HOST_MEMORY.
int CheckAnswers(const Outcome& r)
{
    int outOfMemory = 0;
    for (size_t i = 0; i < kStepCount; ++i)
    {
        cl_int a = r.answers[i];
        bool allowed = a == CL_SUCCESS || a == kSkipped || (kSteps[i].mayRunOutOfMemory && a == CL_OUT_OF_HOST_MEMORY);
        EXPECT_TRUE(allowed) << kSteps[i].what << " answered " << a;
        outOfMemory += a == CL_OUT_OF_HOST_MEMORY ? 1 : 0;
    }
    return outOfMemory;
}

// What was made is recorded whole, and all of it went.
void CheckRecords(const Outcome& r)
{
    const void* made[] = {r.context, r.queue, r.lateQueue, r.buffer, r.image, r.sub, r.overBuffer, r.view, r.marker};
    cl_uint count = 0;
    for (const void* m : made)
        count += m != nullptr ? 1 : 0;
    EXPECT_EQ(r.records, count);
    EXPECT_EQ(r.systemObjects, long(count)) << "an object of the system's OpenCL without a record, or left";
    EXPECT_EQ(r.blocks, cl_uint((r.buffer != nullptr ? 1 : 0) + (r.image != nullptr ? 1 : 0)));
    if (r.sub != nullptr)
    {
        EXPECT_EQ(r.subFlags, cl_mem_flags(CL_MEM_READ_ONLY));
    }
    EXPECT_EQ(Objects().LiveObjects(), 0u);
    EXPECT_EQ(Objects().LiveBlocks(), 0u);
    EXPECT_EQ(testcl::LiveObjects(), 0);
}

// The layer goes on working after the failures.
void CheckStillWorks()
{
    cl_int status = kUnanswered;
    cl_context context = clCreateContext(nullptr, 1, &testcl::kDevice, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 4096, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(Objects().LiveBlocks(), 1u);
    EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
    EXPECT_EQ(Objects().LiveObjects(), 0u);
    EXPECT_EQ(testcl::LiveObjects(), 0);
}
}

TEST(LayerOutOfMemory, EveryFailedAllocationIsAnsweredAndLeavesNothingHalfMade)
{
    Outcome all;
    long allocations = 0;
    {
        FailingAllocations counted(0, FailingAllocations::Once);
        RunSteps(&all);
        allocations = FailingAllocations::Seen();
    }
    EXPECT_EQ(CheckAnswers(all), 0);
    CheckRecords(all);
    ASSERT_NE(all.view, nullptr);  // every step ran
    ASSERT_GT(allocations, 0);

    const FailingAllocations::Mode modes[] = {FailingAllocations::Once, FailingAllocations::FromThenOn};
    for (FailingAllocations::Mode mode : modes)
    {
        for (long nth = 1; nth <= allocations; ++nth)
        {
            Outcome run;
            {
                FailingAllocations failing(nth, mode);
                RunSteps(&run);
            }
            SCOPED_TRACE(testing::Message() << (mode == FailingAllocations::Once ? "only" : "from") << " allocation "
                                            << nth << " of " << allocations);
            int outOfMemory = CheckAnswers(run);
            // Nothing swallows a failure: the call whose allocation failed says so.
            if (mode == FailingAllocations::Once)
            {
                EXPECT_EQ(outOfMemory, 1);
            }
            else
            {
                EXPECT_GE(outOfMemory, 1);
            }
            CheckRecords(run);
            CheckStillWorks();
            if (HasFailure())
                return;
        }
    }
}
