// The rules over rows in the core, against plain row-by-row loops, at 1 and at
// 4 workers whatever the machine has: Open's fill, processing and Save's
// reading of a row, with failures on each side of the boundaries of the parts
// the threads take, and memory running out part way.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"
#include "support/ReferenceStatement.h"

namespace {
constexpr int Chunk = GridModel::ChunkRows;
// More than two chunks, so the fill takes its large path; past the first block at 4 workers.
constexpr int LargeCount = 4 * Chunk + 10;

double signallingNaN()
{
    return std::bit_cast<double>(std::uint64_t{0x7FF0000000000001u});
}

// Fails the Nth request for storage of one chunk index, in any grid, and
// every one after it: memory gone from then on.
std::atomic<long long> failingChunk{-1};
std::atomic<int> failingRequest{0};
std::array<std::atomic<int>, 64> requests;

bool countedStorage(std::size_t chunk, std::size_t)
{
    if (static_cast<long long>(chunk) != failingChunk.load() || chunk >= requests.size())
        return true;
    return requests[chunk].fetch_add(1) + 1 < failingRequest.load();
}

void failStorage(int chunk, int request)
{
    for (std::atomic<int> &n : requests)
        n = 0;
    failingRequest = request;
    failingChunk = chunk;
}

struct FillOutcome
{
    std::int32_t recordCount = 0;
    TPayRecord last{};
    std::string failure; // the failure's type, empty when none
};

FillOutcome fill(GridModel &grid, const std::vector<TPayRecord> &records, std::size_t readFailsAt = SIZE_MAX)
{
    StatementFill state;
    std::size_t next = 0;
    FillOutcome outcome;
    try {
        FillStatement(
            grid, static_cast<long long>(records.size()),
            [&](TPayRecord &record) {
                if (next == readFailsAt)
                    throw EInOutError(EIO, "Disk read error");
                if (next == records.size())
                    return false;
                record = records[next++];
                return true;
            },
            state);
    } catch (const std::bad_alloc &) {
        outcome.failure = "bad_alloc";
    } catch (const EInvalidOp &) {
        outcome.failure = "EInvalidOp";
    } catch (const EInOutError &) {
        outcome.failure = "EInOutError";
    }
    outcome.recordCount = state.RecordCount;
    outcome.last = state.LastRecord;
    return outcome;
}

QByteArray recordBytes(const TPayRecord &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}
} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fillMatchesRowByRow_data();
    void fillMatchesRowByRow();
    void fillOutOfMemoryIsThatOfOneThread_data();
    void fillOutOfMemoryIsThatOfOneThread();
    void processingMatchesRowByRow_data();
    void processingMatchesRowByRow();
    void processingOutOfMemoryIsThatOfOneThread_data();
    void processingOutOfMemoryIsThatOfOneThread();
    void processingSelectionOutOfMemory_data();
    void processingSelectionOutOfMemory();
    void saveReadsRowsFieldByField_data();
    void saveReadsRowsFieldByField();
    void saveWalkMatchesRowByRow_data();
    void saveWalkMatchesRowByRow();
    void saveRethrowsAReadingFailure_data();
    void saveRethrowsAReadingFailure();
    void workersFollowTheEnvironment_data();
    void workersFollowTheEnvironment();
    void walkStopsAtTheFirstFailureInRowOrder_data();
    void walkStopsAtTheFirstFailureInRowOrder();
};

void TestEngine::init()
{
    failingChunk = -1;
    for (std::atomic<int> &n : requests)
        n = 0;
    GridModel::SetStorageCheck(countedStorage);
}

void TestEngine::cleanup()
{
    GridModel::SetStorageCheck(nullptr);
    SetSaveReadCheck(nullptr);
    SetWorkers(0);
}

void TestEngine::fillMatchesRowByRow_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("nanAt");      // row of a signalling NaN; 0: none
    QTest::addColumn<int>("readFailAt"); // row whose read fails; 0: none

    for (const int workers : {1, 4}) {
        const QByteArray w = " at " + QByteArray::number(workers);
        QTest::newRow("small file" + w) << workers << 1000 << 0 << 0;
        QTest::newRow("small file, NaN at row 11 past a block" + w) << workers << 1000 << 11 << 0;
        QTest::newRow("empty file" + w) << workers << 0 << 0 << 0;
        QTest::newRow("large file" + w) << workers << LargeCount << 0 << 0;
        // Row 1 starts the table, so a chunk ends at row Chunk - 1.
        for (const int row : {Chunk - 1, Chunk, Chunk + 1, 2 * Chunk - 1, 4 * Chunk - 1, 4 * Chunk, LargeCount}) {
            QTest::newRow(QByteArray("NaN at row " + QByteArray::number(row) + w).constData())
                << workers << LargeCount << row << 0;
        }
        for (const int row : {Chunk, 4 * Chunk})
            QTest::newRow(QByteArray("read failing at row " + QByteArray::number(row) + w).constData())
                << workers << LargeCount << 0 << row;
    }
}

