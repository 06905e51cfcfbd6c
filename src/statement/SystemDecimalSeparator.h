#pragma once

// The decimal separator of the user's regional settings, one rule for the
// window and the tool:
//  1. the locale for numbers is named by LC_ALL, else LC_NUMERIC, else LANG;
//  2. where the C library has data for that locale, its radix character, when
//     that is one character Windows-1251 holds, else ".";
//  3. where it has none (the locale is not generated on this system), the
//     separator of the locale's language from a table of the languages that
//     write a decimal comma, and "." for every other language, "C" and "POSIX".
// It sets the C library's LC_NUMERIC for a moment and puts it back: call it
// while no other thread uses the C library's locale (at start, between commands).
char SystemDecimalSeparator();

// Rule 3 alone: the separator a locale name ("ru_RU.UTF-8") stands for without locale data.
char DecimalSeparatorOfLanguage(const char *localeName);
