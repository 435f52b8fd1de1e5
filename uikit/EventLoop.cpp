/*
 * Alternates between testing the condition, handling pending events for up to 20 ms and sleeping 2
 * ms; the condition is tested before the clock.
 */
#include "uikit/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace uikit {

bool TurnEventLoopUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace uikit
