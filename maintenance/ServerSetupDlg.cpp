#include "maintenance/ServerSetupDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <optional>

#include "uikit/DescriptorReserve.h"
#include "uikit/DialogSeams.h"

namespace {

// Column 0 holds the check box; WriteRow fills 1 to 4 with state, name, type and address.
constexpr int kColumnCount = 5;

// A row of the server list carries its record; sorts move the whole item.
class SetupRowItem : public QTreeWidgetItem {
  public:
    explicit SetupRowItem(ServerRecordPtr rowRecord) : record(std::move(rowRecord)) {}
    // Identifies the row: FindServerRow compares this pointer, so a row is still found after a
    // sort has moved it. The casts from list items are unchecked, so the list may hold only items
    // of this type.
    ServerRecordPtr record;
};

QString Text(const char* text) {
    return QString::fromUtf8(text);
}
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The values the two Show methods need, detached from the record so that they can be used after
// its lock is released.
struct LockedSettings {
    ServerSettings settings;
    DeviceDateTime startupTime{};
    DeviceDateTime deviceTime{};
    AnsiField16 modelName{};
    uint32_t systemMode = 0;
    int32_t timeZone = 0;
};

LockedSettings CopySettings(const ServerRecord& record) {
    LockedSettings copy;
    // One lock spans the whole copy, so the guarded fields come from the same moment and a page
    // does not mix old and new values.
    std::lock_guard<std::mutex> guard(record.lock);
    copy.settings = record.settings;
    copy.startupTime = record.startupTime;
    copy.deviceTime = record.deviceTime;
    // This is a different field from modelName, which the read-back after a model name write
    // updates.
    copy.modelName = record.settingsModelName;
    copy.systemMode = DeviceInfoSystemMode(record.deviceInfo);
    copy.timeZone = record.timeZone.load();
    return copy;
}

// What the pages show: the settings of `record`, or of the first row's server `first` when no
// record is given; none without either.
std::optional<LockedSettings> SettingsToShow(const ServerRecordPtr& record,
                                             const ServerRecordPtr& first) {
    const ServerRecordPtr& shown = record ? record : first;
    if (!shown) {
        return std::nullopt;
    }
    return CopySettings(*shown);
}

// Bytes 4 to 7 are day, month counted from 0, year within the century, and century: 15, 2, 24, 20
// gives 15 March 2024. Impossible values give an invalid date, which the caller must test for.
QDate DeviceDate(const DeviceDateTime& t) {
    return QDate(t[7] * 100 + t[6], t[5] + 1, t[4]);
}
// Bytes 0 to 2 are seconds, minutes and hours, so 5, 30, 14 gives 14:30:05.
QTime DeviceTime(const DeviceDateTime& t) {
    return QTime(t[2], t[1], t[0]);
}

} // namespace

CServerSetupDlg::CServerSetupDlg(IConsoleFrame& frame, QWidget* parent)
    : QDialog(parent), frame_(frame) {
    readGate_->dialog = this;
    BuildLayout();
    ConnectHandlers();
    sortTimer_ = new QTimer(this);
    sortTimer_->setInterval(kSetupSortTimerMs);
    connect(sortTimer_, &QTimer::timeout, this, &CServerSetupDlg::OnTimer);
}

CServerSetupDlg::~CServerSetupDlg() {
    {
        std::lock_guard<std::mutex> guard(readGate_->mutex);
        readGate_->dialog = nullptr;
    }
    apply_.Cancel();
    apply_.Join();
    if (open_) {
        frame_.SetServerSetupDialogFollower({});
    }
}

QWidget* CServerSetupDlg::Control(int id) const {
    const auto it = controls_.find(id);
    // An unknown id gives null. SelectRadio and IsChecked allow for a missing button, while
    // SetEnabled and ApplyRule need ids that exist.
    return it == controls_.end() ? nullptr : it->second;
}

