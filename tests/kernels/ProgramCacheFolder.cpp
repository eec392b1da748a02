// The test program's own cache folder: APPDATA points at a fresh folder before the library
// first opens its cache, so compiles and cache hits here depend on this run alone.
#include "KernelSupport.h"

namespace
{
struct CacheFolder
{
    CacheFolder() { SetEnvironmentVariableW(L"APPDATA", folder.path.c_str()); }
    kvltest::TempDir folder;
};

CacheFolder g_cacheFolder;
}
