#pragma once

#include <QString>

#include <functional>

namespace tb {
class Settings;
}

namespace tb::mail {

// The network message text of a run in the interface language: "Tarvel Backup (<computer>):
// <task> - " followed by the outcome ("successfully", or that there are errors or warnings and
// the run log tells more).
QString netMessageText(const QString& taskName, bool errors, bool warnings);

// The command that sends a network message: a program and its arguments, split by the shell's
// quoting rules and never run through a shell. "%recipient%" is replaced, inside its word, by the
// recipient (appended as the last argument when the command has no such place) and "%text%" by
// the message; the message also goes to the program's standard input. The default sends a
// WinPopup message with Samba's client, which reads the message from standard input.
inline constexpr char kNetSendCommandSetting[] = "NetSendCommand";
QString defaultNetSendCommand();
// The command of the program settings, the default when none is stored.
QString netSendCommand(const Settings& settings);

struct NetSendResult {
    bool ok = false;
    QString message; // why it failed: the program's own last words, or what kept it from running
};

// Sends `text` to `recipient` (a computer or user name) with `command`. The recipient must not be
// empty, begin with "-" (the program would take it for an option) or hold control characters.
// Sent means the program ended with exit code 0 within a minute; one still running then is
// killed. `cancelled`, when given, is polled every 100 ms and ends the wait (the program is
// killed). Thread-safe.
NetSendResult sendNetMessage(const QString& recipient, const QString& text,
                             const QString& command = defaultNetSendCommand(),
                             const std::function<bool()>& cancelled = {});

// Whether the program of `command` can be run; when not, `message` (if given) gets the text that
// names it.
bool netSendInstalled(const QString& command, QString* message = nullptr);

// The run log line of a network message: "Net Send: " and that it was sent to the recipient, or
// "Error: " and that it failed with the reason; in `language` ("" the interface language).
QString netSendLogLine(const NetSendResult& result, const QString& recipient, const QString& language = {});

} // namespace tb::mail
