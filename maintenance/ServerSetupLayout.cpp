// The controls of the Server Setup dialog and their places, page by page.
#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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
#include <QTreeWidget>
#include <QVBoxLayout>

#include "maintenance/ServerSetupDlg.h"

namespace {

// Literals are decoded as UTF-8 because some labels hold characters outside ASCII, such as the "▶"
// on the apply buttons.
QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// Items are added in table order, so an item's index equals its table index. The plan builder
// casts most entry numbers straight to the value it sends, so sorting the combo or inserting an
// item here would change what the server is told.
QComboBox* Combo(const std::vector<const char*>& entries) {
    auto* combo = new QComboBox;
    for (const char* entry : entries) {
        combo->addItem(Text(entry));
    }
    return combo;
}

QSlider* Trackbar() {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 255);
    return slider;
}

// Returns a layout without a parent. Its widgets get theirs once the layout is set on a group box
// or added to a layout that already belongs to a widget, and from then on that parent deletes
// them.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets) {
        row->addWidget(widget);
    }
    // The trailing spacer takes the spare width, so the widgets stay packed at the left. A caller
    // that wants one of its widgets to grow passes false and sets the stretch itself.
    if (stretch) {
        row->addStretch(1);
    }
    return row;
}

} // namespace

// Registers the widget in controls_, which is where Get looks, and returns the same typed pointer
// so that calls can be nested inside layout expressions. The map does not own the widget. An id
// used twice would replace the first entry, and the earlier widget could no longer be reached by
// its id.
template <typename T> T* CServerSetupDlg::Add(int id, T* widget) {
    widget->setObjectName(QString::number(id));
    controls_[id] = widget;
    return widget;
}

// Must run after Add has registered every listed button, because the buttons are looked up by id.
// Radio buttons with the same parent exclude each other by default; an explicit group limits that
// to the ids given here, so that one box can hold two independent sets. The group belongs to the
// dialog, and radioGroups_ finds it again from any of its buttons.
QButtonGroup* CServerSetupDlg::Radios(std::initializer_list<int> ids) {
    auto* group = new QButtonGroup(this);
    for (int id : ids) {
        group->addButton(Get<QAbstractButton>(id), id);
        radioGroups_[id] = group;
    }
    return group;
}

