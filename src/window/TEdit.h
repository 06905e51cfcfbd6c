#pragma once

#include <QLineEdit>

#include <string>

// A single-line entry field whose text is Windows-1251 bytes.
class TEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);
    std::string Text() const;
};
