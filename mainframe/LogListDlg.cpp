/*
 * Turns connection events into log rows and keeps the rows in a bounded list. EventLogRules
 * decides the text of a row, if any, and CLogListDlg only appends what it is given. The caller
 * takes one time text from EventLogTimeNow and uses it both for RowText and for the row.
 */
#include "mainframe/LogListDlg.h"

#include <QDateTime>
#include <QHeaderView>
#include <QVBoxLayout>

#include "mainframe/CommandIds.h"
#include "uikit/ColumnWidths.h"

QString EventLogRules::RowText(ServerEventCode code, const std::string& serverName,
                               const QString& timeText) {
    switch (code) {
    case WP_CA_DISCONNECTED: {
        // The comparison comes before the memory is overwritten. Two disconnects of one server at
        // 10:00:05 give one row, and another at 10:00:06 gives a second. A connect in between does
        // not clear the memory.
        const bool repeat = serverName == lastDisconnectName_ && timeText == lastDisconnectTime_;
        lastDisconnectName_ = serverName;
        lastDisconnectTime_ = timeText;
        return repeat ? QString() : QStringLiteral("Disconnected");
    }
    case WP_CA_CONNECTED:
        return QStringLiteral("Connected");
    case WP_CA_LOGINFAIL:
        return QStringLiteral("ID/PW mistatch");
    default:
        return {};
    }
}

QString EventLogTimeNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

CLogListDlg::CLogListDlg(QWidget* parent) : QWidget(parent), list_(new QTreeWidget(this)) {
    list_->setObjectName(QString::number(IDC_LOG_LIST));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("No"), QStringLiteral("Events"), QStringLiteral("Name"),
                            QStringLiteral("IP"), QStringLiteral("Time"),
                            QStringLiteral("Description")});
    // The number reaches six digits in a long session: the counter is never reset.
    const ColumnFit columns[] = {
        {30, QStringLiteral("000000")},
        {350, QStringLiteral("ID/PW mistatch")},
        {150, QString()},
        {150, QStringLiteral("255.255.255.255")},
        {150, QStringLiteral("0000-00-00 00:00:00")},
        {200, QString()},
    };
    for (int column = 0; column < 6; ++column) {
        list_->setColumnWidth(column, FittedColumnWidth(*list_, column, columns[column], false));
    }
    list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->header()->setStretchLastSection(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
}

void CLogListDlg::AddRow(int number, const QString& events, const QString& name,
                         const QString& address, const QString& time) {
    // At 1001 rows the oldest goes first and the new one makes 1001 again. takeTopLevelItem hands
    // the item over to the caller, so it is deleted here.
    if (list_->topLevelItemCount() >= kMaxRows) {
        delete list_->takeTopLevelItem(0);
    }
    auto* item = new QTreeWidgetItem(
        QStringList{QString::number(number), events, name, address, time, QString()});
    list_->addTopLevelItem(item);
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
}

QString CLogListDlg::Text(int row, int column) const {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    // topLevelItem gives null for a row out of range, which reads as an empty text.
    return item != nullptr ? item->text(column) : QString();
}