// Most options here pair a tick with a value control, and the tick decides whether the plan
// includes the option. The page is returned without a parent and is adopted by the stacked widget
// in BuildLayout.
QWidget* CServerSetupDlg::BuildSystemPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* mode = Add(IDC_SYSTEM_MODE_GROUP, new QGroupBox(Text("System Mode")));
    mode->setLayout(Row({Add(IDC_SYSTEM_MODE, Combo(SystemModeChoices())),
                         Add(IDC_SET_SYSTEM_MODE, new QPushButton(Text("▶")))}));
    // The lookup works only because the row above has already registered the button.
    Get<QPushButton>(IDC_SET_SYSTEM_MODE)->setFixedWidth(40);
    // The box has no title of its own, since the check box inside carries the label.
    auto* language = Add(IDC_LANGUAGE_GROUP, new QGroupBox);
    language->setLayout(Row({Add(IDC_LANGUAGE_TICK, new QCheckBox(Text("Language"))),
                             Add(IDC_LANGUAGE, Combo(LanguageChoices()))}));
    layout->addLayout(Row({mode, language}));

    auto* time = Add(IDC_TIME_GROUP, new QGroupBox(Text("Time ")));
    // Column 0 holds the ticks, column 1 the labels, and columns 2 and 3 the values. Single value
    // controls span both value columns, while the date and the clock take one each.
    auto* grid = new QGridLayout(time);
    grid->addWidget(Add(IDC_START_TIME_LABEL, new QLabel(Text("Start Time : "))), 0, 1);
    grid->addWidget(Add(IDC_START_TIME, new QLabel), 0, 2, 1, 2);
    grid->addWidget(Add(IDC_NTP_TICK, new QCheckBox(Text("   NTP Server :"))), 1, 0, 1, 2);
    grid->addLayout(Row({Add(IDC_NTP_ENABLE, new QRadioButton(Text("Enable"))),
                         Add(IDC_NTP_DISABLE, new QRadioButton(Text("Disable")))}),
                    1, 2, 1, 2);
    grid->addWidget(Add(IDC_NTP_LABEL, new QLabel(Text("NTP Domain :"))), 2, 1);
    grid->addWidget(Add(IDC_NTP_SERVER, new QLineEdit), 2, 2, 1, 2);
    grid->addWidget(Add(IDC_TIME_TICK, new QCheckBox), 3, 0);
    grid->addWidget(Add(IDC_CURRENT_TIME_LABEL, new QLabel(Text("Current Time : "))), 3, 1);
    // The date and the clock below start from this machine's time at the moment the page is built,
    // not from a server's.
    auto* date = Add(IDC_DATE_PICKER, new QDateEdit(QDate::currentDate()));
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date->setCalendarPopup(true);
    auto* clock = Add(IDC_TIME_PICKER, new QTimeEdit(QTime::currentTime()));
    clock->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grid->addWidget(date, 3, 2);
    grid->addWidget(clock, 3, 3);
    grid->addWidget(Add(IDC_ZONE_TICK, new QCheckBox), 4, 0);
    grid->addWidget(Add(IDC_ZONE_LABEL, new QLabel(Text("Time Zone :"))), 4, 1);
    grid->addWidget(Add(IDC_TIME_ZONE, Combo(TimeZoneChoices())), 4, 2, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(time);

    auto* model = Add(IDC_MODEL_GROUP, new QGroupBox(Text("Model Name")));
    auto* modelLayout = new QVBoxLayout(model);
    auto* modelEdit = Add(IDC_MODEL_NAME, new QLineEdit);
    // Fifteen is kModelNameField (16) less its terminating zero. This edit counts characters,
    // whereas FieldText counts UTF-8 bytes, so a name with accented letters can be cut shorter
    // when the plan is built.
    modelEdit->setMaxLength(15);
    modelLayout->addLayout(
        Row({Add(IDC_MODEL_TICK, new QCheckBox(Text(" Model Name :"))), modelEdit,
             Add(IDC_MODEL_NOTE, new QLabel(Text("* Max 15 characters")))}));
    layout->addWidget(model);
    layout->addLayout(Row({Add(IDC_FACTORY_RESET, new QPushButton(Text("Factory Reset")))}));
    layout->addStretch(1);
    Radios({IDC_NTP_ENABLE, IDC_NTP_DISABLE});
    return page;
}

