/*
 * Checks the conversions between text and numbers: integers in decimal and hexadecimal, reals in
 * extended and double precision, and reals written with a fixed number of decimals. Most tests are
 * table driven: a _data slot lists rows, and the slot of the same name runs once for each row. The
 * decimal separator is state shared by the whole process, so tests set it before converting and
 * cleanup() puts the point back after each row. Reals are compared exactly, and refused texts by
 * exception type and message. The last two tests check independence from the C locale and
 * agreement of the quick and general reading paths.
 */
#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "statement/Exceptions.h"
#include "statement/TextConversions.h"
#include "support/LocaleBuilder.h"

// Test columns are kept in QVariant, which needs the type declared before addColumn and QFETCH can
// carry a long double.
Q_DECLARE_METATYPE(long double)

namespace {

// The length is passed along, so a text with a NUL inside reaches the conversion whole. The view
// does not own the bytes: the array must live until the call is over.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// to_chars without a precision writes the shortest text that reads back as the same value, so two
// values one bit apart never look alike in a failure message. It adds no NUL, hence the length
// from result.ptr.
QByteArray realText(long double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

// Exact comparison, sign of zero included; QCOMPARE on floating point is fuzzy.
bool sameReal(long double actual, long double expected)
{
    // 0.0 == -0.0 is true, so the sign bit is compared as well. A NaN equals nothing, itself
    // included, so NaN results are tested with isnan instead.
    return actual == expected && std::signbit(actual) == std::signbit(expected);
}

QByteArray mismatch(long double actual, long double expected)
{
    return "actual " + realText(actual) + ", expected " + realText(expected);
}

constexpr double MinSubnormal = std::numeric_limits<double>::denorm_min();

} // namespace

class TestTextConversions : public QObject
{
    Q_OBJECT

private slots:
    void shortRealsReadAsTheGeneralPathReadsThem();
    // QTest calls initTestCase before the first test and cleanup after each one, wherever they
    // stand among the slots.
    void initTestCase();
    void cleanup();

    void intToText_data();
    void intToText();
    void textToInt_data();
    void textToInt();
    void textToIntRejects_data();
    void textToIntRejects();

    void textToReal_data();
    void textToReal();
    void textToRealRejects_data();
    void textToRealRejects();

    void textToDouble_data();
    void textToDouble();
    void textToDoubleOverflows_data();
    void textToDoubleOverflows();
    void storeRealSpecialValues();

    void realToFixedText_data();
    void realToFixedText();
    void realToFixedTextSignallingNaN_data();
    void realToFixedTextSignallingNaN();
    void fixedTextReadsBackAsRoundedValue_data();
    void fixedTextReadsBackAsRoundedValue();

    void conversionsIgnoreCLocale();
};

void TestTextConversions::initTestCase()
{
    // This must run before any test sets a separator, since it checks the one the library starts
    // with.
    QCOMPARE(DecimalSeparator(), '.');
}

void TestTextConversions::cleanup()
{
    // Runs after a failed row too, so a comma set by one test cannot change the outcome of the
    // next.
    SetDecimalSeparator('.');
}

void TestTextConversions::intToText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("positive") << 72000 << QByteArray("72000");
    QTest::newRow("negative") << -7 << QByteArray("-7");
    QTest::newRow("largest") << std::numeric_limits<std::int32_t>::max() << QByteArray("2147483647");
    // The least value has no positive counterpart in 32 bits, so a conversion that negated it
    // first and then wrote the digits would overflow.
    QTest::newRow("least") << std::numeric_limits<std::int32_t>::min() << QByteArray("-2147483648");
}

void TestTextConversions::intToText()
{
    QFETCH(int, value);
    QFETCH(QByteArray, expected);

    QCOMPARE(QByteArray::fromStdString(IntToText(value)), expected);
}

