#pragma once

#include "ui/search/BackupLocations.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tb::ui {

// The search window (`TSearchBackupForm`): the missing locations of a task's backups, a folder to
// look for them in (local, network or FTP), and the search, which may be repeated with other
// folders. On OK the opener applies items() with applySearchResult.
class TSearchBackupForm : public QDialog {
    Q_OBJECT
public:
    enum Column { PathColumn = 0, StateColumn, NewPathColumn };

    // How a folder is chosen; each gets the folder chosen so far (empty at first).
    using ChooseFolder = std::function<std::optional<TStoragePath>(QWidget* parent, const TStoragePath& current)>;
    struct Services {
        DeletionServices shares;
        ChooseFolder chooseLocal;
        ChooseFolder chooseFtp;
    };

    TSearchBackupForm(QVector<SearchItem> items, Services services, QWidget* parent = nullptr);

    // The items with the ticks and results as they stand.
    const QVector<SearchItem>& items() const { return m_items; }
    const std::optional<TStoragePath>& folder() const { return m_folder; }
    // Takes `folder` as the chooser would and searches in it.
    void setFolder(const std::optional<TStoragePath>& folder);
    // Searches the chosen folder for the ticked items; warns when there is nothing to do.
    void search();

    QTreeWidget* list() const { return m_vtBackups; }
    QLabel* resultLabel() const { return m_lblResult; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(bool ftp);
    void showItems();

    QVector<SearchItem> m_items;
    Services m_services;
    std::optional<TStoragePath> m_folder;
    bool m_searched = false;
    QLineEdit* m_edFolder = nullptr;
    QPushButton* m_btnChoose = nullptr;
    QPushButton* m_btnClear = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QTreeWidget* m_vtBackups = nullptr;
    QLabel* m_lblResult = nullptr;
};

} // namespace tb::ui
