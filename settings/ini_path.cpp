#include "settings/ini_path.h"

#include <string.h>

static const char iniFileName[] = "plugin.ini";

bool iniPathFromLibraryPath(char* path)
{
    size_t length = 0;
    while (length < iniPathSize && path[length] != '\0')
        ++length;

    size_t folderLength = length;
    while (folderLength > 0 && path[folderLength - 1] != '\\')
        --folderLength;

    // A shortened name would be some other file: better to remember nothing.
    if (length == iniPathSize || folderLength + sizeof iniFileName > iniPathSize) {
        path[0] = '\0';
        return false;
    }
    memcpy(path + folderLength, iniFileName, sizeof iniFileName);
    return true;
}
