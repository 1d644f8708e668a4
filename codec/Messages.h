#pragma once

#include <QString>
#include <QStringView>

// Translated error texts shared by the decoders and encoders. Line numbers count from 1; values
// are shown cut to a readable length.
namespace tb::msg {

QString notANumber(qsizetype line, QStringView value);
QString notADateTime(qsizetype line, QStringView value);
QString endsEarly(qsizetype line);
QString expectedKey(qsizetype line, QStringView key);
QString invalidValue(qsizetype line, QStringView value);
QString invalidField(QStringView field, QStringView value);
QString damagedCompressed(const QString& detail);
QString unpackedTooLarge(qint64 limit);
QString lineBreakInValue(QStringView value);
QString separatorInField(QStringView field);
QString unknownDatabaseVersion(QStringView version);
QString noSuchStorage(qsizetype index);
QString dateTimeText(QStringView value);
QString invalidCompressionLevel(int level);

} // namespace tb::msg
