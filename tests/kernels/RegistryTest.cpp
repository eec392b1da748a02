// Registration and identity, kernel IDs, stamps of source files, and building: one compile
// per program and device model (counted at the driver layer), the build log of a source that
// does not compile, binaries registered as programs.
#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
// The writer kernel stores the VALUE given by its build options, so the number read back tells
// which program really ran, while the count of source compiles tells how it came about. Tests
// register a text, a file or a binary with the shared registry, receive an ID and hand it to a
// device's GetKernel, which is where the program gets built. Sources are made unique with
// FreshSource, so neither the registry nor the cache can answer with an earlier program.
const char kWriter[] = "__kernel void writer(__global int* p) { p[0] = VALUE; }\n";
// Does not use VALUE, so its -1 cannot be mistaken for a result of writer.
const char kOther[] = "__kernel void other(__global int* p) { p[0] = -1; }\n";

// 64-bit FNV-1a over the content followed directly by the options; the tests compare it with the
// registry's stamp. The cast to uint8_t keeps bytes above 0x7F from being sign-extended into the
// upper bits. The options must not be null, since they are appended to a std::string.
kvl_uint64 Fnv(const std::string& content, const char* options)
{
    kvl_uint64 h = 0xCBF29CE484222325ull;
    for (char c : content + options)
        h = (h ^ uint8_t(c)) * 0x100000001B3ull;
    return h;
}

class Registry : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(s.Ready()) << s.initResult; }

    // A program created from a binary does not count here, which is how the tests tell a reuse
    // from a compile.
    long Compiles() const { return layer.Calls("clCreateProgramWithSource"); }

    // Runs the kernel (one int argument buffer) and returns what it wrote.
    int Run(ComputeSession& session, kvl_uint64 id)
    {
        KVLInterfacePtr<KVLKernelCompute> kernel;
        // Marks a kernel that could not be obtained, apart from the values the kernels write.
        if (session.pDeviceCompute->GetKernel(id, &kernel) != KVL_OK)
            return -1000;
        KVLInterfacePtr<KVLBuffer> buffer;
        session.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 4, &buffer);
        size_t one = 1;
        kernel->SetArgBuffer(0, buffer);
        kernel->ExecuteAndWait(1, nullptr, &one, nullptr);
        // Comes back unchanged if the copy writes nothing. The calls above are not checked, so
        // their failure shows only as a wrong value.
        int value = -2000;
        session.pDeviceCompute->CopyBufferToHost(&value, buffer->GetNative(), 0, 4, true);
        return value;
    }

    ComputeSession s;
    Layer layer;
    kvltest::TempDir folder;
};
}

