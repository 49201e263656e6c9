#pragma once

#include <string>

// The whole file, byte for byte; false, with errno as the failure left it, when it cannot be
// opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
