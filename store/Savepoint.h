#pragma once

#include "store/Database.h"

namespace tb {

// A savepoint around statements that must land together: released by commit(), rolled back when
// left otherwise, so a killed or failing step leaves the database as it was before it. Savepoints
// nest inside a caller's transaction (SQLite rolls back to the most recent one of the name).
class Savepoint {
public:
    explicit Savepoint(Database& db) : m_db(db) { RunSQL(m_db, QStringLiteral("SAVEPOINT tb_savepoint")); }
    ~Savepoint()
    {
        if (m_released)
            return;
        try {
            RunSQL(m_db, QStringLiteral("ROLLBACK TO tb_savepoint"));
            RunSQL(m_db, QStringLiteral("RELEASE tb_savepoint"));
        } catch (...) {
            // A lost connection has rolled the open transaction back by itself.
        }
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void commit()
    {
        RunSQL(m_db, QStringLiteral("RELEASE tb_savepoint"));
        m_released = true;
    }

private:
    Database& m_db;
    bool m_released = false;
};

} // namespace tb