void TestTextConversions::textToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("leading blanks") << QByteArray("  42") << 42;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    QTest::newRow("minus zero") << QByteArray("-0") << 0;
    QTest::newRow("zero alone") << QByteArray("0") << 0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    // Twenty-one characters, yet the value is 1: leading zeros must not count towards the overflow
    // check.
    QTest::newRow("many leading zeros") << QByteArray("000000000000000000001") << 1;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // The magnitude is one more than the largest positive value, so the limit depends on the sign.
    QTest::newRow("least") << QByteArray("-2147483648") << std::numeric_limits<std::int32_t>::min();
    QTest::newRow("blanks then sign") << QByteArray("   -15") << -15;
    QTest::newRow("dollar hex") << QByteArray("$1F") << 31;
    QTest::newRow("0x hex") << QByteArray("0x1F") << 31;
    QTest::newRow("0X hex lower digits") << QByteArray("0X1f") << 31;
    QTest::newRow("x hex") << QByteArray("x1F") << 31;
    QTest::newRow("X hex") << QByteArray("Xff") << 255;
    QTest::newRow("hex zero") << QByteArray("$0") << 0;
    // Up to eight hexadecimal digits are taken, counted from the first that is not zero. This text
    // has ten digits, of which two count.
    QTest::newRow("hex leading zeros not counted") << QByteArray("$000000001F") << 31;
    QTest::newRow("negated hex") << QByteArray("-$1F") << -31;
    QTest::newRow("plus hex") << QByteArray("+0x10") << 16;
    // Hexadecimal digits give the 32-bit pattern itself, so values above 7FFFFFFF come out
    // negative instead of being refused as too large.
    QTest::newRow("hex all ones is minus one") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("hex sign bit") << QByteArray("$80000000") << std::numeric_limits<std::int32_t>::min();
    // Negation works on the pattern and wraps: 80000000 negated is 80000000 again. In the next row
    // FFFFFFFF stands for -1, and negated gives 1.
    QTest::newRow("negated hex sign bit wraps") << QByteArray("-$80000000") << std::numeric_limits<std::int32_t>::min();
    QTest::newRow("negated hex all ones") << QByteArray("-$FFFFFFFF") << 1;
    QTest::newRow("hex largest") << QByteArray("0x7FFFFFFF") << 2147483647;
}

void TestTextConversions::textToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);

    QCOMPARE(TextToInt(view(text)), expected);
}

void TestTextConversions::textToIntRejects_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks only") << QByteArray("   ");
    QTest::newRow("plus alone") << QByteArray("+");
    QTest::newRow("minus alone") << QByteArray("-");
    // Blanks are allowed before an integer but not after it. TextToReal differs: it takes them on
    // both sides.
    QTest::newRow("trailing blank") << QByteArray("42 ");
    QTest::newRow("inner blank") << QByteArray("4 2");
    QTest::newRow("blank after sign") << QByteArray("- 5");
    QTest::newRow("tab before digits") << QByteArray("\t42");
    QTest::newRow("two signs") << QByteArray("+-1");
    QTest::newRow("double minus") << QByteArray("--1");
    // The literal is in two parts because "\02" would be read as one octal escape. The length of 3
    // is given so that the array does not end at the NUL.
    QTest::newRow("embedded nul") << QByteArray("4\0"
                                                "2",
                                                3);
    QTest::newRow("decimal point") << QByteArray("1.0");
    QTest::newRow("exponent") << QByteArray("1e3");
    // This and the next row lie just outside the 32-bit range, one on each side; the rows
    // "largest" and "least" of textToInt lie just inside.
    QTest::newRow("one past largest") << QByteArray("2147483648");
    QTest::newRow("one past least") << QByteArray("-2147483649");
    // Twenty-three digits overflow a 64-bit sum as well. The text must be refused, not wrapped
    // round to some value that happens to fit.
    QTest::newRow("far beyond 64 bits") << QByteArray("99999999999999999999999");
    QTest::newRow("dollar alone") << QByteArray("$");
    QTest::newRow("0x alone") << QByteArray("0x");
    QTest::newRow("x alone") << QByteArray("-x");
    // A single zero may stand before the x; a second one makes the x an invalid character.
    QTest::newRow("two leading zeros before x") << QByteArray("00x1F");
    // Kept to 32 bits this would be 0, so the ninth digit has to be refused and not shifted out.
    // The next row has ten digits, but its leading zero does not count, which leaves nine.
    QTest::newRow("nine hex digits") << QByteArray("$100000000");
    QTest::newRow("nine significant after zeros") << QByteArray("$0123456789");
    QTest::newRow("bad hex digit") << QByteArray("$1G");
    QTest::newRow("sign after prefix") << QByteArray("$-1");
    QTest::newRow("blank after prefix") << QByteArray("$ 1");
    QTest::newRow("hex trailing blank") << QByteArray("0x1F ");
    QTest::newRow("hex digits without prefix") << QByteArray("1F");
    QTest::newRow("thousands separator") << QByteArray("1 000");
}

void TestTextConversions::textToIntRejects()
{
    QFETCH(QByteArray, text);

    try {
        // The result is of no interest. If nothing is thrown, QFAIL ends the row as failed.
        TextToInt(view(text));
        QFAIL("accepted");
    } catch (const EConvertError &error) {
        // The message must quote the text unchanged, with its blanks, tabs and even a NUL, which
        // fromStdString keeps because it goes by length.
        QCOMPARE(QByteArray::fromStdString(error.Message()), "'" + text + "' is not a valid integer value");
    }
}

