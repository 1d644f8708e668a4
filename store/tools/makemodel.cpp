// Writes the empty template database (model.spp) at the current schema version.
#include "store/Database.h"
#include "store/Schema.h"
#include "base/CriticalError.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <model.spp>\n", argv[0]);
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);
    const QString temp = target + QStringLiteral(".new");
    QFile::remove(temp);
    try {
        {
            tb::Database db(temp, QStringLiteral("model"));
            db.connect();
            for (const QString& sql : tb::schema::createStatements())
                tb::RunSQL(db, sql);
            tb::RunSQL(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            tb::RunSQL(db, QStringLiteral("PRAGMA journal_mode=DELETE"));
        }
        QFile::remove(target);
        if (!QFile::rename(temp, target))
            throw tb::ZKError(QStringLiteral("cannot rename ") + temp);
        // Every user of the computer starts from this template (the connection made it the
        // owner's alone, as it does with every database).
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    } catch (const tb::ZKError& e) {
        std::fprintf(stderr, "makemodel: %s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
