#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace tb::ui {

// One option page of the task editor (ZIP, run conditions, external programs, notification,
// other settings). The editor loads the task's row into it, asks it to check itself before
// leaving it or saving, and lets it write its columns into the row it saves.
class TaskOptionPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Sets every control from the `Tasks` row (columns by name; a NULL column is an invalid
    // QVariant or is absent). Columns that are NULL load as the controls' defaults.
    virtual void load(const QVariantMap& row) = 0;
    // The page's checks in order; the first failure shows its warning with the offending control
    // focused (switching the page's own tab to it) and gives false.
    virtual bool check() = 0;
    // Writes the columns whose condition holds; the editor has made every other column NULL.
    virtual void save(QVariantMap& columns) const = 0;
    virtual QString helpTopic() const = 0;
    virtual QString helpAnchor() const = 0;
    // The task's backup type (1 full .. 4 synchronisation) and whether it packs into ZIP, for
    // the pages whose controls depend on them; the editor passes every change.
    virtual void setBackupType(int type) { Q_UNUSED(type); }
    virtual void setPacking(bool packing) { Q_UNUSED(packing); }

signals:
    // The ZIP page's packing choice changed (also after load).
    void packingChanged(bool packing);

protected:
    // A warning with the caption " " + "[34]Внимание!", then `focus` gets the focus.
    void warn(QWidget* focus, const QString& text) const;
    // The empty-field warning for the field captioned `caption` ("[N]text" or plain).
    void warnEmpty(QWidget* focus, const QString& caption) const;
};

// ZIP packing: DoArchive, ZIPcompressionLevel, ZIPEncryptMethod, ZIPpassword (scrambled),
// ZIPSplit, ZIPVolumeSize, ZIPDoNotCompressTypes.
TaskOptionPage* makeZipPage(QWidget* parent);
// Run conditions: IsCondFileFolder, CondObjType, CondPath, CondExists, IsCondHost, Host,
// PingSettings, IsCondApp, App, RunningType.
TaskOptionPage* makeConditionsPage(QWidget* parent);
// Programs before and after the run: NeedExecute_1/2, ExecuteCommand_1/2, LimitExecute_1/2,
// PauseAfterExecute_1, BreakIfNoExecute_1, PauseBeforeExecute_2.
TaskOptionPage* makeProgramsPage(QWidget* parent);
// Notification by e-mail, network message and on screen. `group`: the page of a group (its
// subject default names the group, and it never attaches an archive). `netSendCommand` gives the
// command its network message test sends with (the program setting; the default command when
// empty).
TaskOptionPage* makeNotificationPage(QWidget* parent, bool group, std::function<QString()> netSendCommand = {});
// Other settings: NeedStorePath, isEmptyFoldersEnabled, VerifyAfterRun, ActionAfterTask.
TaskOptionPage* makeOtherPage(QWidget* parent);

} // namespace tb::ui
