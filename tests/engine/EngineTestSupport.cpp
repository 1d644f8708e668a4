/*
 * Supplies the fixtures that the engine tests share. The first is a task database made from the
 * program's schema in a temporary folder, with rows added and changed through bound SQL
 * parameters. The others set up and remove the shared blocks, load the translation dictionary, and
 * build split zip archives of a chosen number of volumes. addTask and setColumns build their SQL
 * from the column map's keys and bind its values. Because a QVariantMap lists keys and values in
 * the same key order, each placeholder meets its own value.
 */
#include "tests/engine/EngineTestSupport.h"

#include "base/Translator.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "store/Schema.h"
#include "storage/zip/ZipVolumes.h"
#include "storage/zip/ZipWriter.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace tb::test {

// m_path is built from m_dir in the initializer list, which relies on m_dir being declared before
// m_path in the class.
TestDatabase::TestDatabase() : m_path(m_dir.file(QStringLiteral("TarvelBackup.tid")))
{
    // A fresh UUID in the connection name keeps several test databases from sharing or replacing
    // one named connection.
    m_db = std::make_unique<Database>(m_path, QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128));
    m_db->connect();
    // The schema's statements run in the order given, so later tables or indexes can refer to
    // earlier ones.
    for (const QString& sql : schema::createStatements())
        RunSQL(*m_db, sql);
}

TestDatabase::~TestDatabase() = default;

int TestDatabase::addTask(const QString& name, int parentId, int sort, const QVariantMap& columns)
{
    // These defaults make a plain unscheduled task. Entries in `columns` replace them, because
    // insert overwrites an existing key.
    QVariantMap all{{QStringLiteral("name"), name},
                    {QStringLiteral("parent_id"), parentId},
                    {QStringLiteral("sort"), sort},
                    {QStringLiteral("TaskType"), 1},
                    {QStringLiteral("BackupType"), 1},
                    {QStringLiteral("IsScheduled"), false}};
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        all.insert(it.key(), it.value());
    // One placeholder per column, so the count always matches all.values().
    QStringList marks;
    for (qsizetype i = 0; i < all.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q;
    RunSQL(*m_db,
           QStringLiteral("INSERT INTO Tasks (") + all.keys().join(u',') + QStringLiteral(") VALUES (") +
               marks.join(u',') + u')',
           &q, all.values());
    // The new row's id comes from the query that ran the insert, so `q` must be the query handed
    // to RunSQL.
    return q.lastInsertId().toInt();
}

int TestDatabase::addGroup(const QString& name, int sort, const QVariantMap& columns)
{
    QVariantMap all = columns;
    // Setting TaskType 0 after copying overrides any TaskType the caller passed. Groups always get
    // parent -1.
    all.insert(QStringLiteral("TaskType"), 0);
    return addTask(name, -1, sort, all);
}

void TestDatabase::setColumns(int taskId, const QVariantMap& columns)
{
    QStringList sets;
    for (const QString& key : columns.keys())
        sets << key + QStringLiteral("=?");
    QVariantList values = columns.values();
    // The task id is appended after the column values because its placeholder comes last, in the
    // WHERE clause.
    values << taskId;
    RunSQL(*m_db, QStringLiteral("UPDATE Tasks SET ") + sets.join(u',') + QStringLiteral(" WHERE id=?"), nullptr,
           values);
}

QVariant TestDatabase::value(const QString& sql, const QVariantList& values)
{
    QSqlQuery q;
    RunSQL(*m_db, sql, &q, values);
    // Only the first column of the first row is read; an empty result gives an invalid QVariant.
    return q.next() ? q.value(0) : QVariant();
}

SharedBlocks::SharedBlocks()
{
    createSharedBlocks();
}

SharedBlocks::~SharedBlocks()
{
    // Removing every named block on destruction lets the next test create all of them afresh.
    namedBlocks::removeAll();
}

void loadDictionary()
{
    QString error;
    // The dictionary file is read from the program's folder. A load failure becomes an exception
    // carrying the translator's error text.
    if (!translator().load(programDir() + QStringLiteral("/zk.lng"), &error))
        throw std::runtime_error(error.toStdString());
    translator().setDefaultLanguage(QStringLiteral("en"));
    translator().setLanguage(QStringLiteral("ru"));
}

QStringList makeSplitArchive(const QString& archive, const QString& sourceFile, int volumes)
{
    // Random bytes stay stored, so every segment but the last before the ".zip" file is full.
    QByteArray bytes(qsizetype(volumes - 1) * qsizetype(zipvol::kMinVolumeSize), Qt::Uninitialized);
    // Seeding with `volumes` makes the bytes, and so the archive, the same on every run with the
    // same count. For example, 3 volumes give two minimum-size segments of source data.
    QRandomGenerator random(volumes);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / sizeof(quint32));
    QFile file(sourceFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the archive's source file");
    file.close();
    ZipWriterSettings settings;
    settings.archivePath = archive;
    settings.sources = {sourceFile};
    // Level 0 stores without compression, which keeps each segment's size predictable from the
    // source size.
    settings.level = 0;
    settings.volumeSize = zipvol::kMinVolumeSize;
    ZipWriter writer;
    // No extra options are passed; the file list comes straight from the writer's build result.
    return writer.build(settings, {}).files;
}

} // namespace tb::test