void CServerSetupDlg::ConnectHandlers() {
    // A handler may take the new checked state or no argument at all, as Qt drops signal arguments
    // a slot does not accept. The clicked signal comes from user action and not from setChecked,
    // so filling the pages does not run these handlers.
    auto click = [this](int id, auto handler) {
        connect(Get<QAbstractButton>(id), &QAbstractButton::clicked, this, handler);
    };
    click(IDC_SETUP_CLOSE, [this] { OnClose(); });
    click(IDC_SET_SYSTEM_MODE, [this] { OnSetSystemMode(); });
    click(IDC_APPLY_SETTINGS, [this] { OnApplySettings(); });
    click(IDC_APPLY_AUDIO, [this] { OnApplyAudio(); });
    click(IDC_APPLY_CANCEL, [this] { OnApplyCancel(); });
    click(IDC_SELECT_ALL, [this](bool checked) { OnSelectAll(checked); });
    click(IDC_DUAL_OFF, [this] { OnDualEncodeOff(); });
    click(IDC_DUAL_ON, [this] { OnDualEncodeOn(); });
    click(IDC_PREVIEW_ON, [this] { OnPreviewOn(); });
    click(IDC_PREVIEW_OFF, [this] { OnPreviewOff(); });
    click(IDC_INPUT_TICK, [this](bool checked) { OnInputFormatCheck(checked); });
    click(IDC_FACTORY_RESET, [this] { OnFactoryReset(); });
    click(IDC_G711, [this] { OnG711(); });
    click(IDC_AAC, [this] { OnAac(); });
    click(IDC_NTP_ENABLE, [this] { OnNtpEnable(); });
    click(IDC_NTP_DISABLE, [this] { OnNtpDisable(); });
    click(IDC_NTP_TICK, [this](bool checked) { OnNtpServerCheck(checked); });
    click(IDC_RESOLUTION1_TICK, [this](bool checked) { OnPrimaryResolutionCheck(checked); });
    click(IDC_FRAMERATE1_TICK, [this](bool checked) { OnPrimaryFramerateCheck(checked); });
    click(IDC_RESOLUTION2_TICK, [this](bool checked) { OnSecondaryResolutionCheck(checked); });
    click(IDC_FRAMERATE2_TICK, [this](bool checked) { OnSecondaryFramerateCheck(checked); });
    click(IDC_SET_MOTION, [this](bool checked) { OnSetMotionCheck(checked); });
    // The activated signal is sent for a user's choice only, so SelectEntry can set these boxes
    // without running the handlers.
    connect(Get<QComboBox>(IDC_PREFERENCE1), &QComboBox::activated, this,
            &CServerSetupDlg::OnPrimaryPreferenceChange);
    connect(Get<QComboBox>(IDC_PREFERENCE2), &QComboBox::activated, this,
            &CServerSetupDlg::OnSecondaryPreferenceChange);
    connect(Get<QComboBox>(IDC_INPUT_FORMAT), &QComboBox::activated, this,
            &CServerSetupDlg::OnInputFormatChange);
    // Unlike activated, currentChanged is also sent when code changes the tab.
    connect(tabs_, &QTabBar::currentChanged, this, &CServerSetupDlg::OnTabChange);
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnServerListClick(item); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CServerSetupDlg::OnColumnClick);
    for (const auto& [slider, value] :
         {std::pair{IDC_IFRAME1, IDC_IFRAME1_VALUE}, std::pair{IDC_IFRAME2, IDC_IFRAME2_VALUE}}) {
        QLabel* label = Get<QLabel>(value);
        // valueChanged also follows setValue, so the number beside the slider is updated when a
        // server's settings are shown. With the label as context, the connection ends when the
        // label is destroyed.
        connect(Get<QSlider>(slider), &QSlider::valueChanged, label,
                [label](int position) { label->setText(QString::number(position)); });
    }
}

// --- Controls ---------------------------------------------------------------------------------

void CServerSetupDlg::SelectRadio(int id) {
    if (auto* button = Get<QAbstractButton>(id)) {
        button->setChecked(true);
    }
}

