#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

namespace tb::test {

// Answers the first modal window of type `Window` that is shown, as a user would, by calling
// `act` with it once.
template <class Window>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(Window&)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (!window || m_done)
                return;
            m_done = true;
            m_act(*window);
        });
        m_timer.start(20);
    }
    bool done() const { return m_done; }

private:
    std::function<void(Window&)> m_act;
    QTimer m_timer;
    bool m_done = false;
};

} // namespace tb::test
