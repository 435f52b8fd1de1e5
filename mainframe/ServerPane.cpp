#include "mainframe/ServerPane.h"

#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "mainframe/CommandIds.h"
#include "mainframe/MainFrame.h"
#include "uikit/ColumnWidths.h"
#include "uikit/ListSort.h"

// The state is read when the menu is built. Removing and modifying a server are offered only while
// it is not Connected; upgrade, tests, log and reboot only while it is.
std::vector<PaneMenuItem> ServerRowMenu(const ServerRecord& record, const RowMenuTexts& texts) {
    if (record.state.load() == StateConnected) {
        return {{ID_SERVER_ADD, "&Add Server"},
                {0, nullptr},
                {ID_WEB_SETUP, texts.webSetup},
                {ID_WEB_VIEWER, texts.webViewer},
                {ID_TOOLS_UPGRADE, "&Upgrade"},
                {0, nullptr},
                {ID_DISK_MANAGE, "&Disk Manage"},
                {ID_PING_TEST, "&Ping Test"},
                {ID_DOS_PING, "&Dos Ping"},
                {ID_NETWORK_TEST, "&Network Test"},
                {ID_SYSTEM_TEST, "System &Test"},
                {0, nullptr},
                {ID_SERVER_LOG, "&Log"},
                {texts.rebootId, "&Reboot"},
                {0, nullptr},
                {ID_POPUP_VIEWER, "&Popup Viewer"}};
    }
    return {{ID_SERVER_ADD, "&Add Server"},
            {ID_SERVER_REMOVE, "&Remove Server"},
            {ID_SERVER_MODIFY, "&Modify Server Information"},
            {0, nullptr},
            {ID_WEB_SETUP, texts.webSetup},
            {ID_WEB_VIEWER, texts.webViewer},
            {ID_DOS_PING, "&Dos Ping"},
            {0, nullptr},
            {ID_POPUP_VIEWER, "&Popup Viewer"}};
}

