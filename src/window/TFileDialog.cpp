/*
 * Obtains a file name from a preset, else from the installed chooser, else from a modal
 * QFileDialog set up by Configure. The three sources end alike: a name replaces the stored one,
 * which is also what the real dialog proposes next time, while a cancel leaves it as it was. The
 * chooser is one variable shared by all dialogs.
 */
#include "window/TFileDialog.h"

#include <QFileDialog>

#include <utility>

namespace {
TFileDialog::Chooser chooser;
}

void TFileDialog::SetChooser(Chooser replacement)
{
    chooser = std::move(replacement);
}

QStringList TFileDialog::NameFilters() const
{
    QStringList filters;
    const QStringList parts = Filter.split(QLatin1Char('|'));
    // Parts are taken in pairs, so a last part without a partner is dropped: "Data|*.dat;*.txt"
    // gives "Data (*.dat *.txt)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parentheses; a description that shows them already is kept as it is.
        filters << (description.contains(QLatin1Char('(') + patterns + QLatin1Char(')'))
                        ? description
                        : description + QLatin1String(" (") + patterns + QLatin1Char(')'));
    }
    return filters;
}

void TFileDialog::Configure(QFileDialog &dialog) const
{
    dialog.setWindowTitle(Title);
    dialog.setAcceptMode(m_mode == Mode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(DefaultExt);
    if (!InitialDir.isEmpty())
        dialog.setDirectory(InitialDir);
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
}

bool TFileDialog::Execute()
{
    std::optional<QString> chosen;
    if (m_preset) {
        // The exchange empties the preset, so it answers one call and the next asks again.
        chosen = std::exchange(m_preset, std::nullopt);
    } else if (chooser) {
        chosen = chooser(*this);
    } else {
        QFileDialog dialog(m_parent);
        Configure(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen)
        return false;
    m_fileName = *chosen;
    return true;
}
