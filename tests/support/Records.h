#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "statement/PayRecord.h"

// Records and statement files as the tests make them.
TPayRecord payRecord(std::int32_t number, const QString &name, std::int32_t grade, double coef, double accrued);
// The records, then `tail` (a part record, say).
void writeRecords(const QString &fileName, const std::vector<TPayRecord> &records, const QByteArray &tail = {});
