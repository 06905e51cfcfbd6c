#pragma once

#include <QLabel>

#include <string>
#include <string_view>

// A static text whose caption is Windows-1251 bytes. Its width follows its
// caption, from a fixed left edge, so no caption is ever cut.
class TLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
    std::string Caption() const;
    void SetCaption(std::string_view caption);
    void FitToCaption();
};
