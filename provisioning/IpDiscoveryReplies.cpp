// The discovery dialog's intake of replies on the user interface thread: the replies relayed
// from the receive thread are taken in order, a slice at a time, each checked against the
// index of the listed devices and made into a row, and the rows of a slice listed together.
#include "provisioning/IpDiscoveryDlg.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "uikit/ListSort.h"

namespace {

constexpr int kDeviceRole = Qt::UserRole;
// One slice of a burst of replies: this many, or what this time allows, whichever ends first.
constexpr int kSliceReplies = 500;
constexpr int kSliceMs = 15;
constexpr size_t kSliceDiscards = 2000; // rows of a cleared list freed in one slice

QString Text(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

DiscoveryDeviceInfo CIpDiscoveryDlg::RowDevice(const QTreeWidgetItem* item) {
    DiscoveryDeviceInfo info{};
    const QByteArray bytes = item->data(0, kDeviceRole).toByteArray();
    if (bytes.size() == static_cast<qsizetype>(sizeof info)) {
        std::memcpy(&info, bytes.constData(), sizeof info);
    }
    return info;
}

void CIpDiscoveryDlg::OnDiscoveryPacket(const DiscoveryPacket& packet) {
    noReply_ = false;
    // Every PC that runs discovery answers a discover request with this: it proves that
    // broadcasts arrive and makes no row.
    if (IsSelfTestReply(packet) || pending_.size() >= kMaxQueuedReplies) {
        return;
    }
    pending_.emplace_back(packet.info, packet.length);
}

// Replies are taken in order, a slice at a time: the event loop turns between slices, and the
// rows of a slice go into the list together; the rows of a cleared list are freed in the same
// turns. A notice box runs its own event loop, in which more replies arrive: they wait in
// `pending_` until the box is answered.
void CIpDiscoveryDlg::DrainReplies() {
    if (draining_) {
        return;
    }
    draining_ = true;
    const size_t discards = std::min(discarded_.size(), kSliceDiscards);
    qDeleteAll(discarded_.end() - static_cast<std::ptrdiff_t>(discards), discarded_.end());
    discarded_.resize(discarded_.size() - discards);
    QElapsedTimer slice;
    slice.start();
    for (int taken = 0; taken < kSliceReplies && !pending_.empty() && !closePending_ &&
                        !slice.hasExpired(kSliceMs);
         ++taken) {
        auto [info, length] = pending_.front();
        pending_.pop_front();
        OnDeviceReply(info, length);
    }
    ListNewRows();
    draining_ = false;
    if (closePending_) {
        EndDialog();
    } else if (!pending_.empty() || !discarded_.empty()) {
        drainTimer_->start();
    }
}

void CIpDiscoveryDlg::OnDeviceReply(const DiscoveryDeviceInfo& info, uint32_t lengthWord) {
    ++repliesSeen_;
    if (stopIntake_) {
        return;
    }
    if (listed_.HasMac(info.mac)) {
        return; // a listed device is never rewritten
    }
    const DiscoveryRowTexts texts = MakeDiscoveryRowTexts(info, lengthWord);
    const QString ip = QString::fromStdString(texts.ip);
    if (ShouldNotifyCollision(CurrentNotifyMode(), listed_.HasAddress(info.ipAddress), texts.ip,
                              lastNotified_)) {
        Notify(QString::fromUtf8(kIpCollisionText) + ip, QMessageBox::Information);
        if (stopIntake_) {
            return; // the user acted on the list while the notice was open
        }
    }
    const DiscoveryFilter filter = CurrentFilter();
    if (!PassesDiscoveryFilter(filter, info.ipAddress, texts.mac)) {
        if (IsInvertedIpRange(filter) && !invertedRangeNoticed_) {
            invertedRangeNoticed_ = true;
            Notify(QString::fromUtf8(kInvertedRangeText), QMessageBox::Warning);
        }
        return;
    }
    auto* row = new SortableRowItem;
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    row->setText(0, ip);
    row->setText(1, QString::fromStdString(texts.mac));
    row->setText(2, QString::fromStdString(texts.basePort));
    row->setText(3, QString::fromStdString(texts.httpPort));
    row->setText(4, QString::fromStdString(texts.ipMode));
    if (texts.hasModel) {
        row->setText(5, Text(texts.model));
        row->setText(6, Text(texts.firmware));
    }
    row->setData(0, kDeviceRole, QByteArray(reinterpret_cast<const char*>(&info), sizeof info));
    newRows_.push_back(row);
    listed_.Add(info.mac, info.ipAddress);
    ++devicesFound_;
}

// Into a sorted list each row goes at its sorted place, which keeps the list sorted without
// sorting it again; otherwise at the end, for the timed re-sort.
void CIpDiscoveryDlg::ListNewRows() {
    if (newRows_.empty()) {
        return;
    }
    std::vector<QTreeWidgetItem*> rows;
    rows.swap(newRows_);
    if (listSorted_) {
        InsertRowsSorted(list_, sortColumn_, sortDirection_, std::move(rows));
    } else {
        list_->addTopLevelItems(QList<QTreeWidgetItem*>(rows.begin(), rows.end()));
    }
    deviceCount_->setText(QString::number(devicesFound_));
}
