// What the Server Setup dialog's buttons, ticks and choices do: the enabling rules, the pages,
// sorting, and the applies that run on the worker.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include "maintenance/ServerSetupDlg.h"
#include "uikit/DialogSeams.h"
#include "uikit/ListSort.h"

namespace {

const QString kNoServerText = QStringLiteral("Select Server(s) to apply settings");
// The caption of the "Set motion on" and "Set motion off" boxes alone; the other boxes here use
// caption_.
const QString kMotionCaption = QStringLiteral("Orvane Manager");

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Entry 1 is the bitrate mode; any other index, including -1 for no choice, counts as quality. The
// secondary stream follows the same rule.
void CServerSetupDlg::OnPrimaryPreferenceChange(int index) {
    ApplyRule(index == 1 ? SetupEvent::PrimaryBitrateMode : SetupEvent::PrimaryQualityMode);
}

void CServerSetupDlg::OnSecondaryPreferenceChange(int index) {
    ApplyRule(index == 1 ? SetupEvent::SecondaryBitrateMode : SetupEvent::SecondaryQualityMode);
}

// Entry 0 is PAL. The rates on offer depend on the format, so both streams' lists are filled anew,
// and the entry numbers in them may then mean other rates.
void CServerSetupDlg::OnInputFormatChange(int index) {
    const bool pal = index == 0;
    FillFrameRates(IDC_FRAMERATE1, FrameRateListFor(1, pal));
    FillFrameRates(IDC_FRAMERATE2, FrameRateListFor(2, pal));
}

// A tab change clears every video tick and " Audio :"; the controls a cleared tick had taken
// out of play come back.
void CServerSetupDlg::OnTabChange(int index) {
    // A tab bar without a current tab reports -1, which must not reach the page stack.
    if (index < PageSystem || index > PageNetwork) {
        return;
    }
    const std::pair<int, SetupEvent> released[] = {
        {IDC_INPUT_TICK, SetupEvent::InputFormatUnticked},
        {IDC_RESOLUTION1_TICK, SetupEvent::Resolution1Unticked},
        {IDC_FRAMERATE1_TICK, SetupEvent::Framerate1Unticked},
        {IDC_RESOLUTION2_TICK, SetupEvent::Resolution2Unticked},
        {IDC_FRAMERATE2_TICK, SetupEvent::Framerate2Unticked},
    };
    // Gathered before the TabChange rule, because that rule clears the ticks and the test would
    // then find none. With the input format and the first frame rate ticked, two events are kept
    // and applied after it.
    std::vector<SetupEvent> after;
    for (const auto& [tick, event] : released) {
        if (IsChecked(tick)) {
            after.push_back(event);
        }
    }
    currentTab_ = index;
    pages_->setCurrentIndex(index);
    ApplyRule(SetupEvent::TabChange);
    for (SetupEvent event : after) {
        ApplyRule(event);
    }
}

void CServerSetupDlg::OnSelectAll(bool checked) {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        list_->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void CServerSetupDlg::OnDualEncodeOff() {
    ApplyRule(SetupEvent::DualEncodeOff);
}

void CServerSetupDlg::OnDualEncodeOn() {
    ApplyRule(SetupEvent::DualEncodeOn);
    // After the rule, as in OnPreviewOff, so that the pair is settled from the state the rule
    // leaves behind.
    EnableSecondaryPair();
}

void CServerSetupDlg::OnPreviewOn() {
    ApplyRule(SetupEvent::PreviewOn);
}

void CServerSetupDlg::OnPreviewOff() {
    ApplyRule(SetupEvent::PreviewOff);
    EnableSecondaryPair();
}

void CServerSetupDlg::OnInputFormatCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::InputFormatTicked : SetupEvent::InputFormatUnticked);
}

void CServerSetupDlg::OnG711() {
    ApplyRule(SetupEvent::G711);
}
void CServerSetupDlg::OnAac() {
    ApplyRule(SetupEvent::Aac);
}
void CServerSetupDlg::OnNtpEnable() {
    ApplyRule(SetupEvent::NtpEnable);
}
void CServerSetupDlg::OnNtpDisable() {
    ApplyRule(SetupEvent::NtpDisable);
}

void CServerSetupDlg::OnNtpServerCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::NtpTicked : SetupEvent::NtpUnticked);
    // Refines what the ticked rule has just set: the server name can be edited only when NTP is
    // also switched to Enable. It must therefore follow the rule.
    if (checked) {
        Control(IDC_NTP_SERVER)->setEnabled(IsChecked(IDC_NTP_ENABLE));
    }
}

