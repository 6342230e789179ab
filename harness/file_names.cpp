// The one crossing from UTF-8 names to the system's wide ones.
#include "harness/file_names.h"

#ifdef _WIN32
#include <windows.h>

// Turns names from UTF-8 to UTF-16 and back, and opens files by UTF-8 name. On Windows both path
// and mode go through wideText; elsewhere fopen gets them as they are.
std::wstring wideText(const std::string& utf8)
{
    // The first call only measures; empty text gives 0, which skips the second call.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring wide((size_t)length, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], length);
    return wide;
}

std::string utf8Text(const std::wstring& wide)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
    std::string utf8((size_t)length, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], length, NULL, NULL);
    return utf8;
}

FILE* openFile(const std::string& path, const char* mode)
{
    return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
}
#else
FILE* openFile(const std::string& path, const char* mode)
{
    return fopen(path.c_str(), mode);
}
#endif
