#pragma once

#include <cstddef>
#include <functional>

// Runs work(part) for every part in [0, parts) on up to Workers() threads, the
// calling thread among them, and returns once all are done. When parts fail,
// the exception of the first failing part is rethrown.
void RunParts(std::size_t parts, const std::function<void(std::size_t part)> &work);

// The threads a command may keep busy: those of the processors it may use, at
// most 4; one where it may use only one or two.
std::size_t Workers();
