/*
 * Builds pay records and statement files for tests, and stages a write that breaks off partway.
 * The broken write runs in a forked child, where hooks set on PayRecordFile end the process with
 * KilledStatus, and the parent judges the outcome by the exit status. The hooks capture nothing,
 * so they read their stopping point from the file-level variables, which have to be set before the
 * writing starts.
 */
#include "support/Records.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {
constexpr int KilledStatus = 9;
std::optional<PayRecordFile::WriteStage> stopStage;
int stopWrite = 0;
int writeCalls = 0;
} // namespace

bool killedInPlaceWrite(const QString &fileName, const std::vector<TPayRecord> &records,
                        std::optional<PayRecordFile::WriteStage> stage, int writes)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // The child has its own copy of the variables and hooks, so the parent keeps its own unchanged
    // and writeCalls starts from the parent's 0 on each call.
    if (pid == 0) {
        ::alarm(30);
        stopStage = stage;
        stopWrite = writes;
        PayRecordFile::SetStageFunction([](PayRecordFile::WriteStage reached) {
            if (stopStage == reached)
                ::_exit(KilledStatus);
        });
        PayRecordFile::SetWriteFunction([](int fd, const void *data, std::size_t size) {
            // Counted before the compare: with 3, two calls go through and the third ends the
            // child before writing a byte. A stopWrite of 0 never matches.
            if (++writeCalls == stopWrite)
                ::_exit(KilledStatus);
            return ::write(fd, data, size);
        });
        PayRecordFile::SetWriteRecords(1000); // a write call every 1000 records
        try {
            PayRecordFile file;
            file.Assign(QFile::encodeName(fileName).toStdString());
            file.Create();
            if (!file.WritesInPlace())
                ::_exit(2);
            for (const TPayRecord &record : records)
                file.WriteNext(record);
            file.Close();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that runs to its end without meeting the requested stop exits with 0 and gives
    // false, as do exits 2 and 3 and a death by the alarm signal.
    const bool stopped = stage || writes > 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == (stopped ? KilledStatus : 0);
}
