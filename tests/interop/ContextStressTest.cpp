// One context worked from several threads over host, Direct3D 11, Direct3D 9, OpenGL and
// OpenCL memory while the compute devices are initialised: see
// tests/helpers/ContextStressHelper.cpp. A deadlock between the context lock and a device
// lock leaves the child hanging: the time limit turns that into a failure.
#include <gtest/gtest.h>

#include "ChildProcess.h"

TEST(ContextStress, ThreadsOverEveryDeviceEndInTimeWithEveryByteRight)
{
    kvltest::ChildResult r = kvltest::RunChild(L"context_stress_helper.exe", L"2000", 30000);
    ASSERT_TRUE(r.finished) << "the threads did not end within 30 s (a deadlock): " << r.output;
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" rounds")) << r.output;
}
