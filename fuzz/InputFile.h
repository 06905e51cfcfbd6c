#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "FuzzCheck.h"

// The file each input is written to, made once: in memory where there is a
// tmpfs, since the disk's own costs are not what is fuzzed. It and its folder
// are removed at exit.
inline const std::string &inputFile(const std::string &target)
{
    static std::string name;
    if (name.empty()) {
        std::string inMemory = "/dev/shm/" + target + ".XXXXXX";
        std::string onDisk = "/tmp/" + target + ".XXXXXX";
        const char *made = mkdtemp(inMemory.data());
        if (!made)
            made = mkdtemp(onDisk.data());
        if (!made) {
            std::perror("mkdtemp");
            std::abort();
        }
        name = std::string(made) + "/statement.dat";
        std::atexit([] {
            std::remove(name.c_str());
            std::remove(name.substr(0, name.rfind('/')).c_str());
        });
    }
    return name;
}

// Replaces the file's bytes with the input's.
inline void writeInput(const std::string &name, const std::uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(name.c_str(), "wb");
    FUZZ_REQUIRE(file, "cannot create %s", name.c_str());
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    FUZZ_REQUIRE(std::fclose(file) == 0 && written, "cannot write %s", name.c_str());
}
