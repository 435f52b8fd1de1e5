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

int FittedColumnWidth(const QTreeWidget& list, const ColumnFit& column, bool sortable) {
    const QStyle* style = list.style();
    const QFontMetrics cells = list.fontMetrics();
    const QFontMetrics heads = list.header()->fontMetrics();
    const int scaled = static_cast<int>(
        std::lround(column.designWidth * cells.averageCharWidth() / kDesignCharWidth));

    const int cellMargin =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1) + kSlack;
    int value = cells.horizontalAdvance(column.longestValue) + cellMargin;
    if (column.checkBox) {
        value += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &list) +
                 2 * style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &list);
    }

    const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &list);
    int heading = heads.horizontalAdvance(column.header) + 2 * headerMargin + kSlack;
    if (sortable) {
        // The arrow is drawn square in the header's height, beside the text.
        heading += heads.height() + headerMargin +
                   style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &list);
    }
    return std::max({scaled, value, heading});
}
