/*
 * Reads and writes named rows of the INI table through RunSQL with bound values; when names
 * repeat, only the first row found is read or changed.
 */
#include "store/Settings.h"

#include "store/Database.h"

namespace tb {

QString Settings::read(const QString& name, const QString& defaultValue) const
{
    QSqlQuery q;
    RunSQL(m_db, QStringLiteral("SELECT value FROM INI WHERE name=? LIMIT 1"), &q, {name});
    if (!q.next())
        return defaultValue;
    return q.value(0).toString();
}

bool Settings::contains(const QString& name) const
{
    QSqlQuery q;
    RunSQL(m_db, QStringLiteral("SELECT 1 FROM INI WHERE name=? LIMIT 1"), &q, {name});
    return q.next();
}

bool Settings::write(const QString& name, const QString& value)
{
    if (!m_db.isConnected())
        return false;
    // Cut before the comparison, so a value that differs only past 255 characters counts as
    // unchanged and returns false.
    const QString stored = value.left(maxValueLength);
    QSqlQuery q;
    RunSQL(m_db, QStringLiteral("SELECT value FROM INI WHERE name=? LIMIT 1"), &q, {name});
    if (q.next()) {
        // A NULL value reads as an empty string; the isNull test lets writing "" over NULL still
        // store it.
        if (q.value(0).toString() == stored && !q.value(0).isNull())
            return false;
        q = QSqlQuery();
        RunSQL(m_db, QStringLiteral("UPDATE INI SET value=? WHERE rowid=(SELECT rowid FROM INI WHERE name=? LIMIT 1)"),
               nullptr, {stored, name});
        return true;
    }
    q = QSqlQuery();
    RunSQL(m_db, QStringLiteral("INSERT INTO INI (name, value) VALUES (?, ?)"), nullptr, {name, stored});
    return true;
}

void Settings::remove(const QString& name)
{
    RunSQL(m_db, QStringLiteral("DELETE FROM INI WHERE name=?"), nullptr, {name});
}

} // namespace tb
