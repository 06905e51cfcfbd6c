#include <QTest>

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