QWidget* CServerSetupDlg::BuildVideoPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* channel = Add(IDC_CHANNEL_GROUP, new QGroupBox(Text("Channel")));
    auto* channelRow = new QHBoxLayout(channel);
    for (int c = 0; c < 4; ++c) {
        // The four channel ids have to be consecutive, as the buttons are addressed as
        // IDC_CHANNEL1 plus 0 to 3. The label counts from one, so "Ch1" belongs to offset 0.
        channelRow->addWidget(
            Add(IDC_CHANNEL1 + c, new QRadioButton(QStringLiteral("Ch%1").arg(c + 1))));
    }
    auto* preview = Add(IDC_PREVIEW_GROUP, new QGroupBox(Text("Enable Preview")));
    preview->setLayout(Row({Add(IDC_PREVIEW_TICK, new QCheckBox),
                            Add(IDC_PREVIEW_ON, new QRadioButton(Text("On"))),
                            Add(IDC_PREVIEW_OFF, new QRadioButton(Text("Off")))}));
    auto* format = Add(IDC_PREVIEW_FORMAT_GROUP, new QGroupBox(Text("Preview Format")));
    format->setLayout(Row({Add(IDC_PREVIEW_FORMAT_TICK, new QCheckBox),
                           Add(IDC_PREVIEW_FORMAT, Combo(PreviewFormatChoices()))}));
    auto* top = new QHBoxLayout;
    top->addWidget(channel);
    top->addWidget(preview);
    top->addWidget(format, 1);
    layout->addLayout(top);

    auto* primary = Add(IDC_PRIMARY_GROUP, new QGroupBox(Text("Primary")));
    auto* p = new QGridLayout(primary);
    p->addWidget(Add(IDC_CURRENT_INPUT_LABEL, new QLabel(Text("Current Input :"))), 0, 0);
    p->addWidget(Add(IDC_CURRENT_INPUT, new QLabel), 0, 1, 1, 2);
    p->addWidget(Add(IDC_INPUT_TICK, new QCheckBox(Text(" Input Format :"))), 1, 0);
    p->addWidget(Add(IDC_INPUT_FORMAT, Combo(InputFormatChoices())), 1, 1, 1, 2);
    p->addWidget(Add(IDC_RESOLUTION1_TICK, new QCheckBox(Text("  Resolution : "))), 2, 0);
    p->addWidget(Add(IDC_RESOLUTION1, Combo(ResolutionChoices(1))), 2, 1, 1, 2);
    p->addWidget(Add(IDC_FRAMERATE1_TICK, new QCheckBox(Text("  Framerate :"))), 3, 0);
    // Left empty because the entries depend on which FrameRateList applies. The list that fills
    // the combo must also be the one used to turn an entry back into a code.
    p->addWidget(Add(IDC_FRAMERATE1, new QComboBox), 3, 1, 1, 2);
    p->addWidget(Add(IDC_PREFERENCE1_TICK, new QCheckBox(Text("  Preference :"))), 4, 0);
    p->addWidget(Add(IDC_PREFERENCE1, Combo(PreferenceChoices())), 4, 1, 1, 2);
    p->addWidget(Add(IDC_QUALITY1_TICK, new QCheckBox(Text("  Quality :"))), 5, 0);
    p->addWidget(Add(IDC_QUALITY1, Combo(QualityChoices())), 5, 1, 1, 2);
    p->addWidget(Add(IDC_BITRATE1_TICK, new QCheckBox(Text("  Bitrate :"))), 6, 0);
    p->addWidget(Add(IDC_BITRATE1, new QLineEdit), 6, 1);
    p->addWidget(Add(IDC_BITRATE1_UNIT, new QLabel(Text("Kbps"))), 6, 2);
    // The text repeats kMinBitrate and kMaxBitrate1, which the plan builder enforces; the
    // secondary range below does the same with kMaxBitrate2.
    p->addWidget(Add(IDC_BITRATE1_RANGE, new QLabel(Text("(32 ~ 10240 Kbps)"))), 7, 1, 1, 2);
    p->addWidget(Add(IDC_IFRAME1_TICK, new QCheckBox(Text("  I Frame : "))), 8, 0);
    p->addWidget(Add(IDC_IFRAME1, Trackbar()), 8, 1);
    // Starts at "0" to agree with the slider's initial position.
    p->addWidget(Add(IDC_IFRAME1_VALUE, new QLabel(QStringLiteral("0"))), 8, 2);
    p->setColumnStretch(1, 1);
    // Row 9 is empty and absorbs the spare height, which keeps the rows above it together at the
    // top.
    p->setRowStretch(9, 1);

    auto* secondary = Add(IDC_SECONDARY_GROUP, new QGroupBox(Text("Secondary")));
    auto* s = new QGridLayout(secondary);
    s->addWidget(Add(IDC_DUAL_ENCODE_TICK, new QCheckBox(Text(" Dual Encode :"))), 0, 0);
    s->addLayout(Row({Add(IDC_DUAL_OFF, new QRadioButton(Text("Off"))),
                      Add(IDC_DUAL_ON, new QRadioButton(Text("On")))}),
                 0, 1, 1, 2);
    s->addWidget(Add(IDC_DUAL_ALGORITHM_TICK, new QCheckBox(Text(" Dual Algorithm :"))), 1, 0);
    s->addLayout(Row({Add(IDC_DUAL_H264, new QRadioButton(Text("H.264"))),
                      Add(IDC_DUAL_MJPEG, new QRadioButton(Text("MJPEG")))}),
                 1, 1, 1, 2);
    s->addWidget(Add(IDC_RESOLUTION2_TICK, new QCheckBox(Text("  Resolution(s) : "))), 2, 0);
    // Stream 2 offers only the first 18 resolutions, at the same indices as in the primary combo.
    s->addWidget(Add(IDC_RESOLUTION2, Combo(ResolutionChoices(2))), 2, 1, 1, 2);
    s->addWidget(Add(IDC_FRAMERATE2_TICK, new QCheckBox(Text("  Framerate(s) :"))), 3, 0);
    s->addWidget(Add(IDC_FRAMERATE2, new QComboBox), 3, 1, 1, 2);
    s->addWidget(Add(IDC_PREFERENCE2_TICK, new QCheckBox(Text("  Preference(s):"))), 4, 0);
    s->addWidget(Add(IDC_PREFERENCE2, Combo(PreferenceChoices())), 4, 1, 1, 2);
    s->addWidget(Add(IDC_QUALITY2_TICK, new QCheckBox(Text("  Quality(s):"))), 5, 0);
    s->addWidget(Add(IDC_QUALITY2, Combo(QualityChoices())), 5, 1, 1, 2);
    s->addWidget(Add(IDC_BITRATE2_TICK, new QCheckBox(Text("  Bitrate(s) :"))), 6, 0);
    s->addWidget(Add(IDC_BITRATE2, new QLineEdit), 6, 1);
    s->addWidget(Add(IDC_BITRATE2_UNIT, new QLabel(Text("Kbps"))), 6, 2);
    s->addWidget(Add(IDC_BITRATE2_RANGE, new QLabel(Text("(32 ~ 2048 Kbps)"))), 7, 1, 1, 2);
    s->addWidget(Add(IDC_IFRAME2_TICK, new QCheckBox(Text("  I Frame(s) : "))), 8, 0);
    s->addWidget(Add(IDC_IFRAME2, Trackbar()), 8, 1);
    s->addWidget(Add(IDC_IFRAME2_VALUE, new QLabel(QStringLiteral("0"))), 8, 2);
    s->setColumnStretch(1, 1);
    s->setRowStretch(9, 1);

    auto* streams = new QHBoxLayout;
    streams->addWidget(primary, 1);
    streams->addWidget(secondary, 1);
    layout->addLayout(streams, 1);
    // The Off/On and H.264/MJPEG pairs share the Secondary box as their parent. Without separate
    // groups, choosing an algorithm would clear the dual encode choice.
    Radios({IDC_CHANNEL1, IDC_CHANNEL1 + 1, IDC_CHANNEL1 + 2, IDC_CHANNEL1 + 3});
    Radios({IDC_PREVIEW_ON, IDC_PREVIEW_OFF});
    Radios({IDC_DUAL_OFF, IDC_DUAL_ON});
    Radios({IDC_DUAL_H264, IDC_DUAL_MJPEG});
    return page;
}

