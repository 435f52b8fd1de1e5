// A report list whose header is painted in one colour, with the column titles centred over
// their columns.
#pragma once

#include <QColor>
#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>

class CHeaderColorListCtrl : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CHeaderColorListCtrl(QWidget* parent = nullptr);

    // The titles, one per column (the list gets as many columns).
    void SetColumnTitles(const QStringList& titles);
    QStringList ColumnTitles() const { return titles_; }
    void SetHeaderColor(const QColor& color);
    QColor HeaderColor() const { return headerColor_; }

    // The header's drawing: the background in the header colour, each title centred between
    // its column's edges (a column without a title keeps its place empty).
    void PaintHeader(QPainter& painter, const QRect& rect) const;

  private:
    class ColorHeader;
    QStringList titles_;
    QColor headerColor_{Qt::lightGray};
};
