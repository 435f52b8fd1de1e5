// The simulator's public interface: devices, options, faults, notifications and the recording.
// Every call takes the simulator's one lock; the I/O thread takes it for each batch of events.
#include "tests/devsim/SimCore.h"

#include "quevo/include/quevo_wire.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace devsim {

// Steady time, unaffected by changes to the wall clock. The values serve for differences and
// deadlines, not as dates.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Appends four bytes; the byte order is left to quevo_put_u32, so it matches what GetU32 reads
// back.
void PutU32(Bytes& out, uint32_t value) {
    uint8_t b[4];
    quevo_put_u32(b, value);
    out.insert(out.end(), b, b + 4);
}

// Gives 0 when the four bytes do not fit: with 8 bytes, offset 4 is read and offset 5 yields 0. A
// caller that must tell a short body from a real zero has to check the size itself.
uint32_t GetU32(const Bytes& in, size_t offset) {
    if (offset + 4 > in.size())
        return 0;
    return quevo_get_u32(in.data() + offset);
}

// Local time as eight single bytes. Weekday and month keep the numbering of tm, so Sunday and
// January are 0, and the year is split in two: 2025 becomes 25 followed by 20.
std::array<uint8_t, 8> DeviceDateTime() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    return {static_cast<uint8_t>(local.tm_sec),  static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_wday),
            static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_mon),
            static_cast<uint8_t>(year % 100),    static_cast<uint8_t>(year / 100)};
}

// 64-bit FNV-1a: XOR first, then multiply, with overflow wrapping as unsigned arithmetic does.
// Swapping the two steps would give different hashes, and empty input returns the starting value.
uint64_t FirmwareHash(const uint8_t* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Builds a body from 32-bit values in the order given; {index, state} becomes eight bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        PutU32(out, w);
    return out;
}

namespace {

// 1000 devices with four connections each, plus the console's side in the same process.
void RaiseOpenFileLimit() {
    // Lifts the soft limit to the hard one, which needs no privilege and applies to the whole
    // process. If it fails, the simulator carries on with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

DeviceSimulator::Impl::Impl() {
    RaiseOpenFileLimit();
    epfd = epoll_create1(EPOLL_CLOEXEC);
    // Watched by epoll like a socket, so a write to it ends a wait of the I/O thread.
    // Non-blocking, so reading it when nothing is pending does not hang.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epfd < 0 || wakeFd < 0)
        throw std::runtime_error("device simulator: no epoll");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd;
    epoll_ctl(epfd, EPOLL_CTL_ADD, wakeFd, &ev);
    // Started last, when both descriptors exist and the wake descriptor is registered.
    io = std::thread([this] { Run(); });
}

DeviceSimulator::Impl::~Impl() {
    // The cameras are moved out under their lock but released after it is dropped, so their
    // destructors run without cameraMu or mu held and may take either. This happens while the I/O
    // thread is still running.
    std::map<int, std::shared_ptr<SimCamera>> ending;
    {
        std::lock_guard<std::mutex> guard(cameraMu);
        ending.swap(cameras);
    }
    ending.clear();
    {
        std::lock_guard<std::mutex> guard(mu);
        // Set under mu before Wake, so the woken I/O thread finds the flag. Without the wake the
        // join could wait on a thread asleep in epoll.
        stopping = true;
    }
    Wake();
    io.join();
    // The I/O thread has been joined, so the devices are closed without the lock, and the
    // descriptors go after them.
    for (auto& dev : devices)
        CloseDevice(*dev);
    close(wakeFd);
    close(epfd);
}

// The caller holds mu. A bad index throws instead of returning, and the lock guards of the callers
// release mu on the way out. The list holds pointers, so a Device stays in place when the list
// grows.
Device& DeviceSimulator::Impl::Dev(int device) const {
    if (device < 0 || static_cast<size_t>(device) >= devices.size())
        throw std::out_of_range("device simulator: no such device");
    return *devices[static_cast<size_t>(device)];
}

DeviceSimulator::DeviceSimulator() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs that to delete it.
DeviceSimulator::~DeviceSimulator() = default;

// Adds the whole group or nothing, and returns the index of the first new device or -1. With
// basePort 0 the listeners are opened on port 0; otherwise the devices take consecutive ports.
int DeviceSimulator::AddDevices(int count, const DeviceOptions& options, uint16_t basePort,
                                uint16_t* failedPort) {
    // The last port must still fit: from 65534 two devices are accepted and three are not.
    // failedPort is left unwritten on this path.
    if (count <= 0 || (basePort != 0 && basePort + count - 1 > 65535))
        return -1;
    // Held across the loop, so other threads do not see a half-added group.
    std::lock_guard<std::mutex> guard(impl_->mu);
    int first = static_cast<int>(impl_->devices.size());
    for (int i = 0; i < count; ++i) {
        auto dev = std::make_unique<Device>();
        dev->index = first + i;
        dev->opt = options;
        // The last three MAC bytes are treated as one 24-bit number, so the addresses count up
        // with a carry: 00 00 FF is followed by 00 01 00. A carry out of the 24 bits is dropped
        // and the first three bytes stay as given.
        uint32_t tail =
            (static_cast<uint32_t>(options.mac[3]) << 16 | options.mac[4] << 8 | options.mac[5]) +
            static_cast<uint32_t>(i);
        dev->opt.mac[3] = static_cast<uint8_t>(tail >> 16);
        dev->opt.mac[4] = static_cast<uint8_t>(tail >> 8);
        dev->opt.mac[5] = static_cast<uint8_t>(tail);
        dev->disk = options.diskInfo;
        // Stored before its listener is opened, so the undo loop below also covers the device that
        // failed. dev is empty after the move, hence the reference taken from the list.
        impl_->devices.push_back(std::move(dev));
        Device& d = *impl_->devices.back();
        uint16_t port = basePort ? static_cast<uint16_t>(basePort + i) : 0;
        if (!impl_->OpenListener(d, port)) {
            if (failedPort)
                *failedPort = port;
            // Undone from the back down to the first new index, so devices of earlier calls keep
            // their indexes.
            while (static_cast<int>(impl_->devices.size()) > first) {
                impl_->CloseDevice(*impl_->devices.back());
                impl_->devices.pop_back();
            }
            return -1;
        }
        impl_->ResetParams(d);
    }
    impl_->Wake();
    return first;
}

int DeviceSimulator::AddDevice(const DeviceOptions& options, uint16_t port) {
    return AddDevices(1, options, port);
}

int DeviceSimulator::DeviceCount() const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return static_cast<int>(impl_->devices.size());
}

// Devices added with port 0 are reached by asking here for the port they were given.
uint16_t DeviceSimulator::Port(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).port;
}