// Algorithm, AAC bit rate and audio mode end up in a single request, so the " Audio :" tick
// governs all three rows of radio buttons.
QWidget* CServerSetupDlg::BuildAudioPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = Add(IDC_AUDIO_GROUP, new QGroupBox);
    auto* grid = new QGridLayout(group);
    grid->addWidget(Add(IDC_AUDIO_TICK, new QCheckBox(Text(" Audio :"))), 0, 0);
    grid->addLayout(Row({Add(IDC_G711, new QRadioButton(Text("G.711"))),
                         Add(IDC_AAC, new QRadioButton(Text("AAC"))),
                         Add(IDC_AAC_64, new QRadioButton(Text("64 kbps"))),
                         Add(IDC_AAC_128, new QRadioButton(Text("128 kbps")))}),
                    0, 1);
    // Hidden and disabled, but still registered, so a lookup by this id finds a widget. The mode
    // radios beside it stay visible, and the plan takes the mode whenever " Audio :" is ticked.
    auto* modeTick = Add(IDC_AUDIO_MODE_TICK, new QCheckBox(Text(" Mode :")));
    modeTick->setEnabled(false);
    modeTick->setVisible(false);
    grid->addWidget(modeTick, 1, 0);
    grid->addLayout(Row({Add(IDC_AUDIO_OFF, new QRadioButton(Text("Off"))),
                         Add(IDC_AUDIO_TX, new QRadioButton(Text("Tx Only"))),
                         Add(IDC_AUDIO_RX, new QRadioButton(Text("Rx Only"))),
                         Add(IDC_AUDIO_TXRX, new QRadioButton(Text("Tx and Rx")))}),
                    1, 1);
    auto* applyAudio = Add(IDC_APPLY_AUDIO, new QPushButton(Text("▶  Apply Audio Settings")));
    applyAudio->setEnabled(false);
    applyAudio->setVisible(false);
    grid->addWidget(applyAudio, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);
    // The bit rates need a group apart from the algorithms: the Aac rule checks 64 kbps while AAC
    // has to stay selected, which one shared group would not allow.
    Radios({IDC_G711, IDC_AAC});
    Radios({IDC_AAC_64, IDC_AAC_128});
    Radios({IDC_AUDIO_OFF, IDC_AUDIO_TX, IDC_AUDIO_RX, IDC_AUDIO_TXRX});
    return page;
}

