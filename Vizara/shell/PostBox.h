// Work handed from any thread to the thread an object lives in (the user-interface thread),
// run there in the order it was handed over.
//
// A queued Qt call would do the same, but the lock that guards Qt's event queue lies inside
// Qt, out of ThreadSanitizer's sight: a queued lambda's captures, written by a worker and read
// by the user-interface thread, would look unsynchronised, and so would a real race in such a
// lambda. Here the work passes under a std::mutex the checker sees; through Qt goes only a
// wake-up call that carries nothing.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace vizara {

class CPostBox : public QObject {
    Q_OBJECT
public:
    explicit CPostBox(QObject* parent = nullptr);

    // Any thread: runs work on the box's thread after everything posted before it. Work still
    // waiting when the box is destroyed is dropped.
    void Post(std::function<void()> work);
    // The box's thread: runs everything posted so far, oldest first. Work that dispatches
    // events itself (a wait, a message box) lets later work run from there, still in order.
    Q_INVOKABLE void Deliver();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace vizara
