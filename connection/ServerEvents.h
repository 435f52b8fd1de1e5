// What the connection manager's threads and the protocol callbacks report about a server, the
// window-message ids that carry those reports, the test steps dialogs queue for the poll worker,
// and the interface through which the main window feeds the running test dialog.
#pragma once

#include <cstdint>

#include "registry/ServerRecord.h"

// Window-message ids kept as plain numbers: the UI turns them into Qt event types.
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_SERVER_STATE = WM_USER + 0x100;     // ServerEventCode and the record
constexpr uint32_t WM_SERVER_ERROR = WM_USER + 0x101;     // ServerErrorCode and the record
constexpr uint32_t WM_DLG_SERVER_STATE = WM_USER + 0x102; // a dialog's note: 0 or 2
constexpr uint32_t WM_SORT_BUSY = WM_USER + 0x1000;       // 1 before, 0 after a sort
constexpr uint32_t WM_MANAGER_NOTICE = WM_USER + 0x103;   // a text for the event log

// Device events (wParam of WM_SERVER_STATE). Codes 30 and 32 are not used.
enum ServerEventCode : uint32_t {
    WP_CA_DISCONNECTED = 0,
    WP_CA_CONNECTING = 1,
    WP_CA_CONNECTED = 2,
    WP_CA_STATUS = 3,
    WP_CA_LOG = 4,
    WP_CA_REBOOT = 5,
    WP_CA_UPGRADE = 6,
    WP_CA_TESTPING_GETPARAM = 7,
    WP_CA_TESTPING_SETPARAM = 8,
    WP_CA_TESTPING_START = 9,
    WP_CA_TESTPING_STOP = 10,
    WP_CA_TESTPING_RESULT = 11,
    WP_CA_TESTHW_START = 12,
    WP_CA_TESTHW_RESULT = 13,
    WP_CA_TESTVIDEOOUT_START = 14,
    WP_CA_TESTVIDEOOUT_STOP = 15,
    WP_CA_TESTVIDEOOUT_RESULT = 16,
    WP_CA_TESTAUDIOOUT_START = 17,
    WP_CA_TESTAUDIOOUT_STOP = 18,
    WP_CA_TESTAUDIOOUT_RESULT = 19,
    WP_CA_TESTSERIAL_START = 20,
    WP_CA_TESTSERIAL_STOP = 21,
    WP_CA_TESTSERIAL_RESULT = 22,
    WP_CA_TESTNETWORKTX_START = 23,
    WP_CA_TESTNETWORKTX_STOP = 24,
    WP_CA_TESTNETWORKTX_RESULT = 25,
    WP_CA_TESTNETWORKRX_START = 26,
    WP_CA_TESTNETWORKRX_STOP = 27,
    WP_CA_TESTNETWORKRX_RESULT = 28,
    WP_CA_TESTNETWORKRX_SETBAND = 29,
    WP_CA_DISKINFO = 31,
    WP_CA_DISKFORMAT = 33,
    WP_CA_LOGINFAIL = 34,
    WP_CA_FACTORYRESET = 290,
};

// Device errors (wParam of WM_SERVER_ERROR). No error changes a record's state by itself.
enum ServerErrorCode : uint32_t {
    ERR_NOMEMORY = 0,
    ERR_CONNECT = 257,
    ERR_LOGIN = 258,
    ERR_DEVICEINFO = 259,
    ERR_CHANNELINFO = 260,
    ERR_CHANNELSTATE = 261,
    ERR_SERIALCOUNTER = 262,
    ERR_SENSORSTATE = 263,
    ERR_OUTPUTSTATE = 264,
    ERR_GETLOG = 265,
    ERR_REBOOT = 266,
    ERR_UPGRADE_START = 267,
    ERR_UPGRADE_SEND = 268,
    ERR_UPGRADE_TIMEOUT = 269,
    ERR_TESTPING_GETPARAM = 270,
    ERR_TESTPING_SETPARAM = 271,
    ERR_TESTPING_RUN = 272,
    ERR_TESTHW = 273,
    ERR_TESTVIDEOOUT = 274,
    ERR_TESTAUDIOOUT = 275,
    ERR_TESTSERIAL = 276,
    ERR_TESTNETWORKTX_START = 277,
    ERR_TESTNETWORKTX_STOP = 278,
    ERR_TESTNETWORKRX_START = 279,
    ERR_TESTNETWORKRX_STOP = 280,
    ERR_TESTNETWORKRX_SETBAND = 281,
    ERR_DISKINFO = 288,
    ERR_DISKFORMAT = 289,
    ERR_FACTORYRESET = 290,
    ERR_UPGRADE_FILEREAD = 512,
};

// One queued device test step (the record's requestCode), run by the poll worker while the
// record's testDialogOpen is 1.
enum RequestCode : int32_t {
    REQ_NONE = 0,
    REQ_TESTPING_GETPARAM = 1,
    REQ_TESTPING_SETPARAM = 2,
    REQ_TESTPING_START = 3,
    REQ_TESTPING_STOP = 4,
    REQ_TESTHW = 5,
    REQ_TESTVIDEOOUT_START = 6,
    REQ_TESTVIDEOOUT_STOP = 7,
    REQ_TESTAUDIOOUT_START = 8,
    REQ_TESTAUDIOOUT_STOP = 9,
    REQ_TESTSERIAL_START = 10,
    REQ_TESTSERIAL_STOP = 11,
    REQ_TESTNETWORKTX_START = 12,
    REQ_TESTNETWORKTX_STOP = 13,
    REQ_TESTNETWORKRX_START = 14,
    REQ_TESTNETWORKRX_STOP = 15,
    REQ_TESTNETWORKRX_SETBAND = 16,
};

// The error a queued request posts when the device does not carry it out; 0 for no request.
ServerErrorCode RequestErrorOf(int32_t code);

// The record's upgradeState.
enum FirmwareUpgradeState : int32_t {
    UPGRADE_PREPARING = 0,
    UPGRADE_START_FAILED = 1,
    UPGRADE_DOWNLOADING = 2,
    UPGRADE_DOWNLOAD_FAILED = 3,
    UPGRADE_FILEREAD_FAILED = 4,
    UPGRADE_UPDATING = 5,
    UPGRADE_UPDATE_FAILED = 6,
    UPGRADE_STATE_TIMEOUT = 7,
    UPGRADE_SUCCEEDED = 8,
};

// The first word of the record's diskInfo.
enum DiskState : int32_t {
    DISK_NOT_READ = -2,
    DISK_ERROR = -1,
    DISK_NONE = 0,
    DISK_FORMAT_NEEDED = 1,
    DISK_FORMAT_NEEDED_2 = 2,
    DISK_USB = 3,
    DISK_FORMATTING = 4,
    DISK_FORMATTING_PHASE = 5,
    DISK_SEARCHING = 6,
    DISK_REMOVED = 7,
    DISK_ENCODER_ONLY = 8,
    DISK_MOUNTING = 9,
};

// How the main window passes device events and errors to the running test dialog. The window
// calls OnNetNotify for every event and OnNetError only when GetServer is the error's record.
class INetNotifySink {
  public:
    virtual ~INetNotifySink() = default;
    virtual ServerRecordPtr GetServer() = 0;
    virtual void OnNetNotify(uint32_t code, const ServerRecordPtr& record) = 0;
    virtual void OnNetError(uint32_t code, const ServerRecordPtr& record) = 0;
};
