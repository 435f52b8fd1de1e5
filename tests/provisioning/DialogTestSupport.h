// Shared by the provisioning dialog suites: filling a modal dialog once it runs, and the
// controls of a dialog by their id.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

#include "tests/mainframe/FrameTestSupport.h"

namespace dialogtest {

// Runs `fill` on the first modal dialog of type Dialog that shows; `fill` ends it.
template <class Dialog> void WhenModal(std::function<void(Dialog&)> fill) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, fill] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fill(*dialog);
        }
    });
    timer->start();
}

template <class Control> Control* ById(const QWidget* dialog, int id) {
    return dialog->findChild<Control*>(QString::number(id));
}

} // namespace dialogtest
