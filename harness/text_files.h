// Whole files as text and text as lines. Platform-free.
#pragma once

#include <string>
#include <vector>

// Reads a whole file as text; empty when it does not exist.
std::string readFile(const std::string& path);

// Writes the bytes as the whole file, replacing what was there; false when it cannot.
bool writeFile(const std::string& path, const std::string& bytes);

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> linesOf(const std::string& text);
