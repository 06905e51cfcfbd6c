#pragma once

#include <QLocale>

// The decimal separator of a locale's regional settings: its decimal symbol,
// or "." when that is not one character that cells can hold.
char DecimalSeparatorOf(const QLocale &locale);

// Reads the user's regional settings into the process-wide decimal separator.
void ReadRegionalSettings();
