#!/bin/sh
# Makes the spreadsheet fixtures of tests/data/sheets from statement.fods with
# LibreOffice Calc headless, as an office would save them. Run by hand after a
# change to statement.fods (needs soffice); the outputs are committed.
set -eu
here=$(cd "$(dirname "$0")/sheets" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A profile of its own, and Russian settings, so that the saved text is what a Russian office gets.
calc() {
    LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 HOME="$work/home" \
        soffice --headless --convert-to "$1" --outdir "$work/out" "$here/statement.fods" >/dev/null
}
calc xlsx
calc ods
calc xls
# CSV as Calc saves it by default under Russian settings: ';', UTF-8, cells as shown (grouped pays).
calc 'csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,true'
cp "$work/out/statement.xlsx" "$work/out/statement.ods" "$work/out/statement.xls" "$here/"
cp "$work/out/statement.csv" "$here/statement-shown.csv"
# Excel's "Unicode text": UTF-16LE with a BOM, tab-separated.
calc 'txt:Text - txt - csv (StarCalc):9,34,65535,1,,0,false,true,false'
cp "$work/out/statement.txt" "$here/statement-utf16.txt"
# A file of the wrong kind: the .xlsx renamed as a document of Writer's would be
# is still a workbook, so the wrong kind is a word processor's archive.
python3 - "$here/not-a-sheet.docx" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("word/document.xml", (1980, 1, 1, 0, 0, 0))
    z.writestr(info, '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
                     'wordprocessingml/2006/main"><w:body/></w:document>')
PY
