/*
 * Sets up an entry field with its own validator and converts its Unicode text to bytes on each
 * read.
 */
#include "window/TEdit.h"

#include <limits>

#include "window/AnsiValidator.h"
#include "commands/Cp1251.h"

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new AnsiValidator(this));
    setMaxLength(std::numeric_limits<int>::max()); // no cut at Qt's default of 32767
}

std::string TEdit::Text() const
{
    return Cp1251::FromUnicode(text());
}
