/*
 * Creates, deletes and checks XDG autostart desktop entries that start the program minimized with
 * the session. Every entry path is built from the generic config location; create escapes each
 * value and writes through a save file, so a half-written entry never appears.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tb::autostart {

namespace {
QString autostartFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Empty when Qt knows no config location; each function below treats that as having no folder.
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
}

// Values of a desktop entry escape these characters with a backslash.
QString escapeValue(QString text)
{
    // Backslashes are doubled before line feeds become "\n"; in the other order the new escape's
    // backslash would be doubled too.
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\n', QStringLiteral("\\n"));
    return text;
}
} // namespace

QString entryPath(const QString& name)
{
    const QString folder = autostartFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + name + QStringLiteral(".desktop");
}

QString quoteExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // An empty argument needs quotes, or it would vanish from the Exec line.
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return argument;
    QString quoted;
    for (QChar c : argument) {
        // Inside double quotes these four characters keep a special meaning, so each gets a
        // backslash.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Inside the Exec value, a backslash itself is escaped once more by the value rules.
    return u'"' + quoted + u'"';
}

QString create(const QString& name, const QString& executable, const QString& description)
{
    const QString folder = autostartFolder();
    if (folder.isEmpty())
        return QStringLiteral("Unable to get startup folder");
    const QString path = entryPath(name);
    // An existing entry counts as success and is left unchanged, even if it names another
    // executable.
    if (QFileInfo::exists(path))
        return {};
    if (!QDir().mkpath(folder))
        return QStringLiteral("Unable to create startup shortcut for ") + name + QStringLiteral(" in the folder \"") +
               folder + QStringLiteral("\",  Error: cannot create the folder");
    // QSaveFile writes a temporary file that commit() renames into place, so a failure leaves no
    // partial entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Unable to create startup shortcut for ") + name + QStringLiteral(" in the folder \"") +
               folder + QStringLiteral("\",  Error: ") + file.errorString();
    // For the executable "/opt/tb app/tb" this gives Exec="/opt/tb app/tb" -minimize -startup and
    // Path=/opt/tb app; the space forces the quotes.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=") +
                         escapeValue(name) + QStringLiteral("\nComment=") + escapeValue(description) +
                         QStringLiteral("\nExec=") + escapeValue(quoteExecArgument(executable)) +
                         QStringLiteral(" -minimize -startup\nPath=") +
                         escapeValue(QFileInfo(executable).absolutePath()) +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    if (!file.commit())
        return QStringLiteral("Unable to create startup shortcut for ") + name + QStringLiteral(" in the folder \"") +
               folder + QStringLiteral("\",  Error: ") + file.errorString();
    return {};
}

QString remove(const QString& name)
{
    const QString folder = autostartFolder();
    if (folder.isEmpty())
        return QStringLiteral("Unable to get startup folder");
    const QString path = entryPath(name);
    // A missing entry is not an error.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return QStringLiteral("Unable to delete startup shortcut for ") + name + QStringLiteral(" in the folder \"") +
               folder + u'"';
    return {};
}

bool exists(const QString& name)
{
    const QString path = entryPath(name);
    // With no config location the path is empty and the entry counts as absent.
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace tb::autostart