void TestTextConversions::textToReal_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<long double>("expected");

    QTest::newRow("comma fraction") << ',' << QByteArray("1,5") << 1.5L;
    QTest::newRow("comma blanks and exponent") << ',' << QByteArray(" 2,25E1 ") << 22.5L;
    // A separator with no digit on either side reads as zero, although a text without digits and
    // separator is refused.
    QTest::newRow("comma separator alone") << ',' << QByteArray(",") << 0.0L;
    QTest::newRow("comma negative fraction only") << ',' << QByteArray("-,5") << -0.5L;
    QTest::newRow("comma plus sign") << ',' << QByteArray("+1,5") << 1.5L;
    QTest::newRow("comma ends in separator") << ',' << QByteArray("5,") << 5.0L;
    QTest::newRow("comma integer") << ',' << QByteArray("72000") << 72000.0L;
    QTest::newRow("comma rate coefficient") << ',' << QByteArray("1,3") << 1.3L;
    QTest::newRow("comma tenth") << ',' << QByteArray("0,1") << 0.1L;
    QTest::newRow("comma lower e negative exponent") << ',' << QByteArray("25e-1") << 2.5L;
    // An E with no digits after it, signed or not, counts as exponent 0 and is not an error.
    QTest::newRow("comma E without digits") << ',' << QByteArray("1E") << 1.0L;
    QTest::newRow("comma E and sign without digits") << ',' << QByteArray("1E+") << 1.0L;
    QTest::newRow("comma separator and E") << ',' << QByteArray(",E5") << 0.0L;
    QTest::newRow("comma exponent leading zeros") << ',' << QByteArray("1E0000000002") << 100.0L;
    // An exponent may reach 500 or more, but no further digit may follow once it has. 0500 ends on
    // 500 and is read; in 4999 the last digit follows 499, so that passes too; in 5000 the last
    // digit follows 500 and the text is refused.
    QTest::newRow("comma exponent 500 read whole") << ',' << QByteArray("1E-0500") << 1e-500L;
    // The exponent is acceptable, but the value is below the least extended number and becomes
    // zero. Underflow is not an error, while overflow is.
    QTest::newRow("comma far below extended range") << ',' << QByteArray("1E-4999") << 0.0L;
    // TextToReal returns extended precision, so values outside the range of double survive here.
    // Narrowing them is a separate step, tested in textToDouble.
    QTest::newRow("comma beyond double kept in extended") << ',' << QByteArray("1E400") << 1e400L;
    QTest::newRow("comma below double kept in extended") << ',' << QByteArray("1E-400") << 1e-400L;
    // Just below the extended maximum of about 1.1897E4932. The value must not overflow at some
    // step on the way to the result.
    QTest::newRow("comma near extended maximum") << ',' << QByteArray("1,18E4932") << 1.18e4932L;
    QTest::newRow("comma leading zeros") << ',' << QByteArray("0000000000000000000000001,5") << 1.5L;
    QTest::newRow("comma trailing zeros past 19 digits")
        << ',' << QByteArray("1,500000000000000000000000000000") << 1.5L;
    // Nineteen nines still fit in 64 bits. The next row is 2^64 - 1, the largest integer that
    // does, and the 64-bit significand of an extended number holds both exactly.
    QTest::newRow("comma 19 digit mantissa") << ',' << QByteArray("9999999999999999999") << 9999999999999999999.0L;
    QTest::newRow("comma 20 digit mantissa") << ',' << QByteArray("18446744073709551615") << 18446744073709551615.0L;
    // More digits than the significand can hold. Rounding first to a shorter run of digits and
    // then to binary could end on a neighbouring value, and the exact comparison would show it.
    QTest::newRow("comma long mantissa rounded once")
        << ',' << QByteArray("3,14159265358979323846264338327950288") << 3.14159265358979323846264338327950288L;
    // Powers of ten are exact in extended precision up to 10^27. With 10^31 the scale is itself
    // rounded, so one plain division may miss the nearest value.
    QTest::newRow("comma small scale beyond exact powers")
        << ',' << QByteArray("0,0000000000000000000000000000001") << 1e-31L;
    QTest::newRow("comma large scale beyond exact powers") << ',' << QByteArray("123E30") << 123e30L;
    QTest::newRow("comma mantissa and scale both large")
        << ',' << QByteArray("12345678901234567890123E-45") << 12345678901234567890123e-45L;

    QTest::newRow("dot fraction") << '.' << QByteArray("1.5") << 1.5L;
    QTest::newRow("dot separator alone") << '.' << QByteArray(".") << 0.0L;
    QTest::newRow("dot negative") << '.' << QByteArray("-0.5") << -0.5L;
    QTest::newRow("dot exponent") << '.' << QByteArray("2.25e+1") << 22.5L;
    QTest::newRow("dot trailing blanks") << '.' << QByteArray("864000   ") << 864000.0L;
}

