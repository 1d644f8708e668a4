#pragma once

// Translated texts of the archive component.

#include <QString>
#include <QStringList>

namespace tb::ziptext {

// Replaces each "%s" of `pattern` in turn by the next argument.
QString format(const QString& pattern, const QStringList& args);

QString cryptoUnavailable();
QString cannotOpenArchive(const QString& path, const QString& reason);
QString notAnArchive(const QString& path);
QString volumeMissing(const QString& path);
QString entriesOverlap(const QString& path);
QString declaredTooLarge(quint64 declared, quint64 limit);
QString notEnoughSpace(quint64 needed, quint64 available);
QString diskFull(const QString& path);
QString writeFailed(const QString& path, const QString& reason);
QString archiveExists(const QString& path);
QString volumeTooSmall();
QString commentTooLong();
QString readFailed(const QString& path, const QString& reason);
QString notOpen();

// The system's text for an errno value.
QString systemError(int error);

} // namespace tb::ziptext