ServerPane::ServerPane(CMainFrame* frame, int listId, const std::vector<Column>& columns,
                       QWidget* parent)
    : QWidget(parent), frame_(frame), list_(new QTreeWidget(this)),
      columnCount_(static_cast<int>(columns.size())) {
    list_->setObjectName(QString::number(listId));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own sorting would move rows whenever a text in the sort column changed. Order changes
    // only through the explicit sort calls.
    list_->setSortingEnabled(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QStringList headers;
    for (const Column& column : columns) {
        headers << QString::fromUtf8(column.header);
    }
    list_->setHeaderLabels(headers);
    for (int i = 0; i < columnCount_; ++i) {
        const Column& column = columns[static_cast<size_t>(i)];
        const ColumnFit fit{column.width, QString::fromUtf8(column.longestValue), i == 0};
        list_->setColumnWidth(i, FittedColumnWidth(*list_, i, fit, true));
        list_->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    }
    list_->header()->setDefaultAlignment(Qt::AlignCenter);
    list_->header()->setStretchLastSection(false);
    // With Qt's sorting off, the header reports clicks only when its sections are made clickable
    // here.
    list_->header()->setSectionsClickable(true);
    connect(list_, &QTreeWidget::itemChanged, this, &ServerPane::OnItemChanged);
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // miss them.
    list_->viewport()->installEventFilter(this);
    connect(list_, &QTreeWidget::customContextMenuRequested, this, &ServerPane::OnListRClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
}

void ServerPane::Refresh() {
    DeleteAllRows();
    const Group* group = frame_->CurrentGroup();
    if (group == nullptr) {
        return;
    }
    std::vector<ServerRecordPtr> records;
    records.reserve(group->ServerNames().size());
    for (const std::string& name : group->ServerNames()) {
        if (ServerRecordPtr record = frame_->Servers().FindByName(name)) {
            records.push_back(std::move(record));
        }
    }
    AddServerRows(records);
}

int ServerPane::AddServerRow(const ServerRecordPtr& record) {
    AddServerRows({record});
    return 1;
}

// As AddServerRow one record after another, with one insertion and one sort: the sort is
// stable, so sorting once after the last row gives the order sorting after each row gives.
void ServerPane::AddServerRows(const std::vector<ServerRecordPtr>& records) {
    if (records.empty()) {
        return;
    }
    const int firstRow = list_->topLevelItemCount();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(records.size()));
    {
        const QSignalBlocker blocker(list_);
        for (const ServerRecordPtr& record : records) {
            auto* item = new ServerRowItem(record);
            WriteNewRow(item, *record);
            rowItems_.emplace(record.get(), item);
            items.append(item);
        }
        list_->addTopLevelItems(items);
    }
    if (!SelectsAndSortsNewRows()) {
        return;
    }
    if (list_->selectedItems().isEmpty()) {
        SelectRow(firstRow);
    }
    ResortRows();
}

QTreeWidgetItem* ServerPane::UpdatedRowItem(const ServerRecordPtr& record) const {
    const auto [first, last] = rowItems_.equal_range(record.get());
    if (first == last) {
        return nullptr;
    }
    // With exactly one entry the answer comes straight from the map, once the item is confirmed to
    // be a row of the list.
    if (std::next(first) == last && list_->indexOfTopLevelItem(first->second) >= 0) {
        return first->second;
    }
    // A record with several rows: the first in row order.
    return list_->topLevelItem(FindServerRow(record));
}

int ServerPane::UpdateServerRow(const ServerRecordPtr& record) {
    QTreeWidgetItem* item = UpdatedRowItem(record);
    if (item == nullptr) {
        return 0;
    }
    // Without this, rewriting the check box would run OnItemChanged as if the user had clicked.
    const QSignalBlocker blocker(list_);
    WriteUpdatedRow(item, *record);
    return 1;
}

int ServerPane::RemoveServerRow(const ServerRecordPtr& record) {
    const int row = FindServerRow(record);
    if (row < 0) {
        return 0;
    }
    // Taking the item out of the list passes its ownership to this method, hence the delete below.
    QTreeWidgetItem* item = list_->takeTopLevelItem(row);
    const auto [first, last] = rowItems_.equal_range(record.get());
    for (auto entry = first; entry != last; ++entry) {
        // Only the entry of the removed item goes; other rows of the same record keep theirs.
        if (entry->second == item) {
            rowItems_.erase(entry);
            break;
        }
    }
    delete item;
    return 1;
}

void ServerPane::RemoveServerRows(const std::unordered_set<const ServerRecord*>& records) {
    const QSignalBlocker blocker(list_);
    QTreeWidgetItem* current = list_->currentItem();
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    QTreeWidgetItem* keptCurrent = nullptr;
    QList<QTreeWidgetItem*> keptSelected;
    QList<QTreeWidgetItem*> kept;
    for (QTreeWidgetItem* item : list_->invisibleRootItem()->takeChildren()) {
        const ServerRecord* record = static_cast<ServerRowItem*>(item)->record.get();
        if (records.count(record) == 0) {
            kept.append(item);
            keptCurrent = item == current ? item : keptCurrent;
            if (selected.contains(item)) { // single selection: one item at most
                keptSelected.append(item);
            }
            continue;
        }
        const auto [first, last] = rowItems_.equal_range(record);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second == item) {
                rowItems_.erase(entry);
                break;
            }
        }
        delete item;
    }
    list_->addTopLevelItems(kept);
    // The rows kept keep the selection they had.
    if (keptCurrent != nullptr) {
        list_->setCurrentItem(keptCurrent, 0, QItemSelectionModel::NoUpdate);
    }
    for (QTreeWidgetItem* item : keptSelected) {
        item->setSelected(true);
    }
}

void ServerPane::DeleteAllRows() {
    // clear() deletes the items, so the map must not keep their pointers.
    rowItems_.clear();
    list_->clear();
}

int ServerPane::FindServerRow(const ServerRecordPtr& record) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (static_cast<const ServerRowItem*>(list_->topLevelItem(row))->record == record) {
            return row;
        }
    }
    return -1;
}

ServerRecordPtr ServerPane::GetSelectedServer() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    return static_cast<const ServerRowItem*>(selected.first())->record;
}

int ServerPane::RowCount() const {
    return list_->topLevelItemCount();
}

ServerRecordPtr ServerPane::RowRecord(int row) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    return item != nullptr ? static_cast<const ServerRowItem*>(item)->record : nullptr;
}

bool ServerPane::IsRowChecked(int row) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    return item != nullptr && item->checkState(0) == Qt::Checked;
}

QString ServerPane::RowText(int row, int column) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

