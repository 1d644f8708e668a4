/*
 * Picks the preview window for a task from its Tasks row. Only rows with TaskType 1 open anything;
 * others give null. BackupType chooses between the analysis form and the scan form. The window is
 * sized from the parent's window and deletes itself on close.
 */
#include "ui/preview/Preview.h"

#include "engine/scan/BackupType.h"
#include "store/Database.h"
#include "ui/preview/AnalyzeForm.h"
#include "ui/preview/ScanForm.h"

#include <QSqlQuery>

namespace tb::ui {

PreviewForm* openPreview(QWidget* parent, Database& db, int taskId, std::function<void(int taskId)> runTask)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT BackupType FROM Tasks WHERE id=? AND TaskType=1"), &q, {taskId});
    if (!q.next())
        return nullptr;
    PreviewForm* form = nullptr;
    if (q.value(0).toInt() == Synchronisation)
        form = new AnalyzeForm(readAnalyzeInput(db, taskId), parent);
    else
        form = new ScanForm(readScanInput(db, taskId), parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    if (parent) {
        const QSize area = parent->window()->size();
        // Example: a 1200×800 window gives a 1080×640 form.
        form->resize(area.width() * 9 / 10, area.height() * 8 / 10);
    } else {
        form->resize(1000, 640);
    }
    // The form is the connection's context, so runTask is dropped with the form. The Run button
    // closes the form before emitting, so the call comes after the close.
    if (runTask)
        QObject::connect(form, &PreviewForm::runRequested, form, std::move(runTask));
    form->show();
    return form;
}

} // namespace tb::ui
