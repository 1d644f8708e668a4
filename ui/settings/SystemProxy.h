#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tb::ui {

// An HTTP proxy the system or the desktop is set up to use.
struct SystemProxy {
    QString host;
    QString port; // "0" when the setting names none
    QString login;
    QString password;

    bool operator==(const SystemProxy&) const = default;
};

// Reads a proxy text: "host:port", or a URL "http://user:password@host:port/" (scheme, path and
// the user part optional; user and password percent-decoded). Nothing when it names no host.
std::optional<SystemProxy> parseProxyText(const QString& text);

// Runs `gsettings` with the arguments and gives its output; nothing when it could not run.
using GsettingsRunner = std::function<std::optional<QString>(const QStringList& arguments)>;
std::optional<QString> runGsettings(const QStringList& arguments);

// Where the proxy for HTTP requests is set, first found wins: the environment ("https_proxy",
// "http_proxy" and their upper-case forms), GNOME's settings (mode 'manual' with an HTTP host),
// KDE's "kioslaverc" (ProxyType=1 with httpProxy).
std::optional<SystemProxy> readSystemProxy(const QProcessEnvironment& environment, const GsettingsRunner& gsettings,
                                           const QString& kioslavercPath);
// The same for this session: its environment, `gsettings` and the user's KDE configuration.
std::optional<SystemProxy> readSessionProxy();

} // namespace tb::ui
