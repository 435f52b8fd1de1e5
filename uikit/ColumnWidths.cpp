#include "uikit/ColumnWidths.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

namespace {

// Average character width, in pixels, of the 8-point dialog font the design's widths were
// made for.
constexpr double kDesignCharWidth = 6.0;
// A few pixels more than the style's margins, so a text is never drawn against the edge.
constexpr int kSlack = 6;

} // namespace

int FittedColumnWidth(const QTreeWidget& list, int column, const ColumnFit& fit, bool sortable) {
    const QStyle* style = list.style();
    const QFontMetrics cells = list.fontMetrics();
    const int scaled = static_cast<int>(
        std::lround(fit.designWidth * cells.averageCharWidth() / kDesignCharWidth));

    const int cellMargin =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1) + kSlack;
    int value = cells.horizontalAdvance(fit.longestValue) + cellMargin;
    if (fit.checkBox) {
        value += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &list) +
                 2 * style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &list);
    }

    // The header's own measure of the heading; the arrow takes a square of the header's height.
    const QHeaderView* header = list.header();
    int heading = header->sectionSizeHint(column) + kSlack;
    if (sortable && !header->isSortIndicatorShown()) {
        heading += header->sizeHint().height() +
                   style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &list);
    }
    return std::max({scaled, value, heading});
}