void CServerSetupDlg::OnPrimaryResolutionCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::Resolution1Ticked : SetupEvent::Resolution1Unticked);
}
void CServerSetupDlg::OnPrimaryFramerateCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::Framerate1Ticked : SetupEvent::Framerate1Unticked);
}
void CServerSetupDlg::OnSecondaryResolutionCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::Resolution2Ticked : SetupEvent::Resolution2Unticked);
}
void CServerSetupDlg::OnSecondaryFramerateCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::Framerate2Ticked : SetupEvent::Framerate2Unticked);
}
void CServerSetupDlg::OnSetMotionCheck(bool checked) {
    ApplyRule(checked ? SetupEvent::MotionTicked : SetupEvent::MotionUnticked);
}

// --- Sorting ---------------------------------------------------------------------------------

void CServerSetupDlg::OnColumnClick(int column) {
    if (sortColumn_ == column) {
        sortDirection_ = sortDirection_ < 1 ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, column, sortDirection_);
}

// Sorts again at each tick, so rows whose texts have changed since the click move to their place.
// A negative column means that no sorting is wanted.
void CServerSetupDlg::OnTimer() {
    if (sortColumn_ >= 0) {
        SortListCtrlByColumn(list_, sortColumn_, sortDirection_);
    }
}

// --- Closing -----------------------------------------------------------------------------------

// While an apply runs, Close cancels the servers not begun and closes once the current one is
// done.
void CServerSetupDlg::OnClose() {
    if (Applying()) {
        closePending_ = true;
        apply_.Cancel();
        Control(IDC_SETUP_CLOSE)->setEnabled(false);
        progressText_->setText(QStringLiteral("Closing after the current server..."));
        return;
    }
    // The follower is taken away once, before the dialog ends, so the frame no longer calls into
    // it.
    if (open_) {
        open_ = false;
        frame_.SetServerSetupDialogFollower({});
    }
    sortTimer_->stop();
    done(IDC_SETUP_CLOSE);
}

// Escape would otherwise end the dialog through QDialog::reject, past the waiting and the clean-up
// in OnClose.
void CServerSetupDlg::reject() {}

void CServerSetupDlg::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not close the window by itself; OnClose decides whether it ends now
    // or after the current server.
    event->ignore();
    OnClose();
}

// --- Applying ----------------------------------------------------------------------------------

