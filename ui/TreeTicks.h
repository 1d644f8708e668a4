#pragma once

// Ticking in the choosers' trees (the local chooser and the FTP browser tick alike).

#include <QTreeWidget>

namespace tb::ui {

// Visits every row below `row` (the whole tree for none), depth first.
template <class F>
void forEachRow(const QTreeWidget* tree, QTreeWidgetItem* row, const F& visit)
{
    const int count = row ? row->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = row ? row->child(i) : tree->topLevelItem(i);
        visit(child);
        forEachRow(tree, child, visit);
    }
}

// The ticked rows (column 0), depth first. A ticked row never lies below another ticked row:
// ticking one unticks what is below it.
inline QList<QTreeWidgetItem*> tickedRows(const QTreeWidget* tree)
{
    QList<QTreeWidgetItem*> rows;
    forEachRow(tree, nullptr, [&](QTreeWidgetItem* row) {
        if (row->checkState(0) == Qt::Checked)
            rows.append(row);
    });
    return rows;
}

// The user changed the tick of `row` (column 0); `tickRole` holds each row's state before that
// change. Ticking a row unticks everything below it and makes ticked rows above it partly
// ticked; unticking gives a partly ticked row above with nothing ticked below it back its tick;
// a partly ticked row follows the rows below it only. False when the tick did not change.
bool applyTreeTick(QTreeWidget* tree, QTreeWidgetItem* row, int tickRole);

} // namespace tb::ui