void CServerSetupDlg::UnselectRadio(QAbstractButton* button) {
    // The object name of a button must be its control id in digits, since that number is the key
    // into radioGroups_. A button without a group is simply unticked.
    const auto group = radioGroups_.find(button->objectName().toInt());
    if (group == radioGroups_.end()) {
        button->setChecked(false);
        return;
    }
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for the change. Afterwards the group may have no choice at all, which is how an unknown
    // device value is shown.
    group->second->setExclusive(false);
    button->setChecked(false);
    group->second->setExclusive(true);
}

bool CServerSetupDlg::IsChecked(int id) const {
    const auto* button = Get<QAbstractButton>(id);
    return button != nullptr && button->isChecked();
}

void CServerSetupDlg::SetEnabled(std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) {
        Control(id)->setEnabled(enabled);
    }
}

// Carries out the steps that ControlRule lists for an event, in their order, so a later step wins
// when two touch the same control. Ids of an Untick step must name buttons, because the cast
// result is used unchecked.
void CServerSetupDlg::ApplyRule(SetupEvent event) {
    for (const ControlStep& step : ControlRule(event)) {
        for (int id : step.ids) {
            QWidget* widget = Control(id);
            switch (step.action) {
            case ControlAction::Enable:
                widget->setEnabled(true);
                break;
            case ControlAction::Disable:
                widget->setEnabled(false);
                break;
            case ControlAction::Untick:
                UnselectRadio(qobject_cast<QAbstractButton*>(widget));
                break;
            case ControlAction::Check:
                SelectRadio(id);
                break;
            case ControlAction::Show:
                widget->setVisible(true);
                break;
            case ControlAction::Hide:
                widget->setVisible(false);
                break;
            }
        }
    }
}

void CServerSetupDlg::SelectEntry(int id, int entry) {
    QComboBox* combo = Get<QComboBox>(id);
    // A value outside the list clears the selection instead of showing a wrong entry: with four
    // entries, 3 selects the last and 7 selects none.
    combo->setCurrentIndex(entry >= 0 && entry < combo->count() ? entry : -1);
}

// Also remembers which list the box now holds, because FrameRateEntryOfCode needs it to turn a
// device code into an entry. Call this before selecting a frame rate; it leaves the box without a
// selection.
void CServerSetupDlg::FillFrameRates(int comboId, FrameRateList list) {
    QComboBox* combo = Get<QComboBox>(comboId);
    combo->clear();
    for (const char* entry : FrameRateEntries(list)) {
        combo->addItem(Text(entry));
    }
    // Qt selects the first item added to an empty box, so the selection has to be cleared after
    // filling.
    combo->setCurrentIndex(-1);
    (comboId == IDC_FRAMERATE1 ? primaryList_ : secondaryList_) = list;
}

void CServerSetupDlg::ShowBitrateOrQuality(int stream, uint32_t preference, uint32_t bitrate,
                                           uint32_t quality) {
    const bool first = stream == 1;
    const int bitrateTick = first ? IDC_BITRATE1_TICK : IDC_BITRATE2_TICK;
    const int bitrateEdit = first ? IDC_BITRATE1 : IDC_BITRATE2;
    const int qualityTick = first ? IDC_QUALITY1_TICK : IDC_QUALITY2_TICK;
    const int qualityCombo = first ? IDC_QUALITY1 : IDC_QUALITY2;
    // Preference 0 means quality and other values mean bit rate. Only the value in use is written;
    // the disabled field keeps what it showed before.
    const bool bitrateMode = preference != 0;
    if (bitrateMode) {
        Get<QLineEdit>(bitrateEdit)->setText(QString::number(bitrate));
    } else {
        SelectEntry(qualityCombo, static_cast<int>(quality));
    }
    SetEnabled({bitrateTick, bitrateEdit}, bitrateMode);
    SetEnabled({qualityTick, qualityCombo}, !bitrateMode);
}

