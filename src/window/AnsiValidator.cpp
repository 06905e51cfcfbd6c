/*
 * Rejects input outright, never as Intermediate, when Cp1251::CanEncode refuses it.
 */
#include "window/AnsiValidator.h"

#include "commands/Cp1251.h"

QValidator::State AnsiValidator::validate(QString &input, int &) const
{
    return Cp1251::CanEncode(input) ? Acceptable : Invalid;
}
