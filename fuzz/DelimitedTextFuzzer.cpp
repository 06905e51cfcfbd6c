// The CSV reader and the Windows-1251 conversions on arbitrary bytes: every
// text reads without fault, fields written back read as the same fields, and
// every byte string goes to UTF-8 and back unchanged. Every line converts to
// a record that holds only a name a record can hold, or is refused with its line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "statement/CsvStatement.h"
#include "statement/DelimitedText.h"
#include "statement/Windows1251.h"

namespace {
std::vector<std::vector<std::string>> readAll(std::string_view text, char delimiter, bool &whole)
{
    std::vector<std::vector<std::string>> records;
    DelimitedReader reader(text, delimiter);
    DelimitedRecord record;
    std::size_t line = 0;
    whole = true;
    while (reader.Next(record)) {
        FUZZ_REQUIRE(record.count >= 1, "a record without a field");
        FUZZ_REQUIRE(record.line > line, "line %zu after line %zu", record.line, line);
        line = record.line;
        whole = whole && record.error.empty();
        auto &fields = records.emplace_back();
        for (std::size_t k = 0; k < record.count; ++k)
            fields.emplace_back(record.Field(k));
    }
    return records;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    std::string back;
    Windows1251::Utf8Failure failure;
    FUZZ_REQUIRE(Windows1251::AppendFromUtf8(Windows1251::ToUtf8(bytes), back, failure) && back == bytes,
                 "%s does not come back from UTF-8", printable(bytes).c_str());
    std::string decoded;
    if (!Windows1251::AppendFromUtf8(bytes, decoded, failure))
        FUZZ_REQUIRE(failure.offset < size, "failure at %zu of %zu", failure.offset, size);

    for (const char delimiter : {',', ';', '\t'}) {
        bool whole;
        const auto records = readAll(bytes, delimiter, whole);
        if (!whole)
            continue;
        std::string written;
        for (const auto &fields : records) {
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (k > 0)
                    written.push_back(delimiter);
                AppendDelimitedField(written, fields[k], delimiter);
            }
            written += "\r\n";
        }
        bool again;
        FUZZ_REQUIRE(readAll(written, delimiter, again) == records && again, "%s does not read back as written",
                     printable(written).c_str());
    }

    // Every line a record a statement can hold, or refused; line by line, as
    // ReadCsvStatement's pieces read it, without its threads.
    for (const CsvEncoding encoding : {CsvEncoding::Utf8, CsvEncoding::Windows1251}) {
        CsvReadOptions options;
        options.truncateNames = encoding == CsvEncoding::Windows1251;
        DelimitedReader reader(bytes, ',');
        DelimitedRecord line;
        CsvRefusal refusal, warning;
        while (reader.Next(line)) {
            TPayRecord record;
            bool cut = false;
            if (!line.error.empty() || !CsvLineToRecord(line, options, encoding, record, refusal, warning, cut)) {
                FUZZ_REQUIRE(!line.error.empty() || (refusal.line == line.line && !refusal.reason.empty()),
                             "a refusal without its line or reason");
                continue;
            }
            const std::string_view name = record.FullName();
            FUZZ_REQUIRE(record.FullNameLength <= TPayRecord::FullNameCapacity && FirstBadNameByte(name) < 0,
                         "a name a record cannot hold: %s", printable(name).c_str());
            const std::string exported = (NeedsProtection(name) ? "'" : "") + std::string(name);
            FUZZ_REQUIRE(WithoutProtection(exported) == name, "%s does not come back", printable(name).c_str());
        }
    }
    return 0;
}
