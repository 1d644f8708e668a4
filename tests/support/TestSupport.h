#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>

// Readable Qt texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& lines, std::ostream* os)
{
    *os << '[';
    for (qsizetype i = 0; i < lines.size(); ++i)
        *os << (i ? ",\n \"" : "\"") << lines[i].toStdString() << '"';
    *os << ']';
}

namespace tb::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    // Absolute path of `relative` inside the folder.
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes `data` into `relative`, creating parent folders.
    QString write(const QString& relative, const QByteArray& data) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readAll(const QString& path);
// Sets the modification (and access) time of `path` to the millisecond, a link itself rather than
// what it points to. False when the system refuses.
bool setModifiedTime(const QString& path, const QDateTime& moment);

// Folder holding the built program and its files.
QString programDir();
QString sourceDir();

} // namespace tb::test
