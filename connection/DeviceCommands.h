// The device command API: one free function per device request with a fixed layout. Each
// builds its request, sends it through quevo_send_command and copies what its caller wants out
// of the reply.
//
// Every function takes the protocol instance and the record's session first and the time-out in
// seconds last. With a session of 0 it returns -1 at once and sends nothing; otherwise it returns
// the protocol library's result (0 success). Out-arguments are written only on success unless
// said otherwise, and only from bytes the reply really holds: a shorter reply leaves the rest of
// the destination unchanged. Without a channel argument a command goes to channel -1 (the
// session's first channel). The functions keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quevo/include/quevo.h"

constexpr int kLoginRequestBytes = 56;
constexpr int kDeviceInfoBytes = 80;

// Device command ids of this API.
enum DeviceCommandId : uint32_t {
    DEV_CMD_LOGIN = 257,
    DEV_CMD_258 = 258,
    DEV_CMD_OUTPUT_STATE = 263,
    DEV_CMD_SENSOR_STATE = 264,
    DEV_CMD_266 = 266,
    DEV_CMD_268 = 268,
    DEV_CMD_269 = 269,
    DEV_CMD_270 = 270,
    DEV_CMD_272 = 272,
    DEV_CMD_273 = 273,
    DEV_CMD_278 = 278,
    DEV_CMD_279 = 279,
    DEV_CMD_281 = 281,
    DEV_CMD_282 = 282,
    DEV_CMD_283 = 283,
    DEV_CMD_REBOOT = 290,
    DEV_CMD_293 = 293,
    DEV_CMD_KEY_FRAME = CMD_FASTUPDATE, // 294
    DEV_CMD_296 = 296,
    DEV_CMD_FACTORY_RESET = 300,
    DEV_CMD_CHANNEL_INFO = 320,
    DEV_CMD_CHANNEL_STATE = 321,
    DEV_CMD_SERIAL_COUNTERS = 322,
    DEV_CMD_355 = 355,
    DEV_CMD_360 = 360,
    DEV_CMD_368 = 368,
    DEV_CMD_369 = 369,
    DEV_CMD_526 = 526,
};

// The 56-byte login request: login ID and password in the device's code page (the process's
// ANSI code page; a character it lacks goes as '?'), each at most 15 bytes and zero-padded,
// then 1, 0 and the client version "0.0.0".
void BuildLoginRequest(uint8_t (&request)[kLoginRequestBytes], const std::string& loginId,
                       const std::string& password);

// Login (257) with the 56-byte request the connect step builds. status := the reply's first
// word, also when the command failed (0 when nothing arrived); a reply too short to hold a
// status fails the call with -1. With status 0 the device information (80 bytes) is copied.
int DevLogin(quevo_instance_t* instance, intptr_t session, const uint8_t* request, uint32_t* status,
             uint8_t* deviceInfo, int timeout);

// Sensor state (264) of sensor `index`, sent on protocol channel `channel`.
int DevGetSensorState(quevo_instance_t* instance, intptr_t session, int channel, int32_t index,
                      int32_t* state, int timeout);
// Output state (263) of output `index`.
int DevGetOutputState(quevo_instance_t* instance, intptr_t session, int32_t index, int32_t* state,
                      int timeout);
// Channel information (320); `word` is -1 after any failure, session 0 included.
int DevGetChannelInfo(quevo_instance_t* instance, intptr_t session, int32_t* word, int timeout);
// Channel state (321) of device channel `channelNumber`: the six words are zeroed first, then
// filled from the reply's first 24 bytes (fewer when the reply is shorter).
int DevGetChannelState(quevo_instance_t* instance, intptr_t session, int32_t channelNumber,
                       int32_t state[6], int timeout);
// Serial counters (322) of port `port`: transmit, receive, from the reply's first 8 bytes
// (fewer when the reply is shorter; the bytes it does not carry stay as they were).
int DevGetSerialCounters(quevo_instance_t* instance, intptr_t session, int32_t port,
                         uint32_t counters[2], int timeout);

// Commands no part of the console sends; kept as the device offers them.

