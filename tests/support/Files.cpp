/*
 * Reads files, folders and the process's descriptor table straight from disk for test checks, and
 * supplies the extended attributes that data-driven tests run through, one table row per
 * attribute.
 */
#include "Files.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QtEndian>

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
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

int openDescriptorCount()
{
    // Listing the folder opens a descriptor of its own, so compare two counts instead of reading
    // one as exact.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

QByteArray posixAccessAcl()
{
    // One entry is 8 little-endian bytes: tag at 0, permissions at 2, id at 4.
    const auto entry = [](quint16 tag, quint16 perm, quint32 id) {
        QByteArray bytes(8, '\0');
        qToLittleEndian(tag, bytes.data());
        qToLittleEndian(perm, bytes.data() + 2);
        qToLittleEndian(id, bytes.data() + 4);
        return bytes;
    };
    // A 4-byte header and five entries make 44 bytes, the entries in ascending tag order.
    QByteArray acl(4, '\0');
    qToLittleEndian(quint32(2), acl.data());
    return acl + entry(0x01, 6, 0xFFFFFFFF) + entry(0x02, 6, 65534) + entry(0x04, 4, 0xFFFFFFFF) +
           entry(0x10, 6, 0xFFFFFFFF) + entry(0x20, 0, 0xFFFFFFFF);
}

void addAttributeRows()
{
    QTest::addColumn<QByteArray>("attribute");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("user attribute") << QByteArray("user.payroll.note") << QByteArray("checked by accounts");
    QTest::newRow("access ACL") << QByteArray("system.posix_acl_access") << posixAccessAcl();
}
