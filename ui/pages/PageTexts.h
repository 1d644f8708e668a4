#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QVariant>

class QTreeWidget;

namespace tb::ui {

// Short names of the backup types of a run or a backup: 1 "Full", 2 "Diff", 3 "Inc", 4 "Sync";
// empty for any other value (a run that made no backup).
QString backupTypeText(int type);

// A moment as the lists show it: short date, two blanks, long time (the run log's own form).
QString listDateTimeText(const QDateTime& moment);

// A DATETIME column value (ISO text in local time); invalid for NULL or an unreadable text.
QDateTime columnDateTime(const QVariant& value);

// Colours of the lists: past entries, weekend days, failures.
inline const QColor silverColour{192, 192, 192};

// The header of a list with translated captions, the last section stretched.
void setListCaptions(QTreeWidget* list, const QStringList& untranslated);
// Initial widths of the first sections, each widened to show its caption whole.
void fitSections(QTreeWidget* list, const QList<int>& widths);
// Width of a column of listDateTimeText values.
int dateTimeColumnWidth(const QTreeWidget* list);

} // namespace tb::ui