SetupChoices CServerSetupDlg::ReadChoices() const {
    // An empty choice gives -1.
    auto index = [this](int id) { return Get<QComboBox>(id)->currentIndex(); };
    auto text = [this](int id) { return Get<QLineEdit>(id)->text().toStdString(); };
    SetupChoices c;
    c.page = currentTab_;
    // The four channel identifiers must stay consecutive. With none checked, the channel keeps the
    // initial value of SetupChoices, and should several be checked the highest is taken.
    for (int ch = 0; ch < 4; ++ch) {
        if (IsChecked(IDC_CHANNEL1 + ch)) {
            c.channel = ch;
        }
    }
    c.languageTick = IsChecked(IDC_LANGUAGE_TICK);
    c.language = index(IDC_LANGUAGE);
    c.ntpTick = IsChecked(IDC_NTP_TICK);
    // 1 for Enable, 2 for Disable, 0 when neither is chosen.
    c.ntpChoice = IsChecked(IDC_NTP_ENABLE) ? 1 : IsChecked(IDC_NTP_DISABLE) ? 2 : 0;
    // This and the model name go out in the local 8-bit encoding, unlike the fields read through
    // text, which are UTF-8.
    c.ntpServer = Get<QLineEdit>(IDC_NTP_SERVER)->text().toLocal8Bit().toStdString();
    c.timeTick = IsChecked(IDC_TIME_TICK);
    const QDate date = Get<QDateEdit>(IDC_DATE_PICKER)->date();
    const QTime time = Get<QTimeEdit>(IDC_TIME_PICKER)->time();
    // The month counts from 0 and the year is split into its last two digits and its hundreds. 5
    // March 2024, 14:30:15 becomes 15, 30, 14, 0, 5, 2, 24, 20.
    c.time = {static_cast<uint8_t>(time.second()),     static_cast<uint8_t>(time.minute()),
              static_cast<uint8_t>(time.hour()),       0,
              static_cast<uint8_t>(date.day()),        static_cast<uint8_t>(date.month() - 1),
              static_cast<uint8_t>(date.year() % 100), static_cast<uint8_t>(date.year() / 100)};
    c.zoneTick = IsChecked(IDC_ZONE_TICK);
    c.zone = index(IDC_TIME_ZONE);
    c.modelTick = IsChecked(IDC_MODEL_TICK);
    c.modelName = Get<QLineEdit>(IDC_MODEL_NAME)->text().toLocal8Bit().toStdString();
    c.previewTick = IsChecked(IDC_PREVIEW_TICK);
    // -1 when neither button is chosen, so that "off" and "no choice" stay apart.
    c.preview = IsChecked(IDC_PREVIEW_ON) ? 1 : IsChecked(IDC_PREVIEW_OFF) ? 0 : -1;
    c.previewFormatTick = IsChecked(IDC_PREVIEW_FORMAT_TICK);
    c.previewFormat = index(IDC_PREVIEW_FORMAT);
    c.inputTick = IsChecked(IDC_INPUT_TICK);
    c.inputEntry = index(IDC_INPUT_FORMAT);
    struct StreamIds {
        int resTick, res, prefTick, pref, qualTick, qual, rateTick, rate, frameTick, frame, iTick,
            iframe;
    };
    // Filled by position: the identifiers must follow the order of the members of StreamIds, or a
    // tick would be paired with another control's value.
    const StreamIds ids[2] = {
        {IDC_RESOLUTION1_TICK, IDC_RESOLUTION1, IDC_PREFERENCE1_TICK, IDC_PREFERENCE1,
         IDC_QUALITY1_TICK, IDC_QUALITY1, IDC_BITRATE1_TICK, IDC_BITRATE1, IDC_FRAMERATE1_TICK,
         IDC_FRAMERATE1, IDC_IFRAME1_TICK, IDC_IFRAME1},
        {IDC_RESOLUTION2_TICK, IDC_RESOLUTION2, IDC_PREFERENCE2_TICK, IDC_PREFERENCE2,
         IDC_QUALITY2_TICK, IDC_QUALITY2, IDC_BITRATE2_TICK, IDC_BITRATE2, IDC_FRAMERATE2_TICK,
         IDC_FRAMERATE2, IDC_IFRAME2_TICK, IDC_IFRAME2},
    };
    for (int stream = 0; stream < 2; ++stream) {
        const StreamIds& i = ids[stream];
        StreamChoices& s = stream == 0 ? c.primary : c.secondary;
        s.resolutionTick = IsChecked(i.resTick);
        s.resolution = index(i.res);
        s.preferenceTick = IsChecked(i.prefTick);
        s.preference = index(i.pref);
        s.qualityTick = IsChecked(i.qualTick);
        s.quality = index(i.qual);
        s.bitrateTick = IsChecked(i.rateTick);
        s.bitrateText = text(i.rate);
        s.framerateTick = IsChecked(i.frameTick);
        s.framerateEntry = index(i.frame);
        // The entry number means a rate only together with the list it was chosen from, since that
        // list changes with the input format.
        s.framerateList = stream == 0 ? primaryList_ : secondaryList_;
        s.iframeTick = IsChecked(i.iTick);
        s.iframe = Get<QSlider>(i.iframe)->value();
    }
    c.dualAlgorithmTick = IsChecked(IDC_DUAL_ALGORITHM_TICK);
    c.mjpeg = IsChecked(IDC_DUAL_MJPEG);
    c.dualEncodeTick = IsChecked(IDC_DUAL_ENCODE_TICK);
    c.dualOn = IsChecked(IDC_DUAL_ON);
    c.audioTick = IsChecked(IDC_AUDIO_TICK);
    c.audioAlgorithm = IsChecked(IDC_G711) ? 0 : IsChecked(IDC_AAC) ? 1 : -1;
    // The position is the value stored: off 0, TX 1, RX 2, both 3.
    const int modes[] = {IDC_AUDIO_OFF, IDC_AUDIO_TX, IDC_AUDIO_RX, IDC_AUDIO_TXRX};
    for (int m = 0; m < 4; ++m) {
        if (IsChecked(modes[m])) {
            c.audioMode = m;
        }
    }
    c.aac128 = IsChecked(IDC_AAC_128);
    c.basePortTick = IsChecked(IDC_BASE_PORT_TICK);
    c.basePortText = text(IDC_BASE_PORT);
    c.httpPortTick = IsChecked(IDC_HTTP_PORT_TICK);
    c.httpPortText = text(IDC_HTTP_PORT);
    c.rtspPortTick = IsChecked(IDC_RTSP_PORT_TICK);
    c.rtspPortText = text(IDC_RTSP_PORT);
    c.wsDiscoveryOn = IsChecked(IDC_WS_ON);
    c.motionTick = IsChecked(IDC_SET_MOTION);
    c.motionOn = IsChecked(IDC_MOTION_ON);
    return c;
}

