#pragma once

#include <string>
#include <string_view>

// The whole of a file, or of standard input (descriptor `in`) for "-". A
// failure throws EInOutError with the message of the file error table.
std::string ReadWholeFile(const std::string &name, int in);
// Writes all of `text` to descriptor `fd`, retrying short and interrupted
// writes; a write that takes nothing is a full disk. Throws as above.
void WriteAll(int fd, std::string_view text);