// A copy made under the lock; changing it does not touch the device, which is what Configure is
// for.
DeviceOptions DeviceSimulator::Options(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).opt;
}

// The callback runs with mu held, so calling a method of the simulator from it would deadlock. The
// reference it gets must not be kept, since it is guarded only during the call.
void DeviceSimulator::Configure(int device, const std::function<void(DeviceOptions&)>& change) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    change(impl_->Dev(device).opt);
}

void DeviceSimulator::SetFaults(int device, const DeviceFaults& faults) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    Device& dev = impl_->Dev(device);
    // Replaces the whole set, so faults left at their defaults are switched off. The listening
    // state is then brought into line and the I/O thread woken to take notice.
    dev.faults = faults;
    impl_->UpdateListening(dev);
    impl_->Wake();
}

DeviceFaults DeviceSimulator::Faults(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).faults;
}

void DeviceSimulator::AddReplyRule(int device, const ReplyRule& rule) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    Device& dev = impl_->Dev(device);
    dev.rules.push_back(rule);
    // rules and ruleMatches run in parallel by index, so they grow and are cleared together.
    dev.ruleMatches.push_back(0);
}

void DeviceSimulator::ClearReplyRules(int device) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    Device& dev = impl_->Dev(device);
    dev.rules.clear();
    dev.ruleMatches.clear();
}

void DeviceSimulator::DropSessions(int device) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->DropAll(impl_->Dev(device));
    // Wakes threads in WaitUntil, so a test waiting for the session count to fall need not sit out
    // its step.
    impl_->changed.notify_all();
}

void DeviceSimulator::Restart(int device) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->Restart(impl_->Dev(device), false);
    impl_->changed.notify_all();
}

// An id that was not stored reads as zeros of its known size, or as an empty vector if ParamSize
// gives no positive size. Reading does not create an entry.
std::vector<uint8_t> DeviceSimulator::Param(int device, uint16_t id) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    const Device& dev = impl_->Dev(device);
    auto it = dev.params.find(id);
    if (it != dev.params.end())
        return it->second;
    int size = ParamSize(id);
    return Bytes(size > 0 ? static_cast<size_t>(size) : 0, 0);
}

void DeviceSimulator::SetParam(int device, uint16_t id, const std::vector<uint8_t>& value) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->Dev(device).params[id] = value;
}

