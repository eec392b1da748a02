// Runs every benchmark group, or the ones named on the command line.
#include <string.h>

#include "BenchHarness.h"

// Selects benchmark groups by name and runs them one after another on the main thread. The
// functions declared here are defined elsewhere, and a new group needs both a declaration and a
// row in the table.
void BenchTrace();
void BenchLocks();
void BenchStrings();
void BenchLogFile();
void BenchProperties();
void BenchEvents();
void BenchComponents();
void BenchStreams();
void BenchMedia();
void BenchOpenCL();
void BenchDX9();
void BenchOpenGL();
void BenchCompute();
void BenchKernels();
void BenchDX11();
void BenchInterop();

namespace
{
struct Group
{
    const char* name;
    void (*run)();
} kGroups[] = {
    {"trace", BenchTrace}, {"locks", BenchLocks}, {"strings", BenchStrings}, {"logfile", BenchLogFile},
    {"properties", BenchProperties}, {"events", BenchEvents}, {"streams", BenchStreams}, {"media", BenchMedia},
    {"opencl", BenchOpenCL}, {"dx9", BenchDX9}, {"components", BenchComponents}, {"opengl", BenchOpenGL},
    {"compute", BenchCompute}, {"dx11", BenchDX11}, {"kernels", BenchKernels}, {"interop", BenchInterop},
};
}

int main(int argc, char** argv)
{
    printf("kvl benchmarks: figures are medians; ratios compare with a baseline run in this same process\n");
    for (const Group& g : kGroups)
    {
        // Without arguments everything runs. Otherwise a group runs once if any argument equals
        // its name exactly, in table order: "dx9 locks" still runs locks first. An unknown name
        // selects nothing, and the exit code stays 0.
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || strcmp(argv[i], g.name) == 0;
        if (wanted)
            g.run();
    }
    return 0;
}
