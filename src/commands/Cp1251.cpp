/*
 * Both directions go through the Windows1251 table one unit at a time, so a byte gives one QChar,
 * a QChar gives one byte, and lengths match.
 */
#include "commands/Cp1251.h"

#include <algorithm>

#include "statement/Windows1251.h"

namespace Cp1251 {

QString ToUnicode(std::string_view bytes)
{
    // The loop below overwrites each of these characters, so filling them first would be wasted.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(Windows1251::ToUnicode(static_cast<unsigned char>(byte)));
    return text;
}

bool CanEncode(QChar ch)
{
    // Zero is a valid byte; only a negative result means none exists.
    return Windows1251::FromUnicode(ch.unicode()) >= 0;
}

bool CanEncode(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return CanEncode(ch); });
}

std::string FromUnicode(const QString &text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar ch : text) {
        const int b = Windows1251::FromUnicode(ch.unicode());
        bytes.push_back(b >= 0 ? static_cast<char>(b) : '?');
    }
    return bytes;
}

} // namespace Cp1251
