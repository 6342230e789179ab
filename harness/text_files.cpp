// Whole files as text and text as lines.
#include "harness/text_files.h"

#include <stdio.h>

#include "harness/file_names.h"

std::string readFile(const std::string& path)
{
    std::string text;
    FILE* file = openFile(path, "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t got;
    // Appending by count keeps zero bytes in the text.
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    FILE* file = openFile(path, "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closed whether or not the write succeeded; a failed flush at closing also makes the result
    // false.
    return fclose(file) == 0 && ok;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text
    // gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // For a last line without a line end this is size + 1, which ends the loop.
        start = end + 1;
    }
    return lines;
}
