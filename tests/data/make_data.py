#!/usr/bin/python3
"""Writes the CSV files the import tests read, with the tools that write them
in real life: Python's csv module (the dialects of Excel and of scripts),
pandas (to_csv as it stands), and iconv for Windows-1251. Run it from this
folder; the files are checked in, so the tests need none of these tools."""

import csv
import io
import subprocess

import pandas

NAMES = [
    "Иванов И.И.", "Петров П.П.", "Сидоров С.С.", "Кузнецов К.К.", "Смирнов А.В.", "Попов Б.Г.",
    "Васильев В.В.", "Соколов Д.Е.", "Михайлов М.М.", "Новиков Н.Н.", "Фёдоров Ф.Ф.", "Морозов О.П.",
    "Волков Р.С.", "Алексеев А.А.", "Лебедев Л.Л.", "Семёнов Т.У.", "Егоров Е.Е.", "Павлов П.А.",
    "Козлов К.Б.", "Степанов С.В.", "Николаев Н.Г.", "Орлов О.О.", "Андреев А.Д.", "Макаров М.Е.",
    "Никитин Н.Ж.", "Захаров З.З.", "Зайцев З.И.", "Соловьёв С.К.", "Борисов Б.Л.", "Яковлев Я.М.",
]
HEADER = ["№", "ФИО", "Разряд", "Коэф. ставки", "Начислено"]


def rows():
    for i, name in enumerate(NAMES):
        grade = 1 + i % 18
        coef = round(1 + (i * 7 % 25) / 10, 1)
        yield [i + 1, name, grade, coef, round(grade * 72000 * coef, 2)]


def write(name, text, encoding="utf-8"):
    with open(name, "w", encoding=encoding, newline="") as f:
        f.write(text)


def with_csv(data, **dialect):
    out = io.StringIO()
    writer = csv.writer(out, **dialect)
    writer.writerow(HEADER)
    writer.writerows(data)
    return out.getvalue()


def comma_decimals(data):
    return [[str(v).replace(".", ",") if isinstance(v, float) else v for v in row] for row in data]


data = list(rows())

# The statement as plain UTF-8 CSV with LF: what the others are compared with.
write("statement.csv", with_csv(data, lineterminator="\n"))

# Excel on a Russian Windows, "CSV (разделители – запятые)": ';', decimal
# commas, CRLF, Windows-1251.
write("excel-ru.utf8.tmp", with_csv(comma_decimals(data), delimiter=";"))
subprocess.run(["iconv", "-f", "UTF-8", "-t", "CP1251", "-o", "excel-ru-cp1251.csv", "excel-ru.utf8.tmp"], check=True)
subprocess.run(["rm", "excel-ru.utf8.tmp"], check=True)

# UTF-8 with a BOM, as spreadsheets write "CSV UTF-8".
write("utf8-bom.csv", with_csv(data), encoding="utf-8-sig")

frame = pandas.DataFrame(data, columns=HEADER)
# pandas with its default index column.
frame.to_csv("pandas-index.csv")
# pandas, a grade missing: the column becomes floats (5.0) and the gap an empty field.
gap = frame.copy()
gap.loc[4, "Разряд"] = None
gap.to_csv("pandas-float-grades.csv", index=False)

# Decimal points, as a script writes them, for a reader under Russian settings.
write("decimal-points.csv", with_csv(data, lineterminator="\n"))

# Line ends: CR alone (old Mac), CRLF, and a mix of CR, LF and CRLF.
write("cr-only.csv", with_csv(data, lineterminator="\r"))
write("crlf.csv", with_csv(data, lineterminator="\r\n"))
lines = with_csv(data, lineterminator="\n").split("\n")
write("mixed-ends.csv", "".join(line + ("\n", "\r", "\r\n")[k % 3] for k, line in enumerate(lines) if line))

# A name over 20 characters (row 3), a line break in a quoted name (row 5).
long_name = [row[:] for row in data]
long_name[2][1] = "Константинопольский Александр Петрович"
write("long-name.csv", with_csv(long_name, lineterminator="\n"))
broken = [row[:] for row in data]
broken[4][1] = "Смирнов\nА.В."
write("quoted-line-break.csv", with_csv(broken, lineterminator="\n"))

# Names a spreadsheet takes for formulas, written as they are.
formulas = [row[:] for row in data]
for k, start in enumerate(["=", "+", "-", "@"]):
    formulas[k][1] = start + ("СУММ(A1)" if start == "=" else "Иванов")
write("formula-names.csv", with_csv(formulas, lineterminator="\n"))
