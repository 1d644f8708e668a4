#pragma once

#include "store/Database.h"

namespace tb::records {

// A savepoint around the statements that must land together (a row and the task's counters):
// released by commit(), rolled back when left otherwise, so a killed or failing step leaves the
// database as it was before it. Savepoints nest inside a caller's transaction.
class Savepoint {
public:
    explicit Savepoint(Database& db) : m_db(db) { RunSQL(m_db, QStringLiteral("SAVEPOINT tb_records")); }
    ~Savepoint()
    {
        if (m_released)
            return;
        try {
            RunSQL(m_db, QStringLiteral("ROLLBACK TO tb_records"));
            RunSQL(m_db, QStringLiteral("RELEASE tb_records"));
        } catch (...) {
            // A lost connection has rolled the open transaction back by itself.
        }
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void commit()
    {
        RunSQL(m_db, QStringLiteral("RELEASE tb_records"));
        m_released = true;
    }

private:
    Database& m_db;
    bool m_released = false;
};

} // namespace tb::records