TEST_F(Registry, OneFileAndOptionsIsOneProgramWithAnIdPerKernelName)
{
    std::wstring file = folder.Sub(L"two.cl");
    WriteFile(file, FreshSource(kWriter) + kOther);
    KVLProgramsCompute& r = KVLProgramsCompute::Get();
    kvl_uint64 a = 0, b = 0, again = 0, otherOptions = 0;
    ASSERT_EQ(r.RegisterKernelSourceFile(&a, "writer", file.c_str(), "-DVALUE=5"), KVL_OK);
    ASSERT_EQ(r.RegisterKernelSourceFile(&b, "other", file.c_str(), "-DVALUE=5"), KVL_OK);
    ASSERT_EQ(r.RegisterKernelSourceFile(&again, "writer", file.c_str(), "-DVALUE=5"), KVL_OK);
    ASSERT_EQ(r.RegisterKernelSourceFile(&otherOptions, "writer", file.c_str(), "-DVALUE=6"), KVL_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(again, a);
    EXPECT_NE(otherOptions, a);
    EXPECT_STREQ(r.GetKernelName(b), "other");
    // Registration is finished here, so the differences below count only what GetKernel compiles.
    long before = Compiles();
    EXPECT_EQ(Run(s, a), 5);
    EXPECT_EQ(Run(s, b), -1);
    EXPECT_EQ(Compiles() - before, 1);  // one program for both names
    EXPECT_EQ(Run(s, otherOptions), 6);
    EXPECT_EQ(Compiles() - before, 2);  // other options: another program and cache key
}

TEST_F(Registry, BinariesAreOneProgramPerAddressAndRun)
{
    // A binary of this driver: built once from source, then registered from two addresses.
    kvl_uint64 sourceID = Register(FreshSource(kWriter), "writer", "-DVALUE=9");
    KVLInterfacePtr<KVLKernelCompute> kernel;
    ASSERT_EQ(s.pDeviceCompute->GetKernel(sourceID, &kernel), KVL_OK);
    cl_program program = nullptr;
    // Goes from the kernel back to its program, because the library hands out only the kernel.
    s.cl->clGetKernelInfo(kernel->GetNative(), CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr);
    size_t size = 0;
    s.cl->clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
    std::vector<unsigned char> first(size), second;
    unsigned char* p = first.data();
    // The query fills an array of pointers, one per device, so the size passed is that of the
    // single pointer and not of the binary. Both queries rely on the program having one device.
    ASSERT_EQ(s.cl->clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(p), &p, nullptr), CL_SUCCESS);
    // Equal bytes at a second address, so x and z can differ only because of where the data lies.
    second = first;
    KVLProgramsCompute& r = KVLProgramsCompute::Get();
    kvl_uint64 x = 0, y = 0, z = 0;
    ASSERT_EQ(r.RegisterKernelBinary(&x, "writer", first.size(), first.data(), "-DVALUE=9"), KVL_OK);
    ASSERT_EQ(r.RegisterKernelBinary(&y, "writer", first.size(), first.data(), "-DVALUE=9"), KVL_OK);
    ASSERT_EQ(r.RegisterKernelBinary(&z, "writer", second.size(), second.data(), "-DVALUE=9"), KVL_OK);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
    first.assign(first.size(), 0);  // the registry copied the bytes
    long compiles = Compiles();
    EXPECT_EQ(Run(s, x), 9);
    EXPECT_EQ(Run(s, z), 9);
    // Both programs must have come from the registered binaries, without a compile from source.
    EXPECT_EQ(Compiles(), compiles);
}

TEST_F(Registry, SourceTextsDifferingOnlyInInvalidUtf8AreTwoPrograms)
{
    // The extra byte sits in a trailing line comment and does not affect the compile. Followed by
    // a newline it is not valid UTF-8.
    std::string a = FreshSource(kWriter) + "// \xE9\n", b = a;
    // The last character is the newline, so size() - 2 is the byte before it. Decoding that
    // replaced invalid bytes with one common character would make both texts equal.
    b[b.size() - 2] = '\xE8';
    kvl_uint64 ia = Register(a, "writer", "-DVALUE=1"), ib = Register(b, "writer", "-DVALUE=1");
    EXPECT_NE(ia, ib);
    EXPECT_EQ(Register(a, "writer", "-DVALUE=1"), ia);
}

