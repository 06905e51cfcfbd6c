#pragma once

#include <QString>

#include <string>
#include <string_view>

// The one conversion between the tables' bytes and Qt's text, for the window
// and its commands: cells, captions and files hold Windows-1251 bytes, Qt
// shows Unicode. A fixed table of our own, so every byte round-trips (0x98,
// which the code page leaves unassigned, is U+0098).
namespace Cp1251 {

QString ToUnicode(std::string_view bytes);
bool CanEncode(QChar ch);
bool CanEncode(const QString &text);
// Characters that cannot be encoded become '?'; editors refuse them before this.
std::string FromUnicode(const QString &text);

} // namespace Cp1251