// Every cell, the count and the last record read are those of a row-by-row Open.
void TestEngine::fillMatchesRowByRow()
{
    QFETCH(int, workers);
    QFETCH(int, count);
    QFETCH(int, nanAt);
    QFETCH(int, readFailAt);
    std::mt19937 random(static_cast<unsigned>(count + nanAt));
    std::vector<TPayRecord> records = EdgeRecords(static_cast<std::size_t>(count), random);
    if (nanAt > 0)
        records[static_cast<std::size_t>(nanAt - 1)].Accrued = signallingNaN();

    ReferenceTable reference;
    std::vector<TPayRecord> readable = records;
    if (readFailAt > 0)
        readable.resize(static_cast<std::size_t>(readFailAt - 1));
    const std::int32_t expectedCount = ReferenceFill(reference, readable);

    SetWorkers(static_cast<std::size_t>(workers));
    GridModel grid(2);
    const FillOutcome outcome =
        fill(grid, records, readFailAt > 0 ? static_cast<std::size_t>(readFailAt - 1) : SIZE_MAX);
    QCOMPARE(outcome.failure, std::string(nanAt ? "EInvalidOp" : readFailAt ? "EInOutError" : ""));
    QCOMPARE(outcome.recordCount, expectedCount);
    if (expectedCount > 0)
        QCOMPARE(recordBytes(outcome.last), recordBytes(readable[static_cast<std::size_t>(expectedCount - 1)]));
    const std::string difference = FirstDifference(grid, reference, count + 1);
    QVERIFY2(difference.empty(), difference.c_str());
    QCOMPARE(grid.RowCount(), 2); // the command shows the rows
}

void TestEngine::fillOutOfMemoryIsThatOfOneThread_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("records of the second chunk") << 1;
    QTest::newRow("records of the fourth chunk, the last of the first block at 4") << 3;
    QTest::newRow("records of the fifth chunk, past the first block at 4") << 4;
}

// Memory running out anywhere leaves what one thread filling row by row leaves:
// the rows before the failing one, that row as far as it went, nothing after it.
void TestEngine::fillOutOfMemoryIsThatOfOneThread()
{
    QFETCH(int, chunk);
    std::mt19937 random(7);
    const std::vector<TPayRecord> records = EdgeRecords(LargeCount, random);

    FillOutcome outcomes[2];
    GridModel grids[2];
    for (const int w : {0, 1}) {
        SetWorkers(w == 0 ? 1 : 4);
        failStorage(chunk, 1);
        outcomes[w] = fill(grids[w], records);
        failingChunk = -1;
    }
    QCOMPARE(outcomes[0].failure, std::string("bad_alloc"));
    QCOMPARE(outcomes[1].failure, outcomes[0].failure);
    const int failed = outcomes[0].recordCount;
    QCOMPARE(failed, chunk * Chunk);
    QCOMPARE(outcomes[1].recordCount, failed);
    QCOMPARE(recordBytes(outcomes[1].last), recordBytes(records[static_cast<std::size_t>(failed - 1)]));

    ReferenceTable reference;
    ReferenceFill(reference, std::vector<TPayRecord>(records.begin(), records.begin() + (failed - 1)));
    for (int col = 0; col < GridModel::ColCount; ++col)
        reference.At(col, failed) = std::string(grids[0].Cells(col, failed));
    for (const GridModel &grid : grids) {
        const std::string difference = FirstDifference(grid, reference, LargeCount + 1);
        QVERIFY2(difference.empty(), difference.c_str());
    }
}

