/* Prints a file's version resource as Windows reads it (the file's properties):
 *   file_version.exe FILE
 * one line each: numbers (the fixed file and product versions), then the strings
 * FileVersion, ProductVersion, ProductName, FileDescription, CompanyName, LegalCopyright and
 * OriginalFilename of its first translation (those Explorer shows).
 * Status 1 when the file has no version resource. */
#include <windows.h>
#include <stdio.h>

static void printFixed(const char *name, DWORD high, DWORD low)
{
    printf("%s: %lu.%lu.%lu.%lu\n", name, (unsigned long)HIWORD(high), (unsigned long)LOWORD(high),
           (unsigned long)HIWORD(low), (unsigned long)LOWORD(low));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: file_version.exe FILE\n");
        return 2;
    }
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        printf("no version resource\n");
        return 1;
    }
    void *info = HeapAlloc(GetProcessHeap(), 0, size);
    if (!info || !GetFileVersionInfoA(argv[1], 0, size, info)) return 1;
    VS_FIXEDFILEINFO *fixed;
    UINT length;
    if (!VerQueryValueA(info, "\\", (void **)&fixed, &length)) return 1;
    printFixed("FileVersionNumbers", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printFixed("ProductVersionNumbers", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    WORD *translation;
    if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void **)&translation, &length) || length < 4) {
        printf("no translation\n");
        return 1;
    }
    static const char *const names[] = {"FileVersion", "ProductVersion", "ProductName", "FileDescription",
                                        "CompanyName", "LegalCopyright", "OriginalFilename"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i) {
        char query[128];
        char *value = NULL;
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], names[i]);
        if (!VerQueryValueA(info, query, (void **)&value, &length)) value = NULL;
        printf("%s: %s\n", names[i], value ? value : "(none)");
    }
    return 0;
}
