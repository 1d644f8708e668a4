#pragma once

// Sets the local time zone (the TZ variable: a zone name or a rule string) for one scope; the one
// before comes back when the scope ends, also when a failed ASSERT leaves it early.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tb::test {

class LocalZone {
public:
    explicit LocalZone(const char* zone) : m_before(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_before.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_before);
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray m_before;
};

} // namespace tb::test
