#pragma once

#include "ui/preview/PreviewForm.h"
#include "ui/preview/PreviewThreads.h"

#include <functional>
#include <memory>

namespace tb {
class Database;
}

namespace tb::ui {

class ChangesView;

// What the analysis window is opened with.
struct AnalyzeFormInput {
    int taskId = 0;
    QString name;
    AnalysisJob job;
    // Keeps the user's confirmation of emptied source folders for the task's next run; throws
    // on failure. Null: the window offers no confirmation.
    std::function<void(const QStringList& folders)> storeConfirmation;
};

// The analysis window's inputs for synchronisation task `taskId` from its row; the confirmation
// is stored through `db`, which must outlive the window.
AnalyzeFormInput readAnalyzeInput(Database& db, int taskId);

// The analysis window (`TAnalyzeForm`): what a synchronisation of the task would add, update and
// delete in its target folder, decided as a run decides, with nothing changed. The analysis starts
// when the window is first shown; Start repeats it. Source folders that are suddenly empty are
// offered for confirmation (PreviewForm::showEmptied).
class AnalyzeForm : public PreviewForm {
    Q_OBJECT
public:
    explicit AnalyzeForm(AnalyzeFormInput input, QWidget* parent = nullptr);

    ChangesView* changesView() const { return m_changes; }

protected:
    PreviewThread* createWorker() override;
    void clearResult() override;

private:
    void analysisFinished(const std::shared_ptr<AnalysisOutcome>& outcome);

    AnalyzeFormInput m_in;
    ChangesView* m_changes = nullptr;
};

} // namespace tb::ui
