// A caption bar drawn over the top 18 pixels of a parent widget: its title, two bitmap toggle
// buttons that send their command ids, and a close button; dragging the bar moves the parent's
// window.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>

class CCaptionBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 18;
    enum ButtonIndex { FirstButton, SecondButton, CloseButton };
    // A bitmap button's states: 0 off, 1 on, 2 disabled.
    struct Button {
        QRect rect;
        int state = 0;
        int visual = 0; // the frame of the bitmap shown (16 pixels wide each)
        QPixmap bitmap;
        int commandId = 0;
    };

    CCaptionBar() = default;

    // Places the bar over `parent` with the title and the two buttons' bitmaps (strips of
    // 16-pixel frames) and command ids.
    bool Create(QWidget* parent, const QString& title, int firstId, const QPixmap& first,
                int secondId, const QPixmap& second);
    void DeleteResources();

    const Button& ButtonAt(int index) const { return buttons_[static_cast<size_t>(index)]; }
    void SetButtonState(int index, int state);
    bool CloseArmed() const { return closeArmed_; }
    bool Dragging() const { return dragging_; }

    // The bar's drawing, active (the parent's window is the active one) or not.
    void DrawBar(QPainter& painter, bool active) const;

  signals:
    // A bitmap button was pressed: its command id, delivered queued.
    void Command(int id);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnSize();

    QPointer<QWidget> parent_;
    bool dragging_ = false;
    QPoint windowStart_;
    QPoint grabOffset_;
    QFont titleFont_;
    std::array<Button, 3> buttons_{};
    bool closeArmed_ = false;
    bool closePressed_ = false;
};