void TestTextConversions::textToReal()
{
    QFETCH(char, separator);
    QFETCH(QByteArray, text);
    QFETCH(long double, expected);

    // The separator has to be set before the text is read; the same text can be valid under one
    // and refused under the other.
    SetDecimalSeparator(separator);
    const long double actual = TextToReal(view(text));
    QVERIFY2(sameReal(actual, expected), mismatch(actual, expected).constData());
}

void TestTextConversions::textToRealRejects_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("comma given dot") << ',' << QByteArray("1.5");
    QTest::newRow("comma thousands blank") << ',' << QByteArray("1 000");
    QTest::newRow("comma empty") << ',' << QByteArray();
    QTest::newRow("comma blanks only") << ',' << QByteArray("  ");
    QTest::newRow("comma sign alone") << ',' << QByteArray("-");
    // An exponent needs a digit or a separator before it: ",E5" is read as zero, but "E5" alone is
    // refused.
    QTest::newRow("comma exponent without mantissa") << ',' << QByteArray("E5");
    QTest::newRow("comma two separators") << ',' << QByteArray("1,,5");
    QTest::newRow("comma second fraction") << ',' << QByteArray("1,5,0");
    QTest::newRow("comma two signs") << ',' << QByteArray("+-1");
    QTest::newRow("comma blank after sign") << ',' << QByteArray("- 1");
    QTest::newRow("comma blank before exponent") << ',' << QByteArray("1 E5");
    QTest::newRow("comma blank inside exponent") << ',' << QByteArray("1E 5");
    QTest::newRow("comma two exponent signs") << ',' << QByteArray("1E+-5");
    QTest::newRow("comma fraction in exponent") << ',' << QByteArray("1E1,5");
    QTest::newRow("comma currency sign") << ',' << QByteArray("100$");
    QTest::newRow("comma hex") << ',' << QByteArray("$1F");
    QTest::newRow("comma tab") << ',' << QByteArray("\t1");
    // Split for the same reason as in the integer table: "\05" would be a single octal escape.
    QTest::newRow("comma embedded nul") << ','
                                        << QByteArray("1\0"
                                                      "5",
                                                      3);
    // RealToFixedText writes these words for special values, but they are not read back.
    QTest::newRow("comma infinity word") << ',' << QByteArray("INF");
    QTest::newRow("comma nan word") << ',' << QByteArray("NAN");
    // Refused for the digit that follows 500, and not for the size of the value: 1E-4999 is read
    // as zero.
    QTest::newRow("comma exponent digit after 500") << ',' << QByteArray("1E-5000");
    QTest::newRow("comma positive exponent digit after 500") << ',' << QByteArray("1E5000");
    // The digits of this exponent pass, but the value is beyond the extended range. So is 2E4932
    // in the next row, although 1E4932 fits.
    QTest::newRow("comma overflows extended") << ',' << QByteArray("1E4999");
    QTest::newRow("comma overflows extended by mantissa") << ',' << QByteArray("2E4932");
    // The 30-digit mantissa adds 29 to the exponent: about 1.23E4949. The range has to be judged
    // on the whole value, as the exponent 4920 alone would fit.
    QTest::newRow("comma long mantissa overflows extended") << ',' << QByteArray("123456789012345678901234567890E4920");

    QTest::newRow("dot given comma") << '.' << QByteArray("1,5");
    QTest::newRow("dot empty") << '.' << QByteArray();
    QTest::newRow("dot thousands comma") << '.' << QByteArray("1,000.5");
}

void TestTextConversions::textToRealRejects()
{
    QFETCH(char, separator);
    QFETCH(QByteArray, text);

    SetDecimalSeparator(separator);
    try {
        TextToReal(view(text));
        QFAIL("accepted");
    } catch (const EConvertError &error) {
        // A value too large for extended precision gives the same error and message as bad syntax.
        // EOverflow is kept for a value that is read but does not fit in a double.
        QCOMPARE(QByteArray::fromStdString(error.Message()), "'" + text + "' is not a valid floating point value");
    }
}