QWidget* CServerSetupDlg::BuildNetworkPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // Builds one titled box with a tick and a narrow edit, and returns the box so that a caller
    // can append to its layout, as the base port does with its note.
    auto portGroup = [this](int groupId, const char* title, int tickId, int editId) {
        auto* group = Add(groupId, new QGroupBox(Text(title)));
        auto* edit = Add(editId, new QLineEdit);
        edit->setMaximumWidth(120);
        group->setLayout(Row({Add(tickId, new QCheckBox), edit}));
        return group;
    };
    auto* base = portGroup(IDC_BASE_PORT_GROUP, "Base Port", IDC_BASE_PORT_TICK, IDC_BASE_PORT);
    // The row already ends in a spacer, so the note lands behind it, at the right edge of the box.
    base->layout()->addWidget(Add(
        IDC_BASE_PORT_NOTE, new QLabel(Text("*  System will reboot after changing base port."))));
    layout->addWidget(base);
    layout->addWidget(
        portGroup(IDC_HTTP_PORT_GROUP, "HTTP Port", IDC_HTTP_PORT_TICK, IDC_HTTP_PORT));
    layout->addWidget(
        portGroup(IDC_RTSP_PORT_GROUP, "RTSP Port", IDC_RTSP_PORT_TICK, IDC_RTSP_PORT));
    // This pair has no tick. PlanBuilder::Network adds a WS discovery request, on or off, to each
    // network plan whose ticked ports are valid.
    auto* ws = Add(IDC_WS_GROUP, new QGroupBox(Text("WS discovery")));
    ws->setLayout(Row({Add(IDC_WS_ON, new QRadioButton(Text("On"))),
                       Add(IDC_WS_OFF, new QRadioButton(Text("Off")))}));
    layout->addWidget(ws);
    layout->addStretch(1);
    Radios({IDC_WS_ON, IDC_WS_OFF});
    return page;
}

