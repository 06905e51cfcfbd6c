#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Builds the ru_RU.UTF-8 locale into `dir` with localedef, for LOCPATH, since
// test machines have only C locales installed. Returns its path, or an empty
// string with `why` set when it cannot be built. Header-only, so that the core's
// tests use it without the window.
inline QString buildRussianLocale(const QTemporaryDir &dir, QString &why)
{
    const QString localePath = dir.filePath(QStringLiteral("ru_RU.UTF-8"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), localePath});
    if (!localedef.waitForStarted()) {
        why = QStringLiteral("localedef is not available");
        return {};
    }
    localedef.waitForFinished();
    // localedef exits with 1 on mere warnings, so the written locale decides.
    if (!QFileInfo(localePath).isDir()) {
        why = QStringLiteral("localedef could not build ru_RU.UTF-8 (is the locales package installed?)");
        return {};
    }
    return localePath;
}
