#pragma once

#include "tests/support/TestSupport.h"

#include "base/CriticalError.h"

#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tb::test {

// Sets the default locale for the life of the object (the writers take their decimal separator
// from it).
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale m_saved;
};

inline QLocale commaLocale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

inline QLocale pointLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// Runs `body`, expects a ZKError and returns the critical-error context it left.
inline QString failureContext(const std::function<void()>& body)
{
    setCriticalError({});
    try {
        body();
    } catch (const ZKError&) {
        return criticalError();
    }
    ADD_FAILURE() << "no ZKError was thrown";
    return {};
}

} // namespace tb::test
