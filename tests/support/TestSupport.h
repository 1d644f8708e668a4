#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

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

// Folder holding the built program and its files.
QString programDir();
QString sourceDir();

} // namespace tb::test
