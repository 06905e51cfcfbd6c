#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "statement/PayRecord.h"
#include "statement/PayRecordFile.h"

// Records and statement files as the tests make them.
TPayRecord payRecord(std::int32_t number, const QString &name, std::int32_t grade, double coef, double accrued);
// The records, then `tail` (a part record, say).
void writeRecords(const QString &fileName, const std::vector<TPayRecord> &records, const QByteArray &tail = {});
// Writes `records` into `fileName`, a file written in place (one with a second
// hard link), in a child process that ends as a kill would: at `stage`, or at
// its `writes`-th write call when that is above 0, or not at all. True when
// the child ended there.
bool killedInPlaceWrite(const QString &fileName, const std::vector<TPayRecord> &records,
                        std::optional<PayRecordFile::WriteStage> stage, int writes = 0);
