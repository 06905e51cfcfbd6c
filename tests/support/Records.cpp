#include "support/Records.h"

#include <QFile>
#include <QTest>

#include "commands/Cp1251.h"

TPayRecord payRecord(std::int32_t number, const QString &name, std::int32_t grade, double coef, double accrued)
{
    TPayRecord record{};
    record.Number = number;
    record.SetFullName(Cp1251::FromUnicode(name));
    record.Grade = grade;
    record.RateCoef = coef;
    record.Accrued = accrued;
    return record;
}

void writeRecords(const QString &fileName, const std::vector<TPayRecord> &records, const QByteArray &tail)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const TPayRecord &record : records)
        file.write(reinterpret_cast<const char *>(&record), sizeof record);
    file.write(tail);
}
