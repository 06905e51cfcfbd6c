#include "window/RegionalSettings.h"

#include <string>

#include "statement/TextConversions.h"
#include "window/Cp1251.h"

char DecimalSeparatorOf(const QLocale &locale)
{
    const QString symbol = locale.decimalPoint();
    if (symbol.size() != 1 || !Cp1251::CanEncode(symbol.front()))
        return '.';
    return Cp1251::FromUnicode(symbol).front();
}

void ReadRegionalSettings()
{
    SetDecimalSeparator(DecimalSeparatorOf(QLocale::system()));
}
