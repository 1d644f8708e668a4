#pragma once

#include <QString>

#include <stdexcept>

namespace tb {

// The critical-error context: the details of the most recent internal failure, set by the
// routine that detected it just before it raises again. Shared by all threads; last writer wins.
void setCriticalError(const QString& context);
QString criticalError();

// Error raised by the program's own routines; the message is the user-readable text.
class ZKError : public std::runtime_error {
public:
    explicit ZKError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// The message of any exception for a log or an error text ("unknown error" when it has none).
QString exceptionText(const std::exception& e);

} // namespace tb