void TestTextConversions::textToDouble_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");

    QTest::newRow("ordinary") << QByteArray("1,3") << 1.3;
    // Read without loss as an extended number, then rounded to zero on narrowing. No error is
    // raised, and the row after next shows that the sign is kept.
    QTest::newRow("below double range") << QByteArray("1E-400") << 0.0;
    QTest::newRow("exponent 500") << QByteArray("1E-0500") << 0.0;
    QTest::newRow("negative below range keeps sign") << QByteArray("-1E-400") << -0.0;
    QTest::newRow("least subnormal") << QByteArray("4,9406564584124654E-324") << MinSubnormal;
    // Half the least subnormal is about 2.47032822920623272E-324. This text lies just above it and
    // rounds up to the subnormal; the next lies just below and rounds to zero.
    QTest::newRow("just above half least subnormal") << QByteArray("2,4703282292062328E-324") << MinSubnormal;
    QTest::newRow("just below half least subnormal") << QByteArray("2,4703282292062327E-324") << 0.0;
    QTest::newRow("subnormal") << QByteArray("1E-310") << 1e-310;
    QTest::newRow("least normal") << QByteArray("2,2250738585072014E-308") << DBL_MIN;
    QTest::newRow("largest") << QByteArray("1,7976931348623157E308") << DBL_MAX;
    // The halfway point between DBL_MAX and the next step is about 1.79769313486231581E308. This
    // text is below it and rounds down; the one ending in 159 among the overflows is above it.
    QTest::newRow("rounds down to largest") << QByteArray("1,7976931348623158E308") << DBL_MAX;
    QTest::newRow("negative largest") << QByteArray("-1,7976931348623157E308") << -DBL_MAX;
}

void TestTextConversions::textToDouble()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);

    // The texts with a fraction in this table are written with a comma.
    SetDecimalSeparator(',');
    const double actual = TextToDouble(view(text));
    QVERIFY2(sameReal(actual, expected), mismatch(actual, expected).constData());
}

void TestTextConversions::textToDoubleOverflows_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("1E400") << QByteArray("1E400");
    QTest::newRow("negative 1E400") << QByteArray("-1E400");
    QTest::newRow("rounds up past largest") << QByteArray("1,7976931348623159E308");
    // This fits in extended precision, so the reading succeeds and it is the narrowing to double
    // that must raise the overflow.
    QTest::newRow("near extended maximum") << QByteArray("1E4932");
}

void TestTextConversions::textToDoubleOverflows()
{
    QFETCH(QByteArray, text);

    SetDecimalSeparator(',');
    try {
        TextToDouble(view(text));
        QFAIL("stored without overflow");
    } catch (const EOverflow &error) {
        QCOMPARE(QByteArray::fromStdString(error.Message()), QByteArray("Floating point overflow"));
    }
}

void TestTextConversions::storeRealSpecialValues()
{
    // Doubles next to DBL_MAX are 2^971 apart, so adding 2^970 gives the exact midpoint, which
    // extended precision can hold. A tie goes to the even neighbour, 2^1024, which is out of
    // range: hence an overflow here, and DBL_MAX for the next lower value.
    constexpr long double halfwayPastLargest = static_cast<long double>(DBL_MAX) + 0x1p970L;
    QVERIFY_THROWS_EXCEPTION(EOverflow, StoreReal(std::numeric_limits<long double>::infinity()));
    QVERIFY_THROWS_EXCEPTION(EOverflow, StoreReal(-std::numeric_limits<long double>::infinity()));
    QVERIFY_THROWS_EXCEPTION(EOverflow, StoreReal(LDBL_MAX));
    QVERIFY_THROWS_EXCEPTION(EOverflow, StoreReal(halfwayPastLargest));
    QCOMPARE(StoreReal(std::nextafter(halfwayPastLargest, 0.0L)), DBL_MAX);
    // A quiet NaN passes through without an exception, and a negative zero keeps its sign.
    QVERIFY(std::isnan(StoreReal(std::numeric_limits<long double>::quiet_NaN())));
    QVERIFY(std::signbit(StoreReal(-0.0L)));
}