void TestEngine::processingMatchesRowByRow_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("badAt"); // 0: none
    QTest::addColumn<QByteArray>("grade");
    QTest::addColumn<QByteArray>("coefficient");

    for (const int workers : {1, 4}) {
        const QByteArray w = " at " + QByteArray::number(workers);
        QTest::newRow("every row converts" + w) << workers << 200000 << 0 << QByteArray() << QByteArray();
        QTest::newRow("one row" + w) << workers << 1 << 0 << QByteArray() << QByteArray();
        QTest::newRow("no row" + w) << workers << 0 << 0 << QByteArray() << QByteArray();
        // Rows at either side of where parts and blocks of rows may end.
        for (const int row : {4095, 4096, 4097, 65536, 65537, 200000})
            QTest::newRow(QByteArray("text at row " + QByteArray::number(row) + w).constData())
                << workers << 200000 << row << QByteArray("5") << QByteArray("1,5x");
        QTest::newRow("overflow at row 4001" + w)
            << workers << 200000 << 4001 << QByteArray("2000000000") << QByteArray("1,0E+300");
        QTest::newRow("grade that is no number at row 2000" + w)
            << workers << 200000 << 2000 << QByteArray("") << QByteArray("1,5");
    }
}

// The pay and the selection, row by row, and the stop at the first row that does not convert.
void TestEngine::processingMatchesRowByRow()
{
    QFETCH(int, workers);
    QFETCH(int, rows);
    QFETCH(int, badAt);
    QFETCH(QByteArray, grade);
    QFETCH(QByteArray, coefficient);
    SetDecimalSeparator(',');
    auto restore = qScopeGuard([] { SetDecimalSeparator('.'); });
    std::mt19937 random(static_cast<unsigned>(rows + badAt));
    GridModel statement(2);
    ReferenceTable reference;
    const char *coefficients[] = {"1,5", "0,1", "-2,25", "1,9841269841", "1E-310", "0", "12,0", "1E2"};
    for (int r = 1; r <= rows; ++r) {
        std::array<std::string, 5> texts = {IntToText(r), "name", IntToText(static_cast<int>(random() % 20) - 2),
                                            coefficients[random() % std::size(coefficients)], "old"};
        if (r == badAt) {
            texts[2] = grade.toStdString();
            texts[3] = coefficient.toStdString();
        }
        for (int col = 0; col < 5; ++col) {
            statement.SetCells(col, r, texts[static_cast<std::size_t>(col)]);
            reference.At(col, r) = texts[static_cast<std::size_t>(col)];
        }
    }
    ReferenceTable referenceSelection;
    const ReferenceProcessing expected = ReferenceProcess(reference, rows, 72000, 1000000, referenceSelection);
    QCOMPARE(expected.failed, badAt > 0);

    SetWorkers(static_cast<std::size_t>(workers));
    GridModel selection(2);
    Processing done;
    bool failed = false;
    try {
        ProcessRows(statement, rows, 72000, 1000000, selection, done);
    } catch (const Exception &) {
        failed = true;
    }
    QCOMPARE(failed, expected.failed);
    QCOMPARE(done.RowsDone, expected.RowsDone);
    QCOMPARE(done.SelectedCount, expected.SelectedCount);
    std::string difference = FirstDifference(statement, reference, rows + 1);
    QVERIFY2(difference.empty(), difference.c_str());
    difference = FirstDifference(selection, referenceSelection, rows + 1);
    QVERIFY2(difference.empty(), difference.c_str());
}

void TestEngine::processingOutOfMemoryIsThatOfOneThread_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("chunk");
    for (const int workers : {1, 4}) {
        QTest::newRow(QByteArray("pays of the first chunk at " + QByteArray::number(workers)).constData())
            << workers << 0;
        QTest::newRow(QByteArray("pays of the third chunk at " + QByteArray::number(workers)).constData())
            << workers << 2;
    }
}

// A pay that cannot be stored ends processing there: the rows before it have
// their pay and are selected, the rows after it keep what they showed.
void TestEngine::processingOutOfMemoryIsThatOfOneThread()
{
    QFETCH(int, workers);
    QFETCH(int, chunk);
    const int rows = 3 * Chunk + 100;
    GridModel statement(2);
    for (int r = 1; r <= rows; ++r)
        statement.SetRow(r, {"1", "n", "12", r % 3 ? "150.0" : "1.0", "old"});
    SetWorkers(static_cast<std::size_t>(workers));
    failStorage(chunk, 1); // the room for the chunk's pays: its texts are there already
    GridModel selection(2);
    Processing done;
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, ProcessRows(statement, rows, 72000, 1000000, selection, done));
    failingChunk = -1;
    const int failed = std::max(chunk * Chunk, 1);
    QCOMPARE(done.RowsDone, failed - 1);
    for (int r = 1; r <= rows; ++r) {
        const std::string pay = r < failed ? (r % 3 ? "129600000" : "864000") : "old";
        QCOMPARE(std::string(statement.Cells(4, r)), pay);
    }
    QCOMPARE(done.SelectedCount, (failed - 1) - (failed - 1) / 3);
    QCOMPARE(std::string(selection.Cells(4, done.SelectedCount)), done.SelectedCount ? "129600000" : "");
    QVERIFY(selection.Cells(0, done.SelectedCount + 1).empty());
}

