// Loads an extension module as the interpreter does (its own folder searched
// for the DLLs it imports) and finds its init function, without calling it:
// the interpreter DLL beside it may be a stand-in (CMakeLists.txt).
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: module_loader MODULE INIT_FUNCTION\n");
        return 2;
    }
    char path[MAX_PATH];
    if (GetFullPathNameA(argv[1], MAX_PATH, path, nullptr) == 0)
        return 2;
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        std::printf("%s does not load: error %lu\n", path, GetLastError());
        return 1;
    }
    if (GetProcAddress(module, argv[2]) == nullptr) {
        std::printf("%s loads but does not export %s\n", path, argv[2]);
        return 1;
    }
    std::printf("%s loads and exports %s\n", path, argv[2]);
    return 0;
}