void TestTextConversions::realToFixedText_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QByteArray>("expected");

    const double infinity = std::numeric_limits<double>::infinity();

    QTest::newRow("comma rounds up") << ',' << 1.26 << 1 << QByteArray("1,3");
    // 1.25 is exact in binary, so this is a true half, and it goes away from zero. Rounding halves
    // to even would give 1,2.
    QTest::newRow("comma half rounds away") << ',' << 1.25 << 1 << QByteArray("1,3");
    QTest::newRow("comma fill zero") << ',' << 2.0 << 1 << QByteArray("2,0");
    QTest::newRow("comma rounds to zero") << ',' << 0.04 << 1 << QByteArray("0,0");
    // A result that rounds to zero loses its minus sign, so the table never shows "-0,0".
    QTest::newRow("comma negative rounds to unsigned zero") << ',' << -0.04 << 1 << QByteArray("0,0");
    // The double nearest 0.15 is slightly less, 0.149999999999999994 to 18 digits, so it rounds
    // down. Judged on fewer digits it would look like a half and give 0,2.
    QTest::newRow("comma judged on 18 digits") << ',' << 0.15 << 1 << QByteArray("0,1");
    QTest::newRow("comma half at first digit") << ',' << 0.05 << 1 << QByteArray("0,1");
    QTest::newRow("comma carry into integer") << ',' << 0.96 << 1 << QByteArray("1,0");
    // The carry runs through both nines and lengthens the integer part, so the number of digits
    // before the separator is known only after rounding.
    QTest::newRow("comma carry adds integer digit") << ',' << 9.96 << 1 << QByteArray("10,0");
    // At most ten significant digits are kept. The integer part uses them all, so the decimal
    // asked for is filled with a zero and the .46 does not show as 5.
    QTest::newRow("comma ten digit cap leaves fill zero") << ',' << 1234567890.46 << 1 << QByteArray("1234567890,0");
    QTest::newRow("comma negative") << ',' << -12.34 << 1 << QByteArray("-12,3");
    QTest::newRow("comma tiny") << ',' << 1e-300 << 1 << QByteArray("0,0");
    QTest::newRow("comma least subnormal") << ',' << MinSubnormal << 1 << QByteArray("0,0");
    QTest::newRow("comma zero") << ',' << 0.0 << 1 << QByteArray("0,0");
    // Eleven integer digits are too many for the fixed form, so the text changes to an exponent.
    // Ten significant digits give 1,234567890E10, and the trailing zero is dropped.
    QTest::newRow("comma general form") << ',' << 12345678901.0 << 0 << QByteArray("1,23456789E10");
    QTest::newRow("comma general form negative") << ',' << -12345678901.0 << 0 << QByteArray("-1,23456789E10");
    QTest::newRow("comma general form ignores digits") << ',' << 123456789012.0 << 1 << QByteArray("1,23456789E11");
    QTest::newRow("comma general form largest") << ',' << DBL_MAX << 0 << QByteArray("1,797693135E308");
    // Rounded to ten digits this becomes 10000000000, which has eleven, so the form is chosen
    // after rounding. The next row, 9999999999, keeps ten digits and stays fixed.
    QTest::newRow("comma carry into eleventh digit") << ',' << 9999999999.5 << 0 << QByteArray("1E10");
    QTest::newRow("comma ten integer digits stay fixed") << ',' << 9999999999.0 << 1 << QByteArray("9999999999,0");
    QTest::newRow("comma infinity") << ',' << infinity << 1 << QByteArray("INF");
    QTest::newRow("comma negative infinity") << ',' << -infinity << 0 << QByteArray("-INF");
    QTest::newRow("comma quiet nan") << ',' << std::numeric_limits<double>::quiet_NaN() << 1 << QByteArray("NAN");
    // Eighteen decimals are written, but the digits after the tenth significant one are zeros, not
    // the remaining digits of the value.
    QTest::newRow("comma many digits capped at ten significant")
        << ',' << 0.123456789012345 << 18 << QByteArray("0,123456789000000000");
    QTest::newRow("comma many digits small value") << ',' << 1e-5 << 18 << QByteArray("0,000010000000000000");
    QTest::newRow("comma two digits") << ',' << 3.14159 << 2 << QByteArray("3,14");

    QTest::newRow("dot half rounds away") << '.' << 1234567.5 << 0 << QByteArray("1234568");
    QTest::newRow("dot negative half rounds away") << '.' << -2.5 << 0 << QByteArray("-3");
    QTest::newRow("dot half to one") << '.' << 0.5 << 0 << QByteArray("1");
    // Minus one half rounds away from zero to -1 and keeps its sign; a negative zero is written
    // without one.
    QTest::newRow("dot negative half to minus one") << '.' << -0.5 << 0 << QByteArray("-1");
    QTest::newRow("dot below half to zero") << '.' << 0.49 << 0 << QByteArray("0");
    QTest::newRow("dot negative zero") << '.' << -0.0 << 0 << QByteArray("0");
    QTest::newRow("dot negative zero one digit") << '.' << -0.0 << 1 << QByteArray("0.0");
    QTest::newRow("dot tiny") << '.' << 1e-300 << 0 << QByteArray("0");
    QTest::newRow("dot accrued pay") << '.' << 864000.0 << 0 << QByteArray("864000");
    QTest::newRow("dot fraction") << '.' << 1.25 << 1 << QByteArray("1.3");
    QTest::newRow("dot general form power of ten") << '.' << 1e300 << 0 << QByteArray("1E300");
    QTest::newRow("dot general form fraction") << '.' << 2.5e15 << 0 << QByteArray("2.5E15");
    // Ten integer digits with a half after them: the cap and the rounding meet at the same place,
    // and the last digit goes up.
    QTest::newRow("dot ten integer digits rounded") << '.' << 1234567890.5 << 0 << QByteArray("1234567891");
}

