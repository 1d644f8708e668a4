#pragma once

#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "ui/ftp/FtpSession.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tb {
class Database;
struct TFTPFile;
}

namespace tb::ui {

// Where the browser finds the FTP settings it offers when the opener gives none.
enum class KnownFtpSettings {
    Sources = 1,  // the FTP settings of the source lists of all tasks
    Storages = 2, // the FTP settings of the FTP storages of all tasks
};

// The FTP settings records the tasks use, each display text (GetFTPSettings_st with the server)
// once, in the order met. A database failure ends the collection with what was found so far.
QStringList collectKnownFtpSettings(Database& db, KnownFtpSettings source);

// What the opener asks of the FTP browser.
struct FtpBrowseParams {
    std::optional<QString> givenSettings; // a settings record; none: choose among the known ones
    bool settingsChangeable = true;       // with given settings: the list and its button can be used
    KnownFtpSettings knownSettings = KnownFtpSettings::Sources;
    Database* database = nullptr; // where the known settings are read (none: no known settings)
    QString startFolder = QStringLiteral("/");
    quint8 startType = 1;    // the start folder's object type (1 folder, 3 link to a folder)
    bool showFiles = true;   // files and links to files beside the folders
    bool tickMode = true;    // check boxes; false: one selected object is the choice
    bool choiceRequired = false; // without check boxes: OK needs a selected object
    QString title;           // the text above the settings
    QString caption;         // the window caption (" FTP" when empty)
};

// The FTP browser (`TFTPBrowseForm`): connects with a chosen settings record, shows the server's
// folders (and files) as a tree read one folder at a time as the user opens it, and returns the
// ticked objects or the one selected object with the settings in use. The server is spoken to
// on a thread of the window's own; the window is disabled while it waits.
class TFTPBrowseForm : public QDialog {
    Q_OBJECT
public:
    explicit TFTPBrowseForm(const FtpBrowseParams& params, QWidget* parent = nullptr);
    ~TFTPBrowseForm() override;

    // Results read after OK.
    const QString& settingsRecord() const { return m_settingsResult; }
    TMassSourceData tickedObjects() const; // tick mode: the ticked rows in tree order
    std::optional<TSourceData> selectedObject() const;

    // For tests and the openers' checks.
    QTreeWidget* tree() const { return m_vtTree; }
    QTreeWidgetItem* findRow(const QString& fullPath) const;
    static TSourceData rowObject(const QTreeWidgetItem* row);
    static bool isOpenable(const QTreeWidgetItem* row);
    static bool isFilled(const QTreeWidgetItem* row);
    // Waiting for the server.
    bool busy() const;
    // The work log as plain text.
    QString workLog() const;
    QString lastMessage() const { return m_lastMessage; }
    QComboBox* settingsList() const { return m_cbSettings; }
    // The session's thread (tests wait for it to end after the window closed).
    QThread* sessionThread() const;

    // Connects with the selected settings and reads the start folder.
    void connectClick();
    void settingsClick();
    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addSettings(const QString& record);
    void updateSettingsButton();
    void settingsChosen();
    void resetConnection();
    void setBusy(bool busy);
    void logError(const QString& text);
    void logLine(const QString& text);
    QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const QString& name, const QString& path, quint8 kind);
    void fill(QTreeWidgetItem* folder, const QVector<TFTPFile>& listing);
    void setOpenable(QTreeWidgetItem* row, bool openable);
    void vtTreeExpanded(QTreeWidgetItem* row);
    void vtTreeItemChanged(QTreeWidgetItem* row, int column);
    void vtTreeDoubleClicked(QTreeWidgetItem* row, int column);
    void updateCount();
    void warn(const QString& text, QWidget* focus);

    FtpBrowseParams m_params;
    bool m_listUsable = true;
    QString m_settingsResult;
    QString m_lastMessage;
    FtpSessionPtr m_session;
    bool m_changingTicks = false;
    bool m_shown = false;
    QTimer m_countTimer;

    QLabel* m_lblTitle = nullptr;
    QComboBox* m_cbSettings = nullptr;
    QPushButton* m_btnSettings = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QWidget* m_pnlWork = nullptr;
    QTreeWidget* m_vtTree = nullptr;
    QTextEdit* m_memLog = nullptr;
    QLabel* m_lblCount = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_btnOK = nullptr;
};

// The FTP sources chosen in the browser with the settings they were read with.
struct FtpChoice {
    QString settings;
    TMassSourceData objects;
};

// Opens the browser for a source list ("[548]"): with `listSettings` (the list already holds FTP
// objects) the browser connects with them at once and they cannot be changed; else the known
// source settings are offered. The ticked objects as new source objects (folders with masks
// "*.*"), or nothing when cancelled.
std::optional<FtpChoice> chooseFtpSources(QWidget* parent, Database* database, const QString& listSettings);

// Opens the browser to choose an FTP storage folder (new when `current` has no settings record):
// the known storage settings are offered. Returns the storage (type 2) or nothing when cancelled.
// A choice is required unless `current` already names a folder.
std::optional<TStoragePath> chooseFtpStorage(QWidget* parent, Database* database, const TStoragePath& current);

// The object type a source list stores for an FTP listing kind: links to files are read as files,
// links to folders keep their own code (read as folders).
quint8 sourceTypeOfFtpKind(quint8 kind);

} // namespace tb::ui