bool DeviceSimulator::Notify(int device, uint32_t id, const std::vector<uint8_t>& body) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    bool sent = impl_->NotifyAll(impl_->Dev(device), id, body);
    impl_->ProcessCloses();
    return sent;
}

// The new state is stored before the notification goes out, so a client that queries in response
// finds it. An index beyond the table stores nothing, yet the notification is still sent.
bool DeviceSimulator::NotifyOutput(int device, uint32_t index, uint32_t state) {
    {
        std::lock_guard<std::mutex> guard(impl_->mu);
        Device& dev = impl_->Dev(device);
        if (index < dev.opt.outputState.size())
            dev.opt.outputState[index] = state;
    }
    // Called after the block has released mu, because Notify takes the same non-recursive mutex.
    // The sensor version below follows the same order.
    return Notify(device, kNotifyOutput, Words({index, state}));
}

bool DeviceSimulator::NotifySensor(int device, uint32_t index, uint32_t state) {
    {
        std::lock_guard<std::mutex> guard(impl_->mu);
        Device& dev = impl_->Dev(device);
        if (index < dev.opt.sensorState.size())
            dev.opt.sensorState[index] = state;
    }
    return Notify(device, kNotifySensor, Words({index, state}));
}

std::vector<ReceivedCommand> DeviceSimulator::Received(int device, bool withKeepAlives) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    std::vector<ReceivedCommand> out;
    for (const ReceivedCommand& r : impl_->Dev(device).received)
        if (withKeepAlives || r.id != CMD_KEEP_ALIVE)
            out.push_back(r);
    return out;
}

// Chosen over the bool version by an unsigned 32-bit id; a plain int literal would fit both
// equally and not compile.
std::vector<ReceivedCommand> DeviceSimulator::Received(int device, uint32_t id) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    std::vector<ReceivedCommand> out;
    for (const ReceivedCommand& r : impl_->Dev(device).received)
        if (r.id == id)
            out.push_back(r);
    return out;
}

// Counts without copying the recorded commands, which suits the repeated polling in
// WaitForCommand.
size_t DeviceSimulator::CountReceived(int device, uint32_t id) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    size_t n = 0;
    for (const ReceivedCommand& r : impl_->Dev(device).received)
        n += r.id == id;
    return n;
}

void DeviceSimulator::ClearReceived(int device) {
    std::lock_guard<std::mutex> guard(impl_->mu);
    impl_->Dev(device).received.clear();
}

// count is the total in the recording, not the number of new arrivals. To wait for a fresh
// command, call ClearReceived before causing it.
bool DeviceSimulator::WaitForCommand(int device, uint32_t id, std::chrono::milliseconds timeout,
                                     size_t count) const {
    return WaitUntil([&] { return CountReceived(device, id) >= count; }, timeout);
}

// The condition is tested first, so a zero timeout still gives it one chance, and once more after
// the last wait. It runs without mu, so it may call the simulator's other methods.
bool DeviceSimulator::WaitUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The condition runs unlocked, so a change may slip between it and the wait; the short
        // wait bounds the delay that costs.
        auto step = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                  std::chrono::milliseconds(20));
        // Spurious wakeups do no harm, as the loop tests the condition again each time.
        std::unique_lock<std::mutex> lock(impl_->mu);
        impl_->changed.wait_for(lock, step);
    }
}

// Counts sessions that have joined and are not being closed, so one on its way out is already left
// out.
int DeviceSimulator::OpenSessions(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    int n = 0;
    for (auto& [number, s] : impl_->Dev(device).sessions)
        n += s->joined && !s->closing;
    return n;
}

int DeviceSimulator::SessionsOpened(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).opened;
}

int DeviceSimulator::SessionsClosed(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).closed;
}

bool DeviceSimulator::LoggedIn(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    for (auto& [number, s] : impl_->Dev(device).sessions)
        if (s->loggedIn && !s->closing)
            return true;
    return false;
}

int DeviceSimulator::LoginAttempts(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).loginAttempts;
}

int DeviceSimulator::Restarts(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).restarts;
}

bool DeviceSimulator::Refusing(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return !impl_->Dev(device).listening;
}

uint32_t DeviceSimulator::LastPeerUni(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).lastPeerUni;
}

FirmwareStatus DeviceSimulator::Firmware(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->Dev(device).fw;
}

// Goes through CurrentDisk under the lock instead of returning the options' starting values.
std::array<int32_t, 6> DeviceSimulator::DiskInfo(int device) const {
    std::lock_guard<std::mutex> guard(impl_->mu);
    return impl_->CurrentDisk(impl_->Dev(device));
}

} // namespace devsim
