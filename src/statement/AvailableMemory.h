#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Bytes this process may still take: the least of the memory the system has
// available with free swap, what the address-space limit leaves, and what the
// memory limits of the process's control groups leave (v2 and v1, each level
// up to the root); nothing when none of them can be read.
std::optional<std::uint64_t> AvailableMemory();

// What the memory limits of the control groups named in `cgroupFile` (the
// form of /proc/self/cgroup) leave, their hierarchies mounted under
// `mountRoot` (the form of /sys/fs/cgroup): the limit less the usage, with
// the file cache the kernel may drop counted as free. Nothing when no limit is set.
std::optional<std::uint64_t> ControlGroupMemoryLeft(const std::string &cgroupFile, const std::string &mountRoot);

// Test seam: where AvailableMemory reads the control groups. Empty texts restore the system's.
void SetControlGroupSources(std::string cgroupFile, std::string mountRoot);
