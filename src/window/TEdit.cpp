#include "window/TEdit.h"

#include "window/AnsiValidator.h"
#include "window/Cp1251.h"

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new AnsiValidator(this));
}

std::string TEdit::Text() const
{
    return Cp1251::FromUnicode(text());
}