// The secondary bit-rate or quality pair, by the secondary preference shown.
void CServerSetupDlg::EnableSecondaryPair() {
    // Reads the box rather than the record, so it follows a choice that has not been applied yet.
    // Without a selection the index is -1, which enables the quality pair.
    const bool bitrateMode = Get<QComboBox>(IDC_PREFERENCE2)->currentIndex() == 1;
    SetEnabled({IDC_BITRATE2_TICK, IDC_BITRATE2}, bitrateMode);
    SetEnabled({IDC_QUALITY2_TICK, IDC_QUALITY2}, !bitrateMode);
}

// --- Initialisation and rows ------------------------------------------------------------------

void CServerSetupDlg::OnInitDialog(const QString& filter) {
    caption_ = seams::kCaption;
    UnselectRadio(Get<QAbstractButton>(IDC_SET_MOTION));
    SetEnabled({IDC_MOTION_ON, IDC_MOTION_OFF}, false);
    currentTab_ = PageSystem;
    SelectRadio(IDC_WS_ON);

    const std::string address = filter.toStdString();
    for (const ServerRecordPtr& record : frame_.Servers().Snapshot()) {
        // Only servers connected at this moment get a row. The follower refreshes existing rows
        // and adds none.
        if (record->state.load() != StateConnected) {
            continue;
        }
        // The filter text "no" lets every connected server in; other text must equal the server's
        // address exactly.
        if (filter != QStringLiteral("no") && GetUserFields(*record).address != address) {
            continue;
        }
        AddServerRow(record);
    }
    // These first entries are what remains when the list is empty, since ShowServerSettings then
    // returns without changing anything. Otherwise it replaces several of them.
    for (int id :
         {IDC_SYSTEM_MODE, IDC_LANGUAGE, IDC_TIME_ZONE, IDC_PREVIEW_FORMAT, IDC_RESOLUTION1,
          IDC_RESOLUTION2, IDC_PREFERENCE1, IDC_PREFERENCE2, IDC_QUALITY1, IDC_QUALITY2}) {
        SelectEntry(id, 0);
    }
    SelectEntry(IDC_INPUT_FORMAT, kInputChoicePrompt);
    Get<QLabel>(IDC_SETUP_COUNT)->setText(QString::number(list_->topLevelItemCount()));
    // Without an argument both calls show the first row's server, so they must come after the rows
    // are added.
    ShowServerSettings();
    ShowStreamSettings();
    sortColumn_ = -1;
    sortTimer_->start();
    tabs_->setCurrentIndex(PageSystem);
    // Set explicitly, because the tab bar sends no change signal when it already stands on this
    // page.
    pages_->setCurrentIndex(PageSystem);
    Control(IDC_AAC_64)->setVisible(false);
    Control(IDC_AAC_128)->setVisible(false);
    // Comes after ShowServerSettings, so the dialog opens with G.711 chosen and the AAC rates
    // hidden whatever algorithm the first server reported.
    SelectRadio(IDC_G711);
    SetEnabled({IDC_NTP_ENABLE, IDC_NTP_DISABLE, IDC_NTP_SERVER}, false);
    SelectRadio(IDC_NTP_DISABLE);
    Get<QLineEdit>(IDC_NTP_SERVER)->setText(Text(kDefaultNtpServerName));

    // Tells the destructor that there is a follower to remove.
    open_ = true;
    frame_.SetServerSetupDialogFollower(
        [this](const ServerRecordPtr& record) { UpdateServerRow(record); });
}

void CServerSetupDlg::AddServerRow(const ServerRecordPtr& record) {
    auto* item = new SetupRowItem(record);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // A tree item shows a check box only once it has a check state, so the state is set even
    // though it is unticked.
    item->setCheckState(0, Qt::Unchecked);
    for (int column = 1; column < kColumnCount; ++column) {
        item->setTextAlignment(column, Qt::AlignCenter);
    }
    WriteRow(item, *record);
    // The list takes ownership of the item here.
    list_->addTopLevelItem(item);
}

