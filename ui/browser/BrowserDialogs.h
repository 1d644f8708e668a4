#pragma once

// The small windows of the backup browser: the list of objects a backup left out, the properties
// of a folder, the archive password, and opening a file with the desktop's programs.

#include <QDialog>
#include <QStringList>

#include <optional>

class QLineEdit;
class QTreeWidget;

namespace tb::ui {

// "[333]Список объектов": one line per object the backup skipped (its path and reason, with a file
// or folder picture), sorted by name. `lines` are the backup's FailedList lines.
class FailedListForm : public QDialog {
    Q_OBJECT
public:
    explicit FailedListForm(const QStringList& lines, QWidget* parent = nullptr);
    QTreeWidget* list() const { return m_vtObjects; }

private:
    QTreeWidget* m_vtObjects = nullptr;
};

// "[254]Свойства папки": name, type, data size with all subfolders, file count.
class FolderPropertiesForm : public QDialog {
    Q_OBJECT
public:
    FolderPropertiesForm(const QString& name, qint64 size, qint64 files, QWidget* parent = nullptr);
};

// "[274]Доступ к ZIP архиву": asks the password of an archive. The typed text, or nothing for Cancel.
class ZipPasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit ZipPasswordForm(QWidget* parent = nullptr);
    QString password() const;

private:
    QLineEdit* m_edPassword = nullptr;
};
std::optional<QString> askZipPassword(QWidget* parent);

// Opens a file with the desktop's program for its type, or with the desktop's text editor (the
// program it opens text/plain files with). False when there is no such program or the file is
// missing.
bool openWithDesktop(const QString& file, bool asText);

} // namespace tb::ui
