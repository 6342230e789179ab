// Remembers the window's outer rectangle in "plugin.ini" beside the library, under the
// module's own section; other sections and keys of that shared file are left alone.
#include "settings/geometry.h"

#include "settings/ini_path.h"

WindowGeometry windowGeometry = {50, 50, 320, 240};

// Read and written in this order.
static const struct {
    const char* key;
    int32_t* field;
} geometryKeys[] = {
    {"screen_x", &windowGeometry.x},
    {"screen_y", &windowGeometry.y},
    {"screen_w", &windowGeometry.width},
    {"screen_h", &windowGeometry.height},
};

bool iniPath(VisModule* module, char* buffer)
{
    DWORD length = GetModuleFileNameA(module->dllInstance, buffer, iniPathSize);
    // A name that fills the buffer was cut short; older systems do not even end it.
    if (length >= iniPathSize) {
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';   // a failed call gives the empty path, so the bare file name
    return iniPathFromLibraryPath(buffer);
}

// Each key's default is the field's current value, so a missing key or file keeps it.
void loadGeometry(VisModule* module)
{
    char path[iniPathSize];
    if (!iniPath(module, path))
        return;
    for (const auto& entry : geometryKeys)
        *entry.field =
            (int32_t)GetPrivateProfileIntA(module->description, entry.key, *entry.field, path);
}

void saveGeometry(VisModule* module)
{
    char path[iniPathSize];
    if (!iniPath(module, path))
        return;
    for (const auto& entry : geometryKeys) {
        char value[32];
        wsprintfA(value, "%d", *entry.field);
        WritePrivateProfileStringA(module->description, entry.key, value, path);
    }
}