void TestEngine::processingSelectionOutOfMemory_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("records"); // the rows are an opened statement's, not texts
    for (const int workers : {1, 4})
        for (const bool records : {false, true})
            QTest::newRow(QByteArray(QByteArray::number(workers) + (records ? " workers, records" : " workers, texts"))
                              .constData())
                << workers << records;
}

// A selected row that cannot be copied ends processing there: that row has its
// pay, the rows after it keep what they showed, whatever was worked out ahead.
void TestEngine::processingSelectionOutOfMemory()
{
    QFETCH(int, workers);
    QFETCH(bool, records);
    const int rows = 2 * Chunk + 100;
    GridModel statement(2);
    if (records) {
        std::vector<TPayRecord> file(static_cast<std::size_t>(rows));
        for (int r = 1; r <= rows; ++r)
            file[static_cast<std::size_t>(r - 1)] = {1, 10, "Lastname 1", {}, 12, r % 5 ? 1.0 : 2.0, 7.0};
        QVERIFY(fill(statement, file).failure.empty());
    } else {
        for (int r = 1; r <= rows; ++r) // every fifth row selected; names too long for a slot
            statement.SetRow(r, {"1", "Lastname 1", "12", r % 5 ? "1.0" : "2.0", "old"});
    }
    const std::string old(statement.Cells(4, 1));
    SetWorkers(static_cast<std::size_t>(workers));
    // The statement's first chunk gets room for its pays where it has none, the selection's nothing.
    failStorage(0, records ? 1 : 2);
    GridModel selection(2);
    Processing done;
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, ProcessRows(statement, rows, 72000, 1000000, selection, done));
    failingChunk = -1;
    QCOMPARE(done.RowsDone, 4);
    QCOMPARE(done.SelectedCount, 0);
    for (int r = 1; r <= rows; ++r)
        QCOMPARE(std::string(statement.Cells(4, r)), r < 5 ? "864000" : r == 5 ? "1728000" : old);
    QVERIFY(selection.Cells(1, 1).empty());
}

void TestEngine::saveReadsRowsFieldByField_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("grade");
    QTest::addColumn<QByteArray>("coefficient");
    QTest::addColumn<QByteArray>("accrued");
    QTest::addColumn<int>("fieldsSet"); // before the failure; 5: none failed

    QTest::newRow("every field") << QByteArray("$7") << QByteArray(" 12") << QByteArray("1.5") << QByteArray("9E3")
                                 << 5;
    QTest::newRow("number fails first") << QByteArray("x") << QByteArray("12") << QByteArray("1.5") << QByteArray("1")
                                        << 0;
    QTest::newRow("grade fails after the name")
        << QByteArray("7") << QByteArray("") << QByteArray("1.5") << QByteArray("1") << 2;
    QTest::newRow("pay beyond a double") << QByteArray("7") << QByteArray("12") << QByteArray("1.5")
                                         << QByteArray("1.8E+308") << 4;
}

// Fields are read in the file's order; those before a failure are set, and
// bytes no field sets (the gap, the name past its length) keep what they held.
void TestEngine::saveReadsRowsFieldByField()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, grade);
    QFETCH(QByteArray, coefficient);
    QFETCH(QByteArray, accrued);
    QFETCH(int, fieldsSet);
    GridModel table(2);
    table.SetRow(1,
                 {number.toStdString(), "Li", grade.toStdString(), coefficient.toStdString(), accrued.toStdString()});
    TPayRecord record;
    std::memset(&record, 0x5A, sizeof record);
    const TPayRecord before = record;
    bool failed = false;
    try {
        RowToRecord(table, 1, record);
    } catch (const Exception &) {
        failed = true;
    }
    QCOMPARE(failed, fieldsSet < 5);
    QCOMPARE(record.Number, fieldsSet > 0 ? 7 : before.Number);
    QCOMPARE(record.FullNameLength, fieldsSet > 1 ? std::uint8_t{2} : before.FullNameLength);
    QCOMPARE(QByteArray(record.FullNameChars + 2, 18), QByteArray(before.FullNameChars + 2, 18));
    QCOMPARE(QByteArray(record.Gap, 3), QByteArray(before.Gap, 3));
    QCOMPARE(record.Grade, fieldsSet > 2 ? 12 : before.Grade);
    QCOMPARE(std::bit_cast<std::uint64_t>(record.RateCoef),
             std::bit_cast<std::uint64_t>(fieldsSet > 3 ? 1.5 : before.RateCoef));
    QCOMPARE(std::bit_cast<std::uint64_t>(record.Accrued),
             std::bit_cast<std::uint64_t>(fieldsSet > 4 ? 9000.0 : before.Accrued));
}

