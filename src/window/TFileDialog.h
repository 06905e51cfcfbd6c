#pragma once

#include <QString>
#include <QWidget>

class QFileDialog;

#include <functional>
#include <optional>

// A file dialog as the commands use it: Execute shows it modally and tells
// whether the user confirmed a name, which FileName then holds.
class TFileDialog
{
public:
    enum class Mode { Open, Save };
    TFileDialog(Mode mode, QWidget *parent) : m_mode(mode), m_parent(parent) {}

    QString Title;
    QString Filter;     // "description|pattern|description|pattern..."
    QString DefaultExt; // added to a name typed without an extension
    const QString &FileName() const { return m_fileName; }
    // The name the dialog proposes next (empty: none).
    void SetFileName(const QString &fileName) { m_fileName = fileName; }
    QString InitialDir; // the folder the dialog starts in (empty: Qt's choice)

    bool Execute();
    // The next Execute confirms this name without showing the dialog, as for
    // a file dropped on the window.
    void PresetFileName(const QString &fileName) { m_preset = fileName; }

    // The name filters Qt shows for Filter.
    QStringList NameFilters() const;
    // Sets up the real dialog: title, filters, default extension, no overwrite
    // question and no must-exist check, the folder and name it starts with.
    void Configure(QFileDialog &dialog) const;

    // Test seam: answers Execute in place of the real dialog; nullopt cancels.
    using Chooser = std::function<std::optional<QString>(const TFileDialog &)>;
    static void SetChooser(Chooser chooser);

private:
    Mode m_mode;
    QWidget *m_parent;
    QString m_fileName;
    std::optional<QString> m_preset;
};

class TOpenDialog : public TFileDialog
{
public:
    explicit TOpenDialog(QWidget *parent) : TFileDialog(Mode::Open, parent) {}
};

class TSaveDialog : public TFileDialog
{
public:
    explicit TSaveDialog(QWidget *parent) : TFileDialog(Mode::Save, parent) {}
};