// An empty result tells the caller to stop. During an apply it comes without a message; with no
// server checked the user has already been told, under the icon the caller chose.
std::vector<ServerRecordPtr> CServerSetupDlg::RecordsToApply(QMessageBox::Icon icon) {
    if (Applying()) {
        return {};
    }
    std::vector<ServerRecordPtr> records = CheckedRecords();
    if (records.empty()) {
        seams::MessageBox(this, kNoServerText, QMessageBox::Ok, icon, caption_);
    }
    return records;
}

void CServerSetupDlg::OnApplySettings() {
    std::vector<ServerRecordPtr> records = RecordsToApply(QMessageBox::Critical);
    if (records.empty()) {
        return;
    }
    const SetupChoices choices = ReadChoices();
    ApplyPlan plan = BuildApplyPlan(choices);
    // A port error stops the apply before anything is sent and puts the focus on the field at
    // fault. The missing channel and the bitrate message below merely inform: the rest of the plan
    // still runs.
    if (!plan.portError.empty()) {
        seams::MessageBox(this, Text(plan.portError), QMessageBox::Ok, QMessageBox::Critical,
                          caption_);
        Control(plan.portErrorControl)->setFocus();
        return;
    }
    if (plan.channelMissing) {
        seams::MessageBox(this, QStringLiteral("Please check a channel."), QMessageBox::Ok,
                          QMessageBox::Critical, caption_);
    }
    if (!plan.bitrateMessage.empty()) {
        seams::MessageBox(this, Text(plan.bitrateMessage), QMessageBox::Ok, QMessageBox::Critical,
                          caption_);
    }
    // Kept for the message in OnApplyDone, which must tell what this apply asked for.
    applyMotion_ = choices.motionTick;
    applyMotionOn_ = choices.motionOn;
    StartApply(ApplyMode::Settings, std::move(plan), std::move(records));
}

void CServerSetupDlg::OnSetSystemMode() {
    std::vector<ServerRecordPtr> records = RecordsToApply(QMessageBox::NoIcon);
    if (records.empty()) {
        return;
    }
    // A device reporting a mode the list does not hold leaves none chosen: sending one would
    // restart the device into a mode nobody picked.
    ApplyPlan plan = BuildSystemModePlan(Get<QComboBox>(IDC_SYSTEM_MODE)->currentIndex());
    if (plan.requests.empty()) {
        seams::MessageBox(this, QString::fromUtf8(kNoSystemModeText), QMessageBox::Ok,
                          QMessageBox::Warning, caption_);
        return;
    }
    StartApply(ApplyMode::SystemMode, std::move(plan), std::move(records));
}

void CServerSetupDlg::OnApplyAudio() {
    std::vector<ServerRecordPtr> records = RecordsToApply(QMessageBox::NoIcon);
    if (records.empty()) {
        return;
    }
    StartApply(ApplyMode::Audio, BuildAudioPlan(ReadChoices()), std::move(records));
}

void CServerSetupDlg::OnFactoryReset() {
    // Applying is tested first, so no question appears while an apply runs.
    if (Applying() || seams::MessageBox(this, QStringLiteral("Do you want to Factory Reset?\n"),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                                        caption_) != QMessageBox::Yes) {
        return;
    }
    // Nothing is sent from here: the request is just marked on each checked record, so there is no
    // progress, no summary and no use of the worker.
    for (const ServerRecordPtr& record : CheckedRecords()) {
        record->factoryResetRequest = 1;
    }
}

