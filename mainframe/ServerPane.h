// What the four server panes (Servers, Channels, Peripherals, Settings) share: a check-box list
// with one row per server of the current group, each row carrying its ServerRecordPtr; the row
// operations the main window calls; the sort state; and the check-box rule: only a user's click
// on a row's box changes that row's record's connectEnabled, after which the main window
// rewrites the record's rows in the other panes.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "registry/ServerRecord.h"
#include "uikit/ListSort.h"

class CMainFrame;

// One list row: the record it stands for travels with it when the list is sorted.
// Every column is centred; the alignment is answered here rather than stored in each cell.
class ServerRowItem : public SortableRowItem {
  public:
    explicit ServerRowItem(ServerRecordPtr rowRecord) : record(std::move(rowRecord)) {}
    QVariant data(int column, int role) const override {
        if (role == Qt::TextAlignmentRole) {
            return QVariant(static_cast<int>(Qt::AlignCenter));
        }
        return SortableRowItem::data(column, role);
    }
    ServerRecordPtr record;
};

// One entry of a pane's context menu: a command id and its text; id 0 is a separator.
struct PaneMenuItem {
    int id;
    const char* text;
};

// Writes every column of a row, so it never keeps a text of an earlier state of its server.
template <size_t N>
void WriteRowTexts(QTreeWidgetItem* item, const std::array<std::string, N>& texts) {
    for (size_t column = 0; column < N; ++column) {
        item->setText(static_cast<int>(column), QString::fromStdString(texts[column]));
    }
}

// The row menu of the Servers, Channels and Peripherals panes; they differ in the texts of the
// two web entries and in the reboot command.
struct RowMenuTexts {
    const char* webSetup;
    const char* webViewer;
    int rebootId;
};
std::vector<PaneMenuItem> ServerRowMenu(const ServerRecord& record, const RowMenuTexts& texts);

class ServerPane : public QWidget {
    Q_OBJECT
  public:
    struct Column {
        const char* header;
        int width;                // pixels at the design's font; scaled to the list's
        const char* longestValue; // the longest text the column usually shows
    };

    // listId names the list control (its object name); the columns are centred.
    ServerPane(CMainFrame* frame, int listId, const std::vector<Column>& columns,
               QWidget* parent = nullptr);

    // Rows of the main window's current group, in member order; names without a server are
    // skipped.
    void Refresh();
    // Appends the record's row, selects it when no row is selected, then re-sorts (the panes
    // that do neither say so with SelectsAndSortsNewRows). Returns 1.
    int AddServerRow(const ServerRecordPtr& record);
    // AddServerRow for each record in turn.
    void AddServerRows(const std::vector<ServerRecordPtr>& records);
    // Rewrites the record's row; 0 when the pane has none.
    int UpdateServerRow(const ServerRecordPtr& record);
    // Deletes the record's row; 0 when the pane has none.
    int RemoveServerRow(const ServerRecordPtr& record);
    // Deletes every row of these records in one pass over the list.
    void RemoveServerRows(const std::unordered_set<const ServerRecord*>& records);
    void DeleteAllRows();
    // The first row carrying the record, or -1.
    int FindServerRow(const ServerRecordPtr& record) const;
    // The selected row's record, null when no row is selected.
    ServerRecordPtr GetSelectedServer() const;

    int RowCount() const;
    ServerRecordPtr RowRecord(int row) const;
    bool IsRowChecked(int row) const;
    QString RowText(int row, int column) const;
    // Selects the row, makes it current and scrolls it into view.
    void SelectRow(int row);

    void GetSortState(int& column, int& direction) const;
    // Shows the arrow on the column, sorts by it and keeps column and direction.
    void SetSortColumn(int column, int direction);

    QTreeWidget* List() const { return list_; }

    // The context menu for a row's record; empty for no menu.
    virtual std::vector<PaneMenuItem> ContextMenuItems(const ServerRecord& record) const = 0;
    // A command of the pane's menus, passed on to the main window when its condition holds.
    virtual void OnCommand(int id);

  protected:
    // The texts and the check box of a new row.
    virtual void WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) = 0;
    // The texts and the check box of an existing row, on a device event.
    virtual void WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) = 0;
    // Called once the user's click has been copied into connectEnabled; the default asks the
    // main window to rewrite the record's rows in the other panes.
    virtual void AfterUserCheck(const ServerRecordPtr& record, bool checked);
    // Runs before the click is copied into connectEnabled (the Servers pane flushes the
    // neighbour table there).
    virtual void BeforeUserCheck(const ServerRecordPtr& record, bool checked);
    // Commands that need a selected row; the others always pass.
    virtual bool NeedsSelectedRow(int id) const;
    // Whether AddServerRow selects a new row in a list without a selection and re-sorts.
    virtual bool SelectsAndSortsNewRows() const { return true; }

    // Sets the box of a row the program writes; never reaches the click handler.
    static void SetRowCheck(QTreeWidgetItem* item, bool checked);
    // Re-sorts by the current column and direction (the re-sort after a row is added). While a
    // mouse button is down on the list the re-sort waits for its release, so the click (on a
    // check box, say) lands on the row it was pressed on.
    void ResortRows();
    bool eventFilter(QObject* watched, QEvent* event) override;

    CMainFrame* frame_;
    QTreeWidget* list_;
    int columnCount_;
    int sortColumn_ = -1;
    int sortDirection_ = 1;

  private:
    bool buttonDown_ = false;
    bool resortPending_ = false;

    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnListRClick(const QPoint& position);
    // The row UpdateServerRow rewrites (the first carrying the record), null when none.
    QTreeWidgetItem* UpdatedRowItem(const ServerRecordPtr& record) const;

    // The rows by record, so a device event finds its row without a walk over the list.
    std::unordered_multimap<const ServerRecord*, QTreeWidgetItem*> rowItems_;
};
