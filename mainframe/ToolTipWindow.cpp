/*
 * Answers one widget's tool-tip events from an event filter that Create installs on it and that
 * takes its text from TipAt. The watched widget is held in a QPointer, so after its destruction
 * TipAt returns an empty string.
 */
#include "mainframe/ToolTipWindow.h"

#include <QHelpEvent>
#include <QToolTip>

bool CToolTipWindow::Create(QWidget* window, const QString& text, int toolId) {
    if (window == nullptr) {
        return false;
    }
    // A second Create moves the tip: the earlier widget, if still alive, loses the filter.
    if (window_) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    text_ = text;
    toolId_ = toolId;
    window->installEventFilter(this);
    return true;
}

QString CToolTipWindow::TipAt(const QPoint& position) const {
    if (!window_ || !active_ || !window_->rect().contains(position)) {
        return QString();
    }
    return text_;
}

// The widget's own tool-tip events are answered with the tip; every other event goes on.
bool CToolTipWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = TipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, window_);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}
