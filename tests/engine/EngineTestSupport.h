#pragma once

#include "store/Database.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <ostream>

namespace tb::test {

// A task database made from the program's schema in a temporary folder, with its own connection
// for the test's thread.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();

    QString path() const { return m_path; }
    Database& db() { return *m_db; }

    // Inserts a Tasks row (a task unless `columns` says TaskType 0) and returns its id.
    int addTask(const QString& name, int parentId, int sort, const QVariantMap& columns = {});
    int addGroup(const QString& name, int sort, const QVariantMap& columns = {});
    void setColumns(int taskId, const QVariantMap& columns);
    // One value of the first row of `sql` (bound `values`); invalid when there is no row.
    QVariant value(const QString& sql, const QVariantList& values = {});

private:
    TempDir m_dir;
    QString m_path;
    std::unique_ptr<Database> m_db;
};

// Creates the five shared blocks afresh (and forgets them at destruction).
class SharedBlocks {
public:
    SharedBlocks();
    ~SharedBlocks();
};

// Loads the built dictionary into the program's translator (Russian current, English default).
void loadDictionary();

// Writes `archive` as a split archive in the writer's smallest segments that holds one stored file
// of random bytes (`sourceFile`, written first) large enough for at least `volumes` volumes, the
// ".zip" file included. Returns the archive's files in disk order, the ".zip" file last.
QStringList makeSplitArchive(const QString& archive, const QString& sourceFile, int volumes);

} // namespace tb::test