void TestEngine::saveWalkMatchesRowByRow_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("failingTake"); // the first row from here on that converts fails to be taken; 0: none
    for (const int workers : {1, 4})
        for (const int failingTake : {0, 1, 16385, 70000}) {
            const QByteArray name = QByteArray::number(workers) + " workers" +
                                    (failingTake ? ", take fails from row " + QByteArray::number(failingTake) : "");
            QTest::newRow(name.constData()) << workers << failingTake;
        }
}

// Save over rows that fail at every field, names of every length and rows on
// each side of the blocks and parts: the records handed on, the rows refused
// and the record left at the end are those of RowToRecord row by row; a take
// that throws ends the walk there.
void TestEngine::saveWalkMatchesRowByRow()
{
    QFETCH(int, workers);
    QFETCH(int, failingTake);
    const int rows = 140000;
    std::mt19937 random(11);
    GridModel table(2);
    const char *bad[] = {"x", "", "1E400", "--1"};
    for (int r = 1; r <= rows; ++r) {
        std::array<std::string, 5> texts = {IntToText(static_cast<int>(random())),
                                            std::string(random() % 26, static_cast<char>('a' + r % 26)),
                                            IntToText(static_cast<int>(random() % 20)), "1.5", "864000"};
        if (random() % 50 == 0 || r == 4096 || r == 65536 || r == 65537)
            texts[random() % 5 == 1 ? 0 : random() % 5] = bad[random() % std::size(bad)];
        table.SetRow(r, {texts[0], texts[1], texts[2], texts[3], texts[4]});
    }
    TPayRecord initial;
    std::memset(&initial, 0x3C, sizeof initial);

    QByteArray expected;
    QList<int> expectedRefused;
    TPayRecord sequential = initial;
    int failedAt = 0;
    for (int r = 1; r <= rows && failedAt == 0; ++r) {
        try {
            RowToRecord(table, r, sequential);
            if (failingTake > 0 && r >= failingTake)
                failedAt = r;
            else
                expected += recordBytes(sequential);
        } catch (const Exception &) {
            expectedRefused << r;
        }
    }
    QVERIFY(failingTake > 0 ? failedAt > 0 : expectedRefused.size() > 1000);

    SetWorkers(static_cast<std::size_t>(workers));
    QByteArray taken;
    QList<int> refused;
    TPayRecord record = initial;
    std::atomic<long long> done{0};
    int row = 0;
    bool threw = false;
    try {
        SaveRows(
            table, rows, record,
            [&](const TPayRecord &taking) {
                ++row;
                if (row == failedAt)
                    throw EInOutError(ENOSPC, "Disk full");
                taken += recordBytes(taking);
            },
            [&](int r) {
                ++row;
                refused << r;
            },
            &done);
    } catch (const EInOutError &) {
        threw = true;
    }
    QCOMPARE(threw, failedAt > 0);
    QCOMPARE(refused, expectedRefused);
    QCOMPARE(taken.size(), expected.size());
    QVERIFY(taken == expected);
    QCOMPARE(recordBytes(record), recordBytes(sequential));
    if (failedAt == 0)
        QCOMPARE(done.load(), rows);
}

namespace {
std::atomic<int> failingRead{0};

void failRead(int row)
{
    if (row == failingRead.load(std::memory_order_relaxed))
        throw std::bad_alloc();
}
} // namespace

void TestEngine::saveRethrowsAReadingFailure_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("failing");
    for (const int workers : {1, 4}) {
        const QByteArray w = " at " + QByteArray::number(workers);
        QTest::newRow("first row" + w) << workers << 1;
        QTest::newRow("last row of a block" + w) << workers << 16384;
        QTest::newRow("first row of a block" + w) << workers << 16385;
        QTest::newRow("inside a later part" + w) << workers << 30001;
        QTest::newRow("last row" + w) << workers << 40000;
    }
}

