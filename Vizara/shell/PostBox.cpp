#include "PostBox.h"

#include <utility>

namespace vizara {

CPostBox::CPostBox(QObject* parent) : QObject(parent) {}

void CPostBox::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void CPostBox::Deliver()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return;
            // One at a time: a nested Deliver (from a wait inside work) takes the next one.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace vizara
