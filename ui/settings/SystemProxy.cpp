/*
 * Finds the HTTP proxy the session uses, for the proxy dialog to fill in. readSystemProxy tries
 * the four proxy environment variables, then GNOME's gsettings in manual mode, then KDE's
 * kioslaverc with ProxyType 1, and returns the first source that parseProxyText turns into a host.
 * readSessionProxy supplies the real environment, the gsettings process runner and the user's
 * kioslaverc path. Every source goes through parseProxyText, so host, port, login and password are
 * taken the same way.
 */
#include "ui/settings/SystemProxy.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace tb::ui {

namespace {

// gsettings prints strings quoted ('text') and numbers with an optional type word ("uint32 8080").
QString gsettingsValue(const std::optional<QString>& output)
{
    // A failed gsettings run arrives as nullopt and gives an empty value.
    if (!output)
        return {};
    QString value = output->trimmed();
    // Examples: "'proxy.example'" gives proxy.example, "uint32 8080" gives "8080", and a plain
    // "8080" comes back whole.
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
        return value.mid(1, value.size() - 2);
    return value.section(u' ', -1);
}

std::optional<SystemProxy> gnomeProxy(const GsettingsRunner& gsettings)
{
    const QString schema = QStringLiteral("org.gnome.system.proxy");
    // Only the manual mode has a fixed host to read; any other mode, or a failed run, gives no
    // proxy.
    if (gsettingsValue(gsettings({QStringLiteral("get"), schema, QStringLiteral("mode")})) != u"manual")
        return std::nullopt;
    const QString http = schema + QStringLiteral(".http");
    const QString host = gsettingsValue(gsettings({QStringLiteral("get"), http, QStringLiteral("host")}));
    if (host.isEmpty())
        return std::nullopt;
    const QString port = gsettingsValue(gsettings({QStringLiteral("get"), http, QStringLiteral("port")}));
    // An empty port still parses: "host:" has no port, so the result's port is "0".
    return parseProxyText(host + u':' + port);
}

std::optional<SystemProxy> kdeProxy(const QString& kioslavercPath)
{
    if (kioslavercPath.isEmpty() || !QFileInfo::exists(kioslavercPath))
        return std::nullopt;
    const QSettings kio(kioslavercPath, QSettings::IniFormat);
    // ProxyType 1: the addresses written in the settings (the others are none, a script, automatic).
    if (kio.value(QStringLiteral("Proxy Settings/ProxyType")).toString() != u"1")
        return std::nullopt;
    return parseProxyText(kio.value(QStringLiteral("Proxy Settings/httpProxy")).toString());
}

} // namespace

std::optional<SystemProxy> parseProxyText(const QString& text)
{
    QString proxy = text.trimmed();
    // KDE writes the port after a blank: "http://proxy.example 8080".
    static const QRegularExpression blankPort(QStringLiteral("\\s+(\\d+)$"));
    proxy.replace(blankPort, QStringLiteral(":\\1"));
    if (proxy.isEmpty())
        return std::nullopt;
    if (!proxy.contains(QLatin1String("://")))
        proxy.prepend(QLatin1String("http://"));
    const QUrl url(proxy, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    SystemProxy found;
    found.host = url.host();
    // A URL without a port gives -1, which is stored as "0".
    found.port = QString::number(qMax(url.port(), 0));
    found.login = url.userName(QUrl::FullyDecoded);
    found.password = url.password(QUrl::FullyDecoded);
    return found;
}

std::optional<QString> runGsettings(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    // The wait is three seconds; a process still running is killed and given one more second to
    // end, and the read gives nothing.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<SystemProxy> readSystemProxy(const QProcessEnvironment& environment, const GsettingsRunner& gsettings,
                                           const QString& kioslavercPath)
{
    // HTTPS variables come before HTTP ones and lowercase before uppercase; an unset or empty
    // variable parses to nullopt, so the next one is tried.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        if (auto proxy = parseProxyText(environment.value(QLatin1String(name))))
            return proxy;
    }
    // An empty runner skips the GNOME settings.
    if (gsettings) {
        if (auto proxy = gnomeProxy(gsettings))
            return proxy;
    }
    return kdeProxy(kioslavercPath);
}

std::optional<SystemProxy> readSessionProxy()
{
    // Without a config location the path stays empty, and kdeProxy then returns no proxy.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return readSystemProxy(QProcessEnvironment::systemEnvironment(), runGsettings,
                           config.isEmpty() ? QString() : config + QStringLiteral("/kioslaverc"));
}

} // namespace tb::ui
