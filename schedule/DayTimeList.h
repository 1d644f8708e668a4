#pragma once

#include <QString>

#include <array>
#include <bitset>

namespace tb {

// One moment or event of a day: a time code list expanded for a single day.
struct DayTimeItem {
    qint16 minute = 0; // minutes after midnight; 0 for untimed events
    bool isTimed = false;
    quint8 evType = 0;
    QString entry; // untimed events: the whole time code entry
};

// The moments and events of one day, in the order of the list's entries (ascending inside a
// periodic entry). Fixed storage: building a list allocates nothing per item. Every minute of the
// day can be a timed item (equal times are kept once), and there is room besides for the untimed
// events, so the fullest periodic entry still combines with start, device and shutdown events.
class DayTimeList {
public:
    static constexpr int maxTimed = 1440;
    static constexpr int maxUntimed = 100;
    static constexpr int capacity = maxTimed + maxUntimed;

    void clear();
    int count() const { return m_count; }
    const DayTimeItem& operator[](int i) const { return m_items[static_cast<size_t>(i)]; }
    const DayTimeItem* begin() const { return m_items.data(); }
    const DayTimeItem* end() const { return m_items.data() + m_count; }

    // Adds a timed item unless one with this minute exists; returns whether it was added.
    bool addTimed(int minute, quint8 evType);
    // Adds an untimed event; untimed events are never merged. Throws ZKError when full.
    void addUntimed(quint8 evType, const QString& entry);

private:
    std::array<DayTimeItem, capacity> m_items{};
    std::bitset<maxTimed> m_taken;
    int m_count = 0;
    int m_untimed = 0;
};

// Fills `list` with the expansion of a time code list (one trailing ";" accepted). Throws ZKError
// for a malformed entry or too many events, with the critical-error context
// "nTimeTable=" count ", TimeCode_st=\"" list "\"".
void BuildDayTimeList(DayTimeList& list, const QString& timeCodeList);

} // namespace tb
