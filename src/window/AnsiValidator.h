#pragma once

#include <QValidator>

// Refuses any text holding a character that Windows-1251 cannot store, so
// typing or pasting never alters a cell's text silently.
class AnsiValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};
