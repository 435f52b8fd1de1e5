// The event log pane ("Logs"): one row per connect, disconnect and login failure of a server.
#pragma once

#include <QString>
#include <QTreeWidget>
#include <QWidget>
#include <string>

#include "connection/ServerEvents.h"

// What the log does with one device event: which row text, if any, and the memory of the last
// "Disconnected" row (one server's disconnects within one second make one row).
class EventLogRules {
  public:
    // The "Events" text of the row to add for the event, empty for none.
    QString RowText(ServerEventCode code, const std::string& serverName, const QString& timeText);
    // Whether the event can give a row at all (the status events of every poll give none).
    static bool MayLog(ServerEventCode code) {
        return code == WP_CA_DISCONNECTED || code == WP_CA_CONNECTED || code == WP_CA_LOGINFAIL;
    }
    // Counter for the "No" column: incremented before each row, never reset.
    int NextRowNumber() { return ++rowCounter_; }

  private:
    std::string lastDisconnectName_;
    QString lastDisconnectTime_;
    int rowCounter_ = 0;
};

// "%04d-%02d-%02d %02d:%02d:%02d" of the local time now.
QString EventLogTimeNow();

class CLogListDlg : public QWidget {
    Q_OBJECT
  public:
    // At most this many rows are kept: a row added to a fuller list drops the oldest.
    static constexpr int kMaxRows = 1001;

    explicit CLogListDlg(QWidget* parent = nullptr);

    // Appends a row, selects it and scrolls it into view.
    void AddRow(int number, const QString& events, const QString& name, const QString& address,
                const QString& time);
    int RowCount() const { return list_->topLevelItemCount(); }
    QString Text(int row, int column) const;
    QTreeWidget* List() const { return list_; }

  private:
    QTreeWidget* list_;
};
