// The device's numbered parameters: their sizes, factory values, and the read (377) and
// write (378) lists.
#include "tests/devsim/SimCore.h"

#include <cstring>

namespace devsim {
namespace {

struct ParamDef {
    uint16_t id;
    int size;
};

// Channel 0 ids of the parameters that exist once per channel (channel c adds 0x1000 * c).
constexpr ParamDef kChannelParams[] = {
    {0x0201, 1}, {0x0202, 1}, {0x0203, 1}, {0x0204, 1}, {0x0205, 2},
    {0x0206, 1}, {0x021B, 1}, {0x021C, 1}, {0x021D, 1}, {0x021E, 1},
    {0x021F, 1}, {0x0220, 1}, {0x0221, 2}, {0x0222, 1}, {0x0223, 2},
};

constexpr ParamDef kDeviceParams[] = {
    {0x0101, 1}, {0x0102, 1},  {0x0104, 16}, {0x0105, 16}, {0x0106, 8},  {0x0107, 8},  {0x010A, 1},
    {0x010C, 1}, {0x010D, 64}, {0x0116, 1},  {0x0118, 16}, {0x0119, 16}, {0x0216, 1},  {0x0224, 1},
    {0x0226, 1}, {0x0301, 1},  {0x0303, 1},  {0x0304, 1},  {0x0306, 1},  {0x040B, 64}, {0x0412, 2},
    {0x0413, 2}, {0x0422, 2},  {0x0458, 2},  {0x0601, 1},  {0x0603, 1},  {0x0604, 1},  {0x0605, 1},
    {0x0607, 1}, {0x0609, 1},  {0x0A10, 4},  {0xAFFF, 16},
};

Bytes Text(const std::string& text, size_t size) {
    Bytes out(size, 0);
    memcpy(out.data(), text.data(), std::min(text.size(), size - 1));
    return out;
}

Bytes Value(uint32_t value, int size) {
    Bytes out(static_cast<size_t>(size), 0);
    for (int i = 0; i < size && i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

} // namespace

int ParamSize(uint16_t id) {
    for (const ParamDef& p : kDeviceParams)
        if (p.id == id)
            return p.size;
    if (id >= 0x0A00 && id <= 0x0A0F)
        return 64;
    if ((id >> 12) <= 3) {
        uint16_t base = id & 0x0FFF;
        for (const ParamDef& p : kChannelParams)
            if (p.id == base)
                return p.size;
    }
    return -1;
}

void DeviceSimulator::Impl::ResetParams(Device& dev) {
    const DeviceOptions& o = dev.opt;
    auto& p = dev.params;
    p.clear();
    p[0x0101] = Value(o.systemMode, 1);
    p[0x0104] = Text(o.systemId, 16);
    p[0x0105] = Text(o.firmwareVersion, 16);
    std::array<uint8_t, 8> now = DeviceDateTime();
    p[0x0106] = Bytes(now.begin(), now.end());
    p[0x0107] = Bytes(now.begin(), now.end());
    p[0x010D] = Text("pool.ntp.org", 64);
    p[0x0118] = Text(o.model, 16);
    p[0x0119] = Text(o.model, 16);
    for (uint16_t c = 0; c < 4; ++c) {
        uint16_t ch = static_cast<uint16_t>(0x1000 * c);
        p[ch + 0x0203] = Value(0, 1); // frame-rate code 0: 30 fps
        p[ch + 0x0204] = Value(3, 1);
        p[ch + 0x0205] = Value(2048, 2);
        p[ch + 0x0206] = Value(30, 1);
        p[ch + 0x021F] = Value(3, 1); // frame-rate code 3: 15 fps
        p[ch + 0x0220] = Value(3, 1);
        p[ch + 0x0221] = Value(512, 2);
        p[ch + 0x0222] = Value(30, 1);
    }
    p[0x0223] = Value(0x0101, 2); // Composite NTSC
    p[0x0226] = Value(1, 1);
    p[0x0304] = Value(5, 1);
    p[0x0412] = Value(dev.port, 2);
    p[0x0413] = Value(80, 2);
    p[0x0422] = Value(554, 2);
    p[0x0458] = Value(1, 2);
    p[0xAFFF] = Text("PTZ-1.0", 16);
    for (const auto& [id, value] : o.params)
        p[id] = value;
}

// Reply: a status word, the count, then {id, value} per id asked, each value of its id's size.
// An id the device does not know is listed without a value.
Bytes DeviceSimulator::Impl::ReadParams(Device& dev, const Bytes& body) {
    uint32_t count = GetU32(body, 0);
    size_t fit = body.size() >= 4 ? (body.size() - 4) / 2 : 0;
    if (count > fit)
        count = static_cast<uint32_t>(fit);
    Bytes out;
    PutU32(out, 0);
    PutU32(out, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = static_cast<uint16_t>(body[4 + 2 * i] | body[5 + 2 * i] << 8);
        out.push_back(static_cast<uint8_t>(id));
        out.push_back(static_cast<uint8_t>(id >> 8));
        int size = ParamSize(id);
        if (size <= 0)
            continue;
        Bytes value(static_cast<size_t>(size), 0);
        auto it = dev.params.find(id);
        if (it != dev.params.end())
            memcpy(value.data(), it->second.data(), std::min(value.size(), it->second.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// The list is walked as far as it is well formed: an unknown id or a cut value ends it, since
// the size of what follows cannot be known.
void DeviceSimulator::Impl::WriteParams(Device& dev, const Bytes& body) {
    uint32_t count = GetU32(body, 0);
    size_t pos = 4;
    bool modeChanged = false;
    for (uint32_t i = 0; i < count && pos + 2 <= body.size(); ++i) {
        uint16_t id = static_cast<uint16_t>(body[pos] | body[pos + 1] << 8);
        int size = ParamSize(id);
        if (size <= 0 || pos + 2 + static_cast<size_t>(size) > body.size())
            break;
        Bytes value(body.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                    body.begin() + static_cast<std::ptrdiff_t>(pos + 2 + size));
        pos += 2 + static_cast<size_t>(size);
        if (id == 0x0101 && dev.params[id] != value)
            modeChanged = true;
        dev.params[id] = value;
        if (id == 0x0119)
            dev.params[0x0118] = value; // the model name is written under its own id
    }
    if (modeChanged)
        ScheduleRestart(dev, false); // a new system mode takes effect after a restart
}

} // namespace devsim
