#pragma once

#include <string>

// The whole of a file, or of standard input (descriptor `in`) for "-". A
// failure throws EInOutError with the message of the file error table.
std::string ReadWholeFile(const std::string &name, int in);
