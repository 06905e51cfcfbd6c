/*
 * Converts captions to and from Unicode; the text is set before fitting because sizeHint measures
 * the current text.
 */
#include "window/TLabel.h"

#include "commands/Cp1251.h"

std::string TLabel::Caption() const
{
    return Cp1251::FromUnicode(text());
}

void TLabel::SetCaption(std::string_view caption)
{
    setText(Cp1251::ToUnicode(caption));
    FitToCaption();
}

void TLabel::FitToCaption()
{
    resize(sizeHint().width(), height());
}