void CServerSetupDlg::StartApply(ApplyMode mode, ApplyPlan plan,
                                 std::vector<ServerRecordPtr> records) {
    applyMode_ = mode;
    applyPlan_ = plan;
    applyRecords_ = records;
    closePending_ = false;
    progress_->setRange(0, static_cast<int>(records.size()));
    progress_->setValue(0);
    progressText_->clear();
    SetApplying(true);
    apply_.Start(
        frame_.ConnectionManager().GetInstance(), std::move(plan), std::move(records),
        [this](size_t index) {
            QMetaObject::invokeMethod(
                this, [this, index] { OnApplyProgress(index); }, Qt::QueuedConnection);
        },
        [this](size_t index, const ServerApplyResult& result) {
            QMetaObject::invokeMethod(
                this, [this, index, result] { OnApplyServed(index, result); },
                Qt::QueuedConnection);
        },
        [this](const std::vector<ServerApplyResult>& results) {
            QMetaObject::invokeMethod(
                this, [this, results] { OnApplyDone(results); }, Qt::QueuedConnection);
        });
}

void CServerSetupDlg::UpdateEnabling() {
    const bool input = !Applying() && !reading_;
    settingsArea_->setEnabled(input);
    Control(IDC_APPLY_SETTINGS)->setEnabled(input);
}

void CServerSetupDlg::SetApplying(bool applying) {
    UpdateEnabling();
    list_->setEnabled(!applying);
    Control(IDC_SELECT_ALL)->setEnabled(!applying);
    Control(IDC_SETUP_CLOSE)->setEnabled(true);
    for (QWidget* widget : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(progressText_),
                            static_cast<QWidget*>(cancelButton_)}) {
        widget->setVisible(applying);
    }
    cancelButton_->setEnabled(applying);
}

void CServerSetupDlg::OnApplyProgress(size_t index) {
    // The first test also drops a report that arrives after OnApplyDone has emptied the records.
    // The second keeps the "Closing after" text from being overwritten.
    if (index >= applyRecords_.size() || closePending_) {
        return;
    }
    // The index is that of the server being worked on, so it equals the number already behind it.
    // Index 2 of 5 puts the bar at 2 and the text at "(3 of 5)".
    progress_->setValue(static_cast<int>(index));
    progressText_->setText(QStringLiteral("%1 (%2 of %3)")
                               .arg(Text(GetUserFields(*applyRecords_[index]).serverName))
                               .arg(index + 1)
                               .arg(applyRecords_.size()));
}

// A model name read back shows in the panes at once, not only when the whole apply ends.
void CServerSetupDlg::OnApplyServed(size_t index, const ServerApplyResult& result) {
    if (index < applyRecords_.size() && result.sent > 0) {
        frame_.UpdateServerRows(applyRecords_[index]);
    }
}

void CServerSetupDlg::OnApplyCancel() {
    // Just a request: the dialog stays in its applying state until OnApplyDone arrives with the
    // results.
    apply_.Cancel();
    cancelButton_->setEnabled(false);
    progressText_->setText(QStringLiteral("Cancelling after the current server..."));
}

void CServerSetupDlg::OnApplyDone(const std::vector<ServerApplyResult>& results) {
    apply_.Join();
    const ApplyMode mode = applyMode_;
    applyMode_ = ApplyMode::None;
    SetApplying(false);
    // Only a server that took its writes (confirmed, where the plan confirms) counts.
    bool anyServed = false;
    for (size_t i = 0; i < results.size() && i < applyRecords_.size(); ++i) {
        if (results[i].sent > 0) {
            anyServed = anyServed || (!results[i].failed && !results[i].cancelled);
        }
        if (mode == ApplyMode::SystemMode && !results[i].failed && !results[i].cancelled) {
            SetRowChecked(applyRecords_[i].get(), false);
        }
    }
    applyRecords_.clear();
    if (closePending_) {
        OnClose();
        return;
    }
    const QString summary = Text(ApplySummaryText(applyPlan_, results));
    if (mode == ApplyMode::SystemMode) {
        QString text;
        if (anyServed) {
            text = QStringLiteral("System will be restarted to change the System Mode");
        }
        if (!summary.isEmpty()) {
            text += (text.isEmpty() ? QString() : QStringLiteral("\r\n\r\n")) + summary;
        }
        if (!text.isEmpty()) {
            seams::MessageBox(this, text, QMessageBox::Ok, QMessageBox::NoIcon, caption_);
        }
        return;
    }
    if (mode == ApplyMode::Settings && applyMotion_ && anyServed) {
        seams::MessageBox(this,
                          applyMotionOn_ ? QStringLiteral("Set motion on")
                                         : QStringLiteral("Set motion off"),
                          QMessageBox::Ok, QMessageBox::NoIcon, kMotionCaption);
    }
    if (!summary.isEmpty()) {
        seams::MessageBox(this, summary, QMessageBox::Ok, QMessageBox::NoIcon, caption_);
    }
}