void TestTextConversions::realToFixedText()
{
    QFETCH(char, separator);
    QFETCH(double, value);
    QFETCH(int, digits);
    QFETCH(QByteArray, expected);

    SetDecimalSeparator(separator);
    QCOMPARE(QByteArray::fromStdString(RealToFixedText(value, digits)), expected);
}

// A NaN is signalling when the top bit of its fraction is clear and some other fraction bit is
// set. The three rows cover both signs and the largest such fraction.
void TestTextConversions::realToFixedTextSignallingNaN_data()
{
    QTest::addColumn<quint64>("bits");

    QTest::newRow("positive") << Q_UINT64_C(0x7FF0000000000001);
    QTest::newRow("negative") << Q_UINT64_C(0xFFF0000000000001);
    QTest::newRow("all payload bits but quiet") << Q_UINT64_C(0x7FF7FFFFFFFFFFFF);
}

void TestTextConversions::realToFixedTextSignallingNaN()
{
    QFETCH(quint64, bits);

    try {
        // The value travels as an integer and becomes a double right at the call, since a floating
        // point operation on the way could turn it into a quiet NaN. A quiet one is written as
        // NAN; a signalling one must raise EInvalidOp.
        RealToFixedText(std::bit_cast<double>(bits), 1);
        QFAIL("no failure");
    } catch (const EInvalidOp &error) {
        QCOMPARE(QByteArray::fromStdString(error.Message()), QByteArray("Invalid floating point operation"));
    }
}

void TestTextConversions::fixedTextReadsBackAsRoundedValue_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<double>("rounded");

    // Each case runs with both separators, as the writer and the reader must agree on whichever is
    // set.
    for (const char separator : {',', '.'}) {
        const char *prefix = separator == ',' ? "comma" : "dot";
        QTest::addRow("%s coefficient", prefix) << separator << 1.26 << 1 << 1.3;
        QTest::addRow("%s accrued pay", prefix) << separator << 1234567.5 << 0 << 1234568.0;
        QTest::addRow("%s negative", prefix) << separator << -2.5 << 0 << -3.0;
        // "0,0" has no sign, so it reads back as positive zero; sameReal would refuse -0.0 here.
        QTest::addRow("%s to zero", prefix) << separator << -0.04 << 1 << 0.0;
        // Ten digits are kept, so the final 1 is lost and 12345678900 is what comes back. A text
        // stands for the rounded value, not for the original one.
        QTest::addRow("%s general form", prefix) << separator << 12345678901.0 << 0 << 12345678900.0;
        QTest::addRow("%s general form carry", prefix) << separator << 9999999999.5 << 0 << 1e10;
        QTest::addRow("%s huge", prefix) << separator << 1e300 << 0 << 1e300;
    }
}

void TestTextConversions::fixedTextReadsBackAsRoundedValue()
{
    QFETCH(char, separator);
    QFETCH(double, value);
    QFETCH(int, digits);
    QFETCH(double, rounded);

    SetDecimalSeparator(separator);
    const std::string text = RealToFixedText(value, digits);
    const double readBack = TextToDouble(text);
    QVERIFY2(sameReal(readBack, rounded), mismatch(readBack, rounded).constData());
    // Writing the value read back must give the same text, so repeated writing and reading does
    // not drift after the first rounding.
    QCOMPARE(QByteArray::fromStdString(RealToFixedText(readBack, digits)), QByteArray::fromStdString(text));
}