// 258 on `channel`, empty request; the reply (up to 100 bytes) is read and dropped.
int DevCommand258(quevo_instance_t* instance, intptr_t session, int channel, int timeout);
// 269 / 270 on `channel` with the channel word: status := the reply's first word (-1, and the
// result -1, on any failure, session 0 included, or a reply without a status); with status 0
// the 44- / 36-byte block that follows is copied.
int DevQuery269(quevo_instance_t* instance, intptr_t session, int channel, int32_t* status,
                uint8_t block[44], int timeout);
int DevQuery270(quevo_instance_t* instance, intptr_t session, int channel, int32_t* status,
                uint8_t block[36], int timeout);
// 272 / 273 / 266 on `channel` with the channel word: word := the reply's first word.
int DevGetValue272(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                   int timeout);
int DevGetValue273(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                   int timeout);
int DevGetValue266(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                   int timeout);
// 281 on `channel` with the two words; word := the reply's first word.
int DevSetValue281(quevo_instance_t* instance, intptr_t session, int channel, int32_t first,
                   int32_t second, int32_t* word, int timeout);
// 268 on `channel` with the channel word and `value`; word := the reply's first word.
int DevSetValue268(quevo_instance_t* instance, intptr_t session, int channel, int32_t value,
                   int32_t* word, int timeout);
// 279 / 278 / 368 on `channel`: the channel word, then the given words; no reply is read.
int DevCommand279(quevo_instance_t* instance, intptr_t session, int channel, int32_t first,
                  int32_t second, int timeout);
int DevCommand278(quevo_instance_t* instance, intptr_t session, int channel, const int32_t words[7],
                  int timeout);
int DevCommand368(quevo_instance_t* instance, intptr_t session, int channel, const int32_t words[5],
                  int timeout);
// Key-frame request (294) on `channel` with the channel word; the library drops a repeat
// within one second (QUEVO_ERR_FAILED).
int DevRequestKeyFrame(quevo_instance_t* instance, intptr_t session, int channel, int timeout);
// 293 with the four words; no reply is read.
int DevCommand293(quevo_instance_t* instance, intptr_t session, const int32_t words[4],
                  int timeout);
// 283: word, length, then `length` bytes of data (0 to 104, else -1 without sending).
int DevCommand283(quevo_instance_t* instance, intptr_t session, int32_t word, int32_t length,
                  const uint8_t* data, int timeout);
// 282 with `word`: up to `length` bytes of the reply (0 to 500, else -1 without sending) are
// copied to `buffer`, no more than the reply holds.
int DevQuery282(quevo_instance_t* instance, intptr_t session, int32_t word, int32_t length,
                uint8_t* buffer, int timeout);
// Reboot (290) and factory reset (300): sent, no reply read; the device restarts.
int DevReboot(quevo_instance_t* instance, intptr_t session, int timeout);
int DevFactoryReset(quevo_instance_t* instance, intptr_t session, int timeout);
// 526 on `channel`: word, then `length` bytes of data (0 to 508, else -1 without sending); the
// reply (up to 500 bytes) is read and dropped.
int DevCommand526(quevo_instance_t* instance, intptr_t session, int channel, int32_t word,
                  const uint8_t* data, int32_t length, int timeout);
// 369 on `channel` with the channel word: the out words are the reply's words at bytes 0, 16,
// 32 and 48, each written when the reply holds it.
int DevQuery369(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word0,
                int32_t* word16, int32_t* word32, int32_t* word48, int timeout);
// 360 on `channel` with the channel word. The reply (up to 20480 bytes) holds word, count, then
// count entries {value; length; length bytes}. Only entries lying wholly inside the reply are
// taken: `values` holds their values and `count` their number, never more than the device's.
int DevQueryList360(quevo_instance_t* instance, intptr_t session, int channel, int32_t* word,
                    int32_t* count, std::vector<int32_t>* values, int timeout);
// 355 on `channel`: the channel word and `word`; no reply is read.
int DevCommand355(quevo_instance_t* instance, intptr_t session, int channel, int32_t word,
                  int timeout);
// 296 on `channel`: the channel word and the whole 44-byte block (48 bytes); no reply is read.
int DevCommand296(quevo_instance_t* instance, intptr_t session, int channel,
                  const uint8_t block[44], int timeout);
