#pragma once

#include <QString>

// Builds the C library's locale "<name>.UTF-8" (name as "ru_RU") with
// localedef into folder, to be used with LOCPATH=folder. Returns an empty
// string when it was built, or why it could not be.
QString buildUtf8Locale(const QString &folder, const QString &name);
