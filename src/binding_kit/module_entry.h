// Marks an extension module's init function as exported. The modules are
// built with hidden visibility, and PyMODINIT_FUNC exports the entry only
// from Python 3.9 on; a Windows DLL exports only what dllexport marks.
#ifndef BINDING_KIT_MODULE_ENTRY_H
#define BINDING_KIT_MODULE_ENTRY_H

#if defined(_WIN32)
#define MODULE_ENTRY(result) extern "C" __declspec(dllexport) result
#else
#define MODULE_ENTRY(result) extern "C" __attribute__((visibility("default"))) result
#endif

#endif
