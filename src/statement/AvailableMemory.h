#pragma once

#include <cstdint>
#include <optional>

// Bytes this process may still take, as the system reports them: the memory
// available with free swap, and what the address-space limit leaves; the
// smaller of the two known, or nothing when neither can be read.
std::optional<std::uint64_t> AvailableMemory();
