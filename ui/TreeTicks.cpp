/*
 * Applies the choosers' tick rules after the user flips a row's box. It compares the box with the
 * state saved under tickRole and updates that saved copy on every row it changes.
 */
#include "ui/TreeTicks.h"

namespace tb::ui {

bool applyTreeTick(QTreeWidget* tree, QTreeWidgetItem* row, int tickRole)
{
    const auto before = Qt::CheckState(row->data(0, tickRole).toInt());
    const Qt::CheckState now = row->checkState(0);
    if (before == now)
        return false;
    auto tick = [tickRole](QTreeWidgetItem* item, Qt::CheckState state) {
        item->setCheckState(0, state);
        item->setData(0, tickRole, int(state));
    };
    // The user cannot change a partly ticked row; its box is put back to partly ticked.
    if (before == Qt::PartiallyChecked) {
        tick(row, Qt::PartiallyChecked);
    } else if (now == Qt::Checked) {
        tick(row, Qt::Checked);
        forEachRow(tree, row, [&](QTreeWidgetItem* below) { tick(below, Qt::Unchecked); });
        for (QTreeWidgetItem* up = row->parent(); up; up = up->parent())
            if (up->checkState(0) == Qt::Checked)
                tick(up, Qt::PartiallyChecked);
    } else {
        tick(row, Qt::Unchecked);
        for (QTreeWidgetItem* up = row->parent(); up; up = up->parent()) {
            if (up->checkState(0) != Qt::PartiallyChecked)
                continue;
            // A partly ticked ancestor gets its full tick back once none of its children is ticked
            // or partly ticked.
            bool anyTicked = false;
            for (int i = 0; i < up->childCount() && !anyTicked; ++i)
                anyTicked = up->child(i)->checkState(0) != Qt::Unchecked;
            if (!anyTicked)
                tick(up, Qt::Checked);
        }
    }
    return true;
}

} // namespace tb::ui