void CServerSetupDlg::WriteRow(QTreeWidgetItem* item, const ServerRecord& record) {
    const int32_t state = record.state.load();
    const ServerUserFields fields = GetUserFields(record);
    item->setText(1, Text(SetupStateText(state)));
    item->setText(2, Text(fields.serverName));
    // For a server that is not connected, type and address are left alone, so the row keeps its
    // last known values.
    if (state == StateConnected) {
        uint32_t mode = 0;
        {
            // The lock covers only the read of deviceInfo and is released before the cell is
            // written.
            std::lock_guard<std::mutex> guard(record.lock);
            mode = DeviceInfoSystemMode(record.deviceInfo);
        }
        item->setText(3, Text(SetupTypeText(mode)));
        item->setText(4, Text(fields.address));
    }
}

int CServerSetupDlg::FindServerRow(const ServerRecord* record) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (static_cast<SetupRowItem*>(list_->topLevelItem(row))->record.get() == record) {
            return row;
        }
    }
    return -1;
}

ServerRecordPtr CServerSetupDlg::RowRecord(int row) const {
    auto* item = static_cast<SetupRowItem*>(list_->topLevelItem(row));
    // A row number outside the list gives null. RowRecord(0) on an empty list relies on this to
    // make the Show methods return early.
    return item != nullptr ? item->record : nullptr;
}

// Returns 1 when a row was refreshed, and 0 for a null record or one that is not listed.
int CServerSetupDlg::UpdateServerRow(const ServerRecordPtr& record) {
    if (!record) {
        return 0;
    }
    const int row = FindServerRow(record.get());
    if (row < 0) {
        return 0;
    }
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (record->state.load() != StateConnected) {
        // Unticking takes a lost server out of CheckedRecords. The tick does not come back by
        // itself when the server reconnects.
        item->setCheckState(0, Qt::Unchecked);
    }
    WriteRow(item, *record);
    return 1;
}

// Gives the ticked servers in the order now on screen, so a sort changes the order of the result.
std::vector<ServerRecordPtr> CServerSetupDlg::CheckedRecords() const {
    std::vector<ServerRecordPtr> records;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (list_->topLevelItem(row)->checkState(0) == Qt::Checked) {
            records.push_back(RowRecord(row));
        }
    }
    return records;
}

