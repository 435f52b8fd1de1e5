// Column widths of the console's lists. The design gave them in pixels for an 8-point Windows
// dialog font; here they follow the font the list really has.
#pragma once

#include <QString>

class QTreeWidget;

struct ColumnFit {
    int designWidth;       // pixels at the design's font
    QString longestValue;  // the longest text the column usually shows; may be empty
    bool checkBox = false; // the column also shows the row's check box
};

// The design width of the column scaled by the list's font, widened where its heading (with
// room for the sort arrow when the list sorts) or its longest usual value would be cut. The
// list's header labels are set.
int FittedColumnWidth(const QTreeWidget& list, int column, const ColumnFit& fit, bool sortable);
