// Where the factory finds a component library: real files in real folders, one layout per
// case, and a child program that creates the component from there. The core library sits
// in its own folder, the program in another, a third folder is on the search path.
#include "ComponentsSupport.h"
#include "ChildProcess.h"

using namespace kvl;
using namespace kvltest;

namespace
{
const wchar_t kCore[] = L"kvl-core-windesktop32.dll";
const wchar_t kHelper[] = L"component_load_helper.exe";

// The values index the folder names in Folder(), so the two lists must keep the same order.
enum Place
{
    CORE_FOLDER,
    PROGRAM_FOLDER,
    SEARCH_PATH,
};

// Windows paths ignore case, so both sides of a module comparison are lowered before they meet.
std::wstring Lower(std::wstring s)
{
    std::transform(s.begin(), s.end(), s.begin(), towlower);
    return s;
}

class LoadOrderTest : public testing::Test
{
protected:
    // Lays out the folders for each test from the files next to the running test program. No
    // component library is copied here, so a test that puts none in place runs with none in the
    // three places.
    void SetUp() override
    {
        m_built = std::wstring(kvl_get_process_folder().c_str()) + L"\\";
        for (const wchar_t* sub : {L"core", L"app", L"search", L"cwd"})
            ASSERT_TRUE(CreateDirectoryW(m_root.Sub(sub).c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((m_built + kCore).c_str(), Folder(CORE_FOLDER, kCore).c_str(), TRUE));
        ASSERT_TRUE(CopyFileW((m_built + kHelper).c_str(), Folder(PROGRAM_FOLDER, kHelper).c_str(), TRUE));
    }

    std::wstring Folder(Place place, const std::wstring& file)
    {
        const wchar_t* names[] = {L"core", L"app", L"search"};
        return m_root.Sub(names[place]) + L"\\" + file;
    }
    // Copies a built library into one place, under another name if asked. FALSE lets it replace a
    // file already there. A failed ASSERT leaves only this helper, not the test that called it.
    void Put(Place place, const std::wstring& builtFile, const std::wstring& asFile)
    {
        ASSERT_TRUE(CopyFileW((m_built + builtFile).c_str(), Folder(place, asFile).c_str(), FALSE));
    }
    // The file starts with the MZ mark of a Windows executable but goes on as plain text, so it is
    // found by name and cannot be loaded.
    void PlaceCorrupt(Place place, const std::wstring& asFile)
    {
        FILE* f = _wfopen(Folder(place, asFile).c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        fputs("MZ this is not a library", f);
        fclose(f);
    }

    // Runs the helper from the program folder, with the core and search folders on the
    // path and a current folder that holds nothing.
    std::string Create(const std::wstring& id)
    {
        // The path and the current folder belong to the whole test process, so both are saved here
        // and put back once the child has run. 32768 characters is the largest size Windows allows
        // for an environment variable.
        wchar_t oldPath[32768], oldCwd[MAX_PATH];
        GetEnvironmentVariableW(L"PATH", oldPath, 32768);
        GetCurrentDirectoryW(MAX_PATH, oldCwd);
        // The program folder is left off the path, so a library found there was not found through
        // the path.
        std::wstring path = m_root.Sub(L"core") + L";" + m_root.Sub(L"search") + L";C:\\windows\\system32;C:\\windows";
        SetEnvironmentVariableW(L"PATH", path.c_str());
        SetCurrentDirectoryW(m_root.Sub(L"cwd").c_str());
        ChildResult r = RunChild(L"\"" + Folder(PROGRAM_FOLDER, kHelper) + L"\"", id);
        SetEnvironmentVariableW(L"PATH", oldPath);
        SetCurrentDirectoryW(oldCwd);
        EXPECT_TRUE(r.finished);
        return r.output;
    }

    // Returns the text between the first "key=" and the end of its line. For "result=0" and a line
    // break, the key is at 0 and the break at 8, so one character is taken from position 7.
    // Without a line break the length is too large and substr stops at the end of the text. A
    // missing key and an empty value both give an empty string.
    static std::string Value(const std::string& output, const std::string& key)
    {
        size_t at = output.find(key + "=");
        if (at == std::string::npos)
            return "";
        size_t end = output.find_first_of("\r\n", at);
        return output.substr(at + key.size() + 1, end - at - key.size() - 1);
    }

    static std::string ModuleIn(const std::string& output)
    {
        std::string m = Value(output, "module");
        std::transform(m.begin(), m.end(), m.begin(), ::tolower);
        return m;
    }

    // One check line, without a scope of its own (the trace names the source file).
    static void ExpectOneLine(const std::string& output, const std::string& message)
    {
        // The line must end with the message and have something before it, as the size test is
        // strict. The first and last "line=" being at the same position proves that there is just
        // one.
        std::string line = Value(output, "line");
        std::string tail = "):Assertion failed:" + message;
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << output;
        EXPECT_NE(std::string::npos, line.find("[ComponentFactory]")) << output;
        EXPECT_EQ(output.find("line="), output.rfind("line=")) << output;
    }

    std::string Expected(Place place, const std::wstring& file) { return Narrow(Lower(Folder(place, file))); }

    TempDir m_root;
    std::wstring m_built;
};

const wchar_t kVc[] = L"kvl-component-vc-windesktop32.dll";
}

TEST_F(LoadOrderTest, EachOfTheThreePlacesServesWhenItAloneHasTheLibrary)
{
    for (Place place : {CORE_FOLDER, PROGRAM_FOLDER, SEARCH_PATH})
    {
        // The library is deleted at the end of each round, so the next place is again the only one
        // that has it.
        Put(place, kVc, kVc);
        std::string out = Create(L"KVLVideoConverter");
        EXPECT_EQ("0", Value(out, "result")) << out;
        EXPECT_EQ(Expected(place, kVc), ModuleIn(out)) << out;
        ASSERT_TRUE(DeleteFileW(Folder(place, kVc).c_str()));
    }
}

TEST_F(LoadOrderTest, TheCoreFolderComesBeforeTheProgramFolder)
{
    // Both copies come from the same built file, so only the module path can tell which one was
    // loaded.
    Put(PROGRAM_FOLDER, kVc, kVc);
    Put(CORE_FOLDER, kVc, kVc);
    std::string out = Create(L"KVLVideoConverter");
    EXPECT_EQ(Expected(CORE_FOLDER, kVc), ModuleIn(out));
}

TEST_F(LoadOrderTest, NoLibraryAnywhereFailsWithOneLine)
{
    // Nothing was put in place, so all three places are without the library.
    std::string out = Create(L"KVLVideoProcessor");
    EXPECT_EQ("1", Value(out, "result")) << out;
    ExpectOneLine(out, "Cannot load vp component");
}

TEST_F(LoadOrderTest, ACorruptFileIsPassedOverAndAloneFails)
{
    PlaceCorrupt(CORE_FOLDER, kVc);
    std::string out = Create(L"KVLVideoConverter");
    EXPECT_EQ("1", Value(out, "result")) << out;
    ExpectOneLine(out, "Cannot load vc component");
    // The corrupt file stays in the core folder, so this run has to fail on it first and then go
    // on to the program folder.
    Put(PROGRAM_FOLDER, kVc, kVc);
    out = Create(L"KVLVideoConverter");
    EXPECT_EQ("0", Value(out, "result")) << out;
    EXPECT_EQ(Expected(PROGRAM_FOLDER, kVc), ModuleIn(out));
}

TEST_F(LoadOrderTest, ALibraryWithoutTheEntryPointFailsAndCallsNothing)
{
    // The encoder library under the decoder library's name has no stream-parser entry point.
    Put(CORE_FOLDER, L"kvl-component-txe-windesktop32.dll", L"kvl-component-rxd-windesktop32.dll");
    // The file loads, so the failure comes from the missing function and has its own result, 11,
    // not the 1 of a library that cannot be loaded.
    std::string out = Create(L"KVLVideoStreamParser");
    EXPECT_EQ("11", Value(out, "result")) << out;
    ExpectOneLine(out, "Cannot find KVLCreateComponentVSP in rxd component");
    EXPECT_EQ("", Value(out, "module"));
}