void CServerSetupDlg::SetRowChecked(const ServerRecord* record, bool checked) {
    const int row = FindServerRow(record);
    if (row >= 0) {
        list_->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

// --- Showing a server's settings ---------------------------------------------------------------

void CServerSetupDlg::ShowServerSettings(ServerRecordPtr record) {
    const std::optional<LockedSettings> copy = SettingsToShow(record, RowRecord(0));
    if (!copy) {
        return;
    }
    const ServerSettings& s = copy->settings;
    SelectEntry(IDC_SYSTEM_MODE, static_cast<int>(copy->systemMode));
    Get<QLabel>(IDC_CURRENT_INPUT)->setText(Text(SetupInputFormatText(s.inputFormat)));
    // The list depends on whether the input is composite PAL, and it must be filled before the
    // frame rate is selected further down.
    FillFrameRates(IDC_FRAMERATE1, FrameRateListFor(1, s.inputFormat == kInputCompositePalCode));
    // Values other than 0 and 1 disable all the preview controls. The format can be chosen only
    // while preview is on.
    if (s.preview == 0 || s.preview == 1) {
        SetEnabled({IDC_PREVIEW_TICK, IDC_PREVIEW_ON, IDC_PREVIEW_OFF}, true);
        SelectRadio(s.preview == 1 ? IDC_PREVIEW_ON : IDC_PREVIEW_OFF);
        SetEnabled({IDC_PREVIEW_FORMAT, IDC_PREVIEW_FORMAT_TICK}, s.preview == 1);
    } else {
        SetEnabled({IDC_PREVIEW_TICK, IDC_PREVIEW_ON, IDC_PREVIEW_OFF, IDC_PREVIEW_FORMAT,
                    IDC_PREVIEW_FORMAT_TICK},
                   false);
    }
    SelectEntry(IDC_PREVIEW_FORMAT, static_cast<int>(s.previewFormat));
    SelectEntry(IDC_FRAMERATE1, FrameRateEntryOfCode(primaryList_, s.framerate1));
    SelectEntry(IDC_PREFERENCE1, static_cast<int>(s.preference1));
    ShowBitrateOrQuality(1, s.preference1, s.bitrate1, s.quality1);
    Get<QSlider>(IDC_IFRAME1)->setValue(static_cast<int>(s.iframeInterval1));
    if (s.audioAlgorithm == 0) {
        SelectRadio(IDC_G711);
    } else if (s.audioAlgorithm == 1) {
        SelectRadio(IDC_AAC);
        // Rate 0 is the 64 choice and 1 the 128 choice; a higher value leaves both unticked.
        if (s.aacBitrate <= 1) {
            SelectRadio(s.aacBitrate == 0 ? IDC_AAC_64 : IDC_AAC_128);
        } else {
            UnselectRadio(Get<QAbstractButton>(IDC_AAC_64));
            UnselectRadio(Get<QAbstractButton>(IDC_AAC_128));
        }
    } else {
        UnselectRadio(Get<QAbstractButton>(IDC_G711));
        UnselectRadio(Get<QAbstractButton>(IDC_AAC));
    }
    // The AAC bit rate is offered only while AAC is chosen.
    Control(IDC_AAC_64)->setVisible(s.audioAlgorithm == 1);
    Control(IDC_AAC_128)->setVisible(s.audioAlgorithm == 1);
    const int modes[] = {IDC_AUDIO_OFF, IDC_AUDIO_TX, IDC_AUDIO_RX, IDC_AUDIO_TXRX};
    // Guards the index into the four buttons; a mode of 4 or more clears them all.
    if (s.audioMode < 4) {
        SelectRadio(modes[s.audioMode]);
    } else {
        for (int id : modes) {
            UnselectRadio(Get<QAbstractButton>(id));
        }
    }
    SelectEntry(IDC_LANGUAGE, static_cast<int>(s.language));
    Get<QLineEdit>(IDC_BASE_PORT)->setText(QString::number(s.basePortSetting));
    Get<QLineEdit>(IDC_HTTP_PORT)->setText(QString::number(s.httpPortSetting));
    Get<QLineEdit>(IDC_RTSP_PORT)->setText(QString::number(s.rtspPort));
    // The model name is decoded with the system's local 8-bit encoding, unlike the texts that go
    // through Text, which are UTF-8.
    Get<QLineEdit>(IDC_MODEL_NAME)->setText(QString::fromLocal8Bit(AnsiFieldText(copy->modelName)));
    SelectEntry(IDC_TIME_ZONE, copy->timeZone);
}

// Fills the second stream and the clock fields from its own fresh copy of the settings, using the
// same fallback to the first row as ShowServerSettings.
void CServerSetupDlg::ShowStreamSettings(ServerRecordPtr record) {
    const std::optional<LockedSettings> copy = SettingsToShow(record, RowRecord(0));
    if (!copy) {
        return;
    }
    const ServerSettings& s = copy->settings;
    // A value above 1 leaves the current on or off choice as it is.
    if (s.dualEncoding <= 1) {
        SelectRadio(s.dualEncoding == 1 ? IDC_DUAL_ON : IDC_DUAL_OFF);
    }
    SelectRadio(s.dualAlgorithm == 0 ? IDC_DUAL_H264 : IDC_DUAL_MJPEG);
    FillFrameRates(IDC_FRAMERATE2, FrameRateListFor(2, s.inputFormat == kInputCompositePalCode));
    SelectEntry(IDC_FRAMERATE2, FrameRateEntryOfCode(secondaryList_, s.framerate2));
    SelectEntry(IDC_PREFERENCE2, static_cast<int>(s.preference2));
    ShowBitrateOrQuality(2, s.preference2, s.bitrate2, s.quality2);
    Get<QSlider>(IDC_IFRAME2)->setValue(static_cast<int>(s.iframeInterval2));
    // Has to follow ShowBitrateOrQuality, which has just enabled either the bit-rate or the
    // quality pair; with a preview value other than 0 both must end up disabled.
    if (s.preview != 0) {
        SetEnabled({IDC_RESOLUTION2_TICK, IDC_PREFERENCE2_TICK, IDC_FRAMERATE2_TICK,
                    IDC_BITRATE2_TICK, IDC_QUALITY2_TICK, IDC_IFRAME2_TICK, IDC_RESOLUTION2,
                    IDC_PREFERENCE2, IDC_FRAMERATE2, IDC_QUALITY2, IDC_BITRATE2, IDC_IFRAME2},
                   false);
    } else {
        for (int id : SecondaryStreamControls()) {
            Control(id)->setEnabled(true);
        }
    }
    Get<QLabel>(IDC_START_TIME)->setText(Text(DeviceDateTimeText(copy->startupTime)));
    // Bytes that form no date leave the picker unchanged. Eight zero bytes mean day 0, so the date
    // stays, but they are a valid time and set the other picker to 00:00:00.
    if (const QDate date = DeviceDate(copy->deviceTime); date.isValid()) {
        Get<QDateEdit>(IDC_DATE_PICKER)->setDate(date);
    }
    if (const QTime time = DeviceTime(copy->deviceTime); time.isValid()) {
        Get<QTimeEdit>(IDC_TIME_PICKER)->setTime(time);
    }
}

// The usual time-outs apply (10 s a read, 16 s the model name), so the read runs off this
// thread and never disconnects the server when it fails.
void CServerSetupDlg::OnServerListClick(QTreeWidgetItem* item) {
    auto* row = static_cast<SetupRowItem*>(item);
    if (row == nullptr || !row->isSelected() || Applying()) {
        return;
    }
    const ServerRecordPtr record = row->record;
    const int token = ++readToken_;
    CConnectionManager& manager = frame_.ConnectionManager();
    if (manager.IsRunning() != 0 && record->state.load() == StateConnected &&
        record->session.load() != 0 &&
        uikit::EnoughDescriptorsFor(this, manager, QStringLiteral("read the server's settings"))) {
        const std::shared_ptr<ReadGate> gate = readGate_;
        const bool started = manager.ReadSettingsInBackground(record, [gate, token,
                                                                       record](int read) {
            std::lock_guard<std::mutex> guard(gate->mutex);
            if (CServerSetupDlg* dialog = gate->dialog) {
                QMetaObject::invokeMethod(
                    dialog,
                    [dialog, token, record, read] { dialog->OnSettingsRead(token, record, read); },
                    Qt::QueuedConnection);
            }
        }) != 0;
        if (started) {
            const ServerUserFields fields = GetUserFields(*record);
            readingNote_->setText(QStringLiteral("Reading the settings of %1 (%2)...")
                                      .arg(Text(fields.serverName), Text(fields.address)));
            SetReading(true);
            return;
        }
    }
    SetReading(false);
    ShowServerSettings(record);
    ShowStreamSettings(record);
}

void CServerSetupDlg::OnSettingsRead(int token, const ServerRecordPtr& record, int read) {
    if (token != readToken_) {
        return; // a later click's read is awaited
    }
    SetReading(false);
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty() || static_cast<SetupRowItem*>(selected.first())->record != record) {
        return;
    }
    ShowServerSettings(record);
    ShowStreamSettings(record);
    if (read == 0) {
        const ServerUserFields fields = GetUserFields(*record);
        readingNote_->setText(
            QStringLiteral("The settings of %1 (%2) could not be read; the pages show the "
                           "values read before.")
                .arg(Text(fields.serverName), Text(fields.address)));
        readingNote_->setVisible(true);
    }
}

void CServerSetupDlg::SetReading(bool reading) {
    reading_ = reading;
    readingNote_->setVisible(reading);
    UpdateEnabling();
}
