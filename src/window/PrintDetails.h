#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// The details a printout carries besides the table: whose statement it is,
// for which period, and who signs it. Kept between runs with QSettings in
// payroll/payroll.conf under the user's XDG config folder.
struct PrintDetails
{
    QString organisation;
    QString department;
    QString period;
    QString preparedBy;
    QString chiefAccountant;
    bool operator==(const PrintDetails &) const = default;
};

// What is stored; empty fields where nothing is.
PrintDetails StoredPrintDetails();
// Stores `details`; false, with `error` naming the file, when it cannot be written.
bool StorePrintDetails(const PrintDetails &details, QString &error);

// «Реквизиты для печати»: the five fields, filled with what is stored; OK stores them.
class PrintDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PrintDetailsDialog(QWidget *parent = nullptr);
    PrintDetails Details() const;
    void accept() override;

private:
    QLineEdit *m_organisation;
    QLineEdit *m_department;
    QLineEdit *m_period;
    QLineEdit *m_preparedBy;
    QLineEdit *m_chiefAccountant;
};
