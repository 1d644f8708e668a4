/*
 * Shared helpers for the page lists: short names of backup types, the date-time text of list
 * cells, reading DATETIME column values, and header captions with their initial widths.
 */
#include "ui/pages/PageTexts.h"

#include "base/Trace.h"
#include "base/Translator.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace tb::ui {

QString backupTypeText(int type)
{
    // Any value outside 1 to 4, such as 0, gives empty text.
    switch (type) {
    case 1:
        return QStringLiteral("Full");
    case 2:
        return QStringLiteral("Diff");
    case 3:
        return QStringLiteral("Inc");
    case 4:
        return QStringLiteral("Sync");
    default:
        return {};
    }
}

QString listDateTimeText(const QDateTime& moment)
{
    // An invalid moment, such as one from a NULL or unreadable column, gives an empty cell.
    if (!moment.isValid())
        return {};
    return trace::timestampText(moment);
}

QDateTime columnDateTime(const QVariant& value)
{
    if (value.isNull())
        return {};
    // A value the driver already returns as QDateTime is used as is; text is tried first with
    // milliseconds, then in plain ISO form.
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(value.toString(), Qt::ISODate);
    return moment;
}

void setListCaptions(QTreeWidget* list, const QStringList& untranslated)
{
    QStringList captions;
    for (const QString& caption : untranslated)
        captions << Translate(caption).trimmed();
    // The column count follows the number of captions.
    list->setColumnCount(int(captions.size()));
    list->setHeaderLabels(captions);
    list->header()->setStretchLastSection(true);
}

void fitSections(QTreeWidget* list, const QList<int>& widths)
{
    QHeaderView* header = list->header();
    const QFontMetrics metrics(header->font());
    // Widths beyond the column count are ignored; the caption's width plus 24 is a minimum for
    // each section.
    for (int i = 0; i < widths.size() && i < list->columnCount(); ++i) {
        const int caption = metrics.horizontalAdvance(list->headerItem()->text(i)) + 24;
        header->resizeSection(i, std::max(widths[i], caption));
    }
}

int dateTimeColumnWidth(const QTreeWidget* list)
{
    // A date with two-digit day and month and a time past noon is the widest the column shows.
    const QDateTime sample(QDate(2000, 12, 28), QTime(22, 58, 58));
    // The text's width plus 40 leaves room for the icon and margins.
    return QFontMetrics(list->font()).horizontalAdvance(listDateTimeText(sample)) + 40;
}

} // namespace tb::ui