// Creates the server list on the left and the pages, progress row and buttons on the right. Get
// returns null for every id until this has run, so it has to come before anything that reads or
// fills a control.
void CServerSetupDlg::BuildLayout() {
    setWindowTitle(Text("Server Setup"));
    auto* layout = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    left->addWidget(Add(IDC_SELECT_ALL, new QCheckBox(Text(" Select All Servers"))));
    list_ = Add(IDC_SETUP_LIST, new QTreeWidget);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({Text("Sel"), Text("States"), Text("Name"), Text("Type"), Text("IP")});
    // The state texts are wider in this font than the column's usual 70 pixels.
    const int stateWidth =
        std::max(70, list_->fontMetrics().horizontalAdvance(Text("Trying Connection")) + 16);
    // The widths are in the order of the header labels: Sel, States, Name, Type, IP. A new column
    // needs a label, a width, the loop bound below and a term in the minimum width.
    const int widths[] = {30, stateWidth, 180, 70, 125};
    for (int column = 0; column < 5; ++column) {
        list_->setColumnWidth(column, widths[column]);
        list_->headerItem()->setTextAlignment(column, column == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                                                  : Qt::AlignCenter);
    }
    // The header reports clicks on its columns only while its sections are clickable.
    list_->header()->setSectionsClickable(true);
    list_->header()->setStretchLastSection(true);
    // The starting column widths plus 8 pixels. With a 70 pixel state column this is 30 + 70 + 180
    // + 70 + 125 + 8 = 483.
    list_->setMinimumWidth(widths[0] + widths[1] + widths[2] + widths[3] + widths[4] + 8);
    left->addWidget(list_, 1);
    left->addLayout(Row({Add(IDC_SETUP_COUNT, new QLabel(QStringLiteral("0"))),
                         new QLabel(Text("Device(s) Listed"))}));
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    // Tabs, pages and the motion row share this one widget, so a single call can enable or disable
    // them together. The reading note, the progress row with Cancel, and the bottom buttons are
    // outside it and are not affected.
    settingsArea_ = new QWidget;
    auto* area = new QVBoxLayout(settingsArea_);
    area->setContentsMargins(0, 0, 0, 0);
    // A bare tab bar does not switch pages by itself. Tab titles and pages must be added in the
    // same order, System, Video, Audio, Network, so that a tab's index can serve as the page's
    // index.
    tabs_ = Add(IDC_SETUP_TAB, new QTabBar);
    for (const char* title : {"System", "Video", "Audio", "Network"}) {
        tabs_->addTab(Text(title));
    }
    pages_ = new QStackedWidget;
    pages_->addWidget(BuildSystemPage());
    pages_->addWidget(BuildVideoPage());
    pages_->addWidget(BuildAudioPage());
    pages_->addWidget(BuildNetworkPage());
    area->addWidget(tabs_);
    area->addWidget(pages_, 1);
    // The motion row lies below the pages and not on one of them, because BuildApplyPlan can add
    // the motion request to the plan of whichever page is shown.
    area->addLayout(Row({Add(IDC_SET_MOTION, new QCheckBox(Text("Set Motion"))),
                         Add(IDC_MOTION_ON, new QRadioButton(Text("Motion on"))),
                         Add(IDC_MOTION_OFF, new QRadioButton(Text("Motion off")))}));
    Radios({IDC_MOTION_ON, IDC_MOTION_OFF});
    readingNote_ = Add(IDC_SETUP_READING, new QLabel);
    readingNote_->setWordWrap(true);
    readingNote_->setVisible(false);
    right->addWidget(readingNote_);
    right->addWidget(settingsArea_, 1);

    progress_ = Add(IDC_APPLY_PROGRESS, new QProgressBar);
    progressText_ = Add(IDC_APPLY_STATUS, new QLabel);
    cancelButton_ = Add(IDC_APPLY_CANCEL, new QPushButton(Text("Cancel")));
    auto* progressRow = Row({progressText_, progress_, cancelButton_}, false);
    // Index 1 is the progress bar, which takes the width that the text and the Cancel button
    // leave.
    progressRow->setStretch(1, 1);
    right->addLayout(progressRow);
    // The casts give the braced list a single element type; the loop could not deduce one from
    // three different pointer types.
    for (QWidget* widget : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(progressText_),
                            static_cast<QWidget*>(cancelButton_)}) {
        widget->setVisible(false);
    }

    auto* apply = Add(IDC_APPLY_SETTINGS, new QPushButton(Text("▶  Apply Settings")));
    auto* close = Add(IDC_SETUP_CLOSE, new QPushButton(Text("Close ")));
    // Enter presses Close and not Apply, unless the focus is on another button that accepts Enter.
    close->setDefault(true);
    close->setAutoDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(apply);
    buttons->addWidget(close);
    right->addLayout(buttons);
    layout->addLayout(right, 1);
}
