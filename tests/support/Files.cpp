/*
 * Reads whole files, folder listings and the process's descriptor table for the tests, with no
 * state kept between calls.
 */
#include "Files.h"

#include <QDir>
#include <QFile>

QByteArray fileBytes(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fileBytes(const std::string &nativeName)
{
    return fileBytes(QFile::decodeName(nativeName.c_str()));
}

QStringList folderEntries(const QString &folder)
{
    // QDir::System adds broken links, sockets and FIFOs, which the other filters pass over.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
