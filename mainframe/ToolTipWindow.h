// A tool tip attached to an existing widget: while active, resting the mouse on the widget
// shows the tip's text.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class CToolTipWindow : public QObject {
    Q_OBJECT
  public:
    explicit CToolTipWindow(QObject* parent = nullptr) : QObject(parent) {}

    // Watches `window` for the tip; false for a null window.
    bool Create(QWidget* window, const QString& text, int toolId);
    void Activate(bool on) { active_ = on; }
    void SetText(const QString& text) { text_ = text; }

    QString Text() const { return text_; }
    int ToolId() const { return toolId_; }
    bool IsActive() const { return active_; }
    // The text the tip shows now for a mouse over `position` of the window; empty when none.
    QString TipAt(const QPoint& position) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    QString text_;
    int toolId_ = 0;
    bool active_ = true;
};
