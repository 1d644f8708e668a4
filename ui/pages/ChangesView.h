#pragma once

#include "codec/SourceFile.h"

#include <QTreeWidget>

namespace tb::ui {

// The changes of a synchronisation: its result records under three top rows (added, updated,
// deleted), each entry with its source path, new modification date, new size, place in the target
// folder and, when it was not done, the reason. Shown after a run on the log page and, with the
// analysis captions, by the change analysis before a run.
class ChangesView : public QTreeWidget {
    Q_OBJECT
public:
    enum class Mode {
        AfterRun, // "Added (n)", or "Added (done of n)" when some were not done
        Analysis, // "New (n)", "Changed (n)", "Deleted (n)"
    };
    enum Column { SourceColumn = 0, DateColumn, SizeColumn, TargetColumn, ReasonColumn };

    explicit ChangesView(Mode mode, QWidget* parent = nullptr);

    // Shows `records`; `targetFolder` is the synchronised folder (the task's first storage) that
    // the relative paths are placed in. Deletions are shown only with `showDeleted` (a task that
    // keeps the files it no longer has in its sources deletes nothing).
    void setRecords(const TMassSourceFile& records, const QString& targetFolder, bool showDeleted);
    void clearRecords();

    // The caption of one top row for `done` of `total` entries.
    static QString topCaption(Mode mode, int action, int done, int total);

private:
    Mode m_mode;
};

} // namespace tb::ui
