#pragma once

#include "codec/StoragePaths.h"
#include "storage/Drives.h"

#include <QDialog>

#include <functional>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tb {
class Settings;
}

namespace tb::ui {

// Where a network folder ("//computer/share/folder") is mounted on this computer: an SMB mount of
// the share, or the desktop's own (gvfs) mount of it; empty when it is not mounted.
QString mountedShareFolder(const QString& networkPath, const MountTableSource& source,
                           const QString& gvfsFolder);

// The storage folder dialog (`TSelectFolderForm`): the path of a local or network storage folder,
// and for a network folder the login and password the share needs.
class SelectFolderForm : public QDialog {
    Q_OBJECT
public:
    SelectFolderForm(Settings& settings, const TStoragePath& current, QWidget* parent = nullptr);

    // The storage chosen with OK; nothing for an emptied path.
    std::optional<TStoragePath> result() const { return m_result; }
    void accept() override;
    // Checks that the network folder is reachable as the share it names.
    void test();

    // Chooses a folder (a folder dialog by default).
    std::function<QString(QWidget*, const QString& start)> browse;
    // Where the desktop mounts shares (gvfs); tests replace it.
    QString gvfsFolder;
    // Tells which disks are mounted (a folder on a disk that is not is refused); tests replace it.
    MountTableSource mountTable;

private:
    void updateNetwork();
    void updateNote();

    Settings& m_settings;
    std::optional<TStoragePath> m_result;
    QLineEdit* m_edPath = nullptr;
    QLabel* m_lblNote = nullptr;
    QGroupBox* m_network = nullptr;
    QLineEdit* m_edLogin = nullptr;
    QLineEdit* m_edPassword = nullptr;
};

// Shows the notes of storageFolderNote() of `paths` in `label` as rich text (one a line; a
// refusal in red), hidden when there is none.
void showStorageFolderNotes(QLabel* label, const QStringList& paths, const MountTableSource& mounts);

// The dialog as the task editor opens it; nothing when cancelled.
std::optional<TStoragePath> chooseStorageFolder(QWidget* parent, Settings& settings, const TStoragePath& current);

} // namespace tb::ui
