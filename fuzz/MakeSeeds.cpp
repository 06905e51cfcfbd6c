// Writes the seed statements of fuzz_open into a folder: generated records of
// a few sizes, a trailing piece, and records holding infinities, NaNs and other odd reals.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "StatementGenerator.h"

namespace {
// Builds each seed as a vector of records and writes it as raw bytes, optionally followed by zero
// bytes that form an incomplete record. main takes records from the generator with a different
// seed per file, overwrites chosen fields for the odd cases, and stops writing at the first
// failure, which becomes exit status 1.
bool write(const std::string &name, const std::vector<TPayRecord> &records, std::size_t tail = 0)
{
    std::FILE *file = std::fopen(name.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(records.data(), sizeof(TPayRecord), records.size(), file) == records.size();
    // One record long, so tail may be at most sizeof(TPayRecord).
    const char zeros[sizeof(TPayRecord)] = {};
    ok = ok && std::fwrite(zeros, 1, tail, file) == tail;
    // Closing comes first so that the file is closed even after a failed write; it also reports
    // errors in flushing buffered bytes.
    return std::fclose(file) == 0 && ok;
}

std::vector<TPayRecord> generated(std::size_t count, std::uint64_t seed)
{
    StatementGenerator generator(seed);
    std::vector<TPayRecord> records;
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(generator.Next());
    return records;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = write(folder + "/empty.dat", {});
    ok = ok && write(folder + "/one.dat", generated(1, 1));
    ok = ok && write(folder + "/ten.dat", generated(10, 2));
    ok = ok && write(folder + "/forty-with-tail.dat", generated(40, 3), 17);
    ok = ok && write(folder + "/tail-only.dat", {}, 47);

    std::vector<TPayRecord> odd = generated(6, 4);
    odd[0].RateCoef = std::numeric_limits<double>::infinity();
    odd[1].Accrued = -std::numeric_limits<double>::infinity();
    odd[2].RateCoef = std::numeric_limits<double>::quiet_NaN();
    odd[3].Grade = 2147483647;
    // With the grade above the product is about 2.1e309, past the largest double of about 1.8e308.
    odd[3].RateCoef = 1e300;
    odd[4].FullNameLength = 200; // longer than the field
    // Negative, but rounds to zero at one decimal.
    odd[5].RateCoef = -0.04;
    ok = ok && write(folder + "/odd-reals.dat", odd);

    std::vector<TPayRecord> signalling = generated(3, 5);
    // The second of three records, so there is a good row before it and an unread one after.
    signalling[1].Accrued = std::numeric_limits<double>::signaling_NaN();
    ok = ok && write(folder + "/signalling-nan.dat", signalling, 1);
    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
