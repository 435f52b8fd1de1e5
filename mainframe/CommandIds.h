// Command, control and window-message ids of the main window and its panes. The numbers are
// the console's own; menu actions carry them and tests name commands by them.
#pragma once

#include <QEvent>
#include <cstdint>

// Framework commands.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_PANE_CLOSE = 57682;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;
constexpr int ID_VIEW_REFRESH = 59395;

// String ids of the framework.
constexpr int ATL_IDS_IDLEMESSAGE = 57345;

// The console's commands.
constexpr int ID_VIEW_TREEPANE = 32774;
constexpr int ID_GROUP_ADD = 32775;
constexpr int ID_GROUP_REMOVE = 32776;
constexpr int ID_GROUP_MODIFY = 32777;
constexpr int ID_SERVER_ADD = 32778;
constexpr int ID_SERVER_REMOVE = 32779;
constexpr int ID_SERVER_MODIFY = 32780;
constexpr int ID_WEB_SETUP = 32781;
constexpr int ID_WEB_VIEWER = 32782;
constexpr int ID_CONNECT_TOGGLE = 32783;
constexpr int ID_TOOLS_UPGRADE = 32784;
constexpr int ID_PING_TEST = 32785;
constexpr int ID_NETWORK_TEST = 32786;
constexpr int ID_SYSTEM_TEST = 32787;
constexpr int ID_SERVER_LOG = 32788;
constexpr int ID_OPTIONS = 32789;
constexpr int ID_REBOOT_SERVER = 32800;
constexpr int ID_IP_DISCOVERY = 32801;
constexpr int ID_DISK_MANAGE = 32804;
constexpr int ID_GROUP_CONNECT_ALL = 32805;
constexpr int ID_GROUP_DISCONNECT_ALL = 32806;
constexpr int ID_FILE_SAVE_AS = 32807;
constexpr int ID_FILE_OPEN = 32808;
constexpr int ID_DOS_PING = 32810;
constexpr int ID_SERVER_REMOVE_ALL = 32814;
constexpr int ID_FACTORY_RESET = 32817;
constexpr int ID_SERVER_SETUP = 32824;
constexpr int ID_FACTORY_RESET_ALL = 32825;
constexpr int ID_POPUP_VIEWER = 32827;
constexpr int ID_SERVER_ADD_MULTIPLE = 32829;
constexpr int ID_VIEW_LOGPANE = 32838;
constexpr int ID_ARP_DELETE = 32841;
constexpr int ID_REBOOT = 32843;
constexpr int ID_REBOOT_ALL = 32844;
constexpr int ID_SAVE_MAC_ADDRESS = 32845;
constexpr int ID_UPDATE_UI_32849 = 32849;
constexpr int ID_UPDATE_UI_32851 = 32851;
constexpr int ID_FILE_IMPORT_SERVERS = 32854;
constexpr int ID_FILE_EXPORT_SERVERS = 32855;
constexpr int ID_CHANGE_MAC_ADDRESS = 32856;
constexpr int ID_SHOW_PTZ_FIRMWARE = 32858;
constexpr int ID_SAVE_BASIC_REPORT = 32859;
constexpr int ID_SAVE_LOG_ALL = 32860;
constexpr int ID_SOFT_RESET = 32862;
constexpr int ID_SOFT_RESET_ALL = 32863;
// The NVR server-list export, which the File menu offers beside the camera-list export.
constexpr int ID_FILE_EXPORT_NVR = 32871;

// Controls.
constexpr int IDC_GROUP_TREE = 1000;
constexpr int IDC_TAB_VIEW = 1001;
constexpr int IDC_SERVER_LIST = 1002;
constexpr int IDC_LOG_LIST = 1063;

// The Qt event type that stands for a window message id (WM_SERVER_STATE ...): its offset
// from QEvent::User is the message id.
constexpr QEvent::Type MessageEventType(uint32_t message) {
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
}
