#pragma once

#include <QString>

namespace tb {

class Database;

// Program settings: rows (name, value, comment) of the INI table. Every read names its default.
class Settings {
public:
    static constexpr int maxValueLength = 255;

    explicit Settings(Database& db) : m_db(db) {}

    // The stored value, or `defaultValue` when there is no row of this name.
    QString read(const QString& name, const QString& defaultValue = {}) const;
    bool contains(const QString& name) const;
    // Stores the value cut to 255 characters; an equal stored value is left alone. Does nothing
    // while the database is not connected. Returns whether a row changed.
    bool write(const QString& name, const QString& value);
    // Removes the row of that name.
    void remove(const QString& name);

private:
    Database& m_db;
};

} // namespace tb
