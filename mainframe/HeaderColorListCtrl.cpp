/*
 * Replaces the tree's header by one that hands its painting back to the list, so the colour, the
 * titles and the drawing all stay in CHeaderColorListCtrl. Changing the titles or the colour
 * repaints the header's viewport, which ends in PaintHeader.
 */
#include "mainframe/HeaderColorListCtrl.h"

#include <QPaintEvent>
#include <QPainter>

class CHeaderColorListCtrl::ColorHeader : public QHeaderView {
  public:
    explicit ColorHeader(CHeaderColorListCtrl* list)
        : QHeaderView(Qt::Horizontal, list), list_(list) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(viewport());
        list_->PaintHeader(painter, viewport()->rect());
    }

  private:
    CHeaderColorListCtrl* list_;
};

CHeaderColorListCtrl::CHeaderColorListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    // The tree takes ownership of the header, which keeps a plain pointer back to the list.
    setHeader(new ColorHeader(this));
}

void CHeaderColorListCtrl::SetColumnTitles(const QStringList& titles) {
    titles_ = titles;
    setColumnCount(static_cast<int>(titles.size()));
    setHeaderLabels(titles);
    header()->viewport()->update();
}

void CHeaderColorListCtrl::SetHeaderColor(const QColor& color) {
    headerColor_ = color;
    header()->viewport()->update();
}

void CHeaderColorListCtrl::PaintHeader(QPainter& painter, const QRect& rect) const {
    painter.fillRect(rect, headerColor_);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setFont(header()->font());
    // The text area starts 2 pixels lower, so in a header 20 pixels high the titles centre on 11
    // instead of 10.
    const QRect textRect = rect.adjusted(0, 2, 0, 0);
    for (int column = 0; column < titles_.size() && column < columnCount(); ++column) {
        // The position is relative to the viewport: a column at 100 in a list scrolled by 30 is
        // drawn at 70.
        const int left = header()->sectionViewportPosition(column);
        const int width = header()->sectionSize(column);
        if (titles_[column].isEmpty() || header()->isSectionHidden(column)) {
            continue;
        }
        painter.drawText(QRect(left, textRect.top(), width, textRect.height()),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, titles_[column]);
    }
}
