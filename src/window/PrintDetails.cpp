/*
 * Keeps the five details of a printout in an INI file and lets the user edit them in a dialog. The
 * dialog fills its fields from the file when it is built, and OK writes them back trimmed before
 * it closes. A failed write is reported and leaves the dialog open, so closing by OK means that
 * the details are stored. Reading and writing share one group and one set of keys.
 */
#include "window/PrintDetails.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

#include "statement/Exceptions.h"
#include "commands/Cp1251.h"
#include "window/MessageBoxes.h"

namespace {
const QString Group = QStringLiteral("print");

// A file of our own in the config folder, looked up at each use: QSettings'
// own path is fixed at its first use, which would tie it to the first folder.
QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/payroll/payroll.conf");
}

QLineEdit *addField(QFormLayout &form, const QString &label, const QString &name, const QString &value)
{
    // Made without a parent: adding the row hands the field to the dialog that the form lays out,
    // which then deletes it.
    auto *field = new QLineEdit(value);
    field->setObjectName(name);
    form.addRow(label, field);
    return field;
}
} // namespace

PrintDetails StoredPrintDetails()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(Group);
    PrintDetails details;
    // The keys must stay the same as in StorePrintDetails; one renamed on one side only would read
    // back as empty.
    details.organisation = settings.value(QStringLiteral("organisation")).toString();
    details.department = settings.value(QStringLiteral("department")).toString();
    details.period = settings.value(QStringLiteral("period")).toString();
    details.preparedBy = settings.value(QStringLiteral("preparedBy")).toString();
    details.chiefAccountant = settings.value(QStringLiteral("chiefAccountant")).toString();
    return details;
}

bool StorePrintDetails(const PrintDetails &details, QString &error)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(Group);
    settings.setValue(QStringLiteral("organisation"), details.organisation);
    settings.setValue(QStringLiteral("department"), details.department);
    settings.setValue(QStringLiteral("period"), details.period);
    settings.setValue(QStringLiteral("preparedBy"), details.preparedBy);
    settings.setValue(QStringLiteral("chiefAccountant"), details.chiefAccountant);
    settings.endGroup();
    // setValue may only change what is held in memory. Writing now lets status() show whether the
    // file took it; left to the destructor, a failure would come too late to be returned.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    error = settingsFile();
    return false;
}

PrintDetailsDialog::PrintDetailsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Реквизиты для печати"));
    const PrintDetails stored = StoredPrintDetails();
    auto *form = new QFormLayout(this);
    m_organisation =
        addField(*form, QStringLiteral("Организация:"), QStringLiteral("organisation"), stored.organisation);
    m_department = addField(*form, QStringLiteral("Подразделение:"), QStringLiteral("department"), stored.department);
    m_period = addField(*form, QStringLiteral("Период:"), QStringLiteral("period"), stored.period);
    m_preparedBy = addField(*form, QStringLiteral("Составил:"), QStringLiteral("preparedBy"), stored.preparedBy);
    m_chiefAccountant = addField(*form, QStringLiteral("Главный бухгалтер:"), QStringLiteral("chiefAccountant"),
                                 stored.chiefAccountant);
    // A placeholder is not part of text(), so a period left blank is stored as empty and not as
    // this example.
    m_period->setPlaceholderText(QStringLiteral("например, январь 2026 г."));
    m_organisation->setMinimumWidth(320);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // accept is virtual, so OK reaches the override below, which stores the details first; Cancel
    // goes straight to QDialog and stores nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

PrintDetails PrintDetailsDialog::Details() const
{
    // The values are matched to the struct's fields by position, so this order must follow the
    // declaration of PrintDetails.
    return {m_organisation->text().trimmed(), m_department->text().trimmed(), m_period->text().trimmed(),
            m_preparedBy->text().trimmed(), m_chiefAccountant->text().trimmed()};
}

void PrintDetailsDialog::accept()
{
    QString error;
    if (!StorePrintDetails(Details(), error)) {
        // The fields stay as typed, so that nothing typed is lost.
        MessageBoxes::ShowErrorReport(
            Exception(Cp1251::FromUnicode(QStringLiteral("Реквизиты не сохранены: не удалось записать ") + error)));
        return;
    }
    QDialog::accept();
}
