#pragma once

#include "codec/SourceData.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;
class QPushButton;
class QTreeWidget;

namespace tb {
class DataModule;
class Database;
}

namespace tb::ui {

// The sources page: the task's source objects with their filters. Every change of the list is
// written to the task's `SourceData` column at once.
class SourcesPage : public QWidget {
    Q_OBJECT
public:
    enum Column { PathColumn = 0, MasksColumn, AttrColumn, ObjectsColumn };

    // `dm` gives the main thread's connection when the page reads or writes (it may be attached
    // after the page is made).
    explicit SourcesPage(DataModule& dm, QWidget* parent = nullptr);

    // Reads the task's source list (a group or an unknown id shows an empty list).
    void load(int taskId);
    void clear();
    int taskId() const { return m_taskId; }
    const TSourceList& sources() const { return m_list; }
    QTreeWidget* list() const { return m_vtSources; }

    // Adds local files and folders as new objects (masks "*.*", inclusive, nothing excluded). A
    // path already listed asks whether to replace it. Paths that are neither a folder nor a file,
    // or too long, are skipped. Returns the number of objects added or replaced.
    int addLocalPaths(const QStringList& paths);
    // Removes the selected objects; with `ask` after the question.
    void deleteSelected(bool ask = true);

    // Opens the local chooser; returns the chosen paths. Default: a folder chooser.
    std::function<QStringList(QWidget*)> chooseLocalObjects;

signals:
    // The task's SourceData column was written.
    void changed(int taskId);
    void countRequested(int taskId);
    void editSourceRequested(int taskId, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillList();
    void updateEnabling();
    void save();
    void editSelected();
    void addLocal();
    void addFtp();
    void changeFtpSettings();
    // Adds or replaces (after asking) objects of one kind; the number added or replaced.
    int addObjects(int kind, const QString& accessParam, const TMassSourceData& objects);
    // A list holds objects of one kind: false (after telling so) when `kind` cannot join it.
    bool sameKind(int kind);
    bool acceptsDrop(const QMimeData* mime) const;
    bool isFtp() const { return m_list.SourceData_Type == FtpSources && !m_list.items.isEmpty(); }
    // The stored list could not be read: it is shown as such and never overwritten from here.
    bool editable() const { return m_taskId >= 0 && m_damaged.isEmpty(); }

    DataModule& m_dm;
    int m_taskId = -1;
    bool m_isSync = false;
    TSourceList m_list;
    QString m_damaged; // why the stored list could not be read

    QWidget* m_pnlFtp = nullptr;
    QLabel* m_lblFtp = nullptr;
    QLabel* m_lblDamaged = nullptr;
    QPushButton* m_btnFtpChange = nullptr;
    QTreeWidget* m_vtSources = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnProperties = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QPushButton* m_btnCount = nullptr;
};

// A new source object for a local path: a folder (object type 1; "/" too) or a file (2), masks
// "*.*" inclusive for folders, the hidden flag from a leading "." of the name (never for "/").
// Nothing for a path that is neither, or one of PATH_MAX characters or more.
std::optional<TSourceData> localSourceObject(const QString& path);

// A folder path as stored: trimmed, without trailing "/" (the root keeps its one).
QString normalisedLocalFolder(const QString& path);
// Whether two local paths name the same object: trimmed, compared with one trailing "/" and
// case-sensitively, as the file system names them.
bool sameLocalSource(const QString& a, const QString& b);

} // namespace tb::ui