void ServerPane::SelectRow(int row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    // A row out of range, -1 included, gives null and leaves the selection alone.
    if (item == nullptr) {
        return;
    }
    list_->setCurrentItem(item);
    item->setSelected(true);
    list_->scrollToItem(item);
}

void ServerPane::GetSortState(int& column, int& direction) const {
    column = sortColumn_;
    direction = sortDirection_;
}

void ServerPane::SetSortColumn(int column, int direction) {
    // Sorts at once, even with a button held, unlike ResortRows. The stored pair is what later
    // re-sorts use.
    SetListSortColumn(list_, column, direction);
    sortColumn_ = column;
    sortDirection_ = direction;
}

void ServerPane::OnCommand(int id) {
    // A command that lacks its row is dropped silently.
    if (NeedsSelectedRow(id) && GetSelectedServer() == nullptr) {
        return;
    }
    if (id == ID_TOOLS_UPGRADE) {
        frame_->OnUpgradeSelected(); // the row's server only
        return;
    }
    frame_->OnCommand(id);
}

bool ServerPane::NeedsSelectedRow(int id) const {
    return id != ID_SERVER_ADD && id != ID_IP_DISCOVERY;
}

void ServerPane::SetRowCheck(QTreeWidgetItem* item, bool checked) {
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void ServerPane::ResortRows() {
    // Several requests during one press collapse into a single sort after the release.
    if (buttonDown_) {
        resortPending_ = true;
        return;
    }
    SortListCtrlByColumn(list_, sortColumn_, sortDirection_);
}

bool ServerPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // The left button only: a right press opens a menu, which takes its release.
            buttonDown_ =
                buttonDown_ || static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::MouseButtonRelease:
            // On a release, buttons() lists those still down. Letting go of the right button while
            // the left is held therefore keeps buttonDown_ set.
            if (!(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
                buttonDown_ = false;
                if (resortPending_) {
                    // After the list has handled the release.
                    resortPending_ = false;
                    // If the button is down again when the timer fires, ResortRows just marks the
                    // sort as pending once more.
                    QTimer::singleShot(0, this, &ServerPane::ResortRows);
                }
            }
            break;
        default:
            break;
        }
    }
    // The filter only watches: the event goes on to the list, which still selects and toggles.
    return QWidget::eventFilter(watched, event);
}

void ServerPane::BeforeUserCheck(const ServerRecordPtr&, bool) {}

void ServerPane::AfterUserCheck(const ServerRecordPtr& record, bool) {
    frame_->MirrorServerCheck(record, this);
}

// Program writes run with the list's signals blocked, so this sees only the user's clicks
// (and text edits, which leave the box as the record has it).
void ServerPane::OnItemChanged(QTreeWidgetItem* item, int column) {
    // The check box sits in column 0, so changes elsewhere cannot be clicks on it.
    if (column != 0) {
        return;
    }
    const ServerRecordPtr record = static_cast<ServerRowItem*>(item)->record;
    const bool checked = item->checkState(0) == Qt::Checked;
    // Compares the box with the stored switch as booleans: connectEnabled 1 with a checked box is
    // no change and stops here.
    if (!record || (record->connectEnabled.load() != 0) == checked) {
        return;
    }
    // The order matters: the first hook must still see the old connectEnabled, and the second
    // makes other panes redraw from the new one.
    BeforeUserCheck(record, checked);
    record->connectEnabled = checked ? 1 : 0;
    AfterUserCheck(record, checked);
}

void ServerPane::OnListRClick(const QPoint& position) {
    auto* item = static_cast<ServerRowItem*>(list_->itemAt(position));
    // A right click below the last row hits no item and opens no menu.
    if (item == nullptr || !item->record) {
        return;
    }
    const std::vector<PaneMenuItem> entries = ContextMenuItems(*item->record);
    if (entries.empty()) {
        return;
    }
    QMenu menu(this);
    for (const PaneMenuItem& entry : entries) {
        if (entry.id == 0) {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(QString::fromUtf8(entry.text));
            action->setData(entry.id);
            // The commands of dialogs still to come are shown greyed.
            action->setEnabled(CMainFrame::HasCommandHandler(entry.id));
        }
    }
    // exec() runs its own event loop, in which rows may be rebuilt, so item is not touched
    // afterwards. It returns null when the menu is dismissed.
    if (QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(position))) {
        OnCommand(chosen->data().toInt());
    }
}
