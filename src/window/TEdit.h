#pragma once

#include <QLineEdit>

#include <string>
#include <string_view>

// A single-line entry field whose text is Windows-1251 bytes.
class TEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);
    std::string Text() const;
    void SetText(std::string_view text);
};