// A Qt application calls setlocale(LC_ALL, ""), which under Russian regional
// settings makes the C library read and write "," for the decimal point.
void TestTextConversions::conversionsIgnoreCLocale()
{
    // Declared before the guard below, so it is destroyed after it: the C locale and LOCPATH are
    // put back while the folder still exists.
    QTemporaryDir localeDir;
    QVERIFY(localeDir.isValid());
    // The result is the reason why the locale could not be built, and is empty on success. Without
    // the locale the test is skipped, not failed.
    if (const QString whyNot = buildUtf8Locale(localeDir.path(), QStringLiteral("ru_RU")); !whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));

    // Runs on any way out, a failed check or a skip included. The locale belongs to the whole
    // process and would otherwise stay for the tests that follow.
    const auto restore = qScopeGuard([] {
        std::setlocale(LC_ALL, "C");
        qunsetenv("LOCPATH");
    });
    // Must come before setlocale, which looks up the locale's files at the time of the call.
    qputenv("LOCPATH", QFile::encodeName(localeDir.path()));
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        QSKIP("setlocale refused the ru_RU.UTF-8 locale that was built");
    // Proves that the comma is in force in the C library. Without this the checks below could pass
    // in a locale that changes nothing.
    QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));

    // Twenty-nine significant digits, more than a 64-bit significand holds, so that a long text is
    // read under the changed locale as well as short ones.
    const QByteArray longText = "1.2345678901234567890123456789";
    constexpr long double longValue = 1.2345678901234567890123456789L;

    // The library's separator is now the opposite of the C library's. A point must be read and
    // written, and the comma refused, whatever localeconv says.
    SetDecimalSeparator('.');
    QVERIFY(sameReal(TextToReal("1.5"), 1.5L));
    QVERIFY(sameReal(TextToReal(view(longText)), longValue));
    QVERIFY(sameReal(TextToReal("2.5E-40"), 2.5e-40L));
    QVERIFY_THROWS_EXCEPTION(EConvertError, TextToReal("1,5"));
    QCOMPARE(QByteArray::fromStdString(RealToFixedText(1.25, 1)), QByteArray("1.3"));
    QCOMPARE(QByteArray::fromStdString(RealToFixedText(12345678901.0, 0)), QByteArray("1.23456789E10"));

    SetDecimalSeparator(',');
    QVERIFY(sameReal(TextToReal("1,5"), 1.5L));
    // The temporary array lives until the end of the whole expression, so the view taken of it is
    // still valid during the conversion.
    QVERIFY(sameReal(TextToReal(view(QByteArray(longText).replace('.', ','))), longValue));
    QVERIFY(sameReal(TextToReal("2,5E-40"), 2.5e-40L));
    QVERIFY_THROWS_EXCEPTION(EConvertError, TextToReal("1.5"));
    QCOMPARE(QByteArray::fromStdString(RealToFixedText(1.25, 1)), QByteArray("1,3"));
    QCOMPARE(QByteArray::fromStdString(RealToFixedText(12345678901.0, 0)), QByteArray("1,23456789E10"));
}

// The seed is fixed, so each run tries the same 200000 texts per separator and a failure can be
// repeated. The text itself is the failure message.
void TestTextConversions::shortRealsReadAsTheGeneralPathReadsThem()
{
    // A leading blank sends a text down the general path; the short texts a
    // table holds take a quicker one, which must give the very same bits.
    QRandomGenerator random(1251);
    for (const char separator : {'.', ','}) {
        SetDecimalSeparator(separator);
        for (int i = 0; i < 200000; ++i) {
            std::string text;
            // 1 and 2 give a sign, 0 and 3 give none, so about half the texts are unsigned.
            const quint32 sign = random.bounded(4);
            if (sign == 1)
                text += '-';
            else if (sign == 2)
                text += '+';
            // 0 to 19 digits. With no digits the text may be empty, a sign alone or a separator
            // alone, so refused texts are compared as well.
            const int length = int(random.bounded(20));
            // For 3 digits the draw is 0 to 4, which gives -1 to 3: none, before the first digit,
            // between digits, or after the last. The loop ends before k reaches the length, so a
            // separator at the end is added after it.
            const int point = int(random.bounded(length + 2)) - 1; // -1: none
            for (int k = 0; k < length; ++k) {
                if (k == point)
                    text += separator;
                text += char('0' + random.bounded(10));
            }
            if (point == length)
                text += separator;
            long double quick = 0;
            long double general = 0;
            // Failures are noted, not reported at once: both paths refusing a text counts as
            // agreement, and one refusing alone is an error.
            bool quickFailed = false;
            bool generalFailed = false;
            try {
                quick = TextToReal(text);
            } catch (const EConvertError &) {
                quickFailed = true;
            }
            try {
                general = TextToReal(" " + text);
            } catch (const EConvertError &) {
                generalFailed = true;
            }
            QVERIFY2(quickFailed == generalFailed, text.c_str());
            // The values are compared only when both were read. Ten bytes are the extended number
            // itself; the rest of a long double is padding with no defined content. Comparing
            // bytes also tells -0 from 0.
            if (!quickFailed)
                QVERIFY2(std::memcmp(&quick, &general, 10) == 0, text.c_str());
        }
    }
}

// No application object is made, so Qt does not change the C locale at start. The tests run in the
// "C" locale, apart from the one that sets another itself.
QTEST_APPLESS_MAIN(TestTextConversions)

#include "tst_textconversions.moc"
