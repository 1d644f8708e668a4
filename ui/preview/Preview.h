#pragma once

#include <functional>

class QWidget;

namespace tb {
class Database;
}

namespace tb::ui {

class PreviewForm;

// Opens the preview of task `taskId` (the Count and Analyse commands of the sources page): the
// analysis window for a synchronisation task, the scan window for any other. The window is modal
// to `parent`'s window, 90 % of its width and 80 % of its height, and deletes itself when closed;
// its "Run task" command closes it and then calls `runTask` with the task id. Null when the task
// is not in `db`.
PreviewForm* openPreview(QWidget* parent, Database& db, int taskId, std::function<void(int taskId)> runTask);

} // namespace tb::ui
