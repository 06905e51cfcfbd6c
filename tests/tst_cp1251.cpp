/*
 * Checks two conversions of Windows-1251 against each other: the window's, between bytes and
 * QString, and the core's, between bytes and UTF-8. Both are run over all 256 byte values, there
 * and back, and a table of known characters ties the result to Unicode. The remaining tests cover
 * text that cannot be converted: the window's side puts question marks in its place, while the
 * core's side stops and reports where and on which character.
 */
#include <QTest>

#include "statement/Windows1251.h"
#include "commands/Cp1251.h"

class TestCp1251 : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void knownCharacters_data();
    void knownCharacters();
    void unencodableCharacters_data();
    void unencodableCharacters();
    void utf8OfEveryByteComesBack();
    void utf8Refused_data();
    void utf8Refused();
};

void TestCp1251::everyByteRoundTrips()
{
    // A std::string with its length, so that the NUL it begins with does not end it.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    const QString text = Cp1251::ToUnicode(all);
    QCOMPARE(text.size(), 256);
    QVERIFY(Cp1251::CanEncode(text));
    QCOMPARE(QByteArray::fromStdString(Cp1251::FromUnicode(text)), QByteArray::fromStdString(all));
    // No two bytes share a character.
    QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256);
}

void TestCp1251::knownCharacters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");

    QTest::newRow("ASCII is itself") << 0x41 << 0x41;
    QTest::newRow("NUL is itself") << 0x00 << 0x00;
    QTest::newRow("unassigned 0x98 keeps its value") << 0x98 << 0x98;
    QTest::newRow("euro sign") << 0x88 << 0x20AC;
    QTest::newRow("capital A") << 0xC0 << 0x0410;
    QTest::newRow("small ya") << 0xFF << 0x044F;
    QTest::newRow("capital Yo") << 0xA8 << 0x0401;
    QTest::newRow("small yo") << 0xB8 << 0x0451;
    QTest::newRow("numero sign") << 0xB9 << 0x2116;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("Ukrainian Ghe with upturn") << 0xA5 << 0x0490;
}

void TestCp1251::knownCharacters()
{
    QFETCH(int, byte);
    QFETCH(int, unicode);
    // The conversion is checked in both directions, so one row covers decoding and encoding.
    const std::string bytes(1, char(byte));
    QCOMPARE(int(Cp1251::ToUnicode(bytes).front().unicode()), unicode);
    QCOMPARE(QByteArray::fromStdString(Cp1251::FromUnicode(QString(QChar(char16_t(unicode))))),
             QByteArray::fromStdString(bytes));
}

void TestCp1251::unencodableCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("Latin a with diaeresis") << QStringLiteral("ä");
    QTest::newRow("CJK") << QStringLiteral("中");
    // Of the code points 0x80 to 0x9F only 0x98 stands for itself in this table; 0x81 as a
    // character has no byte.
    QTest::newRow("C1 control other than 0x98") << QString(QChar(char16_t(0x81)));
    QTest::newRow("emoji as a surrogate pair") << QStringLiteral("😀");
}

void TestCp1251::unencodableCharacters()
{
    QFETCH(QString, text);
    QVERIFY(!Cp1251::CanEncode(text));
    // One bad character spoils a text that is otherwise encodable.
    QVERIFY(!Cp1251::CanEncode(QStringLiteral("Иванов") + text));
    const std::string bytes = Cp1251::FromUnicode(QStringLiteral("А") + text);
    // The Cyrillic capital A becomes 0xC0, and each UTF-16 unit after it one question mark. The
    // emoji is two units and so gives two.
    QCOMPARE(QByteArray::fromStdString(bytes), QByteArray("\xC0") + QByteArray(int(text.size()), '?'));
}

// The core's table is the window's: UTF-8 out of it and back in gives every byte.
void TestCp1251::utf8OfEveryByteComesBack()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    const std::string utf8 = Windows1251::ToUtf8(all);
    QCOMPARE(QString::fromStdString(utf8), Cp1251::ToUnicode(all));
    // Text already in the output must survive, since the function appends and does not assign.
    std::string back = "kept";
    Windows1251::Utf8Failure failure;
    QVERIFY(Windows1251::AppendFromUtf8(utf8, back, failure));
    QCOMPARE(QByteArray::fromStdString(back), QByteArray("kept") + QByteArray::fromStdString(all));
}

void TestCp1251::utf8Refused_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("character"); // 0: not UTF-8 at all

    // The offset is that of the first byte of the bad sequence, here 2, after the two good
    // letters.
    QTest::newRow("overlong slash") << QByteArray("ab\xC0\xAF") << 2 << 0;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << 0 << 0;
    QTest::newRow("surrogate") << QByteArray("\xD0\x90\xED\xA0\x80") << 2 << 0;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0 << 0;
    // The first two bytes are a whole character; the lone lead byte after them is at offset 2.
    QTest::newRow("cut short") << QByteArray("\xD0\x90\xD0") << 2 << 0;
    QTest::newRow("continuation alone") << QByteArray("\x80") << 0 << 0;
    QTest::newRow("lead without its continuation") << QByteArray("\xD1"
                                                                 "A")
                                                   << 0 << 0;
    // Valid UTF-8 with no byte in the code page: the character itself is reported, here 0xFC at
    // byte 1.
    QTest::newRow("Latin u with diaeresis") << QByteArray("M\xC3\xBCller") << 1 << 0xFC;
    // The whole code point is reported, not half of a surrogate pair.
    QTest::newRow("emoji") << QByteArray("\xF0\x9F\x98\x80") << 0 << 0x1F600;
    QTest::newRow("C1 control other than 0x98") << QByteArray("\xC2\x81") << 0 << 0x81;
}

void TestCp1251::utf8Refused()
{
    QFETCH(QByteArray, utf8);
    QFETCH(int, offset);
    QFETCH(int, character);
    std::string bytes;
    Windows1251::Utf8Failure failure;
    QVERIFY(!Windows1251::AppendFromUtf8(utf8.toStdString(), bytes, failure));
    // The offset counts bytes, not characters.
    QCOMPARE(int(failure.offset), offset);
    QCOMPARE(int(failure.ch), character);
}

// These tests need no application object, so none is created.
QTEST_APPLESS_MAIN(TestCp1251)
#include "tst_cp1251.moc"
