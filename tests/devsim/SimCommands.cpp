// What the device does with a message: session join, login, the fixed commands, log, restart,
// disk and firmware, with the reply rules and faults applied to every answer.
#include "tests/devsim/SimCore.h"

#include "quevo/include/quevo_wire.h"

#include <algorithm>
#include <cstring>

namespace devsim {
namespace {

constexpr size_t kLogReplySize = 4096;
// A block is 4096 bytes: two words, the blocks left and the data byte count, then this much data.
constexpr uint32_t kFirmwareBlockData = 4088;
constexpr size_t kFirmwareBlockSize = 4096;
constexpr int kFormatPhases = 10; // phases of the disk format up to its restart
constexpr int32_t kInodeTables = 120;

// Reply sizes of the commands whose answer the console does not interpret.
struct PlainReply {
    uint32_t id;
    size_t size;
};
// Searched last in Answer, so an id handled by the switch or by AnswerTest does not get here. The
// reply body is all zeros; an id missing here too gets no reply.
constexpr PlainReply kPlainReplies[] = {
    {258, 4}, {266, 4}, {268, 4}, {269, 48}, {270, 40}, {272, 4}, {273, 4},
    {278, 4}, {279, 4}, {281, 4}, {282, 64}, {283, 4},  {293, 4}, {296, 4},
    {355, 4}, {360, 8}, {368, 4}, {369, 64}, {526, 4},
};

// Reads a fixed-width text field that ends at its first zero byte, at its full width or at the end
// of the body, whichever comes first. Field(body, 16, 16) on a 20-byte body reads at most 4
// characters.
std::string Field(const Bytes& body, size_t offset, size_t size) {
    if (offset >= body.size())
        return {};
    size_t end = std::min(body.size(), offset + size);
    const char* p = reinterpret_cast<const char*>(body.data() + offset);
    return std::string(p, strnlen(p, end - offset));
}

// The new version text of a firmware file whose header carries one.
std::string FirmwareVersionOf(const Bytes& firstBlock) {
    // The first word must be one of these and the second 59; the text is then read from bytes 12
    // to 26. Otherwise the result is empty, and a finished upgrade leaves the version as it was.
    static const uint32_t kTags[] = {0x8C35E827, 0x8C2F8827, 0x8A36F9C3, 0x9A34C3E1,
                                     0x04240630, 0x20120315, 0x35465170};
    uint32_t tag = GetU32(firstBlock, 0);
    bool known = false;
    for (uint32_t t : kTags)
        known = known || t == tag;
    if (!known || GetU32(firstBlock, 4) != 59)
        return {};
    return Field(firstBlock, 12, 15);
}

} // namespace

// Takes a message through a fixed series of gates: recording, connection, join, stall, login,
// reply rules, and then Answer. A message stopped at one gate does not reach the later ones, but
// it is on record.
void DeviceSimulator::Impl::HandleMessage(Device& dev, Session& s, int conn, uint32_t start,
                                          uint32_t id, Bytes body) {
    ReceivedCommand rec;
    // Counted across devices, which gives the records of several devices one common order.
    rec.seq = ++recordSeq;
    rec.device = dev.index;
    rec.session = s.number;
    rec.connection = conn;
    rec.start = start;
    rec.id = id;
    rec.body = body;
    dev.received.push_back(std::move(rec));
    // A limit of 0 keeps everything. One message adds one record, so removing the oldest one is
    // enough.
    if (dev.opt.maxRecorded && dev.received.size() > dev.opt.maxRecorded)
        dev.received.pop_front();

    // Messages on the other connections and keep-alives are recorded but get no answer.
    if (conn != kConnRequests || id == CMD_KEEP_ALIVE)
        return;
    if (!s.joined) {
        // The session opens with CMD_ACCEPT_ME for a new channel; anything else ends it.
        if (id != CMD_ACCEPT_ME || body.size() != 8 ||
            static_cast<int32_t>(GetU32(body, 4)) != QUEVO_CHNL_NEW) {
            CloseSessionLater(dev, s);
            return;
        }
        s.joined = true;
        s.peerUni = GetU32(body, 0);
        dev.lastPeerUni = s.peerUni;
        ++dev.opened;
        if (dev.opt.answerAcceptMe) {
            // The join is confirmed on the device connection, not on the one the request came in
            // on.
            Bytes msg(QUEVO_CMD_HEADER_SIZE);
            quevo_put_cmd_header(msg.data(), CMD_ACCEPT_ME, 8);
            PutU32(msg, s.peerUni);
            PutU32(msg, 0);
            Write(dev, s, kConnDevice, msg);
        }
        ScheduleKeepAlive(dev, s.number);
        return;
    }
    // Tested after the join, so a stalled device still opens sessions and then stays silent.
    if (dev.faults.stall)
        return;
    // Requests before a login are dropped silently, without an error reply.
    if (dev.opt.requireLogin && !s.loggedIn && id != kCmdLogin)
        return;

    // The first rule that applies wins. Rules before it count the message if its id fits, even
    // when they are still skipping or used up; rules after it are not reached and do not count. Id
    // 0 fits each message.
    const ReplyRule* rule = nullptr;
    for (size_t i = 0; i < dev.rules.size() && !rule; ++i) {
        const ReplyRule& r = dev.rules[i];
        if (r.id != 0 && r.id != id)
            continue;
        int n = ++dev.ruleMatches[i];
        // With skip 2 and times 1, matches 1 and 2 pass by, match 3 gets the rule and match 4
        // falls through to later rules. A negative times sets no upper limit.
        if (n > r.skip && (r.times < 0 || n <= r.skip + r.times))
            rule = &r;
    }
    // The device-wide faults are the starting point and a rule adds to them: a fault delay of 100
    // ms and a rule of 50 ms make 150.
    int delay = dev.faults.replyDelayMs;
    bool wrongId = dev.faults.wrongIdFirst;
    if (rule) {
        // The first three kinds return before Answer runs, so the command has no effect on the
        // device: a login answered by a kBody rule does not set loggedIn. The other kinds carry
        // out the command and change just its reply.
        switch (rule->kind) {
        case ReplyRule::kNoReply:
            return;
        case ReplyRule::kDropSession:
            CloseSessionLater(dev, s);
            return;
        case ReplyRule::kBody:
            SendReply(dev, s, id, rule->body, delay, wrongId);
            return;
        case ReplyRule::kDelay:
            delay += rule->delayMs;
            break;
        case ReplyRule::kWrongIdFirst:
            wrongId = true;
            break;
        case ReplyRule::kResize:
            break;
        }
    }
    std::optional<Bytes> reply = Answer(dev, s, id, body);
    if (!reply)
        return;
    // Cuts the body or pads it with zeros; the header written by SendReply carries the new size.
    if (rule && rule->kind == ReplyRule::kResize)
        reply->resize(rule->size, 0);
    SendReply(dev, s, id, *reply, delay, wrongId);
    // The camera's state follows the first sensor read: a console reads the sensors once its
    // channel table is in place.
    if (id == kCmdSensorState && GetU32(body, 0) == 0 && dev.cameraState >= 0) {
        // Written at once, so a delayed reply arrives after it. The test is on sensor 0, so each
        // answered read of that sensor sends the state again; a negative state sends nothing.
        Bytes msg(QUEVO_CMD_HEADER_SIZE);
        quevo_put_cmd_header(msg.data(), kNotifyCamera, 8);
        PutU32(msg, 0);
        PutU32(msg, static_cast<uint32_t>(dev.cameraState));
        Write(dev, s, kConnDevice, msg);
    }
}

// Builds the wrong-id message, if asked for, and the real reply in one buffer, so they go out in
// that order and share one delay.
void DeviceSimulator::Impl::SendReply(Device& dev, Session& s, uint32_t id, const Bytes& body,
                                      int delayMs, bool wrongIdFirst) {
    Bytes msg;
    if (wrongIdFirst) {
        msg.resize(QUEVO_CMD_HEADER_SIZE);
        quevo_put_cmd_header(msg.data(), id + 1, 4);
        PutU32(msg, 0);
    }
    // Offset of the real header: 0, or past the wrong-id message when there is one.
    size_t at = msg.size();
    msg.resize(at + QUEVO_CMD_HEADER_SIZE);
    quevo_put_cmd_header(msg.data() + at, id, static_cast<uint32_t>(body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    if (delayMs <= 0) {
        Write(dev, s, kConnRequests, msg);
        return;
    }
    // The timer keeps numbers, not references, because the session may be gone when it fires; the
    // reply is then dropped.
    int index = dev.index;
    int number = s.number;
    After(delayMs, [this, index, number, msg] {
        Device& d = *devices[index];
        auto it = d.sessions.find(number);
        if (it != d.sessions.end())
            Write(d, *it->second, kConnRequests, msg);
    });
}

// Returns true when at least one joined, open session was written to. Write must not remove
// entries from dev.sessions, as this loop is walking the map.
bool DeviceSimulator::Impl::NotifyAll(Device& dev, uint32_t id, const Bytes& body) {
    Bytes msg(QUEVO_CMD_HEADER_SIZE + body.size());
    quevo_put_cmd_header(msg.data(), id, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), msg.begin() + QUEVO_CMD_HEADER_SIZE);
    bool sent = false;
    for (auto& [number, s] : dev.sessions) {
        if (!s->joined || s->closing)
            continue;
        Write(dev, *s, kConnDevice, msg);
        sent = true;
    }
    return sent;
}

// Carries out the command and returns its reply body; nullopt means that no reply is sent. Effects
// happen here at once, even if the reply is delayed.
std::optional<Bytes> DeviceSimulator::Impl::Answer(Device& dev, Session& s, uint32_t id,
                                                   const Bytes& body) {
    const DeviceOptions& o = dev.opt;
    switch (id) {
    case kCmdLogin: {
        ++dev.loginAttempts;
        uint32_t status = 0;
        // A forced status replaces the credential check, so 0 accepts any id and password.
        // Otherwise the id is checked first: 2 for a wrong id, 4 for a wrong password.
        if (dev.faults.loginStatus >= 0)
            status = static_cast<uint32_t>(dev.faults.loginStatus);
        else if (Field(body, 0, 16) != o.loginId)
            status = 2;
        else if (Field(body, 16, 16) != o.password)
            status = 4;
        // A failed attempt also logs out a session that was logged in.
        s.loggedIn = status == 0;
        Bytes out;
        PutU32(out, status);
        if (status != 0)
            return out; // a refused client learns nothing about the device
        // Offsets here exclude the status word in front, so the mode at 16 is at byte 20 of the
        // reply body. Its low byte comes from parameter 0x0101: a systemMode of 0x105 with
        // parameter 3 is sent as 0x103.
        Bytes info(80, 0);
        uint8_t mode = dev.params[0x0101].empty() ? 0 : dev.params[0x0101][0];
        quevo_put_u32(info.data() + 16, (o.systemMode & 0xFFFFFF00u) | mode);
        quevo_put_u32(info.data() + 20, static_cast<uint32_t>(o.channelCount));
        memcpy(info.data() + 64, o.mac.data(), 6);
        out.insert(out.end(), info.begin(), info.end());
        return out;
    }
    case kCmdParamRead:
        return ReadParams(dev, body);
    case kCmdParamWrite:
        WriteParams(dev, body);
        return std::nullopt; // writes are not answered
    case kCmdOutputState: {
        uint32_t index = GetU32(body, 0);
        return Words({index < o.outputState.size() ? o.outputState[index] : 0});
    }
    case kCmdSensorState: {
        uint32_t index = GetU32(body, 0);
        return Words({index < o.sensorState.size() ? o.sensorState[index] : 0});
    }
    case kCmdChannelInfo:
        return Words({o.channelInfo});
    case kCmdChannelState: {
        auto it = o.channelState.find(GetU32(body, 0));
        const auto& w = it != o.channelState.end() ? it->second : o.defaultChannelState;
        return Words({w[0], w[1], w[2], w[3], w[4], w[5]});
    }
    case kCmdSerialCounters: {
        uint32_t port = GetU32(body, 0);
        if (port >= o.serialCounters.size())
            return Words({0, 0});
        return Words({o.serialCounters[port][0], o.serialCounters[port][1]});
    }
    case kCmdLog: {
        // The size is fixed: text starts at byte 4 and is cut at 4092 bytes, and a shorter one is
        // followed by zeros.
        Bytes out(kLogReplySize, 0);
        out[0] = 1; // a fresh log
        memcpy(out.data() + 4, o.logText.data(), std::min(o.logText.size(), kLogReplySize - 4));
        return out;
    }
    case kCmdReboot:
        // The restart waits for restartDelayMs, which leaves time for the reply before the
        // sessions drop.
        ScheduleRestart(dev, false);
        return Words({0});
    case kCmdFactoryReset:
        ScheduleRestart(dev, true);
        return Words({0});
    case kCmdDiskInfo: {
        std::array<int32_t, 6> d = CurrentDisk(dev);
        Bytes out;
        for (int32_t w : d)
            PutU32(out, static_cast<uint32_t>(w));
        return out;
    }
    case kCmdDiskFormat: {
        std::array<int32_t, 6> d = CurrentDisk(dev);
        if (dev.formatStartMs >= 0 || d[0] < 1 || d[0] == 6)
            return Words({1}); // no disk to format, or a format already runs
        dev.formatStartMs = NowMs();
        int index = dev.index;
        uint64_t generation = dev.generation;
        // Completes the format after ten steps, 2 seconds at 200 ms each. The generation test
        // voids the timer if the device restarted in between, since that restart already ended
        // this format.
        After(dev.opt.timing.diskFormatStepMs * kFormatPhases, [this, index, generation] {
            Device& dv = *devices[index];
            if (dv.generation != generation || dv.formatStartMs < 0)
                return;
            dv.formatStartMs = -1;
            dv.disk = {3, 3, 0, 0, dv.disk[4], dv.disk[4]};
            Restart(dv, false);
        });
        return Words({0});
    }
    case kCmdFirmwareStart:
    case kCmdFirmwareBlock:
    case kCmdFirmwareProgress:
        return AnswerFirmware(dev, id, body);
    case CMD_FASTUPDATE:
        return std::nullopt; // a key-frame request is not answered
    default:
        break;
    }
    if (std::optional<Bytes> test = AnswerTest(dev, id, body))
        return test;
    for (const PlainReply& p : kPlainReplies)
        if (p.id == id)
            return Bytes(p.size, 0);
    return std::nullopt;
}

// Works out the progress of a running format from the clock, without storing it. With steps of 100
// ms, 450 ms is phase 4 and gives 5, 2, 60, 120 in the first four words, as (4 - 2) * 120 / 4 =
// 60. Phases 7 to 9 put 3 to 5 in the second word. The last two words stay those of the disk.
std::array<int32_t, 6> DeviceSimulator::Impl::CurrentDisk(Device& dev) {
    if (dev.formatStartMs < 0)
        return dev.disk;
    int step = std::max(1, dev.opt.timing.diskFormatStepMs);
    int64_t phase = (NowMs() - dev.formatStartMs) / step;
    std::array<int32_t, 6> d = dev.disk;
    d[2] = 0;
    d[3] = 0;
    if (phase == 0) {
        d[0] = 4;
        d[1] = 0;
    } else if (phase <= 2) {
        d[0] = 5;
        d[1] = static_cast<int32_t>(phase - 1);
    } else if (phase <= 6) {
        d[0] = 5;
        d[1] = 2;
        d[2] = static_cast<int32_t>(phase - 2) * kInodeTables / 4;
        d[3] = kInodeTables;
    } else {
        d[0] = 5;
        d[1] = static_cast<int32_t>(std::min<int64_t>(phase - 4, 5));
    }
    return d;
}

// A transfer is one accepted start, then blocks in order down to 0 left, then the update phase
// that progress reports on. Starts and blocks are answered with 0 when accepted and 1 when
// refused.
std::optional<Bytes> DeviceSimulator::Impl::AnswerFirmware(Device& dev, uint32_t id,
                                                           const Bytes& body) {
    FirmwareStatus& fw = dev.fw;
    if (id == kCmdFirmwareStart) {
        uint32_t size = GetU32(body, 0);
        if (body.size() < 4 || size == 0 || size > dev.opt.maxFirmwareSize) {
            fw.state = FirmwareState::kFailed;
            fw.error = "start refused: size " + std::to_string(size);
            return Words({1});
        }
        // A new start clears what an earlier transfer left but keeps the count of finished
        // upgrades.
        int upgrades = fw.upgrades;
        fw = FirmwareStatus{};
        fw.upgrades = upgrades;
        fw.state = FirmwareState::kReceiving;
        fw.size = size;
        fw.hash = FirmwareHash(nullptr, 0);
        // Blocks that follow the first one: 4088 bytes need none, 4089 need one. A size of 10000
        // gives 2, so the blocks count 2, 1, 0.
        dev.fwBlocksLeft = (size - 1) / kFirmwareBlockData;
        dev.fwNewVersion.clear();
        return Words({0});
    }
    if (id == kCmdFirmwareProgress) {
        uint8_t percent = 0;
        if (fw.state == FirmwareState::kUpdating) {
            // Held at 99 until the state becomes kDone. With 2000 ms in all, 500 ms gives 25; a
            // configured time of 0 counts as 1, which avoids a division by zero.
            int64_t total = std::max(1, dev.opt.timing.firmwareUpdateMs);
            percent = static_cast<uint8_t>(
                std::min<int64_t>(99, (NowMs() - dev.fwUpdateStartMs) * 100 / total));
        } else if (fw.state == FirmwareState::kDone) {
            percent = 100;
        }
        return Words({percent});
    }
    // A block: the count-down and the byte count must be the ones the start announced.
    uint32_t left = GetU32(body, 0);
    uint32_t bytes = GetU32(body, 4);
    // A full 4088 except in the last block: for 10000 bytes the third block has 10000 - 8176 =
    // 1824. The message itself is still 4096 bytes long.
    uint32_t expectBytes = std::min(kFirmwareBlockData, fw.size - fw.received);
    std::string error;
    if (fw.state != FirmwareState::kReceiving)
        error = "block without an accepted start";
    else if (body.size() != kFirmwareBlockSize)
        error = "block of " + std::to_string(body.size()) + " bytes";
    else if (left != dev.fwBlocksLeft)
        error = "blocks left " + std::to_string(left) + ", expected " +
                std::to_string(dev.fwBlocksLeft);
    else if (bytes != expectBytes)
        error =
            "block bytes " + std::to_string(bytes) + ", expected " + std::to_string(expectBytes);
    // A bad block ends a transfer in progress, and a new start is needed. In other states the
    // error text alone changes, so a stray block does not stop a running update.
    if (!error.empty()) {
        if (fw.state == FirmwareState::kReceiving)
            fw.state = FirmwareState::kFailed;
        fw.error = error;
        return Words({1});
    }
    // Past the two header words. The checks above limit bytes to 4088, so the reads stay inside
    // the body.
    const uint8_t* data = body.data() + 8;
    if (fw.blocks == 0)
        dev.fwNewVersion = FirmwareVersionOf(Bytes(data, data + bytes));
    // Carries the hash on from block to block, so at the end it covers the image in order.
    for (uint32_t i = 0; i < bytes; ++i) {
        fw.hash ^= data[i];
        fw.hash *= 1099511628211ull;
    }
    if (dev.opt.keepFirmwareBytes)
        fw.bytes.insert(fw.bytes.end(), data, data + bytes);
    fw.received += bytes;
    ++fw.blocks;
    if (left > 0) {
        --dev.fwBlocksLeft;
        return Words({0});
    }
    fw.state = FirmwareState::kUpdating;
    dev.fwUpdateStartMs = NowMs();
    // Without this option the device stays in kUpdating: no upgrade is counted, no notice goes out
    // and no restart follows from here.
    if (dev.opt.firmwareReportsEnd) {
        int index = dev.index;
        uint64_t generation = dev.generation;
        After(dev.opt.timing.firmwareUpdateMs, [this, index, generation] {
            Device& d = *devices[index];
            if (d.generation != generation || d.fw.state != FirmwareState::kUpdating)
                return;
            d.fw.state = FirmwareState::kDone;
            ++d.fw.upgrades;
            if (!d.fwNewVersion.empty())
                d.opt.firmwareVersion = d.fwNewVersion;
            // Sent before the restart is scheduled, while the sessions are still there to receive
            // it.
            NotifyAll(d, kNotifyUpgradeDone, Words({0}));
            ScheduleRestart(d, false);
        });
    }
    return Words({0});
}

// If two restarts are pending, the first to fire changes the generation and the second then does
// nothing.
void DeviceSimulator::Impl::ScheduleRestart(Device& dev, bool factoryReset) {
    int index = dev.index;
    uint64_t generation = dev.generation;
    After(dev.opt.timing.restartDelayMs, [this, index, generation, factoryReset] {
        Device& d = *devices[index];
        if (d.generation == generation)
            Restart(d, factoryReset);
    });
}

// Sessions drop, running tests and a format end, and the port refuses connections until the
// device is up again. The firmware version of a finished upgrade shows from now on.
void DeviceSimulator::Impl::Restart(Device& dev, bool factoryReset) {
    // Voids the pending restart, format and firmware timers, which compare the generation they
    // captured with this one.
    ++dev.generation;
    ++dev.restarts;
    DropAll(dev);
    StopTests(dev);
    if (dev.formatStartMs >= 0)
        dev.formatStartMs = -1;
    // A transfer cut short counts as failed, while kDone is kept and progress still reads 100
    // after the restart.
    if (dev.fw.state == FirmwareState::kReceiving || dev.fw.state == FirmwareState::kUpdating) {
        dev.fw.state = FirmwareState::kFailed;
        dev.fw.error = "restart during the transfer";
    }
    std::string version(dev.opt.firmwareVersion);
    if (factoryReset) {
        ResetParams(dev);
    } else {
        // At most 15 characters go into the 16-byte parameter, so it ends with a zero. This is
        // where a version taken over by an upgrade reaches the parameters that clients read.
        uint8_t text[16] = {};
        memcpy(text, version.data(), std::min<size_t>(version.size(), 15));
        dev.params[0x0105] = Bytes(text, text + 16);
        std::array<uint8_t, 8> now = DeviceDateTime();
        dev.params[0x0106] = Bytes(now.begin(), now.end());
    }
    // Set before the first UpdateListening call, which can then see the refusal period; the timer
    // calls it again when the period is over.
    dev.refuseUntilMs = NowMs() + dev.opt.timing.restartRefuseMs;
    UpdateListening(dev);
    int index = dev.index;
    After(dev.opt.timing.restartRefuseMs, [this, index] { UpdateListening(*devices[index]); });
}

} // namespace devsim
