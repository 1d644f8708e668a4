#pragma once

class QWidget;

namespace tb {
class DataModule;
}

namespace tb::ui {

class BackupsPage;

// The backups page's "check" command: looks at every recorded location of the page's task behind a
// wait panel, marks each row found or not (rows not found in red, made visible), and tells the page
// whether to offer the search. When everything was found a message says so.
void checkTaskBackups(DataModule& dm, BackupsPage& page, QWidget* parent);

// The page's "locate" command: the search window for the locations the last check did not find;
// on OK their entries are rewritten and the page read again.
void locateTaskBackups(DataModule& dm, BackupsPage& page, QWidget* parent);

// The page's "remove from the list" command: after a question with their number, the locations the
// last check found missing leave the records (nothing on disk or on a server is touched) and the
// page is read again.
void removeMissingBackups(DataModule& dm, BackupsPage& page, QWidget* parent);

} // namespace tb::ui