TEST_F(Registry, AnEditedFileIsRebuiltOnTheNextGetKernelOnEveryDevice)
{
    ComputeSession second;
    ASSERT_TRUE(second.Ready());
    std::wstring file = folder.Sub(L"edited.cl");
    std::string v1 = FreshSource(kWriter);
    WriteFile(file, v1);
    kvl_uint64 id = 0, stamp = 0;
    ASSERT_EQ(KVLProgramsCompute::Get().RegisterKernelSourceFile(&id, "writer", file.c_str(), "-DVALUE=1"), KVL_OK);
    // The stamp can be read before any build: the call succeeds and gives 0.
    EXPECT_EQ(KVLProgramsCompute::Get().GetKernelStamp(id, &stamp), KVL_OK);
    EXPECT_EQ(stamp, 0u);  // not prepared yet
    EXPECT_EQ(Run(s, id), 1);
    EXPECT_EQ(Run(second, id), 1);
    KVLProgramsCompute::Get().GetKernelStamp(id, &stamp);
    EXPECT_EQ(stamp, Fnv(v1, "-DVALUE=1"));
    long before = Compiles();
    // The ID and the options stay the same and the new lines override -DVALUE=1, so only the
    // changed content can cause the rebuild.
    WriteFile(file, "#undef VALUE\n#define VALUE 2\n" + v1);
    EXPECT_EQ(Run(second, id), 2);
    EXPECT_EQ(Run(s, id), 2);  // built by the other device: its binary, not the old program
    EXPECT_EQ(Compiles() - before, 1);
    DeleteFileW(file.c_str());
    kvltest::ScopedWriter w(L"Registry");
    // Both devices still had a working program a moment ago. With the file gone, GetKernel has to
    // fail instead of handing out the old one.
    EXPECT_EQ(Run(s, id), -1000);
    KVLProgramsCompute::Get().GetKernelStamp(id, &stamp);
    EXPECT_EQ(stamp, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_GE(w.writer.Count(L"KVLOpenDataStream() failed with error"), 1u);
}

TEST_F(Registry, ARelativePathIsFoundBesideTheProgram)
{
    wchar_t name[64];
    _snwprintf(name, 64, L"kernels_test_%lu.cl", GetCurrentProcessId());
    std::wstring beside = BinFolder() + name;
    WriteFile(beside, FreshSource(kWriter));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    // The new current directory does not hold the file, so the bare name can be found only in the
    // program's own folder.
    SetCurrentDirectoryW(folder.path.c_str());
    kvl_uint64 id = 0;
    KVLProgramsCompute::Get().RegisterKernelSourceFile(&id, "writer", name, "-DVALUE=4");
    EXPECT_EQ(Run(s, id), 4);
    // The check above is an EXPECT, so a failure still gets here. An early return would leave the
    // whole process in the temporary folder and the file on disk.
    SetCurrentDirectoryW(previous);
    DeleteFileW(beside.c_str());
}

TEST_F(Registry, ASourceThatDoesNotCompileGivesTheBuildLogInOneLine)
{
    // The undeclared name doubles as the text searched for in the log, to prove that the
    // compiler's own message got through.
    kvl_uint64 id = Register(FreshSource("__kernel void broken(__global int* p) { p[0] = undeclared_name; }\n"),
                             "broken");
    kvltest::ScopedWriter w(L"Registry");
    KVLInterfacePtr<KVLKernelCompute> kernel;
    EXPECT_EQ(s.pDeviceCompute->GetKernel(id, &kernel), KVL_OPENCL_FAILED);
    EXPECT_EQ(w.writer.Count(L"OpenCL failed, error = -11:clBuildProgram() failed ("), 1u);
    EXPECT_EQ(w.writer.Count(L"undeclared_name"), 1u);
    EXPECT_EQ(w.writer.Count(L"GetKernel.CreateProgram failed"), 1u);
}

TEST_F(Registry, BadInputAndUnknownKernelIds)
{
    KVLProgramsCompute& r = KVLProgramsCompute::Get();
    kvltest::ScopedWriter w(L"Registry");
    kvl_uint64 id = 0;
    // Each of these calls has a single fault. Null options are allowed, as Register shows, and the
    // size of 4 rules out the check for empty data.
    EXPECT_EQ(r.RegisterKernelSourceFile(&id, "k", nullptr, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(r.RegisterKernelSource(&id, "k", 4, nullptr, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(r.RegisterKernelBinary(&id, "k", 4, nullptr, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(r.RegisterKernelSource(&id, nullptr, 4, "text", nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(w.writer.Count(L"RegisterKernelSourceFile() invalid param: filepath==NULL"), 1u);
    EXPECT_EQ(w.writer.Count(L"RegisterKernelBinary() invalid param: data==NULL"), 1u);
    const kvl_uint64 unknown = 0x7FFFFFFF0000ull;
    // A marker value: looking up an unknown ID must not write to the stamp.
    kvl_uint64 stamp = 77;
    cl_program program = nullptr;
    EXPECT_EQ(r.GetKernelStamp(unknown, &stamp), KVL_INVALID_ARG);
    EXPECT_EQ(stamp, 77u);
    EXPECT_EQ(r.CreateProgram(unknown, &program, &stamp, s.pDeviceCompute), KVL_INVALID_ARG);
    EXPECT_EQ(r.GetKernelName(unknown), nullptr);
    KVLInterfacePtr<KVLKernelCompute> kernel;
    EXPECT_EQ(s.pDeviceCompute->GetKernel(unknown, &kernel), KVL_INVALID_ARG);
    EXPECT_EQ(s.pDeviceCompute->GetKernel(0, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(w.writer.Count(L"GetKernel() invalid param: kernel==NULL"), 1u);
}