// A row whose reading fails other than by not converting (memory running out)
// ends Save there: the rows before it are handed out, its failure comes back,
// and nothing read after it is written.
void TestEngine::saveRethrowsAReadingFailure()
{
    QFETCH(int, workers);
    QFETCH(int, failing);
    constexpr int rows = 40000;
    GridModel table(2);
    for (int r = 1; r <= rows; ++r) {
        const std::string number = IntToText(r);
        table.SetRow(r, {number, "Name", r % 97 == 0 ? "x" : "3", "1.5", "100"});
    }
    TPayRecord sequential{};
    QList<int> expectedTaken, expectedRefused;
    for (int r = 1; r < failing; ++r) {
        try {
            RowToRecord(table, r, sequential);
            expectedTaken << r;
        } catch (const Exception &) {
            expectedRefused << r;
        }
    }

    SetWorkers(static_cast<std::size_t>(workers));
    failingRead = failing;
    SetSaveReadCheck(failRead);
    TPayRecord record{};
    QList<int> taken, refused;
    bool threw = false;
    try {
        SaveRows(
            table, rows, record, [&](const TPayRecord &taking) { taken << taking.Number; },
            [&](int r) { refused << r; });
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    QVERIFY(threw);
    QCOMPARE(taken, expectedTaken);
    QCOMPARE(refused, expectedRefused);
    QCOMPARE(recordBytes(record), recordBytes(sequential));
}

void TestEngine::walkStopsAtTheFirstFailureInRowOrder_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<QList<int>>("failing");
    QTest::addColumn<int>("stop");
    for (const int workers : {1, 4}) {
        const QByteArray w = " at " + QByteArray::number(workers);
        QTest::newRow("none" + w) << workers << QList<int>{} << 1001;
        QTest::newRow("last row of a part and a later part" + w) << workers << QList<int>{99, 500} << 99;
        QTest::newRow("first row of a part" + w) << workers << QList<int>{100, 101} << 100;
        QTest::newRow("first row of all" + w) << workers << QList<int>{900, 5} << 5;
    }
}

// Rows 5 to 1000 in parts cut at multiples of 100: the earliest failing row wins,
// whichever thread met it first.
void TestEngine::walkStopsAtTheFirstFailureInRowOrder()
{
    QFETCH(int, workers);
    QFETCH(QList<int>, failing);
    QFETCH(int, stop);
    SetWorkers(static_cast<std::size_t>(workers));
    const RowWalkStop result = WalkRows(5, 1000, 100, [&](int, int end, int &row) {
        for (; row <= end; ++row)
            if (failing.contains(row))
                throw EConvertError("row " + std::to_string(row));
    });
    QCOMPARE(result.row, stop);
    QCOMPARE(result.failure == nullptr, failing.isEmpty());
    if (result.failure) {
        try {
            std::rethrow_exception(result.failure);
        } catch (const EConvertError &error) {
            QCOMPARE(error.Message(), "row " + std::to_string(stop));
        }
    }
}

namespace {
// The worker count a fresh copy of this program starts with, PAYROLL_WORKERS
// set to `value` (left out where null); -1 when the copy did not say.
int workersOfAChild(const char *value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PAYROLL_WORKERS"));
    if (value)
        environment.insert(QStringLiteral("PAYROLL_WORKERS"), QString::fromLatin1(value));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--workers")});
    if (!child.waitForFinished(10000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const int workers = child.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? workers : -1;
}
} // namespace

void TestEngine::workersFollowTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("workers"); // 0: as without the variable
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("4") << QByteArray("4") << 4;
    QTest::newRow("the most, 64") << QByteArray("64") << 64;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("65") << QByteArray("65") << 0;
    QTest::newRow("not only digits") << QByteArray("4x") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
}

// PAYROLL_WORKERS sets the threads a command keeps busy, whatever the machine
// has; a value out of its range is passed over for the machine's own count.
void TestEngine::workersFollowTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, workers);
    const int machine = workersOfAChild(nullptr);
    QVERIFY2(machine >= 1 && machine <= 4, qPrintable(QString::number(machine)));
    QCOMPARE(workersOfAChild(value.constData()), workers ? workers : machine);
}

// Run as `tst_engine --workers`, it prints the worker count it starts with.
int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--workers") == 0) {
        std::printf("%zu\n", Workers());
        return 0;
    }
    QCoreApplication application(argc, argv);
    TestEngine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_engine.moc"
