#pragma once

#include "storage/restore/Verify.h"
#include "ui/browser/BackupViewForm.h"

#include "ui/browser/JobRunner.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace tb {
class Database;
}

namespace tb::ui {

// The verification of one backup in one of its storages: the archive read entry by entry, or the
// plain copy compared with its list (and on request with its sources), on a worker thread. The
// result is shown here and added as a line to the log of the run that made the backup; a failed
// verification is an error of that run. Closing the window stops a verification without waiting.
class VerifyForm : public QDialog {
    Q_OBJECT
public:
    VerifyForm(BrowserEnvironment environment, int backupId, const QString& location,
               QWidget* parent = nullptr);
    ~VerifyForm() override;

    bool isReady() const { return m_backup != nullptr; }
    bool isRunning() const { return m_runner != nullptr; }
    QTextBrowser* logView() const { return m_edLog; }
    QLabel* resultLabel() const { return m_lblResult; }
    QCheckBox* compareBox() const { return m_chkCompare; }

    void start();
    void stop();

signals:
    // The backup was read: the verification can start.
    void ready();
    void verified(const tb::VerifyResult& result);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ended(const VerifyResult& result);

    BrowserEnvironment m_env;
    int m_backupId = 0;
    QString m_location;
    std::shared_ptr<const BackupContent> m_backup;
    QPointer<JobRunner> m_runner;
    bool m_loadStarted = false;

    QLabel* m_lblLocation = nullptr;
    QCheckBox* m_chkCompare = nullptr;
    QTextBrowser* m_edLog = nullptr;
    QLabel* m_lblResult = nullptr;
    QProgressBar* m_pbGauge = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnClose = nullptr;
};

// Adds `line` (a verification's closing line, with its tag) to the log of the run `logId` with the
// log's timestamp prefix; `failed` makes that run one with errors. Nothing is written while that
// run is still going on (its own log saver owns the row then). False when nothing was written.
bool recordVerification(Database& db, int logId, const QString& line, bool failed);

// Opens the verification window for backup `backupId` at `location`; it deletes itself when closed.
VerifyForm* openVerifyForm(DataModule& dm, int backupId, const QString& location, QWidget* parent);

} // namespace tb::ui

Q_DECLARE_METATYPE(tb::VerifyResult)
