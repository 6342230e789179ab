/*
 * Finds one named import by walking the PE headers and import descriptors of a module already
 * mapped in this process, then swaps the address in its slot.
 */
#include "harness/import_hook.h"

#include <string.h>

void* replaceImport(HMODULE module, const char* dllName, const char* function, void* replacement)
{
    BYTE* base = (BYTE*)module;
    const IMAGE_NT_HEADERS* headers =
        (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return NULL;
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
         library->Name; ++library) {
        // Names are compared without regard to case. A descriptor with no OriginalFirstThunk is
        // passed over: the loader has written addresses over FirstThunk, so no names are left to
        // search.
        if (lstrcmpiA((const char*)(base + library->Name), dllName) != 0 ||
            !library->OriginalFirstThunk)
            continue;
        const IMAGE_THUNK_DATA* name = (const IMAGE_THUNK_DATA*)(base + library->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slot = (IMAGE_THUNK_DATA*)(base + library->FirstThunk);
        // Both arrays run in step, so the entry that names the function gives the index of its
        // slot.
        for (; name->u1.AddressOfData; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME* byName =
                (const IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData);
            if (strcmp((const char*)byName->Name, function) != 0)
                continue;
            void* original = (void*)slot->u1.Function;
            DWORD protection;
            // The table may be mapped read-only, where the store would fault.
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
            slot->u1.Function = (ULONG_PTR)replacement;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            return original;
        }
    }
    return NULL;
}
