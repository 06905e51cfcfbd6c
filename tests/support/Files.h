#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

// Files as the tests look at them, without the window.

// The whole content of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &fileName);
QByteArray fileBytes(const std::string &nativeName);
// Every name in a folder, hidden ones too: what a failed write would leave behind.
QStringList folderEntries(const QString &folder);
int openDescriptorCount();

// The value of system.posix_acl_access that gives the owner rw, user 65534 rw,
// the group r, a mask of rw and others nothing: an ACL a plain mode cannot hold.
QByteArray posixAccessAcl();
// The columns `attribute` and `value` and a row each of what a file carries
// beside its bytes and mode: a user attribute, and the ACL above.
void addAttributeRows();
